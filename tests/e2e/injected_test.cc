// Every file operation of every command failed in turn, the Nth call for
// every N of a small run, by an injector preloaded into the program. The
// judge is the run of the same scenario without faults: a faulted run either
// ends exactly as that one (its status, its standard output and error, every
// file byte for byte) or fails honestly (a failure status of its command, a
// message, every file as it stood before, and nothing new). Nothing in
// between passes: a run that says 0 or 1 with something missing is a loss.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "field_support.h"
#include "run.h"

namespace {

struct fault {
  const char* op;
  int err;
};

const fault faults[] = {
    {"open", EACCES},  {"open", EIO},     {"open", ENOENT},  {"read", EIO},   {"pread", EIO},
    {"write", EIO},    {"write", ENOSPC}, {"fstat", EIO},    {"stat", EIO},   {"fsync", EIO},
    {"close", EIO},    {"rename", EIO},   {"link", EIO},     {"unlink", EIO}, {"mkstemp", EACCES},
    {"fchmod", EPERM}, {"flock", EIO},    {"alloc", ENOMEM},
};

// The own codes of the stored annotator, and a table that changes them.
const char beats[] = "30\tS\tsupraventricular\n31\tV\tventricular\n";
const char more_beats[] = "30\tS\tsupraventricular\n31\tV\tventricular\n40\tX\tnew\n";
// Stored with those codes: a loss of the table shows in every file written
// from it, and in what dump, codes, diff and merge print.
const char stored[] =
    "100\t1\t0\t0\t0\n"
    "200\tV\t0\t0\t0\n"
    "300\tS\t0\t0\t0\tx\n"
    "400\t5\t0\t0\t0\n";
const char other[] = "100\t1\t0\t0\t0\n200\tS\t0\t0\t0\n350\tV\t0\t0\t0\n400\t5\t0\t0\t0\n";
const char earlier[] = "7\t1\t0\t0\t0\n";
// Inserts and deletes in the annotator's own mnemonics; each delete matches.
const char entries[] = "-200,V\n200,S\n150,N\n-300,S,x\n250,NOTE,seen\n50\n";
// What those entries make of `stored`, and an annotation more: an earlier
// output that annfile check must find a loss in.
const char result_and_more[] =
    "7\t1\t0\t0\t0\n50\t1\t0\t0\t0\n100\t1\t0\t0\t0\n150\t1\t0\t0\t0\n200\t30\t0\t0\t0\n"
    "250\t22\t0\t0\t0\tseen\n400\t5\t0\t0\t0\n";

// A file in the scenario's folder before the run: an annotator loaded from
// text (with a table of codes, or none), or plain bytes.
struct fixture {
  const char* name;
  std::string text;
  const char* codes = nullptr;  // the file of own codes it is loaded with
  bool annotator = true;
  const char* sps = nullptr;  // the frequency it is loaded with
};

const std::string h = log_header("rec", "atr");
// What compare --tsv prints of a record of one beat in each annotator, alike.
const std::string one_part = [] {
  std::string figures = "\ttp\t1\n\tfn\t0\n\tfp\t0\n\tse\t1.000000\n\tppv\t1.000000\n"
                        "\tf1\t1.000000\n\tse:N\t1.000000\n\tppv:N\t1.000000\n";
  std::string r1, gross;
  for (size_t at = 0, end; (end = figures.find('\n', at)) != std::string::npos; at = end + 1) {
    r1 += "r1" + figures.substr(at, end + 1 - at);
    gross += "gross" + figures.substr(at, end + 1 - at);
  }
  return "# annfile compare atr qrs window=150ms skip=0\nrecord\tmeasure\tvalue\n" + r1 + gross +
         "average\tse\t1.000000\naverage\tppv\t1.000000\naverage\tf1\t1.000000\n\n"
         "record\treference\ttest\tcount\nr1\tN\tN\t1\ngross\tN\tN\t1\n";
}();

// An annotation-only EDF+ file of a mapped text, an interval on a channel
// and a note.
std::string edf_input() {
  edf_spec e;
  e.data = {{tal("+0.5", {""}) + tal("+1", {"Lights off"}) + tal("+1.5", {"S@@C3"}, "2")},
            {tal("+1.5", {""}) + tal("+2", {"a note"})}};
  return build_edf(e);
}
const fixture atr = {"rec.atr", stored, "beats.codes"};
const fixture codes = {"beats.codes", beats, nullptr, false};
const fixture hz = {"rec.hz", stored, "beats.codes", true, "250"};

// One program run in a folder of a few small files. The record is "rec".
struct scenario {
  const char* name;
  std::vector<std::string> argv;  // the program's name, then its arguments
  std::string input;
  std::vector<fixture> files;  // in the order they are made
};

const scenario scenarios[] = {
    {"ApplyReplacingAnOutput", {"annapply"}, h + entries, {codes, atr, {"rec.atr_", earlier}}},
    {"ApplyToANewRecord",
     {"annapply"},
     log_header("rec", "new") + "150,N\n250,NOTE,seen\n50\n",
     {codes, atr}},
    {"ApplyWithoutAnOutputYet", {"annapply"}, h + entries, {codes, atr}},
    // The text names the own code by its number, so that only the table
    // tells a load that kept it from one that dropped it.
    {"LoadReplacingKeepsTheTable",
     {"annfile", "load", "rec", "atr"},
     "50\t1\t0\t0\t0\n150\t31\t0\t0\t0\n",
     {codes, atr}},
    {"LoadReplacingWithATable",
     {"annfile", "load", "--codes", "more.codes", "rec", "atr"},
     "50\tX\t0\t0\t0\n150\tV\t0\t0\t0\n",
     {codes, {"more.codes", more_beats, nullptr, false}, atr}},
    {"LoadNew", {"annfile", "load", "rec", "atr"}, "50\t1\t0\t0\t0\n150\tN\t0\t0\t0\n", {}},
    {"CodesSet",
     {"annfile", "codes", "--set", "more.codes", "rec", "atr"},
     "",
     {codes, {"more.codes", more_beats, nullptr, false}, atr}},
    // Two logs, each of an annotator of its own, so that what is printed of
    // one does not depend on the other: the first with a finding, replacing
    // an output that holds an annotation its result does not.
    {"Check",
     {"annfile", "check", "a.log", "b.log"},
     "",
     {codes,
      atr,
      {"rec.atr_", result_and_more, "beats.codes"},
      {"rec.other", other, "beats.codes"},
      {"a.log", h + entries + "-999\n", nullptr, false},
      {"b.log", log_header("rec", "other") + "-200,S\n", nullptr, false}}},
    // One change both logs make, and one they make differently.
    {"Merge",
     {"annfile", "merge", "a.log", "b.log"},
     "",
     {codes,
      atr,
      {"a.log", h + "-200,V\n200,S\n500,N\n", nullptr, false},
      {"b.log", h + "-200,V\n200,S\n500,V\n", nullptr, false}}},
    // The same, its conflict written on a sheet, and decided on one.
    {"MergeWritingASheet",
     {"annfile", "merge", "--conflicts", "sheet.csv", "a.log", "b.log"},
     "",
     {codes,
      atr,
      {"a.log", h + "-200,V\n200,S\n500,N\n", nullptr, false},
      {"b.log", h + "-200,V\n200,S\n500,V\n", nullptr, false}}},
    {"MergeDecidingASheet",
     {"annfile", "merge", "--decisions", "sheet.csv", "a.log", "b.log"},
     "",
     {codes,
      atr,
      {"a.log", h + "-200,V\n200,S\n500,N\n", nullptr, false},
      {"b.log", h + "-200,V\n200,S\n500,V\n", nullptr, false},
      {"sheet.csv",
       "conflict,time,seconds,log,entries,choose\n1,500,,a.log,\"500,N\",\n"
       "1,500,,b.log,\"500,V\",x\n1,500,,stored,,\n",
       nullptr, false}}},
    {"Diff",
     {"annfile", "diff", "rec", "atr", "other"},
     "",
     {codes, atr, {"rec.other", other, "beats.codes"}}},
    // Every record's annotators read, then the figures printed.
    {"Compare",
     {"annfile", "compare", "--window", "60", "--records", "recs", "atr", "other"},
     "",
     {codes, atr, {"rec.other", other, "beats.codes"}, {"recs", "rec\n", nullptr, false}}},
    {"Combine",
     {"annfile", "compare", "--combine", "--records", "recs", "part"},
     "",
     {{"recs", "r1\n", nullptr, false}, {"part", one_part, nullptr, false}}},
    {"Dump", {"annfile", "dump", "rec", "atr"}, "", {codes, atr}},
    {"Codes", {"annfile", "codes", "rec", "atr"}, "", {codes, atr}},
    {"Set",
     {"annfile", "set", "--sps", "128.5", "--codes", "more.codes", "rec", "atr"},
     "",
     {codes, {"more.codes", more_beats, nullptr, false}, atr}},
    // Seconds counted at the frequency the replaced annotator kept.
    {"LoadCsvInSeconds",
     {"annfile", "load", "--csv", "rec", "hz"},
     "seconds,mnemonic\n0.2,N\n0.6,V\n",
     {codes, hz}},
    {"Info", {"annfile", "info", "rec", "hz"}, "", {codes, hz}},
    // The field's forms: an EDF+ file loaded over an annotator with a map,
    // its intervals becoming end marks; both forms dumped.
    {"LoadEdf",
     {"annfile", "load", "--format=edf", "--map", "m.map", "rec", "hz"},
     edf_input(),
     {codes, hz, {"m.map", "Lights off\tV\n", nullptr, false}}},
    {"DumpEdf", {"annfile", "dump", "--format=edf", "rec", "hz"}, "", {codes, hz}},
    {"DumpEvents", {"annfile", "dump", "--format=events", "rec", "hz"}, "", {codes, hz}},
};

void PrintTo(const scenario& s, std::ostream* os) {
  *os << s.name;
}

// The statuses by which a command says it failed.
std::set<int> failure_statuses(const std::vector<std::string>& argv) {
  if (argv[0] == "annapply") return {1, 2};
  if (argv[1] == "check" || argv[1] == "diff" || argv[1] == "merge" || argv[1] == "compare")
    return {2};
  return {1};
}

using folder = std::map<std::string, std::string>;  // name -> bytes

// A scratch folder and a report file for the injector.
class InjectDir : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    report = new_report_file();
    ASSERT_FALSE(report.empty());
  }
  void TearDown() override {
    unlink(report.c_str());
    ScratchDir::TearDown();
  }

  // The environment that fails call n of op with err (counting only calls on
  // `only`, when given), with the report emptied.
  std::vector<std::string> injecting(const char* op, long n, int err, const char* only = nullptr) {
    EXPECT_EQ(truncate(report.c_str(), 0), 0);
    std::vector<std::string> env = {"LD_PRELOAD=" INJECT_LIB, std::string("INJECT_CALL=") + op,
                                    "INJECT_NTH=" + std::to_string(n),
                                    "INJECT_ERRNO=" + std::to_string(err),
                                    "INJECT_REPORT=" + report};
    if (only) env.push_back(std::string("INJECT_PATH=") + only);
    return env;
  }
  // The environment that pauses call n of op for ms milliseconds (counting
  // only calls on `only`), with the report emptied.
  std::vector<std::string> pausing(const char* op, long n, long ms, const char* only) {
    EXPECT_EQ(truncate(report.c_str(), 0), 0);
    return {"LD_PRELOAD=" INJECT_LIB,           std::string("INJECT_CALL=") + op,
            "INJECT_NTH=" + std::to_string(n),  "INJECT_PAUSE=" + std::to_string(ms),
            "INJECT_PATH=" + std::string(only), "INJECT_REPORT=" + report};
  }
  // Whether the injector failed a call since `injecting`.
  bool fired() { return !read_file(report).empty(); }
  // Waits until the injector pauses the program (true) or the program ends.
  bool wait_for_pause(const running_program& p) {
    for (;;) {
      if (read_file(report).find("paused") != std::string::npos) return true;
      siginfo_t info = {};
      if (waitid(P_PID, (id_t)p.pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          info.si_pid == p.pid)
        return false;
      usleep(200);
    }
  }

  // Every file in the folder, with its bytes.
  folder read_folder() {
    folder f;
    for (const std::string& name : list_dir(dir)) f[name] = read_file(path(name));
    return f;
  }
  // Makes the folder hold exactly f.
  void write_folder(const folder& f) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
      std::filesystem::remove_all(e.path());
    for (const auto& [name, bytes] : f) write_file(path(name), bytes);
  }

  std::string report;
};

