// Every annotator knows its sampling frequency, end to end: the one rule for
// its text, info and set, what load keeps and dump writes, seconds in CSV,
// the frequency annapply carries or makes, and check's, diff's and merge's
// headers and warnings; files without one stay what they were.
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "run.h"

namespace {

class Seconds : public ScratchDir {
 protected:
  // The frequency info prints for RECORD.ANNOTATOR, "" without one.
  std::string frequency_of(const std::string& record, const std::string& annotator) {
    std::string info = annfile({"info", record, annotator}).out;
    size_t at = info.find("\nfrequency\t");
    return at == std::string::npos ? "" : info.substr(at + 11, info.find('\n', at + 1) - at - 11);
  }
};

const std::string beats = "30\tS\tsupraventricular\n31\tV\tventricular\n";
const std::string stored = "300\tV\t0\t0\t0\n-5\t1\t0\t0\t0\taux\n100\tS\t0\t2\t0\n";

// A file's records: what lies between its header (`header` bytes) and its
// 16-byte trailer.
std::string records_of(const std::string& file, size_t header) {
  return file.substr(header, file.size() - header - 16);
}

TEST_F(Seconds, AFrequencyIsOneTextRuleWhereverSpsIsTakenAndPrintedInFewestDigits) {
  const struct {
    const char* text;
    const char* printed;  // null: refused
  } rows[] = {{"360", "360"},   {"128.5", "128.5"}, {"360.0", "360"}, {"0360", "360"},
              {"0", nullptr},   {"-360", nullptr},  {"abc", nullptr}, {"inf", nullptr},
              {"nan", nullptr}, {"1e999", nullptr}, {"", nullptr}};
  load("rec", "atr", "1\t1\t0\t0\t0\n");
  for (const auto& row : rows) {
    const std::vector<std::string> names = list_dir(dir);
    const std::string old = read_file(path("rec.atr"));
    const std::string sps = std::string("--sps=") + row.text;
    const std::vector<std::vector<std::string>> commands = {{"load", sps, "rec", "new"},
                                                            {"set", sps, "rec", "atr"},
                                                            {"dump", "--csv", sps, "rec", "new"},
                                                            {"diff", sps, "rec", "atr", "atr"}};
    for (const auto& args : commands) {
      run_result r = annfile(args, "1\t1\t0\t0\t0\n");
      if (!row.printed) {
        EXPECT_EQ(r.status, 2) << args[0] << " " << sps;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
                  "annfile: " + args[0] + ": --sps needs a positive decimal number, not '" +
                      row.text + "'\n");
        EXPECT_EQ(r.out, "");
        continue;
      }
      EXPECT_LE(r.status, 1) << args[0] << " " << sps << ": " << r.err;
      if (args[0] == "load" || args[0] == "set") {
        EXPECT_NE(annfile({"info", "rec", args[3]})
                      .out.find(std::string("\nfrequency\t") + row.printed + "\n"),
                  std::string::npos)
            << args[0] << " " << sps;
      }
    }
    if (!row.printed) {
      EXPECT_EQ(list_dir(dir), names);
      EXPECT_EQ(read_file(path("rec.atr")), old);
    }
  }
}

