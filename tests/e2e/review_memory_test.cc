// What annfile's review commands hold of a record stored out of order, where
// nothing passes as bytes: never whole copies of it, so that each peaks near
// what annapply takes to rewrite it.
#include <string>
#include <vector>

#include "run.h"

namespace {

using ReviewMemory = ScratchDir;

// A record stored in descending time (as annfile load keeps a text in that
// order): codes --set, merge of two one-line logs, diff of two such
// annotators and check of a one-line log with an earlier output in place
// each peak at most half again annapply's peak on a one-line log, and 4 MB.
TEST_F(ReviewMemory, OnARecordStoredOutOfOrderReviewPeaksNearAnnapply) {
#ifdef UNDER_ASAN
  GTEST_SKIP() << "the address sanitizer holds what is freed and shadows what is not";
#endif
  const int n = 400000;
  std::string text, other;
  for (int i = n; i > 0; i--) {
    std::string line = std::to_string(i * 200) + "\t1\t0\t0\t0\n";
    text += line;
    if (i != n / 2) other += line;
  }
  load("rec", "atr", text);
  load("rec", "two", other);
  load("rec", "three", text);
  const std::string a = log_header("rec", "atr") + "1001\n";
  write_file(path("a.log"), a);
  write_file(path("b.log"), log_header("rec", "atr") + "6007\n");
  write_file(path("t.codes"), "120\tXQ\tone of our own\n");
  // Its output stays in place for check.
  run_result applied = annapply(a, {.measure_memory = true});
  ASSERT_EQ(applied.status, 0);
  const long bound_kb = applied.maxrss_kb * 3 / 2 + 4 * 1024;
  const struct {
    std::vector<std::string> args;
    std::string input;
    int status;
  } cases[] = {
      {{"codes", "--set", "t.codes", "rec", "three"}, "", 0},
      {{"merge", "a.log", "b.log"}, "", 0},
      {{"diff", "rec", "atr", "two"}, "", 1},
      {{"check"}, a, 0},
  };
  for (const auto& c : cases) {
    run_result r = annfile(c.args, c.input, {.measure_memory = true});
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
    EXPECT_LE(r.maxrss_kb, bound_kb)
        << c.args[0] << "; annapply peaks at " << applied.maxrss_kb << " KB";
    RecordProperty(c.args[0], std::to_string(r.maxrss_kb) + " KB peak, annapply " +
                                  std::to_string(applied.maxrss_kb) + " KB");
  }
}

}  // namespace