// How a run ended.
struct ending {
  run_result r;
  folder files;
};

// check's output, the lines of each log together: "NAME:..." and "NAME: ...".
std::map<std::string, std::string> by_log(const std::string& out) {
  std::map<std::string, std::string> logs;
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    logs[out.substr(at, out.find(':', at) - at)] += out.substr(at, end + 1 - at);
  return logs;
}

// What is wrong with a faulted run, given how the run without faults ended
// and what stood before; "" when nothing is.
std::string judge(const scenario& s, const folder& before, const ending& clean, const ending& e) {
  const run_result& r = e.r;
  if (r.status == clean.r.status && r.out == clean.r.out && r.err == clean.r.err &&
      e.files == clean.files)
    return "";
  std::string wrong;
  auto add = [&](const std::string& what) { wrong += (wrong.empty() ? "" : "; ") + what; };
  auto says = [&](const std::string& what) {
    return ("\n" + r.err).find(what) != std::string::npos;
  };
  // Not as the clean run: then it must have failed, and said so.
  bool review = s.argv[0] == "annfile" && (s.argv[1] == "check" || s.argv[1] == "diff" ||
                                            s.argv[1] == "merge" || s.argv[1] == "compare");
  if (!failure_statuses(s.argv).count(r.status)) {
    add(r.status > 128 ? "killed by signal " + std::to_string(r.status - 128)
                       : "status " + std::to_string(r.status) + ", yet not as without faults");
    if (r.out != clean.r.out) add("a different standard output");
    if (r.err != clean.r.err) add("a different standard error");
  } else if (!says("\n" + s.argv[0] + ": ") && !says("\nNESK: ")) {
    add("status " + std::to_string(r.status) + " without a message");
  }
  // What a failed run printed is at most the start of what a clean one
  // prints, unless standard output was what failed. A review prints nothing:
  // check nothing of a log that failed, and nothing at all for lack of memory.
  if (says("can't write standard output")) {
    // Whatever stdio made of the failed write.
  } else if (review && s.argv[1] == "check" && !says("\nNESK: ")) {
    std::map<std::string, std::string> now = by_log(r.out), then = by_log(clean.r.out);
    for (const auto& [log, lines] : then) {
      if (!now.count(log) && !says(" " + log + ":"))
        add("nothing of " + log + " printed, and no word why");
      else if (now.count(log) && now[log] != lines)
        add("printed for " + log + " what a run without faults does not");
    }
    for (const auto& [log, lines] : now)
      if (!then.count(log))
        add("printed lines of " + log + ", which a run without faults does not");
  } else if (clean.r.out.compare(0, r.out.size(), r.out) != 0) {
    add("printed what a run without faults does not");
  } else if (review && !r.out.empty()) {
    add("a review that failed printed " + std::to_string(r.out.size()) + " bytes");
  }
  for (const auto& [name, bytes] : before) {
    auto now = e.files.find(name);
    if (now == e.files.end())
      add(name + " is gone");
    else if (now->second != bytes)
      add(name + " changed");
  }
  for (const auto& [name, bytes] : e.files)
    if (!before.count(name)) add("left " + name);
  if (wrong.empty()) return "";
  std::string said = r.err.substr(0, r.err.find('\n'));
  return wrong + " (status " + std::to_string(r.status) +
         (said.empty() ? "" : ", \"" + said + "\"") + ")";
}

