// The writers of annotation files where they meet trouble on their way: a
// load whose old file cannot be read, and two runs that write one target at
// once, the first paused by the injector at each call on that target in turn
// while the second runs.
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
    report = new_report_file();
    ASSERT_FALSE(report.empty());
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
// that says "no such file" of a file that is there is one to read it.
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
      {"open", 1, ENOENT, false, "status 1, annfile: can't read rec.atr: No such file or directory"},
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

// A file system that takes no exclusive flock on a file open for reading
// (NFS, say) still gets its results written, checked as close to the rename
// as can be, rather than a writer that can never replace a file there.
TEST_F(Writers, WhereTheTargetTakesNoLockTheWriteStillGoesThrough) {
  const std::string log = log_header("rec", "atr") + "150,N\n";
  prepare(true);
  ASSERT_EQ(annapply(log).status, 0);
  const std::string undisturbed = read_file(path("rec.atr_"));
  for (int err : {EBADF, ENOLCK, EINVAL}) {
    prepare(true);
    run_result r = annapply(log, {.env = injecting("flock", 1, err, "rec.atr_")});
    EXPECT_TRUE(fired()) << strerror(err) << ": annapply took no lock";
    EXPECT_EQ(r.status, 0) << strerror(err) << ": " << r.err;
    EXPECT_EQ(read_file(path("rec.atr_")), undisturbed) << strerror(err);
  }
}

// One writer: its arguments and its input.
struct writer {
  std::vector<std::string> args;  // "annapply", or annfile's arguments
  std::string input;
};

bool is_annapply(const writer& w) {
  return w.args[0] == "annapply";
}

const std::string log_a = log_header("rec", "atr") + "150,N\n",
                  log_b = log_header("rec", "atr") + "250,V\n";
const writer apply_a = {{"annapply"}, log_a}, apply_b = {{"annapply"}, log_b},
             load_a = {{"load", "rec", "atr"}, "1\tBEEP\t0\t0\t0\n"},
             load_b = {{"load", "rec", "atr"}, "2\t1\t0\t0\t0\n"},
             set_codes = {{"codes", "--set", "more.codes", "rec", "atr"}, ""};

// One row of the race table.
struct race {
  const char* what;
  writer first, second;
  const char* target;
  bool with_atr_;  // an earlier output rec.atr_ stands
};

// What a run says that fails because its target changed: annapply the
// message of an output it cannot write, annfile that of a file.
std::string refusal(const writer& w, const std::string& target) {
  return is_annapply(w) ? "status 2, annapply: can't write output annotation file '" + target + "\n"
                        : "status 1, annfile: can't write " + target + ": ";
}

