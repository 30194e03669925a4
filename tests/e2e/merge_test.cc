// annfile merge end to end: several reviewers' logs of one annotator, each
// applied to the stored one, combined place by place; what they agree on is
// taken once, what they disagree on stays as stored and is reported.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "run.h"

namespace {

using Merge = ScratchDir;

const std::string beats = "1000\t1\t0\t0\t0\n2000\t1\t0\t0\t0\n3000\t1\t0\t0\t0\n";

TEST_F(Merge, TakesWhatTheLogsAgreeOnAndKeepsWhereTheyConflict) {
  const std::string h = log_header("rec", "atr");
  struct {
    const char* what;
    std::vector<std::string> logs;
    std::vector<std::string> options;
    int status;
    std::string out;  // the entries after the header
    std::string err;
  } cases[] = {
      {"disjoint", {"-1000\n", "3000,ART\n"}, {}, 0, "-1000,N\n3000,ART\n", ""},
      {"both delete a beat: once", {"-2000\n", "-2000\n"}, {}, 0, "-2000,N\n", ""},
      {"both insert one note: once", {"1500,NOTE,x\n", "1500,x\n"}, {}, 0, "1500,NOTE,x\n", ""},
      {"one log alone", {"-1000\n1001\n"}, {}, 0, "-1000,N\n1001,N\n", ""},
      {"a beat moved to two places",
       {"-1000\n1005\n", "-1000\n1003\n"},
       {},
       0,
       "-1000,N\n1003,N\n1005,N\n",
       ""},
      {"the same, within a window of 10",
       {"-1000\n1005\n", "-1000\n1003\n"},
       {"--window", "10"},
       1,
       "",
       "a.log:3: conflict: from 1000 to 1005, this log makes -1000,N 1005,N (lines 4) but b.log "
       "makes it otherwise; the stored annotations stay\n"
       "b.log:3: conflict: from 1000 to 1005, this log makes -1000,N 1003,N (lines 4) but a.log "
       "makes it otherwise; the stored annotations stay\n"},
      {"a window too small to join them",
       {"-1000\n1005\n", "-1000\n1003\n"},
       {"--window=1"},
       0,
       "-1000,N\n1003,N\n1005,N\n",
       ""},
      {"two classes for one beat, a third log agrees with one",
       {"-2000\n2000,ART\n", "-2000\n2000,NOISE\n", "-2000\n2000,ART\n3000,MARK\n"},
       {},
       1,
       "3000,MARK\n",
       "a.log:3: conflict: at 2000, this log makes -2000,N 2000,ART (lines 4) but b.log makes it "
       "otherwise; the stored annotations stay\n"
       "b.log:3: conflict: at 2000, this log makes -2000,N 2000,NOISE (lines 4) but a.log and "
       "c.log make it otherwise; the stored annotations stay\n"
       "c.log:3: conflict: at 2000, this log makes -2000,N 2000,ART (lines 4) but b.log makes it "
       "otherwise; the stored annotations stay\n"},
      {"skipped lines and unmatched deletes change nothing",
       {"x\n-1000,ART\n2500\n", "2500\n"},
       {},
       0,
       "2500,N\n",
       "a.log:3: skipped: the time is missing\n"
       "a.log:4: unmatched: no annotation matches 1000,ART\n"},
      {"an edit undone within its log is no change",
       {"4000\n-4000\n", "-3000\n"},
       {},
       0,
       "-3000,N\n",
       ""},
  };
  for (const auto& c : cases) {
    load("rec", "atr", beats);
    std::vector<std::string> args = {"merge"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (size_t i = 0; i < c.logs.size(); i++) {
      std::string name = std::string(1, (char)('a' + i)) + ".log";
      write_file(path(name), h + c.logs[i]);
      args.push_back(name);
    }
    run_result r = annfile(args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, h + c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    // The merged log applies everyone's work at once.
    ASSERT_EQ(annapply(r.out).status, 0) << c.what;
  }
}

TEST_F(Merge, TroubleWritesNothingAndSaysWhy) {
  load("rec", "atr", beats);
  write_file(path("rec.bad"), "not an annotation file\n");
  write_file(path("a.log"), log_header("rec", "atr") + "5\n");
  write_file(path("other.log"), log_header("rec", "other") + "5\n");
  write_file(path("elsewhere.log"), log_header("rec2", "atr") + "5\n");
  write_file(path("bad.log"), log_header("rec", "bad") + "5\n");
  write_file(path("broken.log"), "[RQEditLog-1.0] Record rec, annotator atr\n\n");
  struct {
    std::vector<std::string> logs;
    std::string err;
  } cases[] = {
      {{"a.log", "other.log"},
       "annfile: other.log names record 'rec', annotator 'other', but a.log names record 'rec', "
       "annotator 'atr': a merge is of logs of one annotator\n"},
      {{"a.log", "elsewhere.log"},
       "annfile: elsewhere.log names record 'rec2', annotator 'atr', but a.log names record "
       "'rec', annotator 'atr': a merge is of logs of one annotator\n"},
      {{"bad.log"}, "annfile: can't read rec.bad: not an annotation file\n"},
      {{"a.log", "broken.log"},
       "annfile: broken.log:1: the header is not readable: no \" (\" follows the annotator name\n"},
      {{"a.log", "missing.log"},
       "annfile: can't read missing.log: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"merge"};
    args.insert(args.end(), c.logs.begin(), c.logs.end());
    run_result r = annfile(args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// BASE replaced while merge waits for a log on standard input: every log is
// applied to the version read with the first log, never one log to another.
TEST_F(Merge, BaseReplacedWhileALogArrivesIsNeverMixedWithTheOneRead) {
  const std::string h = log_header("rec", "atr");
  write_file(path("a.log"), h + "-1000\n");
  write_file(path("b.log"), h + "4000\n");
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string before, after;  // standard input before and after the replacement
  } cases[] = {
      {"the second log's header awaited", {"merge", "a.log", "-"}, "", h + "4000\n"},
      {"the first log's entries awaited", {"merge", "-", "b.log"}, h + "-1000\n", ""},
  };
  for (const auto& c : cases) {
    load("rec", "atr", beats);
    run_result want = annfile({"merge", "a.log", "b.log"});
    ASSERT_EQ(want.status, 0) << want.err;
    std::vector<std::string> argv = {ANNFILE_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    running_program p = start_program(argv, c.before, dir, "annfile",
                                      {.alarm_seconds = 120, .input_is_pipe = true});
    ASSERT_TRUE(wait_for_input_wait(p)) << c.what;
    load("rec", "atr", "1000\t1\t0\t0\t0\n2000\t1\t0\t0\t0\n2500\t1\t0\t0\t0\n");
    EXPECT_TRUE(feed_input(p, c.after)) << c.what;
    end_input(p);
    run_result r = finish_program(p);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, want.out) << c.what;
  }
}

// An annotation as text, by its place and value.
struct ann {
  int time, type, channel;
  std::string aux;  // "" for none
  bool operator<(const ann& o) const {
    return std::tie(time, channel, type, aux) < std::tie(o.time, o.channel, o.type, o.aux);
  }
  bool operator==(const ann& o) const = default;
};

using by_place = std::map<std::pair<int, int>, std::multiset<ann>>;

by_place places_of(const std::string& dump) {
  by_place m;
  for (size_t at = 0, end; (end = dump.find('\n', at)) != std::string::npos; at = end + 1) {
    ann a = {0, 0, 0, ""};
    int sub, num;
    char aux[300] = "";
    sscanf(dump.substr(at, end - at).c_str(), "%d\t%d\t%d\t%d\t%d\t%299[^\n]", &a.time, &a.type,
           &sub, &a.channel, &num, aux);
    a.aux = aux;
    m[{a.time, a.channel}].insert(a);
  }
  return m;
}

std::multiset<ann> at(const by_place& m, std::pair<int, int> p) {
  auto it = m.find(p);
  return it == m.end() ? std::multiset<ann>{} : it->second;
}

// The environment under which a second open of rec.atr fails, and says so
// in the file `report`: a run that opens BASE once never notices.
std::vector<std::string> second_open_fails(const std::string& report) {
  return {"LD_PRELOAD=" INJECT_LIB, "INJECT_CALL=open",
          "INJECT_NTH=2",           "INJECT_ERRNO=" + std::to_string(EIO),
          "INJECT_PATH=rec.atr",    "INJECT_REPORT=" + report};
}

// The lines that merge said a conflict on, as (log, line).
std::set<std::pair<std::string, int>> conflict_lines(const std::string& err) {
  std::set<std::pair<std::string, int>> lines;
  for (size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = err.substr(at, end - at);
    size_t colon = line.find(':');
    if (line.find(": conflict: ") != std::string::npos)
      lines.insert({line.substr(0, colon), atoi(line.c_str() + colon + 1)});
  }
  return lines;
}

// A random stored annotator of 30 annotations of types 1 to 3, now and then
// two at one place, in order or (odd rounds) shuffled.
std::string random_base(std::mt19937& rng, int round) {
  std::vector<std::string> lines;
  for (int i = 0, t = 0; i < 30; i++) {
    t += (int)(rng() % 5);
    lines.push_back(std::to_string(t) + "\t" + std::to_string(1 + rng() % 3) + "\t0\t" +
                    std::to_string(rng() % 2) + "\t0\n");
  }
  if (round % 2) std::shuffle(lines.begin(), lines.end(), rng);
  std::string base;
  for (const std::string& l : lines) base += l;
  return base;
}

const char* merge_words[] = {"N", "ART", "NOISE"};  // types 1, 2 and 3

// A random log's entries over the stored places and a little beyond; half the
// time at a place an earlier log edits (in edited), so that logs meet.
std::string random_entries(std::mt19937& rng, std::vector<std::pair<int, int>>* edited) {
  std::string log;
  for (int e = (int)(rng() % 6); e >= 0; e--) {
    std::pair<int, int> p = {(int)(rng() % 160), (int)(rng() % 2)};
    if (!edited->empty() && rng() % 2) p = (*edited)[rng() % edited->size()];
    edited->push_back(p);
    std::string entry = std::to_string(p.first) + "," + merge_words[rng() % 3] + "{0/" +
                        std::to_string(p.second) + "/0}";
    log += (rng() % 2 ? "-" : "") + entry + "\n";
  }
  return log;
}

// A log's lines that take effect on the stored annotations, by place (time,
// channel): every insert, and a delete when what it names is there.
std::multimap<std::pair<int, int>, int> lines_in_effect(const std::string& log,
                                                        const by_place& stored) {
  std::multimap<std::pair<int, int>, int> applied;
  std::map<std::pair<int, int>, std::multiset<int>> held;
  for (auto& [p, v] : stored)
    for (const ann& a : v) held[p].insert(a.type);
  int line = 3;
  for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    bool del = log[at] == '-';
    int time = 0, channel = 0;
    char word[8] = "";
    sscanf(log.c_str() + at + del, "%d,%7[A-Z]{0/%d/0}", &time, word, &channel);
    int type = 1;
    while (strcmp(merge_words[type - 1], word) != 0) type++;
    std::multiset<int>& here = held[{time, channel}];
    auto it = here.find(type);
    if (!del) here.insert(type);
    if (del && it != here.end()) here.erase(it);
    if (!del || it != here.end()) applied.insert({{time, channel}, line});
    line++;
  }
  return applied;
}

// What a merge should make of random logs, found plainly: the changed places
// in groups (places at most window apart), each group the result of the logs
// that changed it when they agree and the stored annotations when not.
struct merge_expected {
  std::set<std::pair<int, int>> changed;
  by_place merged;  // at the changed places
  std::set<std::pair<std::string, int>> conflicts;  // (log, its first line in the group)
};

merge_expected expect_merge(const by_place& stored, const std::vector<by_place>& results,
                            const std::vector<std::multimap<std::pair<int, int>, int>>& applied,
                            long window) {
  merge_expected x;
  for (const by_place& r : results) {
    for (auto& [p, v] : r)
      if (at(stored, p) != v) x.changed.insert(p);
    for (auto& [p, v] : stored)
      if (at(r, p) != v) x.changed.insert(p);
  }
  std::vector<std::pair<int, int>> order(x.changed.begin(), x.changed.end());
  for (size_t g = 0; g < order.size();) {
    size_t end = g + 1;
    if (window > 0)
      while (end < order.size() && order[end].first - order[end - 1].first <= window) end++;
    std::vector<size_t> changers;
    for (size_t i = 0; i < results.size(); i++)
      for (size_t k = g; k < end; k++)
        if (at(results[i], order[k]) != at(stored, order[k])) {
          changers.push_back(i);
          break;
        }
    bool agree = true;
    for (size_t i : changers)
      for (size_t k = g; k < end; k++)
        agree &= at(results[i], order[k]) == at(results[changers[0]], order[k]);
    for (size_t k = g; k < end; k++)
      x.merged[order[k]] = at(agree ? results[changers[0]] : stored, order[k]);
    // A conflict is said once to each log that changed the group, at its
    // first line there.
    for (size_t i : agree ? std::vector<size_t>{} : changers) {
      int first = INT32_MAX;
      for (size_t k = g; k < end; k++) {
        auto [from, to] = applied[i].equal_range(order[k]);
        for (auto it = from; it != to; ++it) first = std::min(first, it->second);
      }
      x.conflicts.insert({"r" + std::to_string(i) + ".log", first});
    }
    g = end;
  }
  return x;
}

// For random stored annotators, in order or not, and 2 to 4 random logs: the
// merged result is each log's own result in every group that log alone
// changed (or that all logs changing it changed alike), and the stored
// annotations in every group where they conflict; a conflict is said once to
// each log that changed a conflicting group, at the first of its lines that
// took effect at the group's places; and BASE is opened once.
TEST_F(Merge, MergedResultAgreesWithEachLogWhereItAloneChangedAndWithBaseInConflicts) {
  std::mt19937 rng(3);
  const std::string report = path("second-open");
  for (int round = 0; round < 40; round++) {
    load("rec", "atr", random_base(rng, round));
    const by_place stored = places_of(dump("rec", "atr"));
    int count = 2 + (int)(rng() % 3);
    long window = rng() % 3 ? 0 : (long)(rng() % 6);
    bool identical = rng() % 6 == 0;
    std::vector<by_place> results;
    std::vector<std::multimap<std::pair<int, int>, int>> applied;
    std::vector<std::string> args = {"merge", "--window", std::to_string(window)};
    std::string shared;
    std::vector<std::pair<int, int>> edited;  // (time, channel)
    for (int i = 0; i < count; i++) {
      std::string log = random_entries(rng, &edited);
      if (identical) log = i == 0 ? (shared = log) : shared;
      applied.push_back(lines_in_effect(log, stored));
      std::string name = "r" + std::to_string(i) + ".log";
      write_file(path(name), log_header("rec", "atr") + log);
      args.push_back(name);
      ASSERT_EQ(annapply(log_header("rec", "atr") + log).status, 0);
      results.push_back(places_of(dump("rec", "atr_")));
    }
    run_result m = annfile(args, "", {.env = second_open_fails(report)});
    ASSERT_LE(m.status, 1) << m.err;
    EXPECT_FALSE(file_exists(report)) << "round " << round << ": BASE opened twice";
    ASSERT_EQ(annapply(m.out).status, 0);
    const by_place merged = places_of(dump("rec", "atr_"));
    const merge_expected x = expect_merge(stored, results, applied, window);
    for (auto& [p, v] : x.merged)
      EXPECT_TRUE(at(merged, p) == v) << "round " << round << ", time " << p.first;
    EXPECT_EQ(m.status, x.conflicts.empty() ? 0 : 1) << round;
    EXPECT_EQ(conflict_lines(m.err), x.conflicts) << "round " << round << "\n" << m.err;
    size_t said = 0;
    for (size_t at = 0; (at = m.err.find(": conflict: ", at)) != std::string::npos; at++) said++;
    EXPECT_EQ(said, x.conflicts.size()) << "round " << round << "\n" << m.err;
    if (identical) {
      EXPECT_TRUE(merged == results[0]) << round;
    }
    for (const by_place* m : {&stored, &merged})
      for (auto& [p, v] : *m)
        if (!x.changed.count(p)) {
          EXPECT_TRUE(at(merged, p) == at(stored, p)) << round;
        }
  }
}

// A random merge: a stored annotator and 2 to 5 logs, which often copy one
// another's work; each log's result; the groups of changed places; and in
// each group the result each log holds there, numbered: 0 the stored
// annotations, then each other in the order of the first log holding it.
struct random_merge {
  by_place stored;
  std::vector<by_place> results;
  std::vector<std::string> args;  // the logs' names
  long window;
  std::vector<std::vector<std::pair<int, int>>> groups;
  std::vector<std::vector<int>> result_of;
};

class MergeProperty : public ScratchDir {
 protected:
  random_merge make(std::mt19937& rng);
  // Whether the merged result holds what result r of group g holds (0: the
  // stored annotations).
  bool holds(const random_merge& m, const by_place& merged, size_t g, int r) {
    int log = 0;
    while (r > 0 && m.result_of[g][log] != r) log++;
    for (const auto& p : m.groups[g])
      if (at(merged, p) != at(r ? m.results[log] : m.stored, p)) return false;
    return true;
  }
  // Applies a merge's log and returns what it makes.
  by_place merged(const run_result& r) {
    EXPECT_EQ(annapply(r.out).status, 0);
    return places_of(dump("rec", "atr_"));
  }
};

random_merge MergeProperty::make(std::mt19937& rng) {
  random_merge m;
  std::string base;
  for (int i = 0, t = 0; i < 20; i++) {
    t += (int)(rng() % 5);
    base += std::to_string(t) + "\t" + std::to_string(1 + rng() % 3) + "\t0\t0\t0\n";
  }
  load("rec", "atr", base);
  m.stored = places_of(dump("rec", "atr"));
  m.window = rng() % 2 ? 0 : (long)(rng() % 6);
  std::vector<std::string> logs;
  std::vector<int> edited;
  const char* const words[] = {"N", "ART", "NOISE"};
  for (int i = 0, count = 2 + (int)(rng() % 4); i < count; i++) {
    std::string log;
    // Half the time at a place an earlier log edits, so that logs meet.
    for (int e = (int)(rng() % 5); e >= 0; e--) {
      int time = (int)(rng() % 60);
      if (!edited.empty() && rng() % 2) time = edited[rng() % edited.size()];
      edited.push_back(time);
      log +=
          std::string(rng() % 2 ? "-" : "") + std::to_string(time) + "," + words[rng() % 3] + "\n";
    }
    if (i > 0 && rng() % 3 == 0) log = logs[rng() % logs.size()];
    logs.push_back(log);
    m.args.push_back("r" + std::to_string(i) + ".log");
    write_file(path(m.args.back()), log_header("rec", "atr") + log);
    EXPECT_EQ(annapply(log_header("rec", "atr") + log).status, 0);
    m.results.push_back(places_of(dump("rec", "atr_")));
  }
  std::set<std::pair<int, int>> changed;
  for (const by_place& r : m.results)
    for (const by_place* x : {&r, (const by_place*)&m.stored})
      for (auto& [p, v] : *x)
        if (at(r, p) != at(m.stored, p)) changed.insert(p);
  for (const auto& p : changed)
    if (m.groups.empty() || p.first - m.groups.back().back().first > m.window || m.window == 0)
      m.groups.push_back({p});
    else
      m.groups.back().push_back(p);
  for (const auto& g : m.groups) {
    std::vector<std::vector<std::multiset<ann>>> seen = {{}};
    for (const auto& p : g) seen[0].push_back(at(m.stored, p));
    m.result_of.emplace_back();
    for (const by_place& r : m.results) {
      std::vector<std::multiset<ann>> made;
      for (const auto& p : g) made.push_back(at(r, p));
      size_t k = std::find(seen.begin(), seen.end(), made) - seen.begin();
      if (k == seen.size()) seen.push_back(made);
      m.result_of.back().push_back((int)k);
    }
  }
  return m;
}

// The sheet's text with x put in `choose` on each row that mark(conflict,
// log field) picks; a row ends on the line where no quote stays open.
template <typename F>
std::string marked_sheet(const std::string& text, F mark) {
  std::string out, first;
  bool open = false;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = text.substr(at, end - at);
    if (!open) first = line;
    open ^= std::count(line.begin(), line.end(), '"') % 2;
    size_t c1 = first.find(','), c3 = first.find(',', first.find(',', c1 + 1) + 1);
    if (!open && at > 0 &&
        mark(std::stoi(first), first.substr(c3 + 1, first.find(',', c3 + 1) - c3 - 1)))
      line += 'x';
    out += line + '\n';
  }
  return out;
}

// For a random stored annotator and 2 to 5 random logs: the conflict lines
// number, summed over the conflicts, the logs that changed each; --majority
// gives each group the result more than half of all the logs hold, else the
// stored annotations, with status 1 exactly when some group has no
// majority; a sheet with one random row of each conflict marked (or none)
// gives each marked conflict its chosen result, the rest as stored and every
// other group as the plain merge, with status 0 exactly when each is marked.
TEST_F(MergeProperty, RulesAndMarksSettleEachGroupAsTheVotesAndMarksSay) {
  std::mt19937 rng(26);
#ifdef UNDER_ASAN
  const int rounds = 15;
#else
  const int rounds = 50;
#endif
  // How often each case came up, for the record: a property that never
  // met a conflict would prove little.
  size_t seen_conflicts = 0, seen_marks = 0, seen_overruled = 0, seen_no_majority = 0;
  for (int round = 0; round < rounds; round++) {
    random_merge m = make(rng);
    std::vector<std::string> window = {"--window", std::to_string(m.window)};
    auto run = [&](std::vector<std::string> options) {
      options.insert(options.begin(), "merge");
      options.insert(options.end(), window.begin(), window.end());
      options.insert(options.end(), m.args.begin(), m.args.end());
      return annfile(options);
    };
    run_result plain = run({"--conflicts", "sheet.csv"}), vote = run({"--majority"});
    by_place plain_made = merged(plain), vote_made = merged(vote);
    size_t lines = 0, conflicts = 0;
    bool no_majority = false;
    std::vector<size_t> conflict_group;
    for (size_t g = 0; g < m.groups.size(); g++) {
      std::map<int, size_t> votes = {{0, 0}};  // the stored annotations, and each result made
      for (int r : m.result_of[g]) votes[r]++;
      int changers = (int)(m.result_of[g].size() - votes[0]);
      int top = -1;
      for (auto [r, n] : votes)
        if (2 * n > m.result_of[g].size()) top = r;
      no_majority |= top < 0;
      EXPECT_TRUE(holds(m, vote_made, g, std::max(top, 0))) << round << ", group " << g;
      bool conflict = votes.size() > 2;
      if (conflict) lines += changers, conflict_group.push_back(g);
      conflicts += conflict;
    }
    EXPECT_EQ(vote.status, no_majority ? 1 : 0) << round << "\n" << vote.err;
    seen_conflicts += conflicts, seen_no_majority += no_majority;
    seen_overruled += vote.err.find(": overruled: ") != std::string::npos;
    EXPECT_EQ(plain.status, conflicts ? 1 : 0) << round;
    size_t said = 0;
    for (size_t at = 0; (at = plain.err.find(": conflict: ", at)) != std::string::npos; at++)
      said++;
    EXPECT_EQ(said, lines) << round << "\n" << plain.err;
    // Mark a random row of each conflict, or none.
    std::vector<int> chosen(conflict_group.size(), -1);
    write_file(path("marked.csv"),
               marked_sheet(read_file(path("sheet.csv")), [&](int k, std::string logs) {
                 if (chosen[(size_t)k - 1] >= 0 || rng() % 3) return false;
                 std::string first = logs.substr(0, logs.find(' '));
                 size_t log = std::find(m.args.begin(), m.args.end(), first) - m.args.begin();
                 chosen[(size_t)k - 1] =
                     first == "stored" ? 0 : m.result_of[conflict_group[(size_t)k - 1]][log];
                 seen_marks++;
                 return true;
               }));
    ASSERT_EQ(unlink(path("sheet.csv").c_str()), 0);
    run_result decided = run({"--decisions", "marked.csv"});
    by_place decided_made = merged(decided);
    bool all = true;
    for (size_t g = 0, k = 0; g < m.groups.size(); g++) {
      bool conflict = k < conflict_group.size() && conflict_group[k] == g;
      int want = conflict ? std::max(chosen[k++], 0) : -1;
      all &= !conflict || chosen[k - 1] >= 0;
      EXPECT_TRUE(
          conflict ? holds(m, decided_made, g, want)
                   : std::all_of(m.groups[g].begin(), m.groups[g].end(),
                                 [&](auto p) { return at(decided_made, p) == at(plain_made, p); }))
          << round << ", group " << g;
    }
    EXPECT_EQ(decided.status, all ? 0 : 1) << round << "\n" << decided.err;
  }
  RecordProperty("cases", std::to_string(seen_conflicts) + " conflicts, " +
                              std::to_string(seen_marks) + " marked; " +
                              std::to_string(seen_overruled) + " votes that overruled, " +
                              std::to_string(seen_no_majority) + " without a majority");
  EXPECT_TRUE(seen_marks > 0 && seen_overruled > 0 && seen_no_majority > 0);
}

}  // namespace

namespace {

// Without --window, places 150 ms apart at the stored annotator's frequency
// are judged together: two reviewers who move one beat a few samples each
// conflict. Without a stored frequency the window stays 0.
TEST_F(Merge, TheDefaultWindowIs150msAtTheStoredFrequency) {
  const std::string moved = "-1000\n1005\n", other = "-1000\n1003\n";
  const std::string conflict =
      "a.log:3: conflict: from 1000 to 1005, this log makes -1000,N 1005,N (lines 4) but b.log "
      "makes it otherwise; the stored annotations stay";
  const struct {
    const char* sps;  // stored, or none
    std::vector<std::string> options;
    int status;
    std::string out;  // the entries after the header
    std::string err;  // its first line
  } cases[] = {
      {"360", {}, 1, "", conflict},
      {"360", {"--window", "0"}, 0, "-1000,N\n1003,N\n1005,N\n", ""},
      {"360", {"--window", "0.01s"}, 1, "", conflict},
      {"360", {"--window=1ms"}, 0, "-1000,N\n1003,N\n1005,N\n", ""},  // 0.36: 0 samples
      {nullptr, {}, 0, "-1000,N\n1003,N\n1005,N\n", ""},
      {nullptr, {"--window", "5"}, 1, "", conflict},
      {nullptr, {"--window", "150ms"}, 2, "",
       "annfile: --window 150ms is a time, and rec.atr stores no frequency: store one with "
       "annfile set --sps, or give the window in samples"},
  };
  for (const auto& c : cases) {
    std::remove(path("rec.atr").c_str());  // a load keeps the frequency of what it replaces
    load("rec", "atr", beats);
    if (c.sps) {
      ASSERT_EQ(annfile({"set", "--sps", c.sps, "rec", "atr"}).status, 0);
    }
    write_file(path("a.log"), log_header("rec", "atr") + moved);
    write_file(path("b.log"), log_header("rec", "atr") + other);
    std::vector<std::string> args = {"merge"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"a.log", "b.log"});
    run_result r = annfile(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
    EXPECT_EQ(r.out, c.status < 2 ? log_header("rec", "atr") + c.out : "");
  }
}

}  // namespace
