// annfile report end to end: diff's status with the page written, the same
// bytes for the same inputs, and trouble that writes nothing, leaves no
// temporary file and replaces no annotation file. The page itself is tried
// in a browser (tests/report).
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run.h"

namespace {

using Report = ScratchDir;

const char usage[] =
    "usage: annfile report -o FILE diff [--sps F] [--window W] RECORD FROM TO\n"
    "       annfile report -o FILE log [LOG...]\n"
    "       annfile report -o FILE merge [--window W] [--majority] [--prefer LOG]\n"
    "               [--decisions SHEET] LOG...\n"
    "       annfile report -o FILE compare [--window W | --epoch E] [--skip S]\n"
    "               [--classes FILE] [--sps F] [--records FILE] REF TEST [RECORD...]\n";

TEST_F(Report, WritesThePageWithDiffsStatusAndTheSameBytesAgain) {
  load("rec", "a", "100\t1\t0\t0\t0\n200\t1\t0\t0\t0\n");
  load("rec", "b", "100\t1\t0\t0\t0\n203\t1\t0\t0\t0\n");
  write_file(path("old.html"), "an older page\n");
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"report", "-o", "same.html", "diff", "rec", "a", "a"}, 0},
      {{"report", "--output=old.html", "diff", "rec", "a", "b"}, 1},
      {{"report", "diff", "--sps", "360", "rec", "a", "b", "-o", "sps.html"}, 1},
      {{"report", "diff", "--window=0.01s", "--sps=250", "-osps2.html", "rec", "a", "b"}, 1},
  };
  for (const auto& c : cases) {
    run_result r = annfile(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[2];
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
  }
  std::string page = read_file(path("old.html"));
  EXPECT_EQ(page.rfind("<!doctype html>", 0), 0u);
  EXPECT_EQ(annfile({"report", "-o", "again.html", "diff", "rec", "a", "b"}).status, 1);
  EXPECT_EQ(read_file(path("again.html")), page);
  EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"again.html", "old.html", "rec.a", "rec.b",
                                                     "same.html", "sps.html", "sps2.html"}));
}

TEST_F(Report, TroubleWritesNothing) {
  load("rec", "a", "100\t1\t0\t0\t0\n");
  load("rec", "b", "100\t1\t0\t0\t0\n7\t50\t0\t0\t0\n");
  write_file(path("rec.bad"), "plain text\n");
  write_file(path("page.html"), "an older page\n");
  ASSERT_EQ(mkdir(path("sub").c_str(), 0777), 0);
  const std::string annotation = read_file(path("rec.a"));
  const struct {
    std::vector<std::string> args;
    std::string err;
    rlim_t fsize = 0;
  } cases[] = {
      {{"diff", "rec", "a", "b"}, std::string("annfile: report: -o FILE is needed\n") + usage},
      {{"-o", "page.html", "dif", "x.log"},
       std::string("annfile: report: unknown kind 'dif'\n") + usage},
      {{"-o", "page.html", "diff", "--exact", "rec", "a", "b"},
       std::string("annfile: report: --exact is not for report, which writes its page and "
                   "nothing else\n") +
           usage},
      {{"-o", "page.html", "diff", "--tsv", "rec", "a", "b"},
       std::string("annfile: report: --tsv is not for report, which writes its page and "
                   "nothing else\n") +
           usage},
      {{"-o", "page.html", "diff", "--window", "5sec", "rec", "a", "b"},
       std::string(
           "annfile: report: --window needs samples or a time such as 150ms, not '5sec'\n") +
           usage},
      {{"-o", "page.html", "diff", "--sps", "0", "rec", "a", "b"},
       std::string("annfile: report: --sps needs a positive decimal number, not '0'\n") + usage},
      {{"-o", "page.html", "diff", "rec", "a"},
       std::string("annfile: report: wrong number of arguments\n") + usage},
      {{"-o", "page.html", "diff", "--window", "150ms", "rec", "a", "a"},
       "annfile: rec: --window 150ms is a time, but there is no frequency to count it in: give "
       "--sps F, or the window in samples\n"},
      {{"-o", "page.html", "diff", "rec", "nope", "b"},
       "annfile: can't read rec.nope: No such file or directory\n"},
      {{"-o", "page.html", "diff", "rec", "a", "bad"},
       "annfile: can't read rec.bad: not an annotation file\n"},
      {{"-o", "page.html", "diff", "rec", "a", "b"},
       "annfile: rec.b: time 7, type 50, subtype 0, channel 0, number 0: must be inserted, but its "
       "type has no mnemonic in the table of rec.a\n"},
      {{"-o", "rec.a", "diff", "rec", "a", "a"},
       "annfile: can't write rec.a: is an annotation file, so it is not replaced\n"},
      {{"-o", "sub", "diff", "rec", "a", "a"}, "annfile: can't write sub: Is a directory\n"},
      {{"-o", "nowhere/page.html", "diff", "rec", "a", "a"},
       "annfile: can't write nowhere/page.html: No such file or directory\n"},
      {{"-o", "page.html", "diff", "rec", "a", "a"},
       "annfile: can't write page.html: File too large\n",
       1000},
  };
  std::vector<std::string> before = list_dir(dir);
  for (const auto& c : cases) {
    std::vector<std::string> args = {"report"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = annfile(args, "", {.fsize = c.fsize ? c.fsize : RLIM_INFINITY});
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(list_dir(dir), before) << c.err;
    EXPECT_EQ(list_dir(path("sub")), std::vector<std::string>{});
  }
  EXPECT_EQ(read_file(path("page.html")), "an older page\n");
  EXPECT_EQ(read_file(path("rec.a")), annotation);
}

TEST_F(Report, AFolderThatTakesNoFileGivesStatus2) {
  load("rec", "a", "100\t1\t0\t0\t0\n");
  ASSERT_EQ(mkdir(path("ro").c_str(), 0555), 0);
  if (getuid() == 0 && annfile({"codes"}, "", {.unprivileged = true}).status != 0)
    GTEST_SKIP() << "can't run annfile as user 65534";
  run_result r = annfile({"report", "-o", "ro/page.html", "diff", "rec", "a", "a"}, "",
                         {.unprivileged = true});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "annfile: can't write ro/page.html: Permission denied\n");
  EXPECT_EQ(list_dir(path("ro")), std::vector<std::string>{});
}

