// annfile report merge and report compare end to end: each the status of the
// command of its name with the page written, the same bytes whatever the
// order of the options, and the command's own trouble writing nothing.
#include <string>
#include <vector>

#include "run.h"

namespace {

class ReportPages : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    load("rec", "atr", "1000\t1\t0\t0\t0\n2000\t1\t0\t0\t0\n3000\t1\t0\t0\t0\n");
    load("rec", "qrs", "1002\t1\t0\t0\t0\n2400\t1\t0\t0\t0\n");
    const std::string h = log_header("rec", "atr");
    write_file(path("a.log"), h + "-1000\n1000,V\n5000\n");
    write_file(path("b.log"), h + "-1000\n1000,A\n");
    write_file(path("c.log"), h + "-1000\n1000,V\n");
    write_file(path("d.log"), h + "5000\n");
    write_file(path("other.log"), log_header("rec", "qrs") + "7000\n");
  }
};

TEST_F(ReportPages, EachKindEndsWithItsCommandsStatusAndThePageWritten) {
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"merge", "a.log", "d.log"}, 0},
      {{"merge", "a.log", "b.log"}, 1},
      {{"merge", "--majority", "a.log", "b.log", "c.log"}, 0},
      {{"merge", "a.log", "b.log", "--prefer=b.log"}, 0},
      {{"merge", "--window", "0", "a.log", "b.log", "c.log"}, 1},
      {{"compare", "--window", "5", "atr", "qrs", "rec"}, 0},
      {{"compare", "--epoch", "1000", "atr", "qrs", "rec"}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"report", "-o", "page.html"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = annfile(args);
    EXPECT_EQ(r.status, c.status) << c.args[1];
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(path("page.html")).rfind("<!doctype html>", 0), 0u);
    // merge's own status, on the same logs.
    if (c.args[0] == "merge") {
      std::vector<std::string> merge(c.args.begin(), c.args.end());
      EXPECT_EQ(annfile(merge).status, c.status) << c.args[1];
    }
  }
}

TEST_F(ReportPages, OptionsAnywhereGiveTheSameBytes) {
  const std::vector<std::vector<std::string>> same[] = {
      {{"report", "-o", "1.html", "compare", "--window", "5", "atr", "qrs", "rec"},
       {"report", "--window", "5", "-o", "2.html", "compare", "atr", "qrs", "rec"},
       {"report", "--output=3.html", "compare", "atr", "qrs", "rec", "--window=5"}},
      {{"report", "-o", "1.html", "merge", "--majority", "a.log", "b.log", "c.log"},
       {"report", "--majority", "-o", "2.html", "merge", "a.log", "b.log", "c.log"},
       {"report", "-o3.html", "merge", "a.log", "b.log", "c.log", "--majority"}},
  };
  for (const auto& runs : same) {
    for (const auto& args : runs) EXPECT_EQ(annfile(args).status, 0) << args[1];
    EXPECT_EQ(read_file(path("2.html")), read_file(path("1.html"))) << runs[0][3];
    EXPECT_EQ(read_file(path("3.html")), read_file(path("1.html"))) << runs[0][3];
  }
}

TEST_F(ReportPages, TheCommandsTroubleWritesNothing) {
  write_file(path("page.html"), "an older page\n");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"merge", "a.log", "nope.log"}, "annfile: can't read nope.log: No such file or directory\n"},
      {{"merge", "a.log", "other.log"},
       "annfile: other.log names record 'rec', annotator 'qrs', but a.log names record 'rec', "
       "annotator 'atr': a merge is of logs of one annotator\n"},
      {{"merge", "--prefer", "x.log", "a.log", "b.log"},
       "annfile: --prefer x.log: that is none of the logs, which are a.log and b.log\n"},
      {{"merge", "--window", "150ms", "a.log"},
       "annfile: --window 150ms is a time, and rec.atr stores no frequency: store one with "
       "annfile set --sps, or give the window in samples\n"},
      {{"compare", "atr", "nope", "rec"},
       "annfile: can't read rec.nope: No such file or directory\n"},
      {{"compare", "--window", "150ms", "atr", "qrs", "rec"},
       "annfile: rec: --window 150ms is a time, and neither rec.atr nor rec.qrs stores a "
       "frequency: give --sps F, store one with annfile set --sps, or give the span in samples\n"},
      {{"compare", "atr", "qrs", "rec", "rec"},
       "annfile: the record 'rec' is named twice; its figures would count twice\n"},
  };
  const std::vector<std::string> before = list_dir(dir);
  for (const auto& c : cases) {
    std::vector<std::string> args = {"report", "-o", "page.html"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = annfile(args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(list_dir(dir), before) << c.err;
    // The command of the kind's name says the same.
    EXPECT_EQ(annfile(c.args).err, c.err);
  }
  EXPECT_EQ(read_file(path("page.html")), "an older page\n");
}

}  // namespace
