// annfile merge settling what reviewers disagree on, end to end: a conflict
// said once to each log, the vote, the preferred log, and the adjudicator's
// sheet written, marked (by hand and in pandas) and given back.
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "run.h"

namespace {

struct settle_case {
  const char* what;
  const char* options;  // separated by a space
  std::vector<std::string> logs;
  int status;
  std::string out;  // the entries after the header
  std::string err;
};

// The logs of a case, a.log first.
template <typename... T>
std::vector<std::string> logs(const T&... entries) {
  return {entries...};
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> w;
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = std::min(text.find(' ', at), text.size());
    if (end > at) w.push_back(text.substr(at, end - at));
  }
  return w;
}

class Settle : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    load("rec", "atr", "1000\t1\t0\t0\t0\n2000\t1\t0\t0\t0\n3000\t1\t0\t0\t0\n");
  }
  // Writes a.log, b.log, ... of rec.atr, each its entries after the header,
  // and merges them with `options` before their names.
  run_result merge(const std::vector<std::string>& options, const std::vector<std::string>& logs) {
    std::vector<std::string> args = {"merge"};
    args.insert(args.end(), options.begin(), options.end());
    for (size_t i = 0; i < logs.size(); i++) {
      std::string name = std::string(1, (char)('a' + i)) + ".log";
      write_file(path(name), log_header("rec", "atr") + logs[i]);
      args.push_back(name);
    }
    return annfile(args);
  }
  // Merges each case's logs: its status, standard error and output.
  void check(const std::vector<settle_case>& cases);
  // Writes `sheet` and merges `logs` on it, window 10.
  run_result decide(const std::string& sheet, std::vector<std::string> options,
                    const std::vector<std::string>& logs);
};

const std::string h = log_header("rec", "atr");

// What merge says of a log at its line: a conflict, or a change overruled.
std::string conflict(const std::string& at, const std::string& span, const std::string& makes,
                     const std::string& others) {
  return at + ": conflict: " + span + ", this log makes " + makes + " but " + others +
         " it otherwise; the stored annotations stay\n";
}
std::string overruled(const std::string& at, const std::string& span, const std::string& makes,
                      const std::string& by) {
  return at + ": overruled: " + span + ", this log makes " + makes + "; " + by + "\n";
}

void Settle::check(const std::vector<settle_case>& cases) {
  for (const settle_case& c : cases) {
    run_result r = merge(words(c.options), c.logs);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.out, c.status == 2 ? "" : h + c.out) << c.what;
  }
}

const std::string art = "-1000\n1000,ART\n", noise = "-1000\n1000,NOISE\n";
const std::string to_art = "-1000,N 1000,ART", to_noise = "-1000,N 1000,NOISE";

TEST_F(Settle, AConflictIsSaidOnceToEachLogAtItsFirstLineThere) {
  std::string nine;
  for (int i = 0; i < 9; i++) nine += "1500,ART\n";
  const std::string six = "1500,ART 1500,ART 1500,ART 1500,ART 1500,ART 1500,ART";
  const std::string after_six = " and 3 more (lines 4, 5, 6, 7, 8, 9 and 2 more)";
  check({
      {"nine lines at one place: six listed, then how many more", "", logs(nine, "1500,NOISE\n"), 1,
       "",
       conflict("a.log:3", "at 1500", six + after_six, "b.log makes") +
           conflict("b.log:3", "at 1500", "1500,NOISE", "a.log makes")},
      {"lines out of the order of place: the first is named", "--window 10",
       logs("2003\n-2000\n", "-2000\n"), 1, "",
       conflict("a.log:3", "from 2000 to 2003", "-2000,N 2003,N (lines 4)", "b.log makes") +
           conflict("b.log:3", "from 2000 to 2003", "-2000,N", "a.log makes")},
      {"a log alike is no other; the others as prose", "",
       logs("2000,ART\n", "2000,ART\n", "2000,NOISE\n", "2000,MARK\n"), 1, "",
       conflict("a.log:3", "at 2000", "2000,ART", "c.log and d.log make") +
           conflict("b.log:3", "at 2000", "2000,ART", "c.log and d.log make") +
           conflict("c.log:3", "at 2000", "2000,NOISE", "a.log, b.log and d.log make") +
           conflict("d.log:3", "at 2000", "2000,MARK", "a.log, b.log and c.log make")},
  });
}