TEST_F(Seconds, InfoTellsWhatAnAnnotatorHoldsAndCarries) {
  write_file(path("beats.codes"), beats);
  const struct {
    std::vector<std::string> load;  // how it is loaded, from `stored` or from nothing
    bool empty;
    const char* info;
  } rows[] = {
      {{"--codes", "beats.codes", "--sps", "360"},
       false,
       "annotations\t3\nfirst\t-5\nlast\t300\nfrequency\t360\nown codes\t2\nversion\t3\n"},
      {{"--codes", "beats.codes"},
       false,
       "annotations\t3\nfirst\t-5\nlast\t300\nown codes\t2\nversion\t2\n"},
      {{}, true, "annotations\t0\nown codes\t0\nversion\t1\n"},
      {{"--sps", "128.5"}, true, "annotations\t0\nfrequency\t128.5\nown codes\t0\nversion\t3\n"},
  };
  for (const auto& row : rows) {
    const std::string name = "a" + std::to_string(&row - rows);
    std::vector<std::string> args = {"load"};
    args.insert(args.end(), row.load.begin(), row.load.end());
    args.insert(args.end(), {"rec", name});
    ASSERT_EQ(annfile(args, row.empty ? "" : stored).status, 0);
    run_result r = annfile({"info", "rec", name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, row.info);
  }
  write_file(path("rec.bad"), "not an annotation file\n");
  for (const char* name : {"none", "bad"}) {
    run_result r = annfile({"info", "rec", name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(std::string("annfile: can't read rec.") + name + ": ", 0), 0u) << r.err;
  }
}

TEST_F(Seconds, SetChangesWhatAnAnnotatorCarriesAndNoAnnotationByte) {
  write_file(path("beats.codes"), beats);
  ASSERT_EQ(annfile({"load", "--codes", "beats.codes", "rec", "atr"}, stored).status, 0);
  const std::string before = read_file(path("rec.atr"));
  run_result r = annfile({"set", "--sps", "250", "rec", "atr"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Version 3 fields: the table (5 + 1 + 2 rows) and the frequency (13), an end tag.
  const size_t table = 1 + 2 * 3 + 1 + 16 + 1 + 11;
  EXPECT_EQ(records_of(read_file(path("rec.atr")), 8 + 5 + table + 13 + 1),
            records_of(before, 8 + table));
  // codes --set keeps the frequency; dump --csv writes seconds at it.
  ASSERT_EQ(annfile({"codes", "--set", "beats.codes", "rec", "atr"}).status, 0);
  EXPECT_NE(annfile({"info", "rec", "atr"}).out.find("\nfrequency\t250\n"), std::string::npos);
  const std::string csv =
      "time,seconds,type,mnemonic,subtype,channel,number,aux\n"
      "300,1.2,31,V,0,0,0,\n-5,-0.02,1,N,0,0,0,aux\n100,0.4,30,S,0,2,0,\n";
  EXPECT_EQ(annfile({"dump", "--csv", "rec", "atr"}).out, csv);
  EXPECT_EQ(annfile({"dump", "--csv", "--sps", "250.0", "rec", "atr"}).out, csv);
  r = annfile({"dump", "--csv", "--sps", "360", "rec", "atr"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "annfile: rec.atr counts 250 samples a second, not 360; annfile set --sps "
            "changes it\n");
  // Neither option; a missing annotator: nothing written.
  r = annfile({"set", "rec", "atr"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "annfile: set: give --sps F, --codes FILE or both");
  r = annfile({"set", "--sps", "100", "rec", "none"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "annfile: can't read rec.none: No such file or directory\n");
  EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"beats.codes", "rec.atr"}));
}

// Without --sps, load keeps the frequency of the annotator it replaces,
// TSV and CSV, with a table given or not; a new one has none.
TEST_F(Seconds, LoadKeepsTheFrequencyOfWhatItReplacesOrTakesSps) {
  write_file(path("beats.codes"), beats);
  const struct {
    std::vector<std::string> args;
    std::string input;
    const char* frequency;  // as info prints it; null: none
  } steps[] = {
      {{"load", "--sps", "360", "rec", "atr"}, "1\t1\t0\t0\t0\n", "360"},
      {{"load", "rec", "atr"}, "2\t1\t0\t0\t0\n", "360"},
      {{"load", "--codes", "beats.codes", "rec", "atr"}, "3\tV\t0\t0\t0\n", "360"},
      {{"load", "--csv", "rec", "atr"}, "seconds,mnemonic\n1,V\n", "360"},
      {{"load", "--csv", "--sps", "100", "rec", "atr"}, "seconds,mnemonic\n1,V\n", "100"},
      {{"load", "rec", "new"}, "1\t1\t0\t0\t0\n", nullptr},
  };
  for (const auto& step : steps) {
    run_result r = annfile(step.args, step.input);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string info = annfile({"info", "rec", step.args[step.args.size() - 1]}).out;
    EXPECT_EQ(info.find("\nfrequency\t"),
              step.frequency ? info.find(std::string("\nfrequency\t") + step.frequency + "\n")
                             : std::string::npos)
        << info;
  }
  EXPECT_EQ(dump("rec", "atr"), "100\t31\t0\t0\t0\n");
}

TEST_F(Seconds, CsvRowsTakeATimeOrSecondsAtTheFrequencyAndWholeNumbersAsFloats) {
  const struct {
    const char* sps;  // null: none
    std::string csv;
    std::string result;  // dump's lines, or the error after "annfile: line 2: "
  } rows[] = {
      {"256", "seconds,type\n1.5,1\n", "384\t1\t0\t0\t0\n"},
      {"256", "time,seconds,type\n,0.001953125,1\n", "1\t1\t0\t0\t0\n"},  // half a sample
      {"100", "seconds,type\n-0.145,1\n", "-15\t1\t0\t0\t0\n"},
      {"40000", "seconds,type\n2.5e-05,1\n", "1\t1\t0\t0\t0\n"},
      {"100", "time,seconds,type\n14,0.145,1\n", "14\t1\t0\t0\t0\n"},  // within half: time kept
      {"360", "time,seconds,type\n1000,2.7777777777777777,1\n", "1000\t1\t0\t0\t0\n"},
      {nullptr, "time,seconds,type\n5,99,1\n", "5\t1\t0\t0\t0\n"},  // not compared
      {nullptr, "time,type,subtype,channel,number\n1234.0,22.0,1.00,3.0,-2.0\n",
       "1234\t22\t1\t3\t-2\n"},
      {"100", "time,seconds,type\n13,0.145,1\n",
       "time 13 and seconds '0.145' disagree (the seconds give sample 15 at 100 samples a second)"},
      {nullptr, "time,seconds,type\n,1.5,1\n",
       "seconds but no time, and no frequency to count them in: give --sps F"},
      {"360", "seconds,type\n1e10,1\n",
       "seconds '1e10' lie beyond every sample at 360 samples a second"},
      {"360", "time,seconds,type\n,,1\n", "no time: neither the time nor the seconds are given"},
      {"360", "seconds,type\ninf,1\n", "bad seconds 'inf' (a decimal number, as 1.5 or 2.5e-05)"},
      {nullptr, "time,seconds,type\n1,0x10,1\n",
       "bad seconds '0x10' (a decimal number, as 1.5 or 2.5e-05)"},
      {nullptr, "time,type\n100.5,1\n",
       "bad time '100.5' (a whole number from -2147483648 to 2147483647)"},
      {nullptr, "time,type\n1.,1\n",
       "bad time '1.' (a whole number from -2147483648 to 2147483647)"},
      {nullptr, "time,channel,type\n1,1.5,1\n", "bad channel '1.5' (a whole number from 0 to 255)"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"load", "--csv", "rec", "atr"};
    if (row.sps) args.insert(args.begin() + 1, {"--sps", row.sps});
    std::filesystem::remove(path("rec.atr"));
    run_result r = annfile(args, row.csv);
    bool refused = row.result.find('\t') == std::string::npos;
    EXPECT_EQ(r.status, refused ? 1 : 0) << row.csv;
    EXPECT_EQ(r.err, refused ? "annfile: line 2: " + row.result + "\n" : "") << row.csv;
    if (!refused) {
      EXPECT_EQ(dump("rec", "atr"), row.result) << row.csv;
    }
    EXPECT_EQ(file_exists(path("rec.atr")), !refused);
  }
}

// Every bad row is named, up to 20, in TSV and CSV alike; then nothing is written.
TEST_F(Seconds, LoadNamesEveryBadRowUpToTwenty) {
  for (bool csv : {false, true}) {
    for (int bad : {3, 25}) {
      std::string text = csv ? "time,type\n" : "", err;
      for (int i = 0; i < 60; i++) {
        long line = i + 1 + csv;
        bool wrong = i % 2 == 1 && i / 2 < bad;
        text += std::to_string(i) + (csv ? "," : "\t") + (wrong ? "X" : "1") +
                (csv ? "\n" : "\t0\t0\t0\n");
        if (wrong && i / 2 < 20)
          err += "annfile: line " + std::to_string(line) + ": bad type 'X' (a whole number from " +
                 "-128 to 127, or a mnemonic)\n";
      }
      if (bad > 20)
        err += std::string("annfile: more bad ") + (csv ? "rows" : "lines") +
               " follow; only the first 20 are named\n";
      std::vector<std::string> args = {"load", "rec", "atr"};
      if (csv) args.insert(args.begin() + 1, "--csv");
      run_result r = annfile(args, text);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, err);
      EXPECT_EQ(list_dir(dir), std::vector<std::string>{});
    }
  }
}

// annapply reads no argument: with any, it reads not a byte of a regular
// file on its standard input (the cat after it shows what is left) and
// writes nothing; the fix names a plain file name given.
TEST_F(Seconds, AnnapplyWithArgumentsSaysHowItIsCalledAndReadsNothing) {
  load("rec", "atr", "1\t1\t0\t0\t0\n");
  const std::string log = log_header("rec", "atr") + "5\n";
  const std::string fix = "annapply: takes no arguments; the edit log comes on standard input: ";
  const std::string usage = "usage: annapply < EDITLOG\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } rows[] = {
      {{"--help"}, 0, ""},
      {{"-h"}, 0, ""},
      {{"my.log"}, 1, fix + "annapply < my.log\n" + usage},
      {{"study/day 2.log"}, 1, fix + "annapply < review.log\n" + usage},
      {{"-"}, 1, fix + "annapply < review.log\n" + usage},
      {{"--help", "x"}, 1, fix + "annapply < review.log\n" + usage},
  };
  const std::string bin = std::filesystem::path(ANNAPPLY_BIN).parent_path();
  for (const auto& row : rows) {
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "PATH=\"$0:$PATH\" annapply \"$@\"; s=$?; cat; exit $s", bin};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    run_result r = run_program(argv, log, dir);
    EXPECT_EQ(r.status, row.status) << row.args[0];
    EXPECT_EQ(r.err, row.err);
    ASSERT_GE(r.out.size(), log.size());
    EXPECT_EQ(r.out.substr(r.out.size() - log.size()), log) << "standard input was read";
    std::string help = r.out.substr(0, r.out.size() - log.size());
    if (row.status == 0)
      EXPECT_EQ(
          help.rfind("usage: annapply < EDITLOG\n\nApplies the edit log on standard input", 0), 0u)
          << help;
    else
      EXPECT_EQ(help, "");
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"rec.atr"});
  }
}

