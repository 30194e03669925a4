// Every annotator knows its sampling frequency, end to end: the one rule for
// its text, info and set, what load keeps and dump writes, seconds in CSV,
// the frequency annapply carries or makes and check's warnings of it, diff's
// and merge's headers; files without one stay what they were.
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
  // Loads `text` as rec.ANNOTATOR, at frequency f unless it is empty.
  void load_at(const std::string& annotator, const std::string& f, const std::string& text) {
    std::vector<std::string> args = {"load", "--codes", "beats.codes", "rec", annotator};
    if (!f.empty()) args.insert(args.begin() + 1, {"--sps", f});
    ASSERT_EQ(annfile(args, text).status, 0);
  }
  void SetUp() override {
    ScratchDir::SetUp();
    write_file(path("beats.codes"), "30\tS\tsupraventricular\n31\tV\tventricular\n");
  }
};

const std::string stored = "300\tV\t0\t0\t0\n-5\t1\t0\t0\t0\taux\n100\tS\t0\t2\t0\n";

// A log of rec.ANNOTATOR at frequency f.
std::string header_at(const std::string& f, const std::string& annotator = "atr") {
  return "[RQEditLog-1.0] Record rec, annotator " + annotator + " (" + f + " samples/second)\n\n";
}

TEST_F(Seconds, AFrequencyIsOneTextRuleWhereverSpsIsTaken) {
  const struct {
    const char* text;
    const char* printed;  // null: refused
  } rows[] = {{"360", "360"},   {"128.5", "128.5"}, {"360.0", "360"}, {"0360", "360"},
              {"0", nullptr},   {"-360", nullptr},  {"abc", nullptr}, {"inf", nullptr},
              {"nan", nullptr}, {"1e999", nullptr}, {"", nullptr}};
  load_at("atr", "", "1\t1\t0\t0\t0\n");
  for (const auto& row : rows) {
    const std::vector<std::string> names = list_dir(dir);
    const std::string sps = std::string("--sps=") + row.text, old = read_file(path("rec.atr"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"load", sps, "rec", "new"},
          {"set", sps, "rec", "atr"},
          {"dump", "--csv", sps, "rec", "new"},
          {"diff", sps, "rec", "atr", "atr"}}) {
      run_result r = annfile(args, "1\t1\t0\t0\t0\n");
      EXPECT_EQ(r.status == 2, !row.printed) << args[0] << " " << sps;
      if (!row.printed) {
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
                  "annfile: " + args[0] + ": --sps needs a positive decimal number, not '" +
                      row.text + "'\n");
      } else if (args[0] == "load" || args[0] == "set") {
        EXPECT_EQ(frequency_of("rec", args[3]), row.printed) << args[0] << " " << sps;
      }
    }
    EXPECT_EQ(row.printed ? names : list_dir(dir), names);
    EXPECT_EQ(row.printed ? old : read_file(path("rec.atr")), old);
  }
}

TEST_F(Seconds, InfoTellsAndSetChangesWhatAnAnnotatorCarries) {
  const struct {
    std::vector<std::string> args;  // after them "rec ANNOTATOR"
    std::string text;
    const char* info;
  } rows[] = {
      {{"load", "--codes", "beats.codes", "--sps", "360"},
       stored,  // as rec.hz
       "annotations\t3\nfirst\t-5\nlast\t300\nfrequency\t360\nown codes\t2\nversion\t3\n"},
      {{"load", "--codes", "beats.codes"},
       stored,
       "annotations\t3\nfirst\t-5\nlast\t300\nown codes\t2\nversion\t2\n"},
      {{"set", "--sps", "250"},
       "",
       "annotations\t3\nfirst\t-5\nlast\t300\nfrequency\t250\nown codes\t2\nversion\t3\n"},
      {{"codes", "--set", "more.codes"},
       "",
       "annotations\t3\nfirst\t-5\nlast\t300\nfrequency\t250\nown codes\t3\nversion\t3\n"},
      {{"load"}, "", "annotations\t0\nfrequency\t250\nown codes\t3\nversion\t3\n"},
      {{"load"}, "", "annotations\t0\nown codes\t0\nversion\t1\n"},  // as rec.new
  };
  write_file(path("more.codes"), "30\tS\tsupraventricular\n31\tV\tventricular\n40\tX\tnew\n");
  // The records of a file whose header takes h bytes: up to the trailer.
  auto records = [](const std::string& file, size_t h) {
    return file.substr(h, file.size() - h - 16);
  };
  for (const auto& row : rows) {
    std::string name = &row == &rows[0] ? "hz" : &row == &rows[5] ? "new" : "atr";
    std::string before = read_file(path("rec.atr"));
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"rec", name});
    ASSERT_EQ(annfile(args, row.text).status, 0) << args[0];
    EXPECT_EQ(annfile({"info", "rec", name}).out, row.info) << args[0];
    // set changes no record's byte: in version 2 they follow the table (8 +
    // 36 bytes), in version 3 its field, the frequency's and the end (8 + 41
    // + 13 + 1).
    if (args[0] == "set") {
      EXPECT_EQ(records(read_file(path("rec.atr")), 63), records(before, 44));
    }
  }
  write_file(path("rec.bad"), "not an annotation file\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", "rec", "bad"}, {"set", "--sps", "100", "rec", "none"}}) {
    run_result r = annfile(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("annfile: can't read rec." + args.back() + ": ", 0), 0u) << r.err;
  }
  run_result r = annfile({"set", "rec", "atr"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "annfile: set: give --sps F, --codes FILE or both");
}

