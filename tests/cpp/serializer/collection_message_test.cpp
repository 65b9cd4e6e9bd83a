// The constraint collection message.
#include "serializer/collection_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec_test_util.h"

namespace om {
namespace {

using pb::Bytes;
using testing::binaries;
using testing::hex;
using testing::lin;
using testing::ok;
using testing::Outcome;
using testing::outcome_of;
using testing::quad;
using testing::sum;

// Creation is unwrapped by ok, so a refused constraint stops the test. A nullopt name gives the
// constraint an automatic provisional name.
Constraint make(Expression lhs, Comparator cmp, double rhs, std::optional<std::string> name) {
  return ok(constraint_new(std::move(lhs), cmp, rhs, std::move(name)));
}

// Each constraint is keyed by its own name, and an insert returning false (a repeated name) fails
// the test. The key is copied before c is moved from.
ConstraintCollection collection_of(std::vector<Constraint> constraints) {
  ConstraintCollection out;
  for (Constraint& c : constraints) {
    std::string key = c.name;
    EXPECT_TRUE(out.insert(std::move(key), std::move(c)));
  }
  return out;
}

// name, comparator, rhs per constraint, in collection order.
std::string describe(const ConstraintCollection& cc) {
  std::string out;
  for (const ConstraintEntry& entry : cc) {
    const Constraint& c = entry.constraint;
    // One line per entry: the key, a "!=name" flag when the key differs from the constraint's
    // name, the comparator, rhs with std::to_string's six decimals, and "auto" for automatic
    // names.
    out += entry.key + (entry.key == c.name ? "" : "!=name") + " " +
           std::string(comparator_text(c.comparator)) + " " + std::to_string(c.rhs) +
           (c.auto_name ? " auto" : "") + "\n";
  }
  return out;
}

Bytes encode(const ConstraintCollection& cc) {
  return encode_ser_constraint_collection(build_ser_constraint_collection(cc));
}

TEST(CollectionMessage, WorkedBytes) {
  EnvHandle env = binaries(1);
  // 2 x0 + 3 <= 5 is stored as 2 x0 <= 2.
  ConstraintCollection cc = collection_of(
      {make(sum(lin(env, 0, 2.0), testing::constant(env, 3.0)), Comparator::Le, 5.0, "c")});
  // The layout is field 1 (the lhs message, 15 bytes), field 2 (packed double 2.0), field 3
  // (packed comparator 0 for Le) and field 4 (the name "c"). That gives 2+15 + 2+8 + 3 + 3 = 33
  // bytes. The rhs is 5 - 3 = 2 because the constant moves to the right-hand side.
  Bytes expected =
      hex("0A 0F 08 01 12 01 01 22 08 00 00 00 00 00 00 00 40"
          "12 08 00 00 00 00 00 00 00 40 1A 01 00 22 01 63");
  ASSERT_EQ(expected.size(), 33u);
  EXPECT_EQ(encode(cc), expected);
  // Decoding the worked bytes must give back rhs 2 and the same lhs.
  ConstraintCollection back = ok(decode_constraint_collection(expected, env));
  EXPECT_EQ(describe(back), "c <= 2.000000\n");
  EXPECT_TRUE(expression_is_equal_with_offset(back.entries()[0].constraint.lhs,
                                              cc.entries()[0].constraint.lhs));

  // Comparator codes: Le 0, Eq 1, Ge 2.
  for (auto [cmp, code] : {std::pair{Comparator::Le, "00"}, std::pair{Comparator::Eq, "01"},
                           std::pair{Comparator::Ge, "02"}}) {
    SCOPED_TRACE(code);
    SerConstraintCollection msg =
        build_ser_constraint_collection(collection_of({make(lin(env, 0, 1.0), cmp, 0.0, "c")}));
    Bytes bytes = pb::encode(msg);
    // The last seven bytes of the message are the comparator field holding the code, then the name
    // field.
    Bytes tail = hex(std::string("1A 01 ") + code + " 22 01 63");
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.end() - tail.size()));
  }
  // An empty collection is no bytes, and no bytes are an empty collection.
  EXPECT_TRUE(encode(ConstraintCollection()).empty());
  EXPECT_EQ(ok(decode_constraint_collection({}, env)).size(), 0u);
}