// A log at `freq` samples a second for rec.atr.
std::string header_at(const std::string& freq, const std::string& annotator = "atr") {
  return "[RQEditLog-1.0] Record rec, annotator " + annotator + " (" + freq +
         " samples/second)\n\n";
}

// annapply carries the stored annotator's frequency whatever the header
// says; one it makes from the log alone takes the header's when it is a
// positive decimal number.
TEST_F(Seconds, AnnapplyCarriesTheStoredFrequencyOrTakesTheHeadersForANewAnnotator) {
  const struct {
    const char* stored;  // null: no stored annotator; "": one without a frequency
    const char* header;
    const char* result;  // the result's frequency, "" for none
  } rows[] = {
      {"360", "250", "360"},       {"128.5", "abc", "128.5"}, {"", "250", ""},
      {nullptr, "128.5", "128.5"}, {nullptr, "250.0", "250"}, {nullptr, "0", ""},
      {nullptr, "abc", ""},
  };
  for (const auto& row : rows) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    if (row.stored) {
      std::vector<std::string> args = {"load", "rec", "atr"};
      if (*row.stored) args.insert(args.begin() + 1, {"--sps", row.stored});
      ASSERT_EQ(annfile(args, "1\t1\t0\t0\t0\n").status, 0);
    }
    ASSERT_EQ(annapply(header_at(row.header) + "5\n").status, 0);
    EXPECT_EQ(frequency_of("rec", row.stored ? "atr_" : "atr"), row.result)
        << row.stored << " " << row.header;
  }
}