class Injected : public InjectDir, public testing::WithParamInterface<scenario> {
 protected:
  void SetUp() override {
    InjectDir::SetUp();
    // The fixtures are made by the programs themselves, as a user makes them.
    for (const fixture& f : GetParam().files) {
      if (!f.annotator) {
        write_file(path(f.name), f.text);
        continue;
      }
      std::string n = f.name;
      std::vector<std::string> args = {"load"};
      if (f.codes) args.insert(args.end(), {"--codes", f.codes});
      if (f.sps) args.insert(args.end(), {"--sps", f.sps});
      args.insert(args.end(), {n.substr(0, n.find('.')), n.substr(n.find('.') + 1)});
      run_result r = annfile(args, f.text);
      ASSERT_EQ(r.status, 0) << f.name << ": " << r.err;
    }
    before = read_folder();
  }

  ending run(std::vector<std::string> env) {
    const scenario& s = GetParam();
    std::vector<std::string> argv = s.argv;
    argv[0] = argv[0] == "annapply" ? ANNAPPLY_BIN : ANNFILE_BIN;
    ending e;
    e.r = run_program(argv, s.input, dir, s.argv[0].c_str(), {.env = env});
    e.files = read_folder();
    return e;
  }

  folder before;
};

TEST_P(Injected, EveryFailureOfEveryCallEndsAsWithoutItOrFailsHonestly) {
  const scenario& s = GetParam();
  write_folder(before);
  const ending clean = run({});
  ASSERT_FALSE(failure_statuses(s.argv).count(clean.r.status)) << clean.r.err;
  // The judge's measure is one the scenario gives every time.
  write_folder(before);
  ASSERT_EQ(judge(s, before, clean, run({})), "");
  long positions = 0, found = 0;
  // Calls of each operation, and the errors each was failed with.
  std::map<std::string, std::pair<long, int>> tried;
  for (const fault& f : faults) {
#ifdef UNDER_ASAN
    // The sanitizer's allocator never calls through to an interposed one.
    if (f.op == std::string("alloc")) {
      RecordProperty(std::string(s.name) + " alloc", "skipped under AddressSanitizer");
      continue;
    }
#endif
    for (long n = 1;; n++) {
      ASSERT_LT(n, 5000) << f.op << ": the injector never stops firing";
      write_folder(before);
      ending e = run(injecting(f.op, n, f.err));
      if (!fired()) {
        if (n > 1) tried[f.op].second++;
        break;
      }
      positions++;
      tried[f.op].first = std::max(tried[f.op].first, n);
      std::string wrong = judge(s, before, clean, e);
      if (!wrong.empty()) {
        found++;
        ADD_FAILURE() << s.name << ": " << f.op << " " << strerror(f.err) << " at call " << n
                      << ": " << wrong;
      }
    }
  }
  // Each program opens, reads and closes; each that writes a file writes and syncs it.
  bool writes = clean.files != before;
  std::vector<std::string> used = {"open", "read", "close"};
  if (writes) used.insert(used.end(), {"write", "fsync"});
#ifndef UNDER_ASAN
  used.push_back("alloc");
#endif
  for (const std::string& op : used) EXPECT_TRUE(tried.count(op)) << op << " never failed";
  std::string coverage = std::to_string(tried.size()) + " operations, " +
                         std::to_string(positions) + " positions tried (calls x errors:";
  for (const auto& [op, n] : tried)
    coverage += " " + op + " " + std::to_string(n.first) + "x" + std::to_string(n.second);
  coverage += "), " + std::to_string(found) + " faults found";
  RecordProperty("coverage", coverage);
  printf("[ coverage ] %s: %s\n", s.name, coverage.c_str());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Injected, testing::ValuesIn(scenarios),
                         [](const testing::TestParamInfo<scenario>& i) { return i.param.name; });