// Without --sps, load keeps the frequency of the annotator it replaces, TSV
// and CSV, from dump or not, with a table given or not; dump --csv writes
// seconds at it, and refuses another.
TEST_F(Seconds, LoadKeepsTheFrequencyAndDumpWritesSecondsAtIt) {
  load_at("atr", "250", stored);
  const std::string file = read_file(path("rec.atr")),
                    csv = annfile({"dump", "--csv", "rec", "atr"}).out;
  EXPECT_EQ(csv,
            "time,seconds,type,mnemonic,subtype,channel,number,aux\n300,1.2,31,V,0,0,0,\n"
            "-5,-0.02,1,N,0,0,0,aux\n100,0.4,30,S,0,2,0,\n");
  EXPECT_EQ(annfile({"dump", "--csv", "--sps", "250.0", "rec", "atr"}).out, csv);
  run_result r = annfile({"dump", "--csv", "--sps", "360", "rec", "atr"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      "annfile: rec.atr counts 250 samples a second, not 360; annfile set --sps changes it\n");
  ASSERT_EQ(annfile({"load", "rec", "atr"}, dump("rec", "atr")).status, 0);
  ASSERT_EQ(annfile({"load", "--csv", "rec", "atr"}, csv).status, 0);
  ASSERT_EQ(annfile({"load", "--codes", "beats.codes", "rec", "atr"}, dump("rec", "atr")).status,
            0);
  EXPECT_EQ(read_file(path("rec.atr")), file);
  ASSERT_EQ(
      annfile({"load", "--csv", "--sps", "100", "rec", "atr"}, "seconds,mnemonic\n1,V\n").status,
      0);
  EXPECT_EQ(frequency_of("rec", "atr"), "100");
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
      {nullptr, "time,seconds,type\n5,99,1\n", "5\t1\t0\t0\t0\n"},     // not compared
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
      {nullptr, "time,channel,type\n1,1.5,1\n", "bad channel '1.5' (a whole number from 0 to 255)"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"load", "--csv", "rec", "atr"};
    if (row.sps) args.insert(args.begin() + 1, {"--sps", row.sps});
    std::filesystem::remove(path("rec.atr"));
    run_result r = annfile(args, row.csv);
    bool refused = row.result.find('\t') == std::string::npos;
    EXPECT_EQ(r.err, refused ? "annfile: line 2: " + row.result + "\n" : "") << row.csv;
    EXPECT_EQ(refused ? "" : dump("rec", "atr"), refused ? "" : row.result) << row.csv;
    EXPECT_EQ(file_exists(path("rec.atr")), !refused);
  }
}

// Every bad row is named, up to 20, in TSV and CSV alike; then nothing is written.
TEST_F(Seconds, LoadNamesEveryBadRowUpToTwenty) {
  for (bool csv : {false, true}) {
    for (int bad : {3, 25}) {
      std::string text = csv ? "time,type\n" : "", err;
      for (int i = 0; i < 2 * bad + 2; i++) {
        bool wrong = i % 2 == 1;
        text += std::to_string(i) + (csv ? "," : "\t") + (wrong ? "X" : "1") +
                (csv ? "\n" : "\t0\t0\t0\n");
        if (wrong && i / 2 < 20)
          err += "annfile: line " + std::to_string(i + 1 + csv) +
                 ": bad type 'X' (a whole number from -128 to 127, or a mnemonic)\n";
      }
      if (bad > 20)
        err += std::string("annfile: more bad ") + (csv ? "rows" : "lines") +
               " follow; only the first 20 are named\n";
      std::vector<std::string> args = {"load", "rec", "atr"};
      if (csv) args.insert(args.begin() + 1, "--csv");
      run_result r = annfile(args, text);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, err);
      EXPECT_EQ(list_dir(dir), std::vector<std::string>{"beats.codes"});
    }
  }
}