TEST_F(Seconds, CheckWarnsOfALogAtAnotherFrequencyOnItsFirstLine) {
  const std::string loud =
      "<stdin>:1: warning: the log counts 250 samples a second, but rec.atr "
      "360: its times would land elsewhere\n";
  const struct {
    const char* stored;  // null: none; "": without a frequency
    const char* header;
    std::string first;  // check's findings on line 1
  } rows[] = {
      {"360", "250", loud},
      {"360", "abc",
       "<stdin>:1: warning: the log's frequency abc is no positive number, but "
       "rec.atr counts 360 samples a second\n"},
      {"360", "0",
       "<stdin>:1: warning: the log's frequency 0 is no positive number, but rec.atr "
       "counts 360 samples a second\n"},
      {"360", "360.0", ""},
      {"", "250", ""},
      {nullptr, "250",
       "<stdin>:1: warning: rec.atr does not exist, so annapply makes it from "
       "this log alone\n"},
  };
  for (const auto& row : rows) {
    std::filesystem::remove(path("rec.atr"));
    if (row.stored) {
      std::vector<std::string> args = {"load", "rec", "atr"};
      if (*row.stored) args.insert(args.begin() + 1, {"--sps", row.stored});
      ASSERT_EQ(annfile(args, "1\t1\t0\t0\t0\n").status, 0);
    }
    run_result r = annfile({"check"}, header_at(row.header) + "5\n");
    EXPECT_EQ(r.status, row.first.empty() ? 0 : 1) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("<stdin>: ")), row.first);
  }
}