using PausedReads = InjectDir;

// merge's BASE and check's output replaced while the program waits at each
// open and read of that file, in turn: what the program prints is what it
// prints with one version in place, old or new, whole, or it fails with
// status 2, a message, and nothing on standard output. Never a mix: a merge
// that read the two versions for different logs takes their difference for
// a reviewer's change.
TEST_F(PausedReads, AFileReplacedMeanwhileIsNeverMixedWithTheOneReadBefore) {
  const char* const ops[] = {"open", "read", "pread", "fstat", "stat"};
  write_file(path("beats.codes"), beats);
  write_file(path("a.log"), h + entries + "-999\n");
  write_file(path("m1.log"), h + "-200,V\n200,S\n500,N\n");
  write_file(path("m2.log"), h + "-200,V\n200,S\n500,V\n");
  ASSERT_EQ(annfile({"load", "--codes", "beats.codes", "rec", "atr"}, stored).status, 0);
  ASSERT_EQ(annfile({"load", "--codes", "beats.codes", "rec", "atr_"}, result_and_more).status, 0);
  const std::string atr = read_file(path("rec.atr")), atr_ = read_file(path("rec.atr_"));
  // The new versions: one annotation more, and (for the output) none of
  // those the log's result lacks, or a file that is no annotator at all.
  ASSERT_EQ(annfile({"load", "rec", "atr"}, std::string(stored) + "600\t1\t0\t0\t0\n").status, 0);
  const std::string atr_more = read_file(path("rec.atr"));
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* file;  // the file replaced
    std::string old_bytes, new_bytes;
  } cases[] = {
      {"merge, BASE loaded anew", {"merge", "m1.log", "m2.log"}, "rec.atr", atr, atr_more},
      {"check, the output loaded anew", {"check", "a.log"}, "rec.atr_", atr_, atr_more},
      {"check, a text file placed at the output",
       {"check", "a.log"},
       "rec.atr_",
       atr_,
       "notes of my own\n"},
  };
  for (const auto& c : cases) {
    auto clean_run = [&](const std::string& bytes) {
      write_file(path("rec.atr"), atr);
      write_file(path(c.file), bytes);
      return annfile(c.args);
    };
    const run_result old_run = clean_run(c.old_bytes), new_run = clean_run(c.new_bytes);
    long positions = 0, pauses = 0, found = 0;
    std::map<std::string, long> calls;
    for (const char* op : ops) {
      for (long n = 1;; n++) {
        ASSERT_LT(n, 1000) << c.what << ": the injector never stops pausing";
        write_file(path("rec.atr"), atr);
        write_file(path(c.file), c.old_bytes);
        write_file(path("staged"), c.new_bytes);
        std::vector<std::string> argv = {ANNFILE_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        running_program p =
            start_program(argv, "", dir, "annfile", {.env = pausing(op, n, 50, c.file)});
        // The file is replaced as the pause begins, as annfile load replaces it.
        bool paused = wait_for_pause(p);
        if (paused) {
          ASSERT_EQ(rename(path("staged").c_str(), path(c.file).c_str()), 0);
        }
        run_result r = finish_program(p);
        if (!fired()) break;
        positions++;
        pauses += paused;
        calls[op] = std::max(calls[op], n);
        auto same = [&](const run_result& x) {
          return r.status == x.status && r.out == x.out && r.err == x.err;
        };
        bool failed = r.status == 2 && r.out.empty() && r.err.rfind("annfile: ", 0) == 0;
        if (same(old_run) || same(new_run) || failed) continue;
        found++;
        ADD_FAILURE() << c.what << ", paused at " << op << " " << n << ": status " << r.status
                      << ", neither as with the old version nor as with the new\n"
                      << r.out << r.err;
      }
    }
    std::string coverage = std::to_string(positions) + " positions (calls:";
    for (const auto& [op, n] : calls) coverage += " " + op + " " + std::to_string(n);
    coverage += "), " + std::to_string(pauses) + " pauses with " + c.file + " replaced, " +
                std::to_string(found) + " faults found";
    RecordProperty(c.what, coverage);
    printf("[ coverage ] PausedReads, %s: %s\n", c.what, coverage.c_str());
    EXPECT_GT(pauses, 0) << c.what;
  }
}

