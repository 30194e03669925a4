// annfile report's command line for every kind: options anywhere after
// report, each kind taking those of the command of its name that choose what
// is found; any other, and those that would print something besides the
// page, a usage error that names it, with nothing written.
#include <string>
#include <vector>

#include "run.h"

namespace {

using ReportOptions = ScratchDir;

const char usage[] =
    "usage: annfile report -o FILE diff [--sps F] [--window W] RECORD FROM TO\n"
    "       annfile report -o FILE log [LOG...]\n"
    "       annfile report -o FILE merge [--window W] [--majority] [--prefer LOG]\n"
    "               [--decisions SHEET] LOG...\n"
    "       annfile report -o FILE compare [--window W | --epoch E] [--skip S]\n"
    "               [--classes FILE] [--sps F] [--records FILE] REF TEST [RECORD...]\n";

std::string refused(const std::string& option) {
  return "annfile: report: " + option +
         " is not for report, which writes its page and nothing else\n" + usage;
}

std::string not_taken(const std::string& kind, const std::string& option) {
  return "annfile: report: " + kind + " takes no " + option + "\n" + usage;
}

std::string usage_error(const std::string& what) {
  return "annfile: report: " + what + "\n" + usage;
}

TEST_F(ReportOptions, WrongOptionsAreUsageErrorsThatWriteNothing) {
  load("rec", "a", "100\t1\t0\t0\t0\n");
  write_file(path("a.log"), "#annapply 1 rec a 360\n100 N\n");
  const std::vector<std::string> merge = {"merge", "a.log"};
  const std::vector<std::string> compare = {"compare", "a", "a", "rec"};
  const std::vector<std::string> diff = {"diff", "rec", "a", "a"};
  const std::vector<std::string> log = {"log", "a.log"};
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> kind;
    std::string err;
  } cases[] = {
      // Options that print something besides a page, for every kind, named.
      {{"--tsv"}, compare, refused("--tsv")},
      {{"--combine"}, compare, refused("--combine")},
      {{"--exact"}, diff, refused("--exact")},
      {{"--conflicts", "sheet.csv"}, merge, refused("--conflicts")},
      {{"--conflicts=sheet.csv", "--decisions=d.csv"}, merge, refused("--conflicts")},
      {{"--tsv"}, log, refused("--tsv")},
      {{"--exact"}, merge, refused("--exact")},
      // An option of another kind's command.
      {{"--epoch", "30s"}, merge, not_taken("merge", "--epoch")},
      {{"--sps=360"}, merge, not_taken("merge", "--sps")},
      {{"--skip", "5"}, merge, not_taken("merge", "--skip")},
      {{"--records", "r.txt"}, merge, not_taken("merge", "--records")},
      {{"--classes", "c.txt"}, merge, not_taken("merge", "--classes")},
      {{"--majority"}, compare, not_taken("compare", "--majority")},
      {{"--prefer", "a.log"}, compare, not_taken("compare", "--prefer")},
      {{"--decisions=d.csv"}, compare, not_taken("compare", "--decisions")},
      {{"--majority"}, diff, not_taken("diff", "--majority")},
      {{"--epoch", "30s"}, diff, not_taken("diff", "--epoch")},
      {{"--records", "r.txt"}, diff, not_taken("diff", "--records")},
      {{"--window", "5"}, log, not_taken("log", "--window")},
      {{"--sps", "360"}, log, not_taken("log", "--sps")},
      {{"--prefer", "a.log"}, log, not_taken("log", "--prefer")},
      // The kind's own rules, as its command gives them.
      {{"--epoch", "30s", "--window", "5"},
       compare,
       usage_error("--window is for events, not --epoch")},
      {{"--epoch", "0"}, compare, usage_error("--epoch 0 is no epoch")},
      {{}, {"compare", "a", "a"}, usage_error("no record: name one, or give --records FILE")},
      {{}, {"compare", "a"}, usage_error("wrong number of arguments")},
      {{}, {"merge"}, usage_error("wrong number of arguments")},
      {{}, {"diff", "rec", "a"}, usage_error("wrong number of arguments")},
      {{"--skip", "soon"},
       compare,
       usage_error("--skip needs samples or a time such as 150ms, not 'soon'")},
      {{"--majority=yes"}, merge, usage_error("option '--majority=yes' takes no value")},
      {{}, {"timeline", "a.log"}, usage_error("unknown kind 'timeline'")},
  };
  const std::vector<std::string> before = list_dir(dir);
  for (const auto& c : cases) {
    // The options go before -o, between it and the kind, and at the end.
    for (int where = 0; where < 3; where++) {
      std::vector<std::string> args = {"report"};
      if (where == 0) args.insert(args.end(), c.options.begin(), c.options.end());
      args.insert(args.end(), {"-o", "page.html"});
      if (where == 1) args.insert(args.end(), c.options.begin(), c.options.end());
      args.insert(args.end(), c.kind.begin(), c.kind.end());
      if (where == 2) args.insert(args.end(), c.options.begin(), c.options.end());
      run_result r = annfile(args);
      EXPECT_EQ(r.status, 2) << c.err << where;
      EXPECT_EQ(r.err, c.err) << where;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(list_dir(dir), before) << c.err;
    }
  }
}

TEST_F(ReportOptions, WithoutAnOutputEveryKindIsAUsageError) {
  write_file(path("a.log"), "#annapply 1 rec a 360\n100 N\n");
  const std::vector<std::vector<std::string>> kinds = {{"diff", "rec", "a", "a"},
                                                       {"log", "a.log"},
                                                       {"merge", "a.log"},
                                                       {"compare", "a", "a", "rec"}};
  for (const auto& kind : kinds) {
    std::vector<std::string> args = {"report"};
    args.insert(args.end(), kind.begin(), kind.end());
    run_result r = annfile(args);
    EXPECT_EQ(r.status, 2) << kind[0];
    EXPECT_EQ(r.err, usage_error("-o FILE is needed")) << kind[0];
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"a.log"});
  }
}

}  // namespace