// diff writes FROM's frequency (360 without one, --sps whatever it holds);
// merge the one its logs share. Different frequencies are trouble.
TEST_F(Seconds, DiffAndMergeHeadersCarryTheFrequency) {
  ASSERT_EQ(annfile({"load", "--sps", "100", "rec", "a"}, "1\t1\t0\t0\t0\n").status, 0);
  ASSERT_EQ(annfile({"load", "--sps", "100.0", "rec", "b"}, "2\t1\t0\t0\t0\n").status, 0);
  ASSERT_EQ(annfile({"load", "--sps", "250", "rec", "c"}, "2\t1\t0\t0\t0\n").status, 0);
  load("rec", "plain", "2\t1\t0\t0\t0\n");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string header;  // the log's first line's frequency, or the error
  } rows[] = {
      {{"diff", "rec", "a", "b"}, 1, "100"},
      {{"diff", "--sps", "128.5", "rec", "a", "b"}, 1, "128.5"},
      {{"diff", "rec", "plain", "a"}, 1, "360"},
      {{"diff", "rec", "a", "plain"}, 1, "100"},
      {{"diff", "rec", "a", "c"},
       2,
       "annfile: rec.a counts 100 samples a second, but rec.c 250: their samples are not the "
       "same times\n"},
      {{"merge", "x.log", "y.log"}, 0, "128.5"},
      {{"merge", "x.log", "z.log"},
       2,
       "annfile: z.log counts 250 samples a second, but x.log 128.5: their times are not the same "
       "samples\n"},
  };
  write_file(path("x.log"), header_at("128.5", "a") + "5\n");
  write_file(path("y.log"), header_at("128.50", "a") + "6\n");
  write_file(path("z.log"), header_at("250", "a") + "6\n");
  for (const auto& row : rows) {
    run_result r = annfile(row.args);
    EXPECT_EQ(r.status, row.status) << row.args[1] << r.err;
    if (row.status == 2) {
      EXPECT_EQ(r.err, row.header);
      EXPECT_EQ(r.out, "");
    } else {
      std::string first = r.out.substr(0, r.out.find('\n'));
      EXPECT_EQ(first.substr(first.rfind(" (")), " (" + row.header + " samples/second)");
    }
  }
}

// Files without a frequency stay byte for byte what the programs wrote
// before frequencies were kept (tests/data/nofreq/make.sh made them).
TEST_F(Seconds, FilesWithoutAFrequencyAreWrittenAsBefore) {
  const std::string data = TEST_DATA_DIR "/nofreq/";
  for (const char* name : {"g.tsv", "beats.codes", "g-dump.csv", "edits.log", "alone.log"})
    write_file(path(name), read_file(data + name));
  const std::string tsv = read_file(path("g.tsv")), csv = read_file(path("g-dump.csv"));
  const struct {
    std::vector<std::string> args;
    std::string input;
    const char* golden;  // the file it writes, as it stood
  } steps[] = {
      {{"load", "g", "load"}, tsv, "g.load"},
      {{"load", "--codes", "beats.codes", "g", "codes"}, tsv, "g.codes"},
      {{"load", "g", "codes"}, tsv, "g.codes"},
      {{"load", "--csv", "g", "codes"}, csv, "g.codes"},
      {{"load", "--csv", "--codes", "beats.codes", "g", "fromcsv"}, csv, "g.fromcsv"},
      {{"load", "g", "set"}, tsv, "g.load"},
      {{"set", "--codes", "beats.codes", "g", "set"}, "", "g.set"},
      {{"load", "g", "set"}, tsv, "g.set"},
      {{"codes", "--set", "beats.codes", "g", "set"}, "", "g.set"},
  };
  for (const auto& step : steps) {
    run_result r = annfile(step.args, step.input);
    EXPECT_EQ(r.status, 0) << step.args[0] << ": " << r.err;
    EXPECT_EQ(read_file(path(step.golden)), read_file(data + step.golden)) << step.args[0];
  }
  EXPECT_EQ(annfile({"dump", "--csv", "--sps", "360", "g", "codes"}).out, csv);
  for (const char* log : {"edits.log", "alone.log"})
    EXPECT_EQ(annapply(read_file(path(log))).status, 0) << log;
  EXPECT_EQ(read_file(path("g.codes_")), read_file(data + "g.codes_"));
  EXPECT_EQ(read_file(path("g.alone")), read_file(data + "g.alone"));
}

