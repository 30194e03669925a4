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
  std::vector<std::string> options, logs;
  int status;
  std::string out;  // the entries after the header
  std::string err;
};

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
};

const std::string h = log_header("rec", "atr");
const std::string stay = "; the stored annotations stay\n";

void Settle::check(const std::vector<settle_case>& cases) {
  for (const settle_case& c : cases) {
    run_result r = merge(c.options, c.logs);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.out, c.status == 2 ? "" : h + c.out) << c.what;
  }
}

TEST_F(Settle, AConflictIsSaidOnceToEachLogAtItsFirstLineThere) {
  const std::string nine_art = std::string("1500,ART\n") + "1500,ART\n1500,ART\n1500,ART\n" +
                               "1500,ART\n1500,ART\n1500,ART\n1500,ART\n1500,ART\n";
  check({
      {"nine lines at one place: six listed, then how many more",
       {}, {nine_art, "1500,NOISE\n"}, 1, "",
       "a.log:3: conflict: at 1500, this log makes 1500,ART 1500,ART 1500,ART 1500,ART 1500,ART "
       "1500,ART and 3 more (lines 4, 5, 6, 7, 8, 9 and 2 more) but b.log makes it otherwise" +
       stay + "b.log:3: conflict: at 1500, this log makes 1500,NOISE but a.log makes it "
       "otherwise" + stay},
      {"lines out of the order of place: the first line is named",
       {"--window", "10"}, {"2003\n-2000\n", "-2000\n"}, 1, "",
       "a.log:3: conflict: from 2000 to 2003, this log makes -2000,N 2003,N (lines 4) but b.log "
       "makes it otherwise" + stay + "b.log:3: conflict: from 2000 to 2003, this log makes "
       "-2000,N but a.log makes it otherwise" + stay},
      {"a log alike is none of the others; the others joined as prose",
       {}, {"2000,ART\n", "2000,ART\n", "2000,NOISE\n", "2000,MARK\n"}, 1, "",
       "a.log:3: conflict: at 2000, this log makes 2000,ART but c.log and d.log make it "
       "otherwise" + stay + "b.log:3: conflict: at 2000, this log makes 2000,ART but c.log and "
       "d.log make it otherwise" + stay + "c.log:3: conflict: at 2000, this log makes 2000,NOISE "
       "but a.log, b.log and d.log make it otherwise" + stay + "d.log:3: conflict: at 2000, this "
       "log makes 2000,MARK but a.log, b.log and c.log make it otherwise" + stay},
  });
}

TEST_F(Settle, TheMajorityOfAllTheLogsDecides) {
  const std::string art = "-1000\n1000,ART\n", noise = "-1000\n1000,NOISE\n";
  const std::string kept = "; the majority (b.log, c.log) keeps the stored annotations\n";
  check({
      {"three logs, 2-1", {"--majority"}, {art, noise, art}, 0, "-1000,N\n1000,ART\n",
       "b.log:3: overruled: at 1000, this log makes -1000,N 1000,NOISE; the majority (a.log, "
       "c.log) takes their result\n"},
      {"three logs, 1-1-1", {"--majority"}, {art, noise, "-1000\n"}, 1, "",
       "a.log:3: conflict: at 1000, this log makes -1000,N 1000,ART (lines 4) but b.log and "
       "c.log make it otherwise" + stay + "b.log:3: conflict: at 1000, this log makes -1000,N "
       "1000,NOISE (lines 4) but a.log and c.log make it otherwise" + stay + "c.log:3: "
       "conflict: at 1000, this log makes -1000,N but a.log and b.log make it otherwise" + stay},
      {"three logs, a change made alone", {"--majority"}, {"5000\n", "", ""}, 0, "",
       "a.log:3: overruled: at 5000, this log makes 5000,N" + kept},
      {"three logs, a delete two made", {"--majority"}, {"-2000\n", "", "-2000\n"}, 0,
       "-2000,N\n", ""},
      {"four logs, 2-2", {"--majority"}, {art, art, noise, noise}, 1, "",
       "a.log:3: conflict: at 1000, this log makes -1000,N 1000,ART (lines 4) but c.log and "
       "d.log make it otherwise" + stay + "b.log:3: conflict: at 1000, this log makes -1000,N "
       "1000,ART (lines 4) but c.log and d.log make it otherwise" + stay + "c.log:3: conflict: "
       "at 1000, this log makes -1000,N 1000,NOISE (lines 4) but a.log and b.log make it "
       "otherwise" + stay + "d.log:3: conflict: at 1000, this log makes -1000,N 1000,NOISE "
       "(lines 4) but a.log and b.log make it otherwise" + stay},
      {"four logs, two alike and two that left it alone", {"--majority"}, {art, "", art, ""}, 1,
       "", "a.log:3: conflict: at 1000, this log makes -1000,N 1000,ART (lines 4) but b.log and "
       "d.log make it otherwise" + stay + "c.log:3: conflict: at 1000, this log makes -1000,N "
       "1000,ART (lines 4) but b.log and d.log make it otherwise" + stay},
      {"two logs, a change made alone", {"--majority"}, {"5000\n", ""}, 1, "",
       "a.log:3: conflict: at 5000, this log makes 5000,N but b.log makes it otherwise" + stay},
      {"one log", {"--majority"}, {"5000\n"}, 0, "5000,N\n", ""},
  });
}

