// Times annapply end to end on generated records and logs and prints medians,
// peak memory and ratios. Runs of the configurations being compared are
// interleaved, so that a noisy machine disturbs them alike.
//
//   annapply_bench BINDIR [quick | compare | targets | review | frequency | forms |
//                          agreement | rewrite | settle]
//
// targets: only the rows that the targets of dense logs are read off, and
// those targets.
// review: only the rows of annfile's review commands beside annapply, and
// their targets.
// frequency: only the rewrite of the big record with and without a
// frequency.
// forms: only EDF+ dump and load beside TSV's.
// agreement: only annfile compare beside annfile dump, and its targets.
// rewrite: only the rewrite of the big record beside its yardstick, in 21
// rounds, and annfile check beside annapply.
// settle: only merge's settling beside plain merge.
// compare: no timings; checks that annapply and annapply_tailwalk write the
// same file for a record and each of two logs: random edits, and long runs
// of a few places.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "annlib/annlib.h"
#include "gen.h"

namespace {

struct config {
  std::string binary;  // annapply, annapply_tailwalk or annfile
  std::vector<std::string> args;
  int status = 0;  // the exit status of a run that did its job; -1: 0 or 1
  int64_t stored;      // annotations in the record
  int64_t edits;       // entries in the log
  log_kind kind;
  bool typed = false;  // every entry names a type
  bool own = false;    // the record has a table of own codes, which the log uses
  std::string record, log;
  bool silent = false;  // its standard error thrown away too: merge's findings
  std::string fresh;    // a file removed before each run: a sheet merge writes anew
  // Its peak taken by a launcher fresh from its exec (see launch), not by
  // the benchmark, whose own memory a child holds until its exec.
  bool launched = false;
  // Its output stays for the next run to replace, as a rewrite of a record
  // usually finds the output of the one before it in its way.
  bool replaces = false;
  // Each run starts with the disk done with the run before it (sync), so
  // that none pays for what another left the file system to do.
  bool settled = false;
  std::vector<double> seconds;
  long peak_kb = 0;
};

std::string bindir, workdir;

// Runs one configuration once; returns false when annapply failed.
bool run_once(config& c) {
  if (!c.replaces) std::filesystem::remove(c.record + ".atr_");
  if (!c.fresh.empty()) std::filesystem::remove(c.fresh);
  if (c.settled) sync();
  std::string peak_file = workdir + "/peak";
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(c.log.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0) _exit(126);
    // What annfile check reports is thrown away, as fast as it comes.
    int out = open("/dev/null", O_WRONLY);
    if (out < 0 || dup2(out, 1) < 0 || (c.silent && dup2(out, 2) < 0)) _exit(126);
    std::string bin = bindir + "/" + c.binary, self = "annapply_bench", launcher = "--launch";
    std::vector<char*> argv = {c.binary.data()};
    if (c.launched)
      argv = {self.data(), launcher.data(), peak_file.data(), bin.data(), c.binary.data()};
    for (std::string& a : c.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(c.launched ? "/proc/self/exe" : bin.c_str(), argv.data());
    _exit(127);
  }
  int status;
  rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid) return false;
  c.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  long peak = ru.ru_maxrss;
  if (c.launched) {
    FILE* f = fopen(peak_file.c_str(), "r");
    if (!f || fscanf(f, "%ld", &peak) != 1) peak = -1;
    if (f) fclose(f);
  }
  c.peak_kb = std::max(c.peak_kb, peak);
  return WIFEXITED(status) &&
         (c.status < 0 ? WEXITSTATUS(status) <= 1 : WEXITSTATUS(status) == c.status);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs every configuration `rounds` times, one round after another.
bool measure(std::vector<config*> cs, int rounds) {
  for (int r = 0; r < rounds; r++)
    for (config* c : cs)
      if (!run_once(*c)) {
        fprintf(stderr, "annapply_bench: %s failed on %s\n", c->binary.c_str(), c->log.c_str());
        return false;
      }
  return true;
}

config make_config(const std::string& binary, int64_t stored, int64_t edits,
                   log_kind kind = random_edits, bool typed = false, bool own = false) {
  config c;
  c.binary = binary;
  c.stored = stored;
  c.edits = edits;
  c.kind = kind;
  c.typed = typed;
  c.own = own;
  char name[64];
  snprintf(name, sizeof name, "r%lld%s", (long long)stored, own ? "own" : "");
  c.record = name;
  const char* suffix[] = {"", "a", "r"};  // by log_kind
  snprintf(name, sizeof name, "/r%lld%s_%lld%s%s.log", (long long)stored, own ? "own" : "",
           (long long)edits, suffix[kind], typed ? "t" : "");
  c.log = workdir + name;
  return c;
}

bool prepare(const config& c) {
  if (!std::filesystem::exists(c.record + ".atr") &&
      generate_record(c.record, c.stored, c.stored, c.own) != 0)
    return false;
  return std::filesystem::exists(c.log) ||
         generate_log(c.log, c.record, c.stored, c.stored, c.edits, c.kind, c.typed,
                      c.own) == 0;
}

std::string read_whole(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  std::string s;
  if (!f) return s;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  fclose(f);
  return s;
}

// Runs both programs on the same record and log; true when their outputs match.
bool compare_outputs(log_kind kind) {
  config indexed = make_config("annapply", 30000, 20000, kind),
         plain = make_config("annapply_tailwalk", 30000, 20000, kind);
  if (!prepare(indexed) || !run_once(indexed)) return false;
  std::string a = read_whole(indexed.record + ".atr_");
  if (!run_once(plain)) return false;
  std::string b = read_whole(plain.record + ".atr_");
  printf("%s: indexed %zu bytes, tail walk %zu bytes: %s\n",
         kind == runs_at_places ? "long runs" : "random edits", a.size(), b.size(),
         a == b ? "same" : "DIFFERENT");
  return !a.empty() && a == b;
}

volatile uint64_t chase_end;

// Seconds a load takes that waits for the one before it and finds nothing in
// any cache: a chase through 256 MiB, one cache line a step, in an order no
// prefetcher foresees. Median of five chases.
double memory_latency() {
  const size_t lines = ((size_t)256 << 20) / 64;
  std::vector<uint64_t> chase(lines * 8);
  std::vector<uint32_t> order(lines);
  std::iota(order.begin(), order.end(), 0);
  std::mt19937_64 rng(7);
  std::shuffle(order.begin(), order.end(), rng);
  // One cycle through every line.
  for (size_t i = 0; i < lines; i++) chase[order[i] * 8] = order[(i + 1) % lines] * 8;
  std::vector<double> seconds;
  uint64_t p = 0;
  const int steps = 2000000;
  for (int r = 0; r < 5; r++) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; i++) p = chase[p];
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / steps);
  }
  chase_end = p;
  return median(seconds);
}