// The trial: a hypnogram at 100 Hz and beats at 360 Hz keep their frequency
// through annapply, diff | annapply, merge | annapply, dump | load and dump
// --csv | load --csv.
TEST_F(Seconds, AnnotatorsKeepTheirFrequencyThroughEveryWay) {
  write_file(path("beats.codes"), beats);
  for (const char* f : {"100", "360"}) {
    ASSERT_EQ(annfile({"load", "--codes", "beats.codes", "--sps", f, "rec", "atr"}, stored).status,
              0);
    write_file(path("a.log"), header_at(f) + "500,N\n");
    write_file(path("b.log"), header_at(f) + "600,N\n");
    ASSERT_EQ(annapply(read_file(path("a.log"))).status, 0);
    EXPECT_EQ(frequency_of("rec", "atr_"), f);
    run_result d = annfile({"diff", "rec", "atr", "atr_"});
    std::filesystem::remove(path("rec.atr_"));
    ASSERT_EQ(annapply(d.out).status, 0) << d.out;
    EXPECT_EQ(frequency_of("rec", "atr_"), f);
    run_result m = annfile({"merge", "a.log", "b.log"});
    ASSERT_EQ(annapply(m.out).status, 0) << m.out;
    EXPECT_EQ(frequency_of("rec", "atr_"), f);
    const std::string stored_file = read_file(path("rec.atr"));
    ASSERT_EQ(annfile({"load", "rec", "atr"}, dump("rec", "atr")).status, 0);
    ASSERT_EQ(annfile({"load", "--csv", "rec", "atr"}, annfile({"dump", "--csv", "rec", "atr"}).out)
                  .status,
              0);
    EXPECT_EQ(read_file(path("rec.atr")), stored_file);
  }
}

// For random annotators at random frequencies, whole and fractional, a
// dump --csv without its time column loads back byte for byte: over the
// annotator, and fresh with --codes and --sps.
TEST_F(Seconds, CsvInSecondsAloneLoadsBackByteForByte) {
#ifdef UNDER_ASAN
  const int rounds = 10;
#else
  const int rounds = 40;
#endif
  std::mt19937_64 rng(23);
  write_file(path("own.codes"), "30\tS\tsupra\n31\tV\tventricular\n40\tQ\"\tquoted\n41\t1e5\tx\n");
  const int types[] = {1, 2, 22, 30, 31, 40, 41, 100, -5};
  for (int round = 0; round < rounds; round++) {
    std::string f = std::to_string(1 + rng() % 10000);
    if (round % 2) f = std::to_string(1 + rng() % 9999) + "." + std::to_string(rng() % 1000000);
    std::string tsv;
    for (int n = rng() % 40; n > 0; n--) {
      int32_t t = rng() % 8 ? (int32_t)(rng() % 2000000) - 1000 : (int32_t)rng();
      tsv += std::to_string(t) + "\t" + std::to_string(types[rng() % std::size(types)]) + "\t" +
             std::to_string((int)(int8_t)rng()) + "\t" + std::to_string(rng() % 256) + "\t" +
             std::to_string((int)(int8_t)rng());
      if (rng() % 3) {
        tsv += "\t";
        const std::string often = ",\"\\\n\r x\xc3\xa9\xe2\x82\xac\x80\xff";
        for (int k = rng() % 12; k > 0; k--) {
          char hex[5];
          snprintf(hex, sizeof hex, "\\x%02x",
                   (unsigned char)(rng() % 2 ? often[rng() % often.size()] : rng()));
          tsv += hex;
        }
      }
      tsv += "\n";
    }
    ASSERT_EQ(annfile({"load", "--codes", "own.codes", "--sps", f, "rec", "atr"}, tsv).status, 0);
    const std::string file = read_file(path("rec.atr"));
    std::string csv = annfile({"dump", "--csv", "rec", "atr"}).out, seconds;
    for (size_t at = 0, end; (end = csv.find('\n', at)) != std::string::npos; at = end + 1)
      seconds += csv.substr(csv.find(',', at) + 1, end - csv.find(',', at));
    run_result r = annfile({"load", "--csv", "rec", "atr"}, seconds);
    ASSERT_EQ(r.status, 0) << f << ": " << r.err;
    EXPECT_EQ(read_file(path("rec.atr")), file) << f << "\n" << csv;
    r = annfile({"load", "--csv", "--codes", "own.codes", "--sps", f, "rec", "fresh"}, seconds);
    ASSERT_EQ(r.status, 0) << f << ": " << r.err;
    EXPECT_EQ(read_file(path("rec.fresh")), file) << f << "\n" << csv;
    std::filesystem::remove(path("rec.fresh"));
  }
}

}  // namespace
