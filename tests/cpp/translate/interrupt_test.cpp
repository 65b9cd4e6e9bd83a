// The LP and MPS readers and writers poll the installed interrupt check through every long loop:
// a request at any one poll ends the call there with Interrupted, and a check that never asks
// to stop changes no result.
#include "core/interrupt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "../core/interrupt_test_util.h"
#include "translate/lp_reader.h"
#include "translate/lp_writer.h"
#include "translate/mps_reader.h"
#include "translate/mps_writer.h"
#include "translate/text_files.h"
#include "translate_test_util.h"

namespace om {
namespace {

using namespace om::testing;

// A file of the temporary directory, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/om_interrupt_XXXXXX";
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) ADD_FAILURE() << "mkstemp failed";
    if (fd >= 0) ::close(fd);
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// An LP document with every section the reader gathers: a labelled objective over two lines
// with a quadratic group, constraints on one line and over two, quadratic ones, bounds of each
// form, generals and binaries. About 150 KB.
std::string lp_document() {
  constexpr int kVars = 600;
  constexpr int kRows = 2000;
  std::ostringstream s;
  s << "\\ Problem name: polled\nMaximize\n obj: ";
  for (int j = 0; j < kVars; ++j) s << (j > 0 ? " + " : "") << (j % 7 + 1) << " x" << j;
  s << "\n + [ x0 * x1 + 2 x2 ^ 2 ] / 2 + 3 b0\nSubject To\n";
  for (int i = 0; i < kRows; ++i) {
    const int a = (i * 7) % kVars, b = (i * 13 + 1) % kVars, c = (i * 31 + 2) % kVars;
    s << " c" << i << ": " << (i % 9 + 1) << " x" << a << " + 2.5 x" << b << " - x" << c;
    if (i % 10 == 3) s << "\n";  // the comparison on the next line
    if (i % 20 == 7) s << " + [ x" << a << " * x" << b << " ]";
    if (i % 50 == 0) s << " + b" << (i / 50);
    s << (i % 3 == 0 ? " <= " : i % 3 == 1 ? " >= " : " = ") << (i % 100) << "\n";
  }
  s << "Bounds\n";
  for (int j = 0; j < kVars; j += 2) {
    if (j % 10 == 0) {
      s << " x" << j << " free\n";
    } else if (j % 10 == 2) {
      s << " x" << j << " <= " << j << "\n";
    } else {
      s << " -3 <= x" << j << " <= " << (j + 5) << "\n";
    }
  }
  s << "Generals\n";
  for (int j = 1; j < kVars; j += 4) s << " x" << j;
  s << "\nBinaries\n";
  for (int k = 0; k < kRows / 50; ++k) s << " b" << k;
  s << "\nEnd\n";
  return s.str();
}

// Every k from 1 to the number of polls of an uninterrupted run: the run stops at the k-th
// poll, makes no poll after it, and ends with Interrupted.
template <class Run>
void expect_stops_at_every_poll(const Run& run, int min_polls) {
  int polls = 0;
  {
    CountingCheck check(INT_MAX);
    ASSERT_TRUE(run());
    polls = check.calls();
  }
  EXPECT_GE(polls, min_polls);
  for (int k = 1; k <= polls; ++k) {
    CountingCheck check(k);
    auto result = run();
    ASSERT_FALSE(result) << "not stopped at poll " << k;
    EXPECT_EQ(result.error().kind(), ErrorKind::Interrupted) << "poll " << k;
    EXPECT_EQ(check.calls(), k);
  }
}

TEST(TranslateInterrupt, ReadersStopAtEveryPoll) {
  const std::string lp = lp_document();
  const Model want = ok(build_lp_model(lp));
  const std::string mps = ok(write_mps(want));
  const TempFile lp_file(lp);
  const TempFile mps_file(mps);
  struct Case {
    const char* name;
    std::function<Result<Model>()> read;
  };
  const Case cases[] = {
      {"LP text", [&] { return build_lp_model(lp); }},
      {"LP file",
       [&]() -> Result<Model> {
         OM_ASSIGN_OR_RETURN(std::string text, read_text_file(lp_file.path()));
         return build_lp_model(text);
       }},
      {"MPS text", [&] { return read_mps(mps); }},
      {"MPS file", [&] { return read_mps_file(mps_file.path()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Asked at every poll, never stopping: the model of a run without a check.
      CountingCheck check(INT_MAX);
      const Model got = ok(c.read());
      expect_same_model(got, want);
    }
    expect_stops_at_every_poll(c.read, 20);
  }
}

// One objective of 150,000 tokens on one line: the scan that gathers its names and the parse
// that builds it poll per token, so the read stops within the expression, not only between
// lines (a line poll alone would give a handful of polls for the whole document).
TEST(TranslateInterrupt, OneLargeObjectiveStopsAtEveryPoll) {
  std::ostringstream s;
  s << "Minimize\n obj:";
  constexpr int kTerms = 30000;
  for (int k = 0; k < kTerms; ++k) {
    s << (k > 0 ? " + " : " ") << (k % 7 + 1) << " x" << (k % 500) << " * x" << ((k * 7 + 1) % 500);
  }
  s << "\nEnd\n";
  const std::string lp = s.str();
  const Model want = ok(build_lp_model(lp));
  {
    CountingCheck check(INT_MAX);
    expect_same_model(ok(build_lp_model(lp)), want);
  }
  // 5 tokens a term, each counted as kLpTokenWork by the scan and again by the parse.
  constexpr int kPerPass = 5 * kTerms * static_cast<int>(kLpTokenWork) / kInterruptInterval;
  expect_stops_at_every_poll([&] { return build_lp_model(lp); }, 2 * kPerPass);
}

TEST(TranslateInterrupt, WritersStopAtEveryPoll) {
  const Model model = ok(build_lp_model(lp_document()));
  const std::string lp = ok(write_lp(model));
  const std::string mps = ok(write_mps(model));
  const TempFile out("");
  struct Case {
    const char* name;
    std::function<Result<std::string>()> write;
  };
  const Case cases[] = {
      {"LP text",
       [&]() -> Result<std::string> {
         StringSink sink;
         OM_TRY(write_lp(model, sink));
         return std::move(sink.text);
       }},
      {"MPS text",
       [&]() -> Result<std::string> {
         StringSink sink;
         OM_TRY(write_mps(model, sink));
         return std::move(sink.text);
       }},
      {"LP file",
       [&]() -> Result<std::string> {
         FileSink sink(out.path());
         OM_TRY(write_lp(model, sink));
         OM_TRY(sink.close());
         return read_text_file(out.path());
       }},
      {"MPS file",
       [&]() -> Result<std::string> {
         FileSink sink(out.path());
         OM_TRY(write_mps(model, sink));
         OM_TRY(sink.close());
         return read_text_file(out.path());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& want = std::string_view(c.name).substr(0, 2) == "LP" ? lp : mps;
    {
      CountingCheck check(INT_MAX);
      EXPECT_EQ(ok(c.write()), want);
    }
    expect_stops_at_every_poll(c.write, 5);
  }
}

}  // namespace
}  // namespace om