TEST_F(Settle, TheMajorityOfAllTheLogsDecides) {
  const std::string kept = "the majority (b.log, c.log) keeps the stored annotations";
  const std::string art4 = to_art + " (lines 4)", noise4 = to_noise + " (lines 4)";
  check({
      {"three logs, 2-1", "--majority", logs(art, noise, art), 0, "-1000,N\n1000,ART\n",
       overruled("b.log:3", "at 1000", to_noise, "the majority (a.log, c.log) takes their result")},
      {"three logs, 1-1-1", "--majority", logs(art, noise, "-1000\n"), 1, "",
       conflict("a.log:3", "at 1000", art4, "b.log and c.log make") +
           conflict("b.log:3", "at 1000", noise4, "a.log and c.log make") +
           conflict("c.log:3", "at 1000", "-1000,N", "a.log and b.log make")},
      {"three logs, a change made alone", "--majority", logs("5000\n", "", ""), 0, "",
       overruled("a.log:3", "at 5000", "5000,N", kept)},
      {"three logs, a delete two made", "--majority", logs("-2000\n", "", "-2000\n"), 0,
       "-2000,N\n", ""},
      {"four logs, 2-2", "--majority", logs(art, art, noise, noise), 1, "",
       conflict("a.log:3", "at 1000", art4, "c.log and d.log make") +
           conflict("b.log:3", "at 1000", art4, "c.log and d.log make") +
           conflict("c.log:3", "at 1000", noise4, "a.log and b.log make") +
           conflict("d.log:3", "at 1000", noise4, "a.log and b.log make")},
      {"four logs, two alike and two that left it alone", "--majority", logs(art, "", art, ""), 1,
       "",
       conflict("a.log:3", "at 1000", art4, "b.log and d.log make") +
           conflict("c.log:3", "at 1000", art4, "b.log and d.log make")},
      {"two logs, a change made alone", "--majority", logs("5000\n", ""), 1, "",
       conflict("a.log:3", "at 5000", "5000,N", "b.log makes")},
      {"one log", "--majority", logs("5000\n"), 0, "5000,N\n", ""},
  });
}

TEST_F(Settle, ThePreferredLogsResultIsTakenWhereItHasOne) {
  const std::string b = "the preferred log b.log's result is taken";
  check({
      {"it changed the conflict", "--prefer b.log", logs(art, noise), 0, "-1000,N\n1000,NOISE\n",
       overruled("a.log:3", "at 1000", to_art, b)},
      {"it did not", "--prefer=b.log", logs(art, "", noise), 1, "",
       conflict("a.log:3", "at 1000", to_art + " (lines 4)", "c.log makes") +
           conflict("c.log:3", "at 1000", to_noise + " (lines 4)", "a.log makes")},
      {"another log's change made alone", "--prefer b.log", logs("5000\n", ""), 0, "5000,N\n", ""},
      {"with the vote, it breaks a tie", "--majority --prefer b.log", logs(art, noise, art, noise),
       0, "-1000,N\n1000,NOISE\n",
       overruled("a.log:3", "at 1000", to_art, b) + overruled("c.log:3", "at 1000", to_art, b)},
      {"with the vote, it left the group alone", "--majority --prefer b.log", logs("5000\n", ""), 0,
       "", overruled("a.log:3", "at 5000", "5000,N", b)},
      {"none of the logs", "--prefer ./b.log", logs(art, noise), 2, "",
       "annfile: --prefer ./b.log: that is none of the logs, which are a.log and b.log\n"},
  });
}