// Order survives the round trip. The automatically named constraint comes back under its
// provisional name but without the auto mark, since its line lacks " auto". Decoding into the
// original environment and into a copy with a new identifier both bind the lhs to the target.
TEST(CollectionMessage, RoundTripKeepsOrderAndDropsAutoNameMarks) {
  EnvHandle env = binaries(3);
  Constraint autonamed = make(quad(env, 0, 2, 1.0), Comparator::Ge, -1.0, std::nullopt);
  ASSERT_TRUE(autonamed.auto_name);
  std::string provisional = autonamed.name;
  ConstraintCollection cc =
      collection_of({make(lin(env, 2, 1.0), Comparator::Eq, 1.0, "b"),
                     make(lin(env, 1, 4.0), Comparator::Le, 3.0, "a"), std::move(autonamed),
                     make(Expression(env), Comparator::Ge, 0.5, "c")});
  EnvHandle fresh = testing::copy_through_bytes(env);
  for (const EnvHandle& target : {env, fresh}) {
    ConstraintCollection back = ok(decode_constraint_collection(encode(cc), target));
    EXPECT_EQ(describe(back),
              "b == 1.000000\na <= 3.000000\n" + provisional + " >= -1.000000\nc >= 0.500000\n");
    for (size_t k = 0; k < back.size(); ++k) {
      const Expression& got = back.entries()[k].constraint.lhs;
      EXPECT_TRUE(got.envidx.same_cell(target));
      EXPECT_TRUE(expression_equal_contents_both(got, cc.entries()[k].constraint.lhs));
    }
  }
}

TEST(CollectionMessage, ReaderRules) {
  EnvHandle env = binaries(2);
  Bytes lhs = encode_expression_v0(lin(env, 0, 1.0));
  // Snapshot of the provisional counter, so the name drawn by "<NN>" can be shown to come later.
  const uint64_t before = next_provisional_constraint_number();
  {
    SCOPED_TRACE("lengths 3, 3, 2, 3: two constraints");
    // The comparator list is the shortest here, at two, so only two constraints result.
    SerConstraintCollection m{{lhs, lhs, lhs}, {1, 2, 3}, {0, 1}, {"a", "b", "c"}};
    EXPECT_EQ(describe(ok(decode_constraint_collection(pb::encode(m), env))),
              "a <= 1.000000\nb == 2.000000\n");
  }
  {
    SCOPED_TRACE("a repeated name replaces the earlier constraint in its place");
    // The third entry, a repeated "x", replaces the first and keeps its first position, so x ends
    // as ">= 3".
    SerConstraintCollection m{{lhs, lhs, lhs}, {1, 2, 3}, {0, 1, 2}, {"x", "y", "x"}};
    EXPECT_EQ(describe(ok(decode_constraint_collection(pb::encode(m), env))),
              "x >= 3.000000\ny == 2.000000\n");
  }
  {
    SCOPED_TRACE("the no-name marker draws a provisional name");
    SerConstraintCollection m{{lhs}, {1}, {1}, {"<NN>"}};
    ConstraintCollection back = ok(decode_constraint_collection(pb::encode(m), env));
    const Constraint& c = back.entries()[0].constraint;
    EXPECT_TRUE(c.auto_name);
    // A provisional name is "c" followed by a number, which must exceed the earlier snapshot.
    ASSERT_EQ(c.name.substr(0, 1), "c");
    EXPECT_GT(std::stoull(c.name.substr(1)), before);
    EXPECT_EQ(back.entries()[0].key, c.name);
  }
  {
    SCOPED_TRACE("a comparator code keeps its low 32 bits; an empty lhs element is 0");
    // The comparator varint 81 80 80 80 10 is 1 + 16*2^28 = 2^32 + 1, and its low 32 bits give 1,
    // which is Eq. The empty lhs 0A 00 decodes to no terms, and the rhs double is 1.0.
    Bytes bytes = hex("0A 00 12 08 00 00 00 00 00 00 F0 3F 1A 05 81 80 80 80 10 22 01 6B");
    ConstraintCollection back = ok(decode_constraint_collection(bytes, env));
    EXPECT_EQ(describe(back), "k == 1.000000\n");
    EXPECT_TRUE(back.entries()[0].constraint.lhs.linear.biases.empty());
  }
  {
    SCOPED_TRACE("unpacked elements are read too");
    // Tag 0x11 is field 2 as a single fixed64 (2.0), and 0x18 is field 3 as a single varint 2,
    // which is Ge.
    Bytes bytes = hex("0A 00 11 00 00 00 00 00 00 00 40 18 02 22 01 6B");
    EXPECT_EQ(describe(ok(decode_constraint_collection(bytes, env))), "k >= 2.000000\n");
  }
  {
    SCOPED_TRACE("a constant left in the lhs moves to the right-hand side");
    // Lhs x1 + 4 with rhs 10 is stored as rhs 6, with the lhs offset reset to 0.
    Expression with_constant = sum(lin(env, 1, 1.0), testing::constant(env, 4.0));
    SerConstraintCollection m{{encode_expression_v0(with_constant)}, {10}, {0}, {"k"}};
    ConstraintCollection back = ok(decode_constraint_collection(pb::encode(m), env));
    EXPECT_EQ(describe(back), "k <= 6.000000\n");
    EXPECT_EQ(back.entries()[0].constraint.lhs.offset, 0.0);
  }
}

