// The writers of annotation files where they meet trouble on their way: a
// load whose old file cannot be read.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "run.h"

namespace {

const char own_codes[] = "50\tBEEP\ta beep\n";
const char more_codes[] = "50\tBEEP\ta beep\n51\tBOOP\ta boop\n";
const char stored[] = "100\tBEEP\t0\t0\t0\n200\t1\t0\t0\t0\n300\t1\t0\t0\t0\tx\n";
const char earlier[] = "7\t1\t0\t0\t0\n";

// A scratch folder holding rec.atr, an annotator with own codes, and the
// tables; and a report file for the injector.
class Writers : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    char name[] = "/tmp/inject-report-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    report = name;
    write_file(path("own.codes"), own_codes);
    write_file(path("more.codes"), more_codes);
    ASSERT_EQ(annfile({"load", "--codes", "own.codes", "rec", "atr"}, stored).status, 0);
    load("rec", "atr_", earlier);
    atr = read_file(path("rec.atr"));
    atr_ = read_file(path("rec.atr_"));
  }
  void TearDown() override {
    unlink(report.c_str());
    ScratchDir::TearDown();
  }

  // The folder as SetUp left it, without rec.atr_ when it is not wanted.
  void prepare(bool with_atr_) {
    for (const std::string& name : list_dir(dir)) std::filesystem::remove(path(name));
    write_file(path("own.codes"), own_codes);
    write_file(path("more.codes"), more_codes);
    write_file(path("rec.atr"), atr);
    if (with_atr_) write_file(path("rec.atr_"), atr_);
  }

  // The injector's settings for call n of op on the file `only`, failed with
  // err or, when err is 0, paused; the report emptied.
  std::vector<std::string> injecting(const char* op, long n, int err, const char* only) {
    EXPECT_EQ(truncate(report.c_str(), 0), 0);
    return {"LD_PRELOAD=" INJECT_LIB,
            std::string("INJECT_CALL=") + op,
            "INJECT_NTH=" + std::to_string(n),
            err ? "INJECT_ERRNO=" + std::to_string(err) : "INJECT_PAUSE=300",
            "INJECT_REPORT=" + report,
            std::string("INJECT_PATH=") + only};
  }
  bool fired() { return !read_file(report).empty(); }

  std::string report, atr, atr_;
};

// Only an annotator that is not there has no table: load ends with status 1
// when the old file cannot be opened or read, and writes nothing. A failure
// that says "no such file" of a file that is there finds it in the way.
TEST_F(Writers, LoadKeepsTheOwnCodesOrFailsWhenTheOldFileCannotBeRead) {
  const struct {
    const char* op;  // null: no fault
    long nth;
    int err;
    bool absent;  // rec.atr is not there to begin with
    const char* outcome;
  } cases[] = {
      {nullptr, 0, 0, false, "status 0, table kept"},
      {nullptr, 0, 0, true, "status 0, no table"},
      {"open", 1, EIO, false, "status 1, annfile: can't read rec.atr: Input/output error"},
      {"open", 1, EACCES, false, "status 1, annfile: can't read rec.atr: Permission denied"},
      {"fstat", 1, EIO, false, "status 1, annfile: can't read rec.atr: Input/output error"},
      {"pread", 1, EIO, false, "status 1, annfile: can't read rec.atr: Input/output error"},
      {"pread", 2, EIO, false, "status 1, annfile: can't read rec.atr: Input/output error"},
      {"read", 1, EIO, false, "status 1, annfile: can't read rec.atr: Input/output error"},
      {"open", 1, ENOENT, false,
       "status 1, annfile: can't write rec.atr: appeared since a read found none there, so it is "
       "not replaced"},
  };
  for (const auto& c : cases) {
    std::string row =
        c.op       ? std::string(c.op) + " " + strerror(c.err) + " at call " + std::to_string(c.nth)
        : c.absent ? "no old file"
                   : "no fault";
    prepare(false);
    if (c.absent) std::filesystem::remove(path("rec.atr"));
    std::vector<std::string> env;
    if (c.op) env = injecting(c.op, c.nth, c.err, "rec.atr");
    run_result r = annfile({"load", "rec", "atr"}, "5\t1\t0\t0\t0\n", {.env = env});
    if (c.op) {
      EXPECT_TRUE(fired()) << row << ": the load made no such call";
    }
    std::string outcome = "status " + std::to_string(r.status);
    if (!r.err.empty()) outcome += ", " + r.err.substr(0, r.err.find('\n'));
    if (r.status == 0) {
      bool own =
          annfile({"codes", "rec", "atr"}).out.find("50\tBEEP\ta beep\town\n") != std::string::npos;
      outcome += own ? ", table kept" : ", no table";
    } else if (read_file(path("rec.atr")) != atr) {
      outcome += ", rec.atr changed";
    }
    EXPECT_EQ(outcome, c.outcome) << row;
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"more.codes", "own.codes", "rec.atr"}))
        << row;
  }
}

}  // namespace