// The diff page counts its times at --sps, else at the frequency FROM
// stores (TO's plays no part), and its default window of 150 ms at that.
TEST_F(Report, TheDiffPagesFrequencyIsSpsElseFroms) {
  load("rec", "a", "100\t1\t0\t0\t0\n200\t1\t0\t0\t0\n");
  load("rec", "b", "100\t1\t0\t0\t0\n230\t1\t0\t0\t0\n");
  load("rec", "n", "100\t1\t0\t0\t0\n230\t1\t0\t0\t0\n");
  ASSERT_EQ(annfile({"set", "--sps", "250", "rec", "a"}).status, 0);
  ASSERT_EQ(annfile({"set", "--sps", "250", "rec", "b"}).status, 0);
  const struct {
    std::vector<std::string> args;
    const char* freq;  // the timeline's
    const char* window;
  } cases[] = {
      {{"rec", "a", "b"}, "250", "window 150ms \\u002838 samples\\u0029, the default"},
      {{"--sps", "360", "rec", "a", "b"},
       "360",
       "window 150ms \\u002854 samples\\u0029, the default"},
      {{"--sps", "100", "--window", "31", "rec", "a", "b"}, "100", "window 31 samples"},
      {{"rec", "n", "a"}, "", "moves are not paired"},
      {{"--window", "30", "rec", "n", "a"}, "", "window 30 samples"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"report", "-o", "p.html", "diff"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = annfile(args);
    EXPECT_EQ(r.status, 1) << r.err;
    std::string page = read_file(path("p.html"));
    EXPECT_NE(page.find(std::string("\"freq\":\"") + c.freq + "\",\"tracks\""), std::string::npos)
        << c.freq;
    EXPECT_NE(page.find(c.window), std::string::npos) << c.window;
  }
}

// The log page: check's status with the page written; where check would end
// with 2 on any log, check's message and nothing written.
TEST_F(Report, TheLogPageEndsAsCheckDoes) {
  load("rec", "a", "100\t1\t0\t0\t0\n200\t1\t0\t0\t0\n");
  const std::string header = "[RQEditLog-1.0] Record rec, annotator a (360 samples/second)\n\n";
  write_file(path("clean.log"), header + "150,N\n-200,N\n");
  write_file(path("odd.log"), header + "-300,N\nabc\n");
  write_file(path("other.log"),
             "[RQEditLog-1.0] Record rec, annotator b (360 samples/second)\n\n5,N\n");
  write_file(path("bad.log"), "no header\n");
  write_file(path("page.html"), "an older page\n");
  const struct {
    std::vector<std::string> logs;
    int status;
  } cases[] = {
      {{"clean.log"}, 0},
      {{"odd.log"}, 1},
      {{"clean.log", "other.log"}, 1},  // other.log makes rec.b from the log alone
      {{"clean.log", "bad.log"}, 2},
      {{"missing.log", "odd.log"}, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> check = {"check"}, report = {"report", "-o", "page.html", "log"};
    check.insert(check.end(), c.logs.begin(), c.logs.end());
    report.insert(report.end(), c.logs.begin(), c.logs.end());
    run_result expected = annfile(check), r = annfile(report);
    EXPECT_EQ(expected.status, c.status) << c.logs[0];
    EXPECT_EQ(r.status, c.status) << c.logs[0];
    EXPECT_EQ(r.err, c.status == 2 ? expected.err : "") << c.logs[0];
    EXPECT_EQ(r.out, "");
    std::string page = read_file(path("page.html"));
    EXPECT_EQ(c.status == 2, page == "an older page\n") << c.logs[0];
    if (c.status == 2) continue;
    // Each finding and summary line as check prints it, as the page's text.
    for (size_t at = 0, end; (end = expected.out.find('\n', at)) != std::string::npos;
         at = end + 1) {
      std::string line = expected.out.substr(at, end - at), shown;
      for (char ch : line)
        shown += isalnum((unsigned char)ch) || ch == ' ' || ch == '.' || ch == ',' || ch == '_' ||
                         ch == '-'
                     ? std::string(1, ch)
                     : "\\u00" + std::string(1, "0123456789abcdef"[ch >> 4]) +
                           "0123456789abcdef"[ch & 15];
      EXPECT_NE(page.find(shown), std::string::npos) << line;
    }
    EXPECT_EQ(annfile({"report", "-o", "again.html", "log"}).status, 2);
    // A page never takes the place of one of its logs.
    std::string log = read_file(path(c.logs.back()));
    run_result over = annfile({"report", "-o", "./" + c.logs.back(), "log", c.logs.back()});
    EXPECT_EQ(read_file(path(c.logs.back())), log);
    EXPECT_EQ(over.status, 2);
    EXPECT_EQ(over.err, "annfile: can't write ./" + c.logs.back() + ": is the edit log " +
                            c.logs.back() + ", so it is not replaced\n");
    report[2] = "again.html";
    EXPECT_EQ(annfile(report).status, c.status);
    EXPECT_EQ(read_file(path("again.html")), page);
    write_file(path("page.html"), "an older page\n");
  }
  EXPECT_EQ(list_dir(dir),
            (std::vector<std::string>{"again.html", "bad.log", "clean.log", "odd.log", "other.log",
                                      "page.html", "rec.a"}));
}

// The log page counts a log's times at the stored annotator's frequency,
// else at its header's.
TEST_F(Report, TheLogPagesFrequencyIsTheStoredOnesElseTheHeaders) {
  load("rec", "plain", "100\t1\t0\t0\t0\n");
  load("rec", "at250", "100\t1\t0\t0\t0\n");
  ASSERT_EQ(annfile({"set", "--sps", "250", "rec", "at250"}).status, 0);
  const struct {
    const char* annotator;
    const char* freq;  // the timeline's
    int status;        // check's: a warning where the two differ or nothing is stored
  } cases[] = {{"plain", "128", 0}, {"at250", "250", 1}, {"absent", "128", 1}};
  for (const auto& c : cases) {
    write_file(path("f.log"), std::string("[RQEditLog-1.0] Record rec, annotator ") + c.annotator +
                                  " (128 samples/second)\n\n150,N\n");
    run_result r = annfile({"report", "-o", "p.html", "log", "f.log"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(read_file(path("p.html")).find(std::string("\"freq\":\"") + c.freq + "\",\"tracks\""),
              std::string::npos)
        << c.annotator;
  }
}

}  // namespace
