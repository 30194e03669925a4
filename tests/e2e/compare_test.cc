// annfile compare end to end: the figures of the examples, readable and as
// TSV; what takes part (classes, skip, the window); the frequency of a
// record; trouble that prints nothing; and --combine of parts, against one
// run over all their records.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "run.h"

namespace {

class Compare : public ScratchDir {
 protected:
  // Stores `tsv` as RECORD.ANNOTATOR with frequency sps ("" for none).
  void store(const std::string& record, const std::string& annotator, const std::string& tsv,
             const std::string& sps = "") {
    load(record, annotator, tsv);
    if (sps.empty()) return;
    run_result r = run_program({STORE_SPS_BIN, record, annotator, sps}, "", dir);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Beats as "time type" pairs: "1000 N 1300 V".
  static std::string beats(const std::string& list) {
    std::string tsv, time, type;
    for (size_t at = 0; at < list.size();) {
      size_t sp = list.find(' ', at), next = list.find(' ', sp + 1);
      time = list.substr(at, sp - at);
      type = list.substr(sp + 1, next == std::string::npos ? std::string::npos : next - sp - 1);
      tsv += time + "\t" + type + "\t0\t0\t0\n";
      at = next == std::string::npos ? list.size() : next + 1;
    }
    return tsv;
  }
};

const char beat_codes[] = "31\tV\tventricular\n";

// The example beats: reference N 1000, N 1300, V 1600, N 1900; test N 1010,
// V 1290, N 1600, N 2500; 360 samples a second.
TEST_F(Compare, TheExampleBeatsAsTSV) {
  write_file(path("beats.codes"), beat_codes);
  ASSERT_EQ(annfile({"load", "--codes", "beats.codes", "100", "atr"},
                    beats("1000 N 1300 N 1600 V 1900 N"))
                .status,
            0);
  ASSERT_EQ(annfile({"load", "--codes", "beats.codes", "100", "qrs"},
                    beats("1010 N 1290 V 1600 N 2500 N"))
                .status,
            0);
  run_result r = annfile({"compare", "--tsv", "--sps", "360", "atr", "qrs", "100"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string rows =
      "\ttp\t3\n\tfn\t1\n\tfp\t1\n\tse\t0.750000\n\tppv\t0.750000\n\tf1\t0.750000\n"
      "\tse:N\t0.333333\n\tppv:N\t0.333333\n\tse:V\t0.000000\n\tppv:V\t0.000000\n";
  auto rows_of = [&](const std::string& name) {
    std::string s;
    for (size_t at = 0, end; (end = rows.find('\n', at)) != std::string::npos; at = end + 1)
      s += name + rows.substr(at, end + 1 - at);
    return s;
  };
  const std::string cells = "\tN\tN\t1\n\tN\tV\t1\n\tN\t-\t1\n\tV\tN\t1\n\t-\tN\t1\n";
  auto cells_of = [&](const std::string& name) {
    std::string s;
    for (size_t at = 0, end; (end = cells.find('\n', at)) != std::string::npos; at = end + 1)
      s += name + cells.substr(at, end + 1 - at);
    return s;
  };
  EXPECT_EQ(r.out, "# annfile compare atr qrs window=150ms skip=0\nrecord\tmeasure\tvalue\n" +
                       rows_of("100") + rows_of("gross") +
                       "average\tse\t0.750000\naverage\tppv\t0.750000\naverage\tf1\t0.750000\n"
                       "\nrecord\treference\ttest\tcount\n" +
                       cells_of("100") + cells_of("gross"));
}

TEST_F(Compare, TheReadableTables) {
  store("a", "ref", beats("100 N 400 N 700 N"), "100");
  store("a", "test", beats("101 N 400 NOTE"), "100");
  store("b", "ref", "", "100");
  store("b", "test", beats("50 N"), "100");
  run_result r = annfile({"compare", "ref", "test", "a", "b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "reference ref, test test: window 150ms, skip 0, 2 records\n"
            "record   TP  FN  FP    Se%     +P%    F1%\n"
            "a         2   1   0  66.67  100.00  80.00\n"
            "b         0   0   1      -    0.00   0.00\n"
            "gross     2   1   1  66.67   66.67  66.67\n"
            "average              66.67   50.00  40.00\n"
            "\n"
            "classes (gross): reference in rows, test in columns\n"
            "          N  NOTE  -    Se%\n"
            "N         1     1  1  33.33\n"
            "NOTE      0     0  0      -\n"
            "-         1     0\n"
            "+P%   50.00  0.00\n");
  // Epochs: the example of the scorers, at 100 samples a second.
  write_file(path("sleep.codes"), "50\tW\twake\n51\tN1\tn1\n52\tN2\tn2\n53\tN3\tn3\n54\tR\trem\n");
  ASSERT_EQ(
      annfile({"load", "--codes", "sleep.codes", "n1", "s1"}, beats("0 W 3000 N1 9000 N2 15000 R"))
          .status,
      0);
  ASSERT_EQ(annfile({"load", "--codes", "sleep.codes", "n1", "s2"},
                    beats("3000 W 4500 N1 9000 N2 12000 N3 18000 R"))
                .status,
            0);
  r = annfile({"compare", "--epoch", "30s", "--sps", "100", "s1", "s2", "n1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "reference s1, test s2: epoch 30s, skip 0, 1 record\n"
            "record   epochs  agreement%  kappa\n"
            "n1            5       40.00  0.286\n"
            "gross         5       40.00  0.286\n"
            "average               40.00  0.286\n"
            "\n"
            "stages (gross): reference in rows, test in columns\n"
            "         N1      N2    N3  R     W    Se%\n"
            "N1        1       0     0  0     1  50.00\n"
            "N2        0       1     1  0     0  50.00\n"
            "N3        0       0     0  0     0      -\n"
            "R         0       0     1  0     0   0.00\n"
            "W         0       0     0  0     0      -\n"
            "+P%  100.00  100.00  0.00  -  0.00\n");
}

}  // namespace

namespace {

// The gross counts and matrix of a --tsv output: "tp fn fp; REF>TEST:N ...".
std::string gross_of(const std::string& tsv) {
  std::string counts, cells;
  for (size_t at = 0, end; (end = tsv.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = tsv.substr(at, end - at);
    std::vector<std::string> f;
    for (size_t b = 0, e;; b = e + 1) {
      e = line.find('\t', b);
      f.push_back(line.substr(b, e == std::string::npos ? e : e - b));
      if (e == std::string::npos) break;
    }
    if (f[0] != "gross") continue;
    if (f.size() == 3 && (f[1] == "tp" || f[1] == "fn" || f[1] == "fp" || f[1] == "epochs"))
      counts += (counts.empty() ? "" : " ") + f[2];
    if (f.size() == 4) cells += " " + f[1] + ">" + f[2] + ":" + f[3];
  }
  return counts + ";" + cells;
}

TEST_F(Compare, WhatTakesPart) {
  write_file(path("beats.codes"), "30\tS\tsupraventricular\n31\tV\tventricular\n");
  write_file(path("grouped"), "# beats\nN\tN\nS\tN\r\n\nV\tV\n");
  write_file(path("in-file-order"), "V\tV\nN\tN\n30\tN\n");
  for (const char* name : {"atr", "qrs"}) {
    std::string tsv =
        std::string(name) == "atr"
            ? "1000\tN\t0\t0\t0\n2000\tS\t0\t0\t0\n3000\tV\t0\t0\t0\n3500\tART\t0\t0\t0\n"
            : "1000\tN\t0\t0\t0\n2000\tN\t0\t0\t0\n3001\tV\t0\t0\t0\n3560\tART\t0\t0\t0\n";
    ASSERT_EQ(annfile({"load", "--codes", "beats.codes", "rec", name}, tsv).status, 0);
  }
  const struct {
    std::vector<std::string> options;
    std::string gross;
  } cases[] = {
      {{}, "3 1 1; ART>-:1 N>N:1 S>N:1 V>V:1 ->ART:1"},
      {{"--window", "60"}, "4 0 0; ART>ART:1 N>N:1 S>N:1 V>V:1"},
      {{"--window", "59"}, "3 1 1; ART>-:1 N>N:1 S>N:1 V>V:1 ->ART:1"},
      {{"--window", "0"}, "2 2 2; ART>-:1 N>N:1 S>N:1 V>-:1 ->ART:1 ->V:1"},
      {{"--classes", "grouped"}, "3 0 0; N>N:2 V>V:1"},
      {{"--classes", "in-file-order"}, "3 0 0; V>V:1 N>N:2"},
      {{"--skip", "2000"}, "2 1 1; ART>-:1 S>N:1 V>V:1 ->ART:1"},
      {{"--skip", "2001"}, "1 1 1; ART>-:1 V>V:1 ->ART:1"},
      {{"--skip=5.5s", "--classes=grouped"}, "2 0 0; N>N:1 V>V:1"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"compare", "--tsv", "--sps", "360", "atr", "qrs", "rec"};
    args.insert(args.begin() + 1, c.options.begin(), c.options.end());
    run_result r = annfile(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(gross_of(r.out), c.gross) << c.options.size() << " options: " << c.gross;
  }
}

TEST_F(Compare, TheFrequencyOfARecord) {
  store("r360", "a", "1000\t1\t0\t0\t0\n", "360");
  store("r360", "b", "1054\t1\t0\t0\t0\n", "360");
  store("r250", "a", "1000\t1\t0\t0\t0\n", "250");
  store("r250", "b", "1038\t1\t0\t0\t0\n");  // takes a's frequency: 0.15 s is 37.5, so 38
  store("none", "a", "1000\t1\t0\t0\t0\n");
  store("none", "b", "1038\t1\t0\t0\t0\n");
  store("odd", "a", "1000\t1\t0\t0\t0\n", "128.5");
  store("odd", "b", "1019\t1\t0\t0\t0\n", "128.5");  // 150 ms is 19.275, so 19
  const struct {
    std::vector<std::string> args;
    std::string gross;
  } cases[] = {
      {{"r360", "r250", "odd"}, "3 0 0; N>N:3"},
      {{"--window", "0.1s", "r360", "r250", "odd"}, "0 3 3; N>-:3 ->N:3"},
      {{"--sps", "250", "r250", "none"}, "2 0 0; N>N:2"},
      {{"--window", "38", "none"}, "1 0 0; N>N:1"},
      {{"--window", "37", "none"}, "0 1 1; N>-:1 ->N:1"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"compare", "--tsv", "a", "b"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = annfile(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(gross_of(r.out), c.gross) << c.args[0];
  }
}

TEST_F(Compare, TroublePrintsNothing) {
  store("r", "a", "1000\t1\t0\t0\t0\n", "360");
  store("r", "b", "1000\t1\t0\t0\t0\n", "250");
  store("r", "c", "1000\t1\t0\t0\t0\n");
  store("q", "c", "1000\t1\t0\t0\t0\n");
  write_file(path("r.bad"), "not an annotation file\n");
  write_file(path("unknown"), "N\tN\nXYZ\tX\n");
  write_file(path("twice"), "N\tN\n1\tM\n");
  write_file(path("dash"), "N\t-\n");
  write_file(path("long"), "N\tabcdefghijklmnopq\n");
  write_file(path("spaced"), "N\tnormal beat\n");
  write_file(path("code"), "200\tX\n");
  write_file(path("row"), "N N\n");
  write_file(path("names"), "r\nq\nr\n");
  const std::string freq =
      ": give --sps F, store one with annfile set --sps, or give the span in samples\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"a", "none", "r"}, "annfile: can't read r.none: No such file or directory\n"},
      {{"a", "bad", "r"}, "annfile: can't read r.bad: not an annotation file\n"},
      {{"a", "b", "r"},
       "annfile: r: r.a stores 360 samples a second and r.b stores 250; compare needs one\n"},
      {{"--sps", "250", "a", "c", "r"},
       "annfile: r: --sps 250 differs from the 360 samples a second r.a stores\n"},
      {{"c", "c", "q"},
       "annfile: q: --window 150ms (the default) is a time, and neither q.c nor q.c stores a "
       "frequency" +
           freq},
      {{"--window", "5", "--skip", "5min", "c", "c", "q"},
       "annfile: q: --skip 5min is a time, and neither q.c nor q.c stores a frequency" + freq},
      {{"--epoch", "1ms", "c", "a", "r"},
       "annfile: r: --epoch 1ms comes to 0 samples at 360 samples a second\n"},
      {{"--window", "2000h", "a", "c", "r"},
       "annfile: r: --window 2000h comes to more than 2147483647 samples at 360 samples a "
       "second\n"},
      {{"a", "c", "gross"}, "annfile: the record 'gross' is a name the figures' own rows take\n"},
      {{"a", "c", "r\tq"},
       "annfile: the record 'r\tq' holds a TAB, CR or LF, which the figures' rows could not tell "
       "apart\n"},
      {{"--records", "names", "a", "c"},
       "annfile: the record 'r' is named twice; its figures would count twice\n"},
      {{"--records", "missing", "a", "c"},
       "annfile: can't read missing: No such file or directory\n"},
      {{"--classes", "unknown", "a", "c", "r"},
       "annfile: unknown:2: neither r.a nor r.c knows the type XYZ\n"},
      {{"--classes", "twice", "a", "c", "r"},
       "annfile: twice:2: 1 is code 1 in r.a, as N on line 1\n"},
      {{"--classes", "dash", "a", "c", "r"},
       "annfile: dash:1: the class '-' is not 1 to 16 printable bytes without white space, nor "
       "'-'\n"},
      {{"--classes", "long", "a", "c", "r"},
       "annfile: long:1: the class 'abcdefghijklmnopq' is not 1 to 16 printable bytes without "
       "white space, nor '-'\n"},
      {{"--classes", "spaced", "a", "c", "r"},
       "annfile: spaced:1: the class 'normal beat' is not 1 to 16 printable bytes without white "
       "space, nor '-'\n"},
      {{"--classes", "code", "a", "c", "r"},
       "annfile: code:1: '200' is neither a mnemonic nor a code from -128 to 127\n"},
      {{"--classes", "row", "a", "c", "r"}, "annfile: row:1: a row is TYPE, a TAB and CLASS\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"compare"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = annfile(args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "") << c.err;
  }
  // The figures of records read before the trouble are never printed.
  run_result r = annfile({"compare", "--window", "5", "c", "c", "q", "r"});
  EXPECT_EQ(r.status, 0);
  r = annfile({"compare", "--window", "5", "c", "c", "q", "r", "nothing"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
}

TEST_F(Compare, AWrongCommandLineIsAUsageError) {
  const std::string usage =
      "usage: annfile compare [--window W | --epoch E] [--skip S] [--classes FILE] [--sps F]\n"
      "               [--tsv] [--records FILE] REF TEST [RECORD...]\n"
      "       annfile compare --combine [--records FILE] [--tsv] FILE...\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"a", "b"}, "no record: name one, or give --records FILE"},
      {{"a"}, "wrong number of arguments"},
      {{"--epoch", "30s", "--window", "5", "a", "b", "r"}, "--window is for events, not --epoch"},
      {{"--epoch", "0", "a", "b", "r"}, "--epoch 0 is no epoch"},
      {{"--window", "150 ms", "a", "b", "r"},
       "--window needs samples or a time such as 150ms, not '150 ms'"},
      {{"--skip", "-5", "a", "b", "r"}, "--skip needs samples or a time such as 150ms, not '-5'"},
      {{"--epoch", "30sec", "a", "b", "r"},
       "--epoch needs samples or a time such as 30s, not '30sec'"},
      {{"--sps", "0", "a", "b", "r"}, "--sps needs a positive decimal number, not '0'"},
      {{"--combine", "--window", "5", "x"}, "--combine takes --records and --tsv alone"},
      {{"--combine"}, "wrong number of arguments"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"compare"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = annfile(args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, "annfile: compare: " + c.err + "\n" + usage);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace

namespace {

TEST_F(Compare, CombineRefusesWhatIsNotAWholePart) {
  store("a", "x", "100\t1\t0\t0\t0\n", "100");
  store("a", "y", "100\t1\t0\t0\t0\n", "100");
  store("b", "x", "100\t1\t0\t0\t0\n", "100");
  store("b", "y", "300\t1\t0\t0\t0\n", "100");
  auto part = [&](const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), {"compare", "--tsv"});
    run_result r = annfile(args);
    ASSERT_EQ(r.status, 0) << r.err;
    write_file(path(name), r.out);
  };
  part("pa", {"x", "y", "a"});
  part("pb", {"x", "y", "b"});
  part("pab", {"x", "y", "a", "b"});
  part("wide", {"--window", "1s", "x", "y", "b"});
  std::string a = read_file(path("pa"));
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string s = a;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  write_file(path("empty"), "");
  write_file(path("junk"), "time\ttype\n");
  write_file(path("tp"), edited("a\ttp\t1\n", "a\ttp\t2\n"));
  write_file(path("se"), edited("a\tse\t1.000000\n", "a\tse\t0.900000\n"));
  write_file(path("fields"), edited("a\tfn\t0\n", "a\tfn\n"));
  write_file(path("cut"), a.substr(0, a.rfind("gross\tN")));
  write_file(path("class"), edited("a\tN\tN\t1\n", "a\tN N\tN\t1\n"));
  write_file(path("recs"), "a\nb\n");
  write_file(path("rec-a"), "a\n");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"empty"}, "empty is empty: the run that wrote it failed, or never ran"},
      {{"pa", "junk"}, "junk:1: not the settings line of annfile compare --tsv"},
      {{"pa", "wide"}, "wide:1: other settings than pa:1"},
      {{"pa", "pab"}, "pab:3: the record 'a' is in two parts: also pa:3"},
      {{"tp"}, "tp:3: the counts of record 'a' and its matrix rows disagree"},
      {{"se"}, "se:6: this row is not what the counts of its output give"},
      {{"fields"}, "fields:4: a figure row has 3 fields"},
      {{"cut"},
       "cut:" + std::to_string(std::count(a.begin(), a.end(), '\n')) + ": the output ends early"},
      {{"class"}, "class:24: 'N N' is no class of these settings"},
      {{"--records", "recs", "pa"}, "the record 'b' of recs is in no part"},
      {{"--records", "rec-a", "pa", "pb"}, "pb:3: the record 'b' is not in rec-a"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"compare", "--combine"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = annfile(args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, "annfile: " + c.err + "\n");
    EXPECT_EQ(r.out, "");
  }
  run_result r =
      annfile({"compare", "--combine", "--tsv", "--records", "-", "pb", "pa"}, "# parts\nb\r\na\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, annfile({"compare", "--tsv", "x", "y", "b", "a"}).out);
}

// A random study, split at random into parts, combined: what one run over
// all its records in that order prints, readable and as TSV.
TEST_F(Compare, APartedStudyCombinesToOneRun) {
  std::mt19937 rng(2025);
  const int records = 12;
  write_file(path("sleep.codes"), "50\tW\tw\n51\tN1\tn1\n52\tN2\tn2\n53\tN3\tn3\n54\tR\tr\n");
  write_file(path("classes"), "W\tW\nN1\tN\nN2\tN\nN3\tN\nR\tR\n");
  const char* types[] = {"W", "N1", "N2", "N3", "R", "ART"};
  std::vector<std::string> names;
  for (int k = 0; k < records; k++) {
    names.push_back("s" + std::to_string(k));
    for (const char* who : {"ref", "test"}) {
      std::string tsv;
      int n = (int)(rng() % 30);
      for (int i = 0, t = 0; i < n; i++, t += (int)(rng() % 4000))
        tsv += std::to_string(t) + "\t" + types[rng() % 6] + "\t0\t0\t0\n";
      ASSERT_EQ(annfile({"load", "--codes", "sleep.codes", names.back(), who}, tsv).status, 0);
      run_result r = run_program({STORE_SPS_BIN, names.back(), who, "100"}, "", dir);
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  const std::vector<std::vector<std::string>> settings = {
      {},
      {"--window", "2s"},
      {"--classes", "classes", "--skip", "1min"},
      {"--epoch", "30s"},
      {"--epoch", "3000", "--classes", "classes"}};
  for (int round = 0; round < 10; round++) {
    std::shuffle(names.begin(), names.end(), rng);
    std::vector<std::string> base = {"compare"};
    const auto& s = settings[(size_t)round % settings.size()];
    base.insert(base.end(), s.begin(), s.end());
    base.insert(base.end(), {"ref", "test"});
    std::vector<std::string> one = base;
    one.insert(one.end(), names.begin(), names.end());
    std::string readable = annfile(one).out;
    one.insert(one.begin() + 1, "--tsv");
    std::string tsv = annfile(one).out;
    // Consecutive runs of records, each a part; some parts share a file.
    std::vector<std::string> files;
    for (size_t at = 0; at < names.size();) {
      size_t n = 1 + rng() % 4;
      std::vector<std::string> part = base;
      part.insert(part.begin() + 1, "--tsv");
      part.insert(part.end(), names.begin() + (long)at,
                  names.begin() + (long)std::min(names.size(), at + n));
      run_result r = annfile(part);
      ASSERT_EQ(r.status, 0) << r.err;
      if (files.empty() || rng() % 2) files.push_back("part" + std::to_string(files.size()));
      write_file(path(files.back()),
                 (file_exists(path(files.back())) ? read_file(path(files.back())) : "") + r.out);
      at += n;
    }
    std::vector<std::string> combine = {"compare", "--combine"};
    combine.insert(combine.end(), files.begin(), files.end());
    run_result r = annfile(combine);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, readable) << "round " << round;
    combine.insert(combine.begin() + 2, "--tsv");
    EXPECT_EQ(annfile(combine).out, tsv) << "round " << round;
    for (const std::string& f : files) std::remove(path(f).c_str());
  }
}

}  // namespace

namespace {

// An own mnemonic "-" would read as the other side of an unpaired one: such
// a type's class is its code, and the output combines.
TEST_F(Compare, AMnemonicThatReadsAsNoClassIsItsCode) {
  write_file(path("dash.codes"), "40\t-\tdash\n");
  ASSERT_EQ(annfile({"load", "--codes", "dash.codes", "r", "a"}, "1\t-\t0\t0\t0\n").status, 0);
  ASSERT_EQ(annfile({"load", "r", "b"}, "").status, 0);
  run_result r = annfile({"compare", "--tsv", "--window", "1", "a", "b", "r"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(gross_of(r.out), "0 1 0; 40>-:1");
  write_file(path("part"), r.out);
  EXPECT_EQ(annfile({"compare", "--combine", "--tsv", "part"}).out, r.out);
}

}  // namespace