// Whether the program has ended (it is left to finish_program to collect).
bool has_ended(pid_t pid) {
  siginfo_t info = {};
  return waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

class RacingWriters : public Writers {
 protected:
  running_program start(const writer& w, std::vector<std::string> env) {
    std::vector<std::string> argv = {ANNAPPLY_BIN};
    if (!is_annapply(w)) {
      argv = {ANNFILE_BIN};
      argv.insert(argv.end(), w.args.begin(), w.args.end());
    }
    return start_program(argv, w.input, dir, is_annapply(w) ? "annapply" : "annfile",
                         {.alarm_seconds = 60, .env = env});
  }

  // Waits until the program pauses at the injector's call; false when it
  // ended without.
  bool wait_for_pause(const running_program& p) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      if (fired()) return true;
      if (has_ended(p.pid)) return fired();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ADD_FAILURE() << "the program neither paused nor ended in a minute";
    return false;
  }

  // What is wrong with the ends of two racing runs, given whether the first
  // had its result in place when it paused, and what each writes undisturbed
  // and the second after the first; "" when nothing is.
  std::string judge(const race& c, const run_result r[2], bool placed,
                    const std::string result[3]) {
    std::string wrong;
    auto add = [&](const std::string& what) { wrong += (wrong.empty() ? "" : "; ") + what; };
    const std::string now = read_file(path(c.target));
    int zeros = (r[0].status == 0) + (r[1].status == 0);
    if (placed) {
      if (zeros != 2) add("a run after the first's rename did not say 0");
      if (now != result[2]) add("the later run's result does not stand");
    } else if (zeros != 1) {
      add(zeros == 2 ? "both runs said 0" : "neither run said 0");
    } else {
      int won = r[0].status == 0 ? 0 : 1;
      if (now != result[won]) add("the result of the run that said 0 does not stand");
      const writer& lost = won ? c.first : c.second;
      std::string said = "status " + std::to_string(r[1 - won].status) + ", " + r[1 - won].err;
      if (said.rfind(refusal(lost, c.target), 0) != 0) add("the run that failed said otherwise");
    }
    std::vector<std::string> names = {"more.codes", "own.codes", "rec.atr"};
    if (c.with_atr_ || std::string(c.target) == "rec.atr_") names.push_back("rec.atr_");
    if (list_dir(dir) != names) add("the folder holds other files");
    if (std::string(c.target) != "rec.atr" && read_file(path("rec.atr")) != atr)
      add("rec.atr changed");
    if (wrong.empty()) return wrong;
    for (int i = 0; i < 2; i++)
      wrong += std::string(i ? "; the second " : " (the first ") + std::to_string(r[i].status) +
               " \"" + r[i].err.substr(0, r[i].err.find('\n')) + "\"";
    return wrong + (now == result[0]                       ? "; the first's result stands)"
                    : now == result[1] || now == result[2] ? "; the second's result stands)"
                                                           : "; neither result stands)");
  }
};

// The first run pauses at each call on its target, from its look at it on;
// the second runs meanwhile. Once the first has looked, a file the second
// puts at the target is never overwritten: of the two, exactly one says 0
// and its result stands, and the other fails as when the target changed.
// Only a first run paused after its rename, its result in place, leaves the
// second to replace that result as any later run does.
TEST_F(RacingWriters, OfTwoWritersOfOneTargetOneResultStandsAndOnlyItsRunSaysZero) {
  const race cases[] = {
      {"annapply against annapply", apply_a, apply_b, "rec.atr_", true},
      {"annapply against annapply, no earlier output", apply_a, apply_b, "rec.atr_", false},
      {"load against load", load_a, load_b, "rec.atr", false},
      {"codes --set against load", set_codes, load_b, "rec.atr", false},
  };
  const char* const ops[] = {"open", "fstat", "pread", "read", "close", "flock", "stat", "rename"};
  long positions = 0;
  for (const race& c : cases) {
    // What each run writes when nothing disturbs it, and the second after
    // the first.
    std::string result[3];
    for (int i = 0; i < 3; i++) {
      prepare(c.with_atr_);
      if (i == 2) {
        running_program p = start(c.first, {});
        ASSERT_EQ(finish_program(p).status, 0) << c.what;
      }
      running_program p = start(i == 0 ? c.first : c.second, {});
      ASSERT_EQ(finish_program(p).status, 0) << c.what;
      result[i] = read_file(path(c.target));
    }
    ASSERT_NE(result[0], result[1]) << c.what;
    ASSERT_NE(result[0], result[2]) << c.what;
    for (const char* op : ops) {
      // The first call on the target is the look itself: a run paused before
      // it looks at whatever the other run left there.
      for (long n = std::string(op) == "open" ? 2 : 1;; n++) {
        ASSERT_LT(n, 100) << c.what << ": " << op << " never stops pausing";
        prepare(c.with_atr_);
        running_program first = start(c.first, injecting(op, n, 0, c.target));
        if (!wait_for_pause(first)) {
          finish_program(first);
          break;
        }
        positions++;
        bool placed = read_file(path(c.target)) == result[0];
        running_program second = start(c.second, {});
        run_result r[2];
        r[1] = finish_program(second);
        r[0] = finish_program(first);
        EXPECT_EQ(judge(c, r, placed, result), "")
            << c.what << ", the first paused at " << op << " " << n;
      }
    }
  }
  RecordProperty("positions paused", std::to_string(positions));
}

}  // namespace