// annapply reads no argument: with any, it reads not a byte of a regular
// file on its standard input (the cat after it shows what is left) and
// writes nothing; the fix names a plain file name given.
TEST_F(Seconds, AnnapplyWithArgumentsSaysHowItIsCalledAndReadsNothing) {
  load_at("atr", "", "1\t1\t0\t0\t0\n");
  const std::string log = header_at("360") + "5\n", usage = "usage: annapply < EDITLOG\n";
  const std::string fix = "annapply: takes no arguments; the edit log comes on standard input: ";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"--help"}, ""},
      {{"-h"}, ""},
      {{"my.log"}, fix + "annapply < my.log\n" + usage},
      {{"study/day 2.log"}, fix + "annapply < review.log\n" + usage},
      {{"-"}, fix + "annapply < review.log\n" + usage},
      {{"--help", "x"}, fix + "annapply < review.log\n" + usage},
  };
  const std::string bin = std::filesystem::path(ANNAPPLY_BIN).parent_path();
  for (const auto& row : rows) {
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "PATH=\"$0:$PATH\" annapply \"$@\"; s=$?; cat; exit $s", bin};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    run_result r = run_program(argv, log, dir);
    EXPECT_EQ(r.status, row.err.empty() ? 0 : 1) << row.args[0];
    EXPECT_EQ(r.err, row.err);
    ASSERT_GE(r.out.size(), log.size());
    EXPECT_EQ(r.out.substr(r.out.size() - log.size()), log) << "standard input was read";
    const std::string help = "usage: annapply < EDITLOG\n\nApplies the edit log on standard input";
    EXPECT_EQ(r.out.substr(0, r.out.size() - log.size()).substr(0, help.size()),
              row.err.empty() ? help : "");
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"beats.codes", "rec.atr"}));
  }
}

// annapply carries the stored annotator's frequency whatever the header
// says, and check warns when the two differ; an annotator annapply makes
// from the log alone takes the header's when it is a positive decimal number.
TEST_F(Seconds, AnnapplyCarriesTheStoredFrequencyAndCheckWarnsOfAnother) {
  const std::string missing = "rec.atr does not exist, so annapply makes it from this log alone";
  const struct {
    const char* stored;  // null: no stored annotator; "": one without a frequency
    const char* header;
    const char* result;  // the result's frequency, "" for none
    std::string warning;  // check's on line 1
  } rows[] = {
      {"360", "250", "360",
       "the log counts 250 samples a second, but rec.atr 360: its times would land elsewhere"},
      {"128.5", "abc", "128.5",
       "the log's frequency abc is no positive number, but rec.atr counts 128.5 samples a second"},
      {"360", "0", "360",
       "the log's frequency 0 is no positive number, but rec.atr counts 360 samples a second"},
      {"360", "360.0", "360", ""},
      {"", "250", "", ""},
      {nullptr, "128.5", "128.5", missing},
      {nullptr, "250.0", "250", missing},
      {nullptr, "abc", "", missing},
  };
  for (const auto& row : rows) {
    for (const char* name : {"rec.atr", "rec.atr_"}) std::filesystem::remove(path(name));
    if (row.stored) load_at("atr", row.stored, "1\t1\t0\t0\t0\n");
    run_result c = annfile({"check"}, header_at(row.header) + "5\n");
    EXPECT_EQ(c.out.substr(0, c.out.find("<stdin>: ")),
              row.warning.empty() ? "" : "<stdin>:1: warning: " + row.warning + "\n");
    EXPECT_EQ(c.status, row.warning.empty() ? 0 : 1) << c.err;
    ASSERT_EQ(annapply(header_at(row.header) + "5\n").status, 0);
    EXPECT_EQ(frequency_of("rec", row.stored ? "atr_" : "atr"), row.result) << row.header;
  }
}