using InputFaults = InjectDir;

// Only an input that does not exist sends the result to the annotator's own
// name. A failure to open or read one that is there ends the run with status
// 2, touches nothing, and annfile check foretells it; a failure that says "no
// such file" of a file that is there still finds it in the way.
TEST_F(InputFaults, AFailedReadOfTheInputIsNeverTakenForItsAbsence) {
  const fault cases[] = {{"open", EACCES}, {"open", EIO},  {"open", ENOENT}, {"open", ENOMEM},
                         {"read", EIO},    {"pread", EIO}, {"fstat", EIO}};
  const std::string log = log_header("rec", "atr") + "150,N\n-200\n250,NOTE,seen\n50\n";
  load("rec", "atr", "100\t1\t0\t0\t0\n200\t1\t0\t0\t0\n300\t1\t0\t0\t0\tx\n");
  load("rec", "other", earlier);
  const std::string input = read_file(path("rec.atr")), output = read_file(path("rec.other"));
  ASSERT_EQ(unlink(path("rec.other").c_str()), 0);
  long positions = 0;
  for (bool with_output : {true, false}) {
    for (const fault& f : cases) {
      for (long n = 1; n < 100; n++) {
        std::string row = std::string(f.op) + " " + strerror(f.err) + " at call " +
                          std::to_string(n) + (with_output ? ", rec.atr_ there" : "");
        write_file(path("rec.atr"), input);
        std::filesystem::remove(path("rec.atr_"));
        if (with_output) write_file(path("rec.atr_"), output);
        run_result r = run_program({ANNAPPLY_BIN}, log, dir, "annapply",
                                   {.env = injecting(f.op, n, f.err, "rec.atr")});
        if (!fired()) break;
        positions++;
        run_result c = run_program({ANNFILE_BIN, "check"}, log, dir, "annfile",
                                   {.env = injecting(f.op, n, f.err, "rec.atr")});
        bool check_read = fired();
        // One line that tells all that happened, against the one expected.
        std::string files;
        for (const std::string& name : list_dir(dir)) files += " " + name;
        std::string outcome = "status " + std::to_string(r.status) + ", " +
                              r.err.substr(0, r.err.find('\n')) + ", files" + files;
        if (read_file(path("rec.atr")) != input) outcome += ", rec.atr changed";
        if (with_output && read_file(path("rec.atr_")) != output) outcome += ", rec.atr_ changed";
        outcome += "; check status " + std::to_string(c.status);
        if (c.err.rfind("annfile: ", 0) != 0) outcome += " without a message";
        if (!check_read) outcome += " without reading rec.atr";
        EXPECT_EQ(outcome,
                  "status 2, annapply: can't write output annotation file 'rec.atr, files" +
                      std::string(with_output ? " rec.atr rec.atr_" : " rec.atr") +
                      "; check status 2")
            << row;
      }
    }
  }
  EXPECT_GE(positions, 2 * 6);
  RecordProperty("positions tried", std::to_string(positions));
}