// Each case checks both the outcome kind and its exact text. Wire errors and lhs errors are error
// values, while a comparator above 2 or an empty name is an internal failure. The last two cases
// fix the order of checks: lhs first, then comparator, then name.
TEST(CollectionMessage, Refusals) {
  EnvHandle env = binaries(2);
  Bytes good = encode_expression_v0(lin(env, 0, 1.0));
  // This encodes index 5 from a six-variable environment, an index the two-variable env lacks.
  Bytes unknown = encode_expression_v0(lin(binaries(6), 5, 1.0));
  const std::string kWire = "decoding failed: failed to decode Protobuf message: ";
  struct Case {
    const char* name;
    Bytes bytes;
    Outcome::Kind kind;
    std::string text;
  } cases[] = {
      {"lhsides as a varint", hex("08 01"), Outcome::Error,
       kWire + "SerConstraintCollection.lhsides: invalid wire type: Varint (expected "
               "LengthDelimited)"},
      {"rhsides cut short", hex("12 08 00 00"), Outcome::Error,
       kWire + "SerConstraintCollection.rhsides: buffer underflow"},
      {"comparators varint cut short", hex("1A 01 80"), Outcome::Error,
       kWire + "SerConstraintCollection.comparators: invalid varint"},
      {"comparators varint past its run", hex("1A 01 80 01"), Outcome::Error,
       kWire + "SerConstraintCollection.comparators: delimited length exceeded"},
      {"names not UTF-8", hex("22 01 FF"), Outcome::Error,
       kWire + "SerConstraintCollection.names: invalid string value: data is not UTF-8 encoded"},
      {"lhs malformed: its own error, unchanged",
       pb::encode(SerConstraintCollection{{hex("19 00")}, {1}, {0}, {"a"}}), Outcome::Error,
       kWire + "SerExpression.offset: buffer underflow"},
      {"lhs naming an index the environment lacks",
       pb::encode(SerConstraintCollection{{good, unknown}, {1, 1}, {0, 0}, {"a", "b"}}),
       Outcome::Error,
       "decoding failed: SerExpression.active: variable index 5 is not in the environment"},
      {"comparator 3", pb::encode(SerConstraintCollection{{good}, {1}, {3}, {"a"}}),
       Outcome::Internal, "internal error: entered unreachable code: undefined comparator '3'"},
      {"empty name", pb::encode(SerConstraintCollection{{good}, {1}, {0}, {""}}), Outcome::Internal,
       "SerConstraintCollection.names: element 0: constraint name invalid: constraint names "
       "cannot be empty strings"},
      {"lhs is checked before the comparator",
       pb::encode(SerConstraintCollection{{hex("19")}, {1}, {7}, {""}}), Outcome::Error,
       kWire + "SerExpression.offset: buffer underflow"},
      {"the comparator before the name",
       pb::encode(SerConstraintCollection{{good}, {1}, {7}, {"1x"}}), Outcome::Internal,
       "internal error: entered unreachable code: undefined comparator '7'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // outcome_of turns a value, an error value or an InternalFailure into one comparable Outcome.
    Outcome o = outcome_of<ConstraintCollection>(
        [&] { return decode_constraint_collection(c.bytes, env); });
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.text, c.text);
  }
}

}  // namespace
}  // namespace om