// The record and logs: beats at 1000 and 2000, two reviewers who
// disagree on both, within a window of 10.
const std::vector<std::string> two = {"-1000\n1000,ART\n-2000,N\n",
                                      "-1000\n1000,NOISE\n-2000,N\n2003,N\n"};
const std::string sheet_head = "conflict,time,seconds,log,entries,choose\n";
const std::string two_sheet = sheet_head +
                              "1,1000,2.7777777777777777,a.log,\"1000,ART\",\n"
                              "1,1000,2.7777777777777777,b.log,\"1000,NOISE\",\n"
                              "1,1000,2.7777777777777777,stored,\"1000,N\",\n"
                              "2,2000,5.555555555555555,a.log,,\n"
                              "2,2000,5.555555555555555,b.log,\"2003,N\",\n"
                              "2,2000,5.555555555555555,stored,\"2000,N\",\n";

TEST_F(Settle, TheSheetListsEachResultOfEachConflictLeftAndTheStoredOnes) {
  const std::string beats = "1000\t1\t0\t0\t0\n2000\t1\t0\t0\t0\n";
  const std::string type50 = "time 1000, type 50, subtype 0, channel 0, number 0";
  const std::string note = "2000,NOTE,say \"\"a\\tb\"\"";
  const struct {
    const char* what;
    std::string stored;
    const char* options;
    std::vector<std::string> logs;
    int status;
    std::string sheet;
  } cases[] = {
      {"the issue's example", beats, "--window 10", two, 1, two_sheet},
      {"a row two logs share; a type without a mnemonic; an aux escaped",
       "1000\t1\t0\t0\t0\n1000\t50\t0\t0\t0\n2000\t22\t0\t0\t0\tsay \"a\\tb\"\n", "",
       logs("-1000\n", "2000,ART\n", "-1000\n", "1000,NOISE\n2000,NOISE\n"), 1,
       sheet_head + "1,1000,2.7777777777777777,a.log c.log,\"" + type50 + "\",\n" +
           "1,1000,2.7777777777777777,d.log,\"1000,N\n1000,NOISE\n" + type50 + "\",\n" +
           "1,1000,2.7777777777777777,stored,\"1000,N\n" + type50 + "\",\n" +
           "2,2000,5.555555555555555,b.log,\"2000,ART\n" + note + "\",\n" +
           "2,2000,5.555555555555555,d.log,\"2000,NOISE\n" + note + "\",\n" +
           "2,2000,5.555555555555555,stored,\"" + note + "\",\n"},
      {"no conflict left after the vote: the header alone", beats, "--majority",
       logs("-1000\n", "-1000\n", "1000,ART\n"), 0, sheet_head},
  };
  for (const auto& c : cases) {
    load("rec", "atr", c.stored);
    run_result r = merge(words(c.options + std::string(" --conflicts sheet.csv")), c.logs);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_EQ(read_file(path("sheet.csv")), c.sheet) << c.what;
    // As without the option.
    run_result plain = merge(words(c.options), c.logs);
    EXPECT_EQ(r.out, plain.out) << c.what;
    EXPECT_EQ(r.err, plain.err) << c.what;
    ASSERT_EQ(unlink(path("sheet.csv").c_str()), 0);
  }
}