TEST_F(Settle, ThePreferredLogsResultIsTakenWhereItHasOne) {
  const std::string art = "-1000\n1000,ART\n", noise = "-1000\n1000,NOISE\n";
  const std::string preferred = "; the preferred log b.log's result is taken\n";
  check({
      {"it changed the conflict", {"--prefer", "b.log"}, {art, noise}, 0,
       "-1000,N\n1000,NOISE\n", "a.log:3: overruled: at 1000, this log makes -1000,N 1000,ART" +
       preferred},
      {"it did not", {"--prefer=b.log"}, {art, "", noise}, 1, "",
       "a.log:3: conflict: at 1000, this log makes -1000,N 1000,ART (lines 4) but c.log makes it "
       "otherwise" + stay + "c.log:3: conflict: at 1000, this log makes -1000,N 1000,NOISE "
       "(lines 4) but a.log makes it otherwise" + stay},
      {"a change another log made alone is taken", {"--prefer", "b.log"}, {"5000\n", ""}, 0,
       "5000,N\n", ""},
      {"with the vote, it breaks a tie", {"--majority", "--prefer", "b.log"},
       {art, noise, art, noise}, 0, "-1000,N\n1000,NOISE\n",
       "a.log:3: overruled: at 1000, this log makes -1000,N 1000,ART" + preferred +
       "c.log:3: overruled: at 1000, this log makes -1000,N 1000,ART" + preferred},
      {"with the vote, one that left it alone keeps it stored",
       {"--majority", "--prefer", "b.log"}, {"5000\n", ""}, 0, "",
       "a.log:3: overruled: at 5000, this log makes 5000,N" + preferred},
      {"none of the logs", {"--prefer", "./b.log"}, {art, noise}, 2, "",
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
  const struct {
    const char* what;
    std::string stored;
    std::vector<std::string> options, logs;
    int status;
    std::string sheet;
  } cases[] = {
      {"the issue's example", beats, {"--window", "10"}, two, 1, two_sheet},
      {"a row two logs share; a type without a mnemonic; an aux escaped",
       "1000\t1\t0\t0\t0\n1000\t50\t0\t0\t0\n2000\t22\t0\t0\t0\tsay \"a\\tb\"\n",
       {}, {"-1000\n", "2000,ART\n", "-1000\n", "1000,NOISE\n2000,NOISE\n"}, 1,
       sheet_head + "1,1000,2.7777777777777777,a.log c.log,\"time 1000, type 50, subtype 0, "
       "channel 0, number 0\",\n"
       "1,1000,2.7777777777777777,d.log,\"1000,N\n1000,NOISE\ntime 1000, type 50, subtype 0, "
       "channel 0, number 0\",\n"
       "1,1000,2.7777777777777777,stored,\"1000,N\ntime 1000, type 50, subtype 0, channel 0, "
       "number 0\",\n"
       "2,2000,5.555555555555555,b.log,\"2000,ART\n2000,NOTE,say \"\"a\\tb\"\"\",\n"
       "2,2000,5.555555555555555,d.log,\"2000,NOISE\n2000,NOTE,say \"\"a\\tb\"\"\",\n"
       "2,2000,5.555555555555555,stored,\"2000,NOTE,say \"\"a\\tb\"\"\",\n"},
      {"no conflict left after the vote: the header alone", beats, {"--majority"},
       {"-1000\n", "-1000\n", "1000,ART\n"}, 0, sheet_head},
  };
  for (const auto& c : cases) {
    load("rec", "atr", c.stored);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--conflicts", "sheet.csv"});
    run_result r = merge(options, c.logs);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_EQ(read_file(path("sheet.csv")), c.sheet) << c.what;
    // As without the option.
    run_result plain = merge(c.options, c.logs);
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
       "[--window N] [--majority] [--prefer LOG] [--conflicts SHEET | --decisions SHEET] "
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

TEST_F(Settle, TheSheetsMarksDecideItsConflictsWhenItIsTheOneThisMergeWrites) {
  const std::string edited = "; the sheet was edited, or written for other logs or options\n";
  const std::string a_made = "a.log:3: overruled: at 1000, this log makes -1000,N 1000,ART; ";
  const std::string b_made = "b.log:3: overruled: at 1000, this log makes -1000,N 1000,NOISE; ";
  const std::string a_2000 = "a.log:5: overruled: from 2000 to 2003, this log makes -2000,N; ";
  const std::string b_2000 = "b.log:5: overruled: from 2000 to 2003, this log makes -2000,N 2003,N; ";
  std::string reordered = "\xef\xbb\xbfnotes,choose,entries,log,seconds,time,conflict\r\n";
  for (const char* row : {"x,x,\"2003,N\",b.log,5.5,2000,2", "\"seen, twice\",,,a.log,,2000,2",
                          ",,\"1000,N\",stored,,1000,1", ",,\"2000,N\",stored,,2000,2",
                          ",,\"1000,NOISE\",b.log,,1000,1", ",x,\"1000,ART\",a.log,,1000,1"})
    reordered += row + std::string("\r\n");
  std::string many = sheet_head;
  for (int i = 0; i < 25; i++) many += "9,9,,a.log,,\n";
  const struct {
    const char* what;
    std::string sheet;
    std::vector<std::string> options, logs;
    int status;
    std::string out, err;
  } cases[] = {
      {"all marked", sheet_with({2, 6}), {}, two, 0, "-1000,N\n1000,ART\n-2000,N\n2003,N\n",
       a_2000 + "the sheet chose b.log's result\n" + b_made + "the sheet chose a.log's result\n"},
      {"some marked", sheet_with({3}), {}, two, 1, "-1000,N\n1000,NOISE\n",
       a_made + "the sheet chose b.log's result\na.log:5: conflict: from 2000 to 2003, this log "
       "makes -2000,N but b.log makes it otherwise" + stay + "b.log:5: conflict: from 2000 to "
       "2003, this log makes -2000,N 2003,N (lines 6) but a.log makes it otherwise" + stay},
      {"stored chosen; X and white space", sheet_with({4}, {{7, "2,2000,5.5,stored,\"2000,N\", X "}}),
       {}, two, 0, "", a_made + "the sheet kept the stored annotations\n" + a_2000 + "the sheet "
       "kept the stored annotations\n" + b_made + "the sheet kept the stored annotations\n" +
       b_2000 + "the sheet kept the stored annotations\n"},
      {"CR LF, a byte order mark, rows reordered, a column more", reordered, {}, two, 0,
       "-1000,N\n1000,ART\n-2000,N\n2003,N\n",
       a_2000 + "the sheet chose b.log's result\n" + b_made + "the sheet chose a.log's result\n"},
      {"two marks", sheet_with({2, 4, 6}), {}, two, 2, "", "annfile: sheet.csv:4: conflict 1 at "
       "1000 has two marks (a.log, stored); mark one row of each conflict\n"},
      {"a bad mark", sheet_with({}, {{2, "1,1000,,a.log,\"1000,ART\",y"}}), {}, two, 2, "",
       "annfile: sheet.csv:2: 'y' in column choose is no mark: x marks a row, and an empty field "
       "none\n"},
      {"entries edited", sheet_with({}, {{2, "1,1000,,a.log,\"1000,MARK\","}}), {}, two, 2, "",
       "annfile: sheet.csv:2: conflict 1 at 1000: the entries of a.log are not what a.log makes "
       "there now" + edited},
      {"a time edited", sheet_with({}, {{5, "2,2001,,a.log,,"}}), {}, two, 2, "",
       "annfile: sheet.csv:5: conflict 2 is at 2000 in this merge, not at 2001" + edited},
      {"a row missing", sheet_with({}, {{3, ""}}), {}, two, 2, "", "annfile: sheet.csv: conflict "
       "1 at 1000 of this merge has a row for b.log that is not in the sheet\n"},
      {"a conflict missing", sheet_with({}, {{5, ""}, {6, ""}, {7, ""}}), {}, two, 2, "",
       "annfile: sheet.csv: conflict 2 at 2000 of this merge is not in the sheet\n"},
      {"a row twice", sheet_with({}, {{7, "2,2000,,stored,\"2000,N\",\n2,2000,,stored,\"2000,N\","}}),
       {}, two, 2, "", "annfile: sheet.csv:8: conflict 2 at 2000 has a second row for stored "
       "(the first at line 7)\n"},
      {"another log", sheet_with({}), {}, {two[0], two[1], "-1000\n1000,MARK\n"}, 2, "",
       "annfile: sheet.csv: conflict 1 at 1000 of this merge has a row for c.log that is not in "
       "the sheet\n"},
      {"another window", sheet_with({}), {"--window", "0"}, two, 2, "",
       "annfile: sheet.csv:5: conflict 2 at 2000 is no conflict of this merge" + edited +
       "annfile: sheet.csv:6: conflict 2 at 2000 is no conflict of this merge" + edited +
       "annfile: sheet.csv:7: conflict 2 at 2000 is no conflict of this merge" + edited},
      {"a quote never closed", sheet_with({}, {{7, "2,2000,,stored,\"2000,N,"}}), {}, two, 2, "",
       "annfile: sheet.csv:7: a quoted field is never closed\n"},
      {"a field fewer", sheet_with({}, {{2, "1,1000,,a.log,\"1000,ART\""}}), {}, two, 2, "",
       "annfile: sheet.csv:2: 5 fields where the header has 6\n"},
      {"a column missing", sheet_with({}, {{1, "conflict,time,seconds,log,entries,chosen"}}), {},
       two, 2, "", "annfile: sheet.csv:1: no column 'choose'\n"},
      {"a column twice", sheet_with({}, {{1, "conflict,time,time,log,entries,choose"}}), {}, two,
       2, "", "annfile: sheet.csv:1: column 'time' is given twice\n"},
      {"no whole number", sheet_with({}, {{2, "one,1000,,a.log,\"1000,ART\","}}), {}, two, 2, "",
       "annfile: sheet.csv:2: bad conflict 'one' (a whole number)\n"},
      {"an empty file", "", {}, two, 2, "",
       "annfile: sheet.csv: the sheet is empty, without even a header row\n"},
  };
  for (const auto& c : cases) {
    write_file(path("sheet.csv"), c.sheet);
    std::vector<std::string> options = {"--window", "10"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    options.insert(options.end(), {"--decisions", "sheet.csv"});
    run_result r = merge(options, c.logs);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.out, c.status == 2 ? "" : h + c.out) << c.what;
  }
  // At most 20 problems said; a sheet that is not there.
  write_file(path("sheet.csv"), many);
  run_result r = merge({"--window", "10", "--decisions", "sheet.csv"}, two);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 21) << r.err;
  EXPECT_EQ(r.err.substr(r.err.rfind("annfile")), "annfile: sheet.csv: more problems follow; "
            "mend these first\n");
  unlink(path("sheet.csv").c_str());
  r = merge({"--decisions", "sheet.csv"}, two);
  EXPECT_EQ(r.err, "annfile: can't read sheet.csv: No such file or directory\n");
  EXPECT_EQ(r.status, 2);
}

// Every row of one log marked is that log preferred, byte for byte.
TEST_F(Settle, MarkingEachRowOfOneLogIsPreferringIt) {
  write_file(path("sheet.csv"), sheet_with({3, 6}));
  run_result marked = merge({"--window", "10", "--decisions", "sheet.csv"}, two);
  run_result preferred = merge({"--window", "10", "--prefer", "b.log"}, two);
  EXPECT_EQ(marked.status, 0);
  EXPECT_EQ(preferred.status, 0);
  EXPECT_EQ(marked.out, preferred.out);
  EXPECT_EQ(marked.out, h + "-1000,N\n1000,NOISE\n-2000,N\n2003,N\n");
}

// What an adjudicator does, as the README says: the sheet written, read in
// pandas, a row of each conflict marked, written back and given to merge,
// whose log annapply applies. Awkward texts survive the trip.
TEST_F(Settle, ASheetMarkedInPandasDecidesTheMerge) {
  const std::string python = python_with_pandas(dir);
  if (python.empty()) GTEST_SKIP() << "python3-pandas is not installed: no sheet marked in pandas";
  const std::vector<std::string> logs = {
      "-1000\n1000,NOTE,\"quoted\", with a comma\n-2000\n2000,NOTE,\xc3\xa9t\xc3\xa9 \\x\n",
      "-1000\n1000,NOISE\n1001,NOTE,NA\n-2000\n2000,ART\n3000,NOTE,null\n",
      "3000,NOTE,None\n"};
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
