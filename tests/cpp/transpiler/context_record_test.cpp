/*
 * Tests PassContext, the keyed store of analysis values, and the helpers for TransformationRecord:
 * exact and partial entry search, the Unicode lower-casing used for partial queries, and the depth
 * bound on records. insert returns the value it replaced, and copies of a context share stored
 * values but not later inserts. A typed lookup reports a missing analysis both for an absent key
 * and for a value of another type. Searches descend into pipeline and control-flow entries. Deep
 * records are handled by depth: searches stop at kMaxRecordDepth, cloning throws past it, and
 * destruction works at any depth.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transpiler/context.h"
#include "transpiler/record.h"
#include "transpiler/text_case.h"

namespace om {
namespace {

TEST(PassContext, InsertReplaceInvalidateSnapshot) {
  PassContext c;
  // The first insert under a key returns nothing. The second returns the replaced value, 1.0, and
  // the size stays 1.
  EXPECT_FALSE(c.insert("k", AnalysisValue::make<double>(1.0)).has_value());
  auto old = c.insert("k", AnalysisValue::make<double>(2.0));
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(*old->get<double>(), 1.0);
  EXPECT_EQ(c.size(), 1u);

  // A copy takes the keys present at the time of copying; later inserts into c do not reach it.
  PassContext snapshot = c;
  c.insert("new", AnalysisValue::make<std::string>("v"));
  EXPECT_FALSE(snapshot.contains("new"));
  // Copies share the stored value.
  EXPECT_EQ(snapshot.find("k")->shared(), c.find("k")->shared());

  // Unknown and repeated keys in the list are accepted. k is removed only from c, because the
  // snapshot keeps its own entry.
  std::vector<std::string> gone = {"never", "k", "k"};
  c.invalidate(gone);
  EXPECT_FALSE(c.contains("k"));
  EXPECT_TRUE(c.contains("new"));
  EXPECT_TRUE(snapshot.contains("k"));
}

TEST(PassContext, TypedLookupTreatsAnotherTypeAsMissing) {
  PassContext c;
  c.insert("k", AnalysisValue::make<double>(3.0));
  auto ok = c.get<double>("k");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(**ok, 3.0);
  // A double stored under k and looked up as int fails exactly like an absent key: both give
  // MissingAnalysis, and the text names only the key.
  for (auto r : {c.get<int>("k"), c.get<int>("absent")}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), TranspilerError::Kind::MissingAnalysis);
  }
  EXPECT_EQ(c.get<int>("k").error().text(), "missing analysis pass 'k'");
}

// Holds entries on three levels: top-level analyses and transforms, a pipeline with an analysis
// and a transform, and a control flow whose plan holds a meta-analysis. The last transform's name
// equals the second entry's identifier, so the test can check which one an exact search prefers.
TransformationRecord sample_record() {
  std::vector<PassEntry> inner;
  inner.push_back(PassEntry::analysis("inner-analysis"));
  inner.push_back(PassEntry::transform("orvane_model::binary-spin", "nested-only", {}));
  std::vector<PassEntry> plan;
  plan.push_back(PassEntry::meta_analysis("meta"));
  TransformationRecord r;
  r.entries.push_back(PassEntry::analysis("max-bias"));
  r.entries.push_back(PassEntry::transform("orvane_model::binary-spin", "binary-spin", {}));
  r.entries.push_back(PassEntry::pipeline("Pipe-Line", TransformationRecord(std::move(inner))));
  r.entries.push_back(
      PassEntry::control_flow("branch", "branch-then", TransformationRecord(std::move(plan))));
  r.entries.push_back(
      PassEntry::transform("orvane_model::change-sense", "orvane_model::binary-spin", {}));
  return r;
}

// Which entry a search finds, as "kind:first name".
std::string describe(const PassEntry* e) {
  if (e == nullptr) return "none";
  // A pipeline entry is described by its name, every other kind by its pass_name.
  std::string name = e->kind == EntryKind::Pipeline ? e->name : e->pass_name;
  return std::string(entry_kind_name(e->kind)) + ":" + name;
}

TEST(RecordSearch, ExactAndPartial) {
  TransformationRecord r = sample_record();
  struct Case {
    const char* query;
    bool exact;
    const char* found;
  };
  const Case cases[] = {
      // An exact search for an identifier finds the first entry with that id, before a later
      // entry whose name equals the query.
      {"orvane_model::binary-spin", true, "PassEntry::Transform:binary-spin"},
      {"nested-only", true, "PassEntry::Transform:nested-only"},
      {"branch-then", true, "PassEntry::ControlFlow:branch"},
      {"meta", true, "PassEntry::MetaAnalysis:meta"},
      {"Binary-Spin", true, "none"},
      {"SPIN", false, "PassEntry::Transform:binary-spin"},
      {"pipe", false, "PassEntry::Pipeline:Pipe-Line"},
      {"inner", false, "PassEntry::Analysis:inner-analysis"},
      {"THEN", false, "PassEntry::ControlFlow:branch"},
      {"nothing", false, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // Exact queries are used as given, so Binary-Spin matches nothing. Partial queries are
    // lower-cased and match any entry name containing them, including names in other case such as
    // Pipe-Line. THEN finds the control flow through its branch-then plan.
    const PassEntry* e =
        c.exact ? find_entry_exact(r, c.query) : find_entry_partial(r, unicode_lower(c.query));
    EXPECT_EQ(describe(e), c.found);
  }
}

TEST(RecordSearch, LowerCasing) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Lower-casing works beyond ASCII: İ lowers to i followed by an escaped combining sequence,
  // full-width letters stay full width, text without case is kept, and an invalid byte passes
  // through unchanged.
  const Case cases[] = {
      {"ABC-xyz_09", "abc-xyz_09"},
      {"ÄÖÜ É", "äöü é"},
      {"ΣΟΦΟΣ", "σοφος"},
      {"ДЖЕМ", "джем"},
      {"İ", "i\xCC\x87"},
      {"ＡＢ", "ａｂ"},
      {"⚙️ 中文", "⚙️ 中文"},
      {"bad\xFFtail", "bad\xFFtail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(unicode_lower(c.in), c.out);
  }
}

// Wraps one analysis leaf in levels pipeline entries, giving depth levels + 1, for example nest(1)
// has depth 2.
TransformationRecord nest(int levels) {
  TransformationRecord r;
  r.entries.push_back(PassEntry::analysis("leaf"));
  for (int i = 0; i < levels; ++i) {
    std::vector<PassEntry> e;
    e.push_back(PassEntry::pipeline("p", std::move(r)));
    r = TransformationRecord(std::move(e));
  }
  return r;
}

TEST(RecordDepth, CloneFindAndDropStayBounded) {
  // kMaxRecordDepth − 1 pipelines give a record exactly at the bound, which cloning, comparing and
  // searching all handle.
  TransformationRecord ok = nest(kMaxRecordDepth - 1);
  EXPECT_EQ(record_depth(ok), kMaxRecordDepth);
  TransformationRecord copy = clone_record(ok);
  EXPECT_TRUE(records_equal(ok, copy));
  EXPECT_NE(find_entry_exact(ok, "leaf"), nullptr);

  TransformationRecord deep = nest(kMaxRecordDepth + 3);
  EXPECT_GT(record_depth(deep), kMaxRecordDepth);
  // Searches stop at the bound; copies refuse as a broken invariant (no run builds such a record).
  EXPECT_EQ(find_entry_exact(deep, "leaf"), nullptr);
  EXPECT_THROW(clone_record(deep), InternalFailure);

  // Dropping does not recurse, whatever the depth.
  { TransformationRecord very_deep = nest(200000); }
  TransformationRecord target = nest(3);
  // Each assignment destroys the record it replaces: first a shallow one replaced by a deep one,
  // then the deep one replaced by nest(1), which has depth 2.
  target = nest(200000);
  target = nest(1);
  EXPECT_EQ(record_depth(target), 2);
}

}  // namespace
}  // namespace om