using TargetFaults = InjectDir;

// The check of a file in the output's way reads it a piece at a time by
// pread alone: each of those calls failed in turn ends the run with status
// 2 and a message, the file in the way and the input as they were, and
// nothing new.
TEST_F(TargetFaults, AFailedReadOfTheFileInTheWayNeverLetsItBeReplaced) {
  // Larger than a piece, so that it takes more than one.
  std::string big;
  for (int t = 1; t <= 400000; t++) big += std::to_string(t * 300) + "\t1\t0\t0\t0\n";
  load("rec", "atr", earlier);
  load("rec", "atr_", big);
  const std::string input = read_file(path("rec.atr")), output = read_file(path("rec.atr_"));
  const std::string log = log_header("rec", "atr") + "150,N\n";
  long positions = 0;
  for (long n = 1; n < 100; n++) {
    run_result r = run_program({ANNAPPLY_BIN}, log, dir, "annapply",
                               {.env = injecting("pread", n, EIO, "rec.atr_")});
    if (!fired()) break;
    positions++;
    std::string files;
    for (const std::string& name : list_dir(dir)) files += " " + name;
    EXPECT_EQ(r.status, 2) << "pread " << n;
    EXPECT_EQ(r.err.rfind("annapply: can't write output annotation file 'rec.atr_", 0), 0u)
        << "pread " << n << ": " << r.err;
    EXPECT_EQ(files, " rec.atr rec.atr_") << "pread " << n;
    EXPECT_EQ(read_file(path("rec.atr")), input) << "pread " << n;
    EXPECT_EQ(read_file(path("rec.atr_")), output) << "pread " << n;
  }
  // Its ends and trailer, then its pieces.
  EXPECT_GE(positions, 5);
  RecordProperty("positions tried", std::to_string(positions));
}

}  // namespace