TEST_F(Settle, ASheetThatCannotBeWrittenWhollyAndNewIsRefusedWithNothingDone) {
  write_file(path("a b.log"), h + "-1000\n");
  write_file(path("stored"), h + "-1000\n");
  write_file(path("x\xff.log"), h + "-1000\n");
  write_file(path("a.log"), h + "1000,ART\n");
  write_file(path("b.log"), h + "1000,NOISE\n");
  write_file(path("marks.csv"), "my marks\n");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--conflicts", "marks.csv", "a.log", "b.log"},
       "annfile: can't write marks.csv: it exists, and a sheet never replaces a file (it may "
       "hold an adjudicator's marks)\n"},
      {{"--conflicts", "no/sheet.csv", "a.log", "b.log"},
       "annfile: can't write no/sheet.csv: No such file or directory\n"},
      {{"--conflicts", "s.csv", "a.log", "a b.log"},
       "annfile: a b.log: a log of this name cannot be on a sheet: a sheet separates the names "
       "of logs by a space\n"},
      {{"--decisions", "marks.csv", "stored", "a.log"},
       "annfile: stored: a log of this name cannot be on a sheet: 'stored' names the stored "
       "annotations on a sheet\n"},
      {{"--conflicts", "s.csv", "x\xff.log", "a.log"},
       "annfile: x\xff.log: a log of this name cannot be on a sheet: a sheet is UTF-8 text\n"},
      {{"--conflicts", "s.csv", "--decisions", "marks.csv", "a.log"},
       "annfile: merge: --conflicts and --decisions exclude each other\nusage: annfile merge "
       "[--window W] [--majority] [--prefer LOG] [--conflicts SHEET | --decisions SHEET] "
       "LOG...\n"},
  };
  const std::vector<std::string> before = list_dir(dir);
  for (const auto& c : cases) {
    std::vector<std::string> args = {"merge"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = annfile(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(list_dir(dir), before) << c.err;
    EXPECT_EQ(read_file(path("marks.csv")), "my marks\n");
  }
}

// The sheet with its lines (1 the header) changed: each of `marked`
// gets x in choose, and line k, when `lines` has it, becomes lines[k] ("" to
// drop it).
std::string sheet_with(std::vector<int> marked, std::map<int, std::string> lines = {}) {
  std::string out;
  int n = 0;
  for (size_t at = 0, end; (end = two_sheet.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = two_sheet.substr(at, end - at);
    n++;
    if (std::find(marked.begin(), marked.end(), n) != marked.end()) line += 'x';
    if (lines.count(n)) line = lines[n];
    if (!line.empty()) out += line + '\n';
  }
  return out;
}

std::string a1(const std::string& by) {
  return overruled("a.log:3", "at 1000", to_art, by);
}
std::string b1(const std::string& by) {
  return overruled("b.log:3", "at 1000", to_noise, by);
}
std::string a2(const std::string& by) {
  return overruled("a.log:5", "from 2000 to 2003", "-2000,N", by);
}
std::string b2(const std::string& by) {
  return overruled("b.log:5", "from 2000 to 2003", "-2000,N 2003,N", by);
}

// A refusal of the sheet, by its line (0: none).
std::string refused(int line, const std::string& why, bool edited = false) {
  return "annfile: sheet.csv" + (line ? ":" + std::to_string(line) : "") + ": " + why +
         (edited ? "; the sheet was edited, or written for other logs or options" : "") + "\n";
}

// Writes the sheet and merges the logs on it.
run_result Settle::decide(const std::string& sheet, std::vector<std::string> options,
                          const std::vector<std::string>& logs) {
  write_file(path("sheet.csv"), sheet);
  // A window given later takes the place of this one.
  options.insert(options.begin(), {"--window", "10"});
  options.insert(options.end(), {"--decisions", "sheet.csv"});
  return merge(options, logs);
}

TEST_F(Settle, TheSheetsMarksDecideItsConflicts) {
  const std::string kept = "the sheet kept the stored annotations";
  std::string reordered = "\xef\xbb\xbfnotes,choose,entries,log,seconds,time,conflict\r\n";
  for (const char* row : {"x,x,\"2003,N\",b.log,5.5,2000,2", "\"seen, twice\",,,a.log,,2000,2",
                          ",,\"1000,N\",stored,,1000,1", ",,\"2000,N\",stored,,2000,2",
                          ",,\"1000,NOISE\",b.log,,1000,1", ",x,\"1000,ART\",a.log,,1000,1"})
    reordered += row + std::string("\r\n");
  const std::string a_and_b2003 = "-1000,N\n1000,ART\n-2000,N\n2003,N\n";
  const std::string chose_a = "the sheet chose a.log's result",
                    chose_b = "the sheet chose b.log's result";
  const struct {
    const char* what;
    std::string sheet;
    int status;
    std::string out, err;
  } cases[] = {
      {"all marked", sheet_with({2, 6}), 0, a_and_b2003, a2(chose_b) + b1(chose_a)},
      {"some marked", sheet_with({3}), 1, "-1000,N\n1000,NOISE\n",
       a1(chose_b) + conflict("a.log:5", "from 2000 to 2003", "-2000,N", "b.log makes") +
           conflict("b.log:5", "from 2000 to 2003", "-2000,N 2003,N (lines 6)", "a.log makes")},
      {"stored chosen; X and white space",
       sheet_with({4}, {{7, "2,2000,5.5,stored,\"2000,N\", X "}}), 0, "",
       a1(kept) + a2(kept) + b1(kept) + b2(kept)},
      {"CR LF, a byte order mark, rows reordered, a column more", reordered, 0, a_and_b2003,
       a2(chose_b) + b1(chose_a)},
  };
  for (const auto& c : cases) {
    run_result r = decide(c.sheet, {}, two);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.out, h + c.out) << c.what;
  }
  // Every row of one log marked is that log preferred, byte for byte.
  run_result marked = decide(sheet_with({3, 6}), {}, two);
  run_result preferred = merge({"--window", "10", "--prefer", "b.log"}, two);
  EXPECT_EQ(marked.status, 0);
  EXPECT_EQ(marked.out, preferred.out);
  EXPECT_EQ(marked.out, h + "-1000,N\n1000,NOISE\n-2000,N\n2003,N\n");
}

// A sheet that is not the one this merge writes now, or not marked once a
// conflict, is refused, each problem by its line: status 2, nothing printed.
TEST_F(Settle, ASheetNotOfThisMergeOrMarkedTwiceIsRefused) {
  const struct {
    const char* what;
    std::string sheet;
    std::string err;
  } cases[] = {
      {"two marks", sheet_with({2, 4, 6}),
       refused(4,
               "conflict 1 at 1000 has two marks (a.log, stored); mark one row of each conflict")},
      {"a bad mark", sheet_with({}, {{2, "1,1000,,a.log,\"1000,ART\",y"}}),
       refused(2, "'y' in column choose is no mark: x marks a row, and an empty field none")},
      {"entries edited", sheet_with({}, {{2, "1,1000,,a.log,\"1000,MARK\","}}),
       refused(2, "conflict 1 at 1000: the entries of a.log are not what a.log makes there now",
               true)},
      {"a time edited", sheet_with({}, {{5, "2,2001,,a.log,,"}}),
       refused(5, "conflict 2 is at 2000 in this merge, not at 2001", true)},
      {"a row missing", sheet_with({}, {{3, ""}}),
       refused(0, "conflict 1 at 1000 of this merge has a row for b.log that is not in the sheet")},
      {"a conflict missing", sheet_with({}, {{5, ""}, {6, ""}, {7, ""}}),
       refused(0, "conflict 2 at 2000 of this merge is not in the sheet")},
      {"a row twice",
       sheet_with({}, {{7, "2,2000,,stored,\"2000,N\",\n2,2000,,stored,\"2000,N\","}}),
       refused(8, "conflict 2 at 2000 has a second row for stored (the first at line 7)")},
  };
  for (const auto& c : cases) {
    run_result r = decide(c.sheet, {}, two);
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
  }
  // Another log, another window.
  run_result r = decide(sheet_with({}), {}, {two[0], two[1], "-1000\n1000,MARK\n"});
  EXPECT_EQ(r.err, refused(0,
                           "conflict 1 at 1000 of this merge has a row for c.log that is not "
                           "in the sheet"));
  r = decide(sheet_with({}), {"--window", "0"}, two);
  const std::string none = "conflict 2 at 2000 is no conflict of this merge";
  EXPECT_EQ(r.err, refused(5, none, true) + refused(6, none, true) + refused(7, none, true));
  EXPECT_EQ(r.status, 2);
}

TEST_F(Settle, ADamagedOrUnreadableSheetIsRefused) {
  std::string many = sheet_head;
  for (int i = 0; i < 25; i++) many += "9,9,,a.log,,\n";
  const struct {
    const char* what;
    std::string sheet;
    std::string err;
  } cases[] = {
      {"a quote never closed", sheet_with({}, {{7, "2,2000,,stored,\"2000,N,"}}),
       refused(7, "a quoted field is never closed")},
      {"a field fewer", sheet_with({}, {{2, "1,1000,,a.log,\"1000,ART\""}}),
       refused(2, "5 fields where the header has 6")},
      {"a column missing", sheet_with({}, {{1, "conflict,time,seconds,log,entries,chosen"}}),
       refused(1, "no column 'choose'")},
      {"a column twice", sheet_with({}, {{1, "conflict,time,time,log,entries,choose"}}),
       refused(1, "column 'time' is given twice")},
      {"no whole number", sheet_with({}, {{2, "one,1000,,a.log,\"1000,ART\","}}),
       refused(2, "bad conflict 'one' (a whole number)")},
      {"an empty file", "", refused(0, "the sheet is empty, without even a header row")},
  };
  for (const auto& c : cases) {
    run_result r = decide(c.sheet, {}, two);
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
  }
  // At most 20 problems said; a sheet that is not there.
  run_result r = decide(many, {}, two);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 21) << r.err;
  EXPECT_EQ(r.err.substr(r.err.rfind("annfile")),
            "annfile: sheet.csv: more problems follow; mend these first\n");
  unlink(path("sheet.csv").c_str());
  r = merge({"--decisions", "sheet.csv"}, two);
  EXPECT_EQ(r.err, "annfile: can't read sheet.csv: No such file or directory\n");
  EXPECT_EQ(r.status, 2);
}