// diff writes FROM's frequency (360 without one, --sps whatever it holds);
// merge the one its logs share. Different frequencies are trouble.
TEST_F(Seconds, DiffAndMergeHeadersCarryTheFrequency) {
  load_at("a", "100", "1\t1\t0\t0\t0\n");
  load_at("b", "100.0", "2\t1\t0\t0\t0\n");
  load_at("c", "250", "2\t1\t0\t0\t0\n");
  load_at("plain", "", "2\t1\t0\t0\t0\n");
  write_file(path("x.log"), header_at("128.5", "a") + "5\n");
  write_file(path("y.log"), header_at("128.50", "a") + "6\n");
  write_file(path("z.log"), header_at("250", "a") + "6\n");
  const struct {
    std::vector<std::string> args;
    std::string frequency;  // in the log's header; or the message of trouble
  } rows[] = {
      {{"diff", "rec", "a", "b"}, "100"},
      {{"diff", "--sps", "128.5", "rec", "a", "b"}, "128.5"},
      {{"diff", "rec", "plain", "a"}, "360"},
      {{"diff", "rec", "a", "plain"}, "100"},
      // Each place alone: 5 and 6 lie within 150 ms at rec.a's 100 a second.
      {{"merge", "--window", "0", "x.log", "y.log"}, "128.5"},
      {{"diff", "rec", "a", "c"},
       "annfile: rec.a counts 100 samples a second, but rec.c 250: "
       "their samples are not the same times\n"},
      {{"merge", "x.log", "z.log"},
       "annfile: z.log counts 250 samples a second, but x.log "
       "128.5: their times are not the same samples\n"},
  };
  for (const auto& row : rows) {
    run_result r = annfile(row.args);
    bool trouble = row.frequency.find(' ') != std::string::npos;
    EXPECT_EQ(r.status, trouble ? 2 : row.args[0] == "diff" ? 1 : 0) << r.err;
    EXPECT_EQ(trouble ? r.err : r.out.substr(r.out.find(" ("), r.out.find('\n') - r.out.find(" (")),
              trouble ? row.frequency : " (" + row.frequency + " samples/second)");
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
    EXPECT_EQ(annfile(step.args, step.input).status, 0) << step.args[0];
    EXPECT_EQ(read_file(path(step.golden)), read_file(data + step.golden)) << step.args[0];
  }
  EXPECT_EQ(annfile({"dump", "--csv", "--sps", "360", "g", "codes"}).out, csv);
  for (const char* log : {"edits.log", "alone.log"})
    EXPECT_EQ(annapply(read_file(path(log))).status, 0);
  EXPECT_EQ(read_file(path("g.codes_")), read_file(data + "g.codes_"));
  EXPECT_EQ(read_file(path("g.alone")), read_file(data + "g.alone"));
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
  const int types[] = {1, 2, 22, 30, 31, 100, -5};
  const std::string often = ",\"\\\n\r x\xc3\xa9\xe2\x82\xac\x80\xff";
  for (int round = 0; round < rounds; round++) {
    std::string f = std::to_string(1 + rng() % 10000), tsv;
    if (round % 2) f = std::to_string(1 + rng() % 9999) + "." + std::to_string(rng() % 1000000);
    for (int n = rng() % 40; n > 0; n--) {
      int32_t t = rng() % 8 ? (int32_t)(rng() % 2000000) - 1000 : (int32_t)rng();
      tsv += std::to_string(t) + "\t" + std::to_string(types[rng() % std::size(types)]) + "\t" +
             std::to_string((int8_t)rng()) + "\t" + std::to_string(rng() % 256) + "\t" +
             std::to_string((int8_t)rng()) + (rng() % 3 ? "\t" : "");
      for (int k = tsv.back() == '\t' ? rng() % 12 : 0; k > 0; k--) {
        char hex[5];
        unsigned char c = rng() % 2 ? often[rng() % often.size()] : rng();
        snprintf(hex, sizeof hex, "\\x%02x", c);
        tsv += hex;
      }
      tsv += "\n";
    }
    load_at("atr", f, tsv);
    const std::string file = read_file(path("rec.atr"));
    std::string csv = annfile({"dump", "--csv", "rec", "atr"}).out, seconds;
    for (size_t at = 0, end; (end = csv.find('\n', at)) != std::string::npos; at = end + 1)
      seconds += csv.substr(csv.find(',', at) + 1, end - csv.find(',', at));
    std::filesystem::remove(path("rec.fresh"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"load", "--csv", "rec", "atr"},
          {"load", "--csv", "--codes", "beats.codes", "--sps", f, "rec", "fresh"}}) {
      run_result r = annfile(args, seconds);
      ASSERT_EQ(r.status, 0) << f << ": " << r.err;
      EXPECT_EQ(read_file(path("rec." + args.back())), file) << f << "\n" << csv;
    }
  }
}

}  // namespace