std::string with_commas(int64_t n) {
  std::string digits = std::to_string(n), s;
  for (size_t i = 0; i < digits.size(); i++) {
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

// --launch FILE PROGRAM ARGV0 [ARG...]: runs PROGRAM and writes its peak
// resident memory in KB to FILE; ends as PROGRAM ended. Run from the
// benchmark's own binary just exec'd, it holds almost nothing a child of it
// would count as its own.
int launch(char** argv) {
  pid_t pid = fork();
  if (pid < 0) return 126;
  if (pid == 0) {
    execv(argv[1], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage ru = {};
  if (wait4(pid, &status, 0, &ru) != pid) return 126;
  FILE* f = fopen(argv[0], "w");
  if (!f || fprintf(f, "%ld\n", ru.ru_maxrss) < 0 || fclose(f) != 0) return 126;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}

bool write_text(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

// A run of `binary` with `args` and `input` on standard input that writes
// no output of record "none", so that run_once removes nothing of it.
config command(const std::string& binary, std::vector<std::string> args, int status,
               const std::string& input = "/dev/null") {
  config c;
  c.binary = binary;
  c.args = std::move(args);
  c.status = status;
  c.record = "none";
  c.log = input;
  return c;
}

std::string header_for(const std::string& record) {
  return "[RQEditLog-1.0] Record " + record + ", annotator atr (360 samples/second)\n\n";
}

double mb(const config& c) {
  return c.peak_kb / 1024.0;
}

// Two logs of record rc that insert different types at the same n places,
// named *a and *b. Returns false when one could not be written.
bool write_conflicts(int64_t n, std::string* a, std::string* b) {
  *a = workdir + "/c" + std::to_string(n) + "a.log";
  *b = workdir + "/c" + std::to_string(n) + "b.log";
  std::string ta = header_for("rc"), tb = ta;
  for (int64_t i = 0; i < n; i++) {
    ta += std::to_string(1000 + 7 * i) + ",N\n";
    tb += std::to_string(1000 + 7 * i) + ",ART\n";
  }
  return write_text(*a, ta) && write_text(*b, tb);
}

// merge of two logs that insert different types at the same places of a
// stored annotator of one annotation, every place a conflict, in time beside
// annapply on one of the logs. Returns false when a run failed.
bool measure_conflicts(bool quick) {
  bool ok = true;
  const int64_t conflicts[] = {quick ? 2000 : 20000, quick ? 4000 : 40000};
  ok = ok && generate_record("rc", 1, 5) == 0;
  std::vector<config> applied, merged;
  for (int64_t n : conflicts) {
    std::string a, b;
    ok = ok && write_conflicts(n, &a, &b);
    config c = command("annapply", {}, 0, a);
    c.record = "rc";
    applied.push_back(c);
    merged.push_back(command("annfile", {"merge", "--window", "0", a, b}, 1));
    merged.back().silent = true;
  }
  std::vector<config*> runs;
  for (size_t i = 0; i < applied.size(); i++)
    runs.push_back(&applied[i]), runs.push_back(&merged[i]);
  ok = ok && measure(runs, 5);
  if (!ok) return false;
  printf(
      "\nannfile merge --window 0 of two logs that insert different types at the same places:\n");
  for (size_t i = 0; i < applied.size(); i++)
    printf(
        "  %s places: merge %.3f s, annapply on one log %.3f s: %.2f times (target at most 10)\n",
        with_commas(conflicts[i]).c_str(), median(merged[i].seconds), median(applied[i].seconds),
        median(merged[i].seconds) / median(applied[i].seconds));
  printf("  %s places take %.2f times what %s take (target at most 2.2)\n",
         with_commas(conflicts[1]).c_str(), median(merged[1].seconds) / median(merged[0].seconds),
         with_commas(conflicts[0]).c_str());
  fflush(stdout);
  return true;
}

// merge of two logs of 40,000 conflicting places: plain, writing the adjudicator's sheet, and
// deciding on that sheet with every conflict marked, side by side in time and peak memory.
bool measure_settling(bool quick) {
  int64_t n = quick ? 4000 : 40000;
  std::string a, b, sheet = workdir + "/sheet.csv", marked = workdir + "/marked.csv";
  if (generate_record("rc", 1, 5) != 0 || !write_conflicts(n, &a, &b)) return false;
  config plain = command("annfile", {"merge", "--window", "0", a, b}, 1),
         written = command("annfile", {"merge", "--window", "0", "--conflicts", sheet, a, b}, 1),
         decided = command("annfile", {"merge", "--window", "0", "--decisions", marked, a, b}, 0);
  written.fresh = sheet;
  std::vector<config*> runs = {&plain, &written, &decided};
  for (config* c : runs) c->launched = c->silent = true;
  // Every conflict marked: the first log's row of each.
  if (!run_once(written)) return false;
  written.seconds.clear();
  written.peak_kb = 0;
  std::string text = read_whole(sheet), out, first = "," + a + ",";
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = text.substr(at, end - at);
    out += line + (line.find(first) != std::string::npos ? "x\n" : "\n");
  }
  if (!write_text(marked, out)) return false;
  // Short runs, so more of them for a steady median.
  if (!measure(runs, 11)) return false;
  printf("\nannfile merge of two logs with %s conflicting places, side by side:\n",
         with_commas(n).c_str());
  printf("  plain merge %29.3f s %7.1f MB\n", median(plain.seconds), mb(plain));
  const char* what[] = {"--conflicts (the sheet written)", "--decisions (every conflict marked)"};
  for (int i = 0; i < 2; i++) {
    const config& c = i ? decided : written;
    printf(
        "  %-36s %.3f s %7.1f MB: %.2f times the time, %.2f times the memory (targets at "
        "most 1.5)\n",
        what[i], median(c.seconds), mb(c), median(c.seconds) / median(plain.seconds),
        mb(c) / mb(plain));
  }
  fflush(stdout);
  return true;
}

// merge of 20 logs of one insertion each, at different places, of a long
// sorted record, in peak memory beside annapply on one of the logs.
bool measure_many_logs(int64_t n) {
  bool ok = true;
  std::string sorted = "s" + std::to_string(n);
  ok = ok && (std::filesystem::exists(sorted + ".atr") || generate_record(sorted, n, n) == 0);
  std::vector<std::string> merge20 = {"merge"};
  for (int k = 0; k < 20; k++) {
    std::string log = workdir + "/s" + std::to_string(k) + ".log";
    ok = ok && write_text(log, header_for(sorted) + std::to_string(1001 + 4999 * k) + ",N\n");
    merge20.push_back(log);
  }
  config one_sorted = command("annapply", {}, 0, merge20[1]);
  one_sorted.record = sorted;
  config twenty = command("annfile", merge20, 0);
  one_sorted.launched = twenty.launched = true;
  ok = ok && measure({&one_sorted, &twenty}, 3);
  if (!ok) return false;
  printf(
      "\n%s annotations in order, 20 one-line logs: annfile merge peaks at %.1f MB, annapply "
      "on one %.1f MB: %.2f times (target at most 1.5 times + 16 MB = %.1f MB)\n",
      with_commas(n).c_str(), mb(twenty), mb(one_sorted), mb(twenty) / mb(one_sorted),
      1.5 * mb(one_sorted) + 16);
  fflush(stdout);
  return true;
}

// codes --set, merge, diff and check of a long record stored in descending
// time, where nothing passes as bytes, in peak memory beside annapply on a
// one-line log.
bool measure_out_of_order(int64_t n) {
  bool ok = true;
  std::string desc = "d" + std::to_string(n);
  for (const char* name : {"atr", "two", "codes"})
    ok = ok && (std::filesystem::exists(desc + "." + name) ||
                generate_descending(desc, name, n, n, strcmp(name, "two") == 0 ? n / 2 : -1) == 0);
  std::string la = workdir + "/da.log", lb = workdir + "/db.log", table = workdir + "/table";
  ok = ok && write_text(la, header_for(desc) + "1001,N\n") &&
       write_text(lb, header_for(desc) + "6007,N\n") && write_text(table, "120\tXQ\tx\n");
  config one = command("annapply", {}, 0, la);
  one.record = desc;
  // Each round's annapply leaves its output in place for check.
  std::vector<config> review = {command("annfile", {"codes", "--set", table, desc, "codes"}, 0),
                                command("annfile", {"merge", la, lb}, 0),
                                command("annfile", {"diff", desc, "atr", "two"}, 1),
                                command("annfile", {"check"}, 0, la)};
  std::vector<config*> runs = {&one};
  for (config& c : review) runs.push_back(&c);
  for (config* c : runs) c->launched = true;
  ok = ok && measure(runs, 3);
  if (!ok) return false;
  printf(
      "%s annotations in descending time: annapply on a one-line log peaks at %.1f MB; target "
      "at most 1.5 times + 8 MB = %.1f MB\n",
      with_commas(n).c_str(), mb(one), 1.5 * mb(one) + 8);
  const char* what[] = {"codes --set", "merge of two one-line logs", "diff of two such annotators",
                        "check of a one-line log, its output in place"};
  for (size_t i = 0; i < review.size(); i++)
    printf("  %-46s %7.1f MB  %.2f times\n", what[i], mb(review[i]), mb(review[i]) / mb(one));
  fflush(stdout);
  return true;
}

// How many annotations annotator `name` of `record` holds.
int64_t count_annotations(const std::string& record, const char* name) {
  annotator_info ai = {name, ann_read};
  int64_t n = 0;
  nesk_ann a;
  if (annopen(record.c_str(), &ai, 1) == 0)
    while (getann(0, &a) == 0) n++;
  neskquit();
  return n;
}

// annfile compare of a detector against 1,000,000 reference beats, beside
// annfile dump of the two annotators, in time and peak memory.
bool measure_agreement(bool quick) {
  int64_t n = quick ? 100000 : 1000000;
  std::string rec = "agree" + std::to_string(n);
  if (!std::filesystem::exists(rec + ".atr") &&
      (generate_record(rec, n, 25) != 0 || generate_detector(rec, n, 25) != 0))
    return false;
  config compared = command("annfile", {"compare", "--sps", "360", "atr", "qrs", rec}, 0);
  config dump_ref = command("annfile", {"dump", rec, "atr"}, 0);
  config dump_test = command("annfile", {"dump", rec, "qrs"}, 0);
  compared.launched = true;
  if (!measure({&compared, &dump_ref, &dump_test}, 5)) return false;
  double dumped = median(dump_ref.seconds) + median(dump_test.seconds);
  int64_t both = count_annotations(rec, "atr") + count_annotations(rec, "qrs");
  printf("\nannfile compare of a detector against %s reference beats (1%% missed, moved up to "
         "30 samples, 1%% extra), window 150ms at 360 samples a second:\n",
         with_commas(n).c_str());
  printf("  compare %.3f s, dump of both %.3f s: %.2f times (target at most 1)\n",
         median(compared.seconds), dumped, median(compared.seconds) / dumped);
  printf("  compare peaks at %.1f MB, %.1f bytes an annotation of the two (target at most 32)\n",
         mb(compared), compared.peak_kb * 1024.0 / (double)both);
  fflush(stdout);
  return true;
}

// annfile's review commands beside annapply, side by side.
bool measure_review(bool quick) {
  int64_t n = quick ? 200000 : 2000000;
  return measure_conflicts(quick) && measure_settling(quick) && measure_many_logs(n) &&
         measure_out_of_order(n);
}

}  // namespace

// The rewrite against its yardstick, the least a safe rewrite costs: read
// the stored file, write it beside itself, flush it to disk and rename it.
// The yardstick replaces its file, and so does each rewrite here: the output
// of the run before it, which it checks before it takes its place.
bool measure_rewrite(int64_t big, int rounds) {
  config copied = make_config("yardstick", big, 0), empty = make_config("annapply", big, 0),
         edited = make_config("annapply", big, 1000), fresh = make_config("annapply", big, 0);
  copied.args = {copied.record + ".atr"};
  bool ok = true;
  for (config* c : {&copied, &empty, &edited, &fresh}) ok = ok && prepare(*c);
  empty.replaces = edited.replaces = true;
  ok = ok && run_once(empty) && run_once(edited);
  empty.seconds.clear();
  edited.seconds.clear();
  // Each run leaves the file it replaced for the file system to free, and
  // what a run pays depends on the one before it: each starts settled, and
  // the order is shuffled every round, so that each follows every other.
  std::vector<config*> order = {&copied, &empty, &edited, &fresh};
  for (config* c : order) c->settled = true;
  std::mt19937 rng(28);
  for (int r = 0; ok && r < rounds; r++) {
    std::shuffle(order.begin(), order.end(), rng);
    ok = measure(order, 1);
  }
  if (!ok) return false;
  printf("\n%s annotations: yardstick %.3f s; empty log %.3f s, %.2f times the yardstick "
         "(target at most 2)\n",
         with_commas(big).c_str(), median(copied.seconds), median(empty.seconds),
         median(empty.seconds) / median(copied.seconds));
  printf("  1,000 edits %.3f s, %.2f times the empty log (target at most 1.3); peak %.1f B/ann "
         "(empty log %.1f; target at most 8)\n",
         median(edited.seconds), median(edited.seconds) / median(empty.seconds),
         edited.peak_kb * 1024.0 / big, empty.peak_kb * 1024.0 / big);
  printf("  empty log with no output in its way %.3f s, %.2f times the yardstick\n",
         median(fresh.seconds), median(fresh.seconds) / median(copied.seconds));
  fflush(stdout);
  return true;
}

// annfile check reads, loads and applies as annapply does, and writes nothing.
bool measure_check(int64_t n) {
  config applied = make_config("annapply", n, n), checked = make_config("annfile", n, n);
  checked.args = {"check"};
  checked.status = 1;  // the random log holds deletes that match nothing
  if (!prepare(applied) || !measure({&applied, &checked}, 5)) return false;
  printf("\n%s annotations, a log of %s lines: annapply %.3f s, annfile check %.3f s: check "
         "takes %.2f of annapply's time (target at most 1.2)\n",
         with_commas(n).c_str(), with_commas(n).c_str(), median(applied.seconds),
         median(checked.seconds), median(checked.seconds) / median(applied.seconds));
  fflush(stdout);
  return true;
}

// A frequency costs nothing: the rewrite of a record of `big` annotations
// with an empty log, the record without a frequency and the same record
// at 360 samples a second, side by side.
bool measure_frequency(int64_t big) {
  config plain = make_config("annapply", big, 0), timed = make_config("annapply", big, 0);
  timed.record += "hz";
  timed.log = workdir + "/" + timed.record + "_0.log";
  bool ok = prepare(plain) &&
            (std::filesystem::exists(timed.record + ".atr") ||
             generate_record(timed.record, big, big, false, 360) == 0) &&
            (std::filesystem::exists(timed.log) ||
             generate_log(timed.log, timed.record, big, big, 0, random_edits) == 0);
  // Each first in turn, so that neither gains from what the other leaves
  // in the caches, and each after a sync, so that neither pays for what the
  // other left the disk to do; a difference of a few percent needs many
  // rounds here.
  plain.settled = timed.settled = true;
  for (int round = 0; ok && round < 15; round++)
    ok = round % 2 ? measure({&timed, &plain}, 1) : measure({&plain, &timed}, 1);
  if (ok)
    printf(
        "\n%s annotations, empty log: without a frequency %.3f s, at 360 samples a second "
        "%.3f s: %.3f times\n",
        with_commas(big).c_str(), median(plain.seconds), median(timed.seconds),
        median(timed.seconds) / median(plain.seconds));
  fflush(stdout);
  return ok;
}

// Runs annfile with `args`, its standard output into `path`.
bool annfile_into(const std::string& path, std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, 1) < 0) _exit(126);
    std::string bin = bindir + "/annfile";
    std::vector<char*> argv = {bin.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  int status;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The field's form against the text form: EDF+ dump and load of n
// annotations (at 256 samples a second) beside TSV dump and load, side by
// side in one run.
bool measure_forms(int64_t n) {
  const std::string tsv = workdir + "/dumped.txt", edf = workdir + "/dumped.edf";
  bool ok = generate_record("forms", n, n, false, 256) == 0 &&
            annfile_into(tsv, {"dump", "forms", "atr"}) &&
            annfile_into(edf, {"dump", "--format=edf", "forms", "atr"});
  config tsv_dump = command("annfile", {"dump", "forms", "atr"}, 0),
         edf_dump = command("annfile", {"dump", "--format=edf", "forms", "atr"}, 0),
         tsv_load = command("annfile", {"load", "forms", "tsv"}, 0, tsv),
         edf_load = command("annfile", {"load", "--format=edf", "--sps", "256", "forms", "edf"}, 0, edf);
  ok = ok && measure({&tsv_dump, &edf_dump, &tsv_load, &edf_load}, 15);
  if (ok) {
    double t = median(tsv_dump.seconds) + median(tsv_load.seconds);
    double e = median(edf_dump.seconds) + median(edf_load.seconds);
    printf("\n%s annotations: dump TSV %.3f s, EDF+ %.3f s; load TSV %.3f s, EDF+ %.3f s; "
           "dump and load EDF+ %.2f times TSV (target at most 2)\n",
           with_commas(n).c_str(), median(tsv_dump.seconds), median(edf_dump.seconds),
           median(tsv_load.seconds), median(edf_load.seconds), e / t);
  }
  fflush(stdout);
  return ok;
}

// The table of dense logs: each size with logs of 0 to 1,000,000 random edits,
// and the targets of dense logs read off it: an edit among the middle size's
// annotations, its densest log against the node path (every stored annotation
// a node of its own, as before stretches), and the peak of the smallest size's
// densest log.
bool measure_dense(bool quick, bool targets) {
  std::vector<int64_t> sizes = quick ? std::vector<int64_t>{1000, 10000}
                     : targets ? std::vector<int64_t>{100000, 1000000}
                               : std::vector<int64_t>{100000, 1000000, 10000000};
  std::vector<int64_t> logs = quick ? std::vector<int64_t>{0, 100, 1000}
                                    : std::vector<int64_t>{0, 1000, 100000, 1000000};
  size_t dense = logs.size() - 1, many = dense - 1;
  std::vector<double> latencies = {memory_latency()};
  double empty_s = 0, edits_s = 0, dense_s = 0, nodes_s = 0, dense_peak = 0;
  printf("%12s %10s %10s %10s %14s\n", "annotations", "edits", "median s", "peak B/ann",
         "vs empty log");
  for (int64_t n : sizes) {
    std::vector<config> cs;
    for (int64_t e : logs) cs.push_back(make_config("annapply", n, e));
    // Beside the runs it is compared with, not in the table.
    if (n == sizes[1]) cs.push_back(make_config("annapply_nodes", n, logs[dense]));
    std::vector<config*> ptrs;
    bool ok = true;
    for (config& c : cs) ok = ok && prepare(c), ptrs.push_back(&c);
    if (!ok || !measure(ptrs, n >= 10000000 ? 3 : 5)) return false;
    double base = median(cs[0].seconds);
    for (size_t i = 0; i < logs.size(); i++)
      printf("%12s %10s %10.3f %10.1f %14.2f\n", with_commas(n).c_str(),
             with_commas(cs[i].edits).c_str(), median(cs[i].seconds), cs[i].peak_kb * 1024.0 / n,
             median(cs[i].seconds) / base);
    fflush(stdout);
    if (n == sizes[0]) dense_peak = cs[dense].peak_kb * 1024.0 / n;
    if (n == sizes[1]) {
      empty_s = base;
      edits_s = median(cs[many].seconds);
      dense_s = median(cs[dense].seconds);
      nodes_s = median(cs.back().seconds);
    }
  }
  latencies.push_back(memory_latency());
  double latency = median(latencies);
  printf("\nmemory latency %.1f ns (a dependent load, 256 MiB in random order)\n", latency * 1e9);
  printf("%s + %s: an edit costs %.2f latencies (target at most 3.5)\n",
         with_commas(sizes[1]).c_str(), with_commas(logs[many]).c_str(),
         (edits_s - empty_s) / (double)logs[many] / latency);
  printf("%s + %s: %.3f s, the node path %.3f s: %.2f times (target at most 1)\n",
         with_commas(sizes[1]).c_str(), with_commas(logs[dense]).c_str(), dense_s, nodes_s,
         dense_s / nodes_s);
  printf("%s + %s: peak %.1f B/ann (target at most 250)\n", with_commas(sizes[0]).c_str(),
         with_commas(logs[dense]).c_str(), dense_peak);
  fflush(stdout);
  return true;
}

// The tail walk, on the size where it still ends in seconds, beside the index.
bool measure_tailwalk(bool quick) {
  int64_t n = quick ? 10000 : 1000000, e = quick ? 1000 : 10000;
  config old_empty = make_config("annapply_tailwalk", n, 0),
         old_edits = make_config("annapply_tailwalk", n, e);
  config new_empty = make_config("annapply", n, 0), new_edits = make_config("annapply", n, e);
  for (config* c : {&old_empty, &old_edits, &new_empty, &new_edits})
    if (!prepare(*c)) return false;
  if (!measure({&old_empty, &old_edits, &new_empty, &new_edits}, 3)) return false;
  printf("\n%s annotations, %s edits: tail walk %.3f s, indexed %.3f s: %.1f times faster\n",
         with_commas(n).c_str(), with_commas(e).c_str(), median(old_edits.seconds),
         median(new_edits.seconds), median(old_edits.seconds) / median(new_edits.seconds));
  printf("  (empty log: tail walk %.3f s, indexed %.3f s)\n", median(old_empty.seconds),
         median(new_empty.seconds));
  return true;
}

// Parsing and applying a log against loading the same number from a file.
bool measure_log_rate(int64_t n) {
  config loaded = make_config("annapply", n, 0),
         logged = make_config("annapply", 0, n, ascending_inserts);
  if (!prepare(loaded) || !prepare(logged) || !measure({&loaded, &logged}, 5)) return false;
  printf("\n%s annotations: loaded from a file %.3f s, inserted by a log %.3f s: log rate %.2f of "
         "load rate\n",
         with_commas(n).c_str(), median(loaded.seconds), median(logged.seconds),
         median(loaded.seconds) / median(logged.seconds));
  return true;
}

// Two versions of the big record 1,000 edits apart: what changed, and two
// reviewers' logs merged, against annapply on one such log.
bool measure_versions(int64_t big) {
  config applied = make_config("annapply", big, 1000), diffed = make_config("annfile", big, 0),
         merged = make_config("annfile", big, 0);
  std::string second = workdir + "/second.log";
  bool ok = prepare(applied) &&
            (std::filesystem::exists(second) ||
             generate_log(second, applied.record, big, big, 1000, random_edits, false, false, 1) ==
                 0) &&
            run_once(applied);
  if (!ok) return false;
  std::filesystem::rename(applied.record + ".atr_", applied.record + ".edited");
  diffed.args = {"diff", applied.record, "atr", "edited"};
  diffed.status = 1;
  merged.args = {"merge", applied.log, second};
  merged.status = -1;
  if (!measure({&applied, &diffed, &merged}, 5)) return false;
  printf("\n%s annotations, 1,000 edits: annapply %.3f s, peak %.1f B/ann\n",
         with_commas(big).c_str(), median(applied.seconds), applied.peak_kb * 1024.0 / big);
  printf("  annfile diff of the two versions %.3f s, %.2f times annapply, peak %.1f B/ann\n",
         median(diffed.seconds), median(diffed.seconds) / median(applied.seconds),
         diffed.peak_kb * 1024.0 / big);
  printf("  annfile merge of two 1,000-entry logs %.3f s, %.2f times annapply, peak %.1f B/ann\n",
         median(merged.seconds), median(merged.seconds) / median(applied.seconds),
         merged.peak_kb * 1024.0 / big);
  return true;
}

// Own codes: a log whose every entry names a type, by the record's own table
// of 113 codes against the built-in one; and the rewrite of a record with own
// codes against its yardstick.
bool measure_own_codes(int64_t n, int64_t big) {
  config builtin_typed = make_config("annapply", n, n, random_edits, true),
         own_typed = make_config("annapply", n, n, random_edits, true, true);
  if (!prepare(builtin_typed) || !prepare(own_typed) ||
      !measure({&builtin_typed, &own_typed}, 5))
    return false;
  printf("\n%s annotations, %s typed entries: built-in mnemonics %.3f s, 113 own %.3f s: "
         "%.2f times\n",
         with_commas(n).c_str(), with_commas(n).c_str(), median(builtin_typed.seconds),
         median(own_typed.seconds), median(own_typed.seconds) / median(builtin_typed.seconds));
  config plain_copied = make_config("yardstick", big, 0),
         plain_empty = make_config("annapply", big, 0),
         own_copied = make_config("yardstick", big, 0, random_edits, false, true),
         own_empty = make_config("annapply", big, 0, random_edits, false, true);
  plain_copied.args = {plain_copied.record + ".atr"};
  own_copied.args = {own_copied.record + ".atr"};
  if (!prepare(own_copied) || !prepare(own_empty) ||
      !measure({&plain_copied, &plain_empty, &own_copied, &own_empty}, 5))
    return false;
  printf("%s annotations, empty log: %.2f times the yardstick without own codes, %.2f with\n",
         with_commas(big).c_str(), median(plain_empty.seconds) / median(plain_copied.seconds),
         median(own_empty.seconds) / median(own_copied.seconds));
  return true;
}

// Every row, as run_bench prints them; quick: small sizes, for a try.
bool measure_all(bool quick) {
  int64_t big = quick ? 10000 : 10000000, n = quick ? 10000 : 1000000;
  return measure_dense(quick, false) && measure_rewrite(big, 11) && measure_frequency(big) &&
         measure_forms(quick ? 20000 : 200000) && measure_tailwalk(quick) && measure_log_rate(n) &&
         measure_check(n) && measure_versions(big) && measure_own_codes(n, big) &&
         measure_review(quick) && measure_agreement(quick);
}

// annapply and annapply_tailwalk write the same files for each kind of log.
bool compare_both() { return compare_outputs(random_edits) && compare_outputs(runs_at_places); }

struct mode {
  const char* name;
  bool (*run)();
};

const mode modes[] = {
    {"quick", [] { return measure_all(true); }},
    {"compare", compare_both},
    {"targets", [] { return measure_dense(false, true); }},
    {"review", [] { return measure_review(false); }},
    {"frequency", [] { return measure_frequency(10000000); }},
    {"forms", [] { return measure_forms(200000); }},
    {"agreement", [] { return measure_agreement(false); }},
    {"rewrite", [] { return measure_rewrite(10000000, 21) && measure_check(1000000); }},
    {"settle", [] { return measure_settling(false); }},
};

int main(int argc, char** argv) {
  if (argc > 4 && strcmp(argv[1], "--launch") == 0) return launch(argv + 2);
  const mode* chosen = nullptr;
  for (const mode& m : modes)
    if (argc > 2 && strcmp(argv[2], m.name) == 0) chosen = &m;
  if (argc < 2 || argc > 3 || (argc == 3 && !chosen)) {
    fprintf(stderr, "usage: annapply_bench BINDIR [");
    for (const mode& m : modes) fprintf(stderr, "%s%s", &m == modes ? "" : " | ", m.name);
    fprintf(stderr, "]\n");
    return 2;
  }
  bindir = std::filesystem::absolute(argv[1]);
  char tmpl[] = "/tmp/annapply-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return perror("mkdtemp"), 1;
  workdir = tmpl;
  // The files are made and used in there: annotation files are named relative
  // to the working directory.
  if (chdir(tmpl) != 0) return perror("chdir"), 1;
  bool ok = chosen ? chosen->run() : measure_all(false);
  if (chdir("/") == 0) std::filesystem::remove_all(workdir);
  return ok ? 0 : 1;
}