// What an adjudicator does, as the README says: the sheet written, read in
// pandas, a row of each conflict marked, written back and given to merge,
// whose log annapply applies. Awkward texts survive the trip.
TEST_F(Settle, ASheetMarkedInPandasDecidesTheMerge) {
  const std::string python = python_with_pandas(dir);
  if (python.empty()) GTEST_SKIP() << "python3-pandas is not installed: no sheet marked in pandas";
  const std::vector<std::string> logs = {
      "-1000\n1000,NOTE,\"quoted\", with a comma\n-2000\n2000,NOTE,\xc3\xa9t\xc3\xa9 \\x\n",
      "-1000\n1000,NOISE\n1001,NOTE,NA\n-2000\n2000,ART\n3000,NOTE,null\n", "3000,NOTE,None\n"};
  run_result w = merge({"--window", "5", "--conflicts", "sheet.csv"}, logs);
  ASSERT_EQ(w.status, 1) << w.err;
  const std::string script =
      "import pandas as pd\n"
      "df = pd.read_csv(\"sheet.csv\", keep_default_na=False, dtype=str)\n"
      "df.loc[(df.conflict == '1') & (df.log == 'a.log'), 'choose'] = 'x'\n"
      "df.loc[(df.conflict == '2') & (df.log == 'stored'), 'choose'] = 'x'\n"
      "df.loc[(df.conflict == '3') & (df.log == 'c.log'), 'choose'] = 'x'\n"
      "df.to_csv(\"sheet.csv\", index=False)\n";
  run_result p = run_program({python, "-c", script}, "", dir);
  ASSERT_EQ(p.status, 0) << p.err;
  run_result d = merge({"--window", "5", "--decisions", "sheet.csv"}, logs);
  ASSERT_EQ(d.status, 0) << d.err;
  ASSERT_EQ(annapply(d.out).status, 0);
  run_result diff = annfile({"diff", "rec", "atr", "atr_"});
  EXPECT_EQ(diff.out, h + "-1000,N\n1000,NOTE,\"quoted\", with a comma\n3000,NOTE,None\n");
}

}  // namespace
