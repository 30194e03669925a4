// annfile dump and load --format=events end to end: seconds both ways, the
// tables taken and refused, and pandas reading what dump writes.
#include <string>

#include "field_support.h"

namespace {

using Events = ScratchDir;

const std::string head = "onset\tduration\ttrial_type\tvalue\tsample\tchannel\n";

// Samples to seconds and back at whole, fractional and high frequencies,
// negative and extreme times.
TEST_F(Events, SecondsGoBothWaysToTheSample) {
  struct {
    const char* sps;
    int64_t sample;
    const char* onset;
  } cases[] = {
      {"100", 1234, "12.34"},
      {"128", 1, "0.0078125"},
      {"250", -3, "-0.012"},
      {"256", 1234, "4.8203125"},
      {"300", 2, "0.006666667"},
      {"300", -2, "-0.006666667"},
      {"360", 1, "0.002777778"},
      {"128.5", 257, "2"},
      {"0.5", 3, "6"},
      {"500", 2147483647, "4294967.294"},
      {"1000", -2147483648, "-2147483.648"},
      {"1000000", 2147483647, "2147.483647"},
      {"1000000", 1, "0.000001"},
      {"0.01", 2147483647, "214748364700"},
  };
  for (const auto& c : cases) {
    load("rec", "a", std::to_string(c.sample) + "\t1\t0\t0\t0\n");
    run_result r = annfile({"dump", "--format=events", "--sps", c.sps, "rec", "a"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, head + c.onset + "\tn/a\tN\t1\t" + std::to_string(c.sample) + "\tn/a\n");
    // The onset alone, read back at the frequency, gives the sample.
    std::string table = std::string("onset\ttrial_type\n") + c.onset + "\tN\n";
    ASSERT_EQ(annfile({"load", "--format=events", "--sps", c.sps, "rec", "b"}, table).status, 0);
    EXPECT_EQ(dump("rec", "b"), std::to_string(c.sample) + "\t1\t0\t0\t0\n") << c.onset;
  }
}

TEST_F(Events, TablesAreTakenByColumnName) {
  struct {
    std::string table;
    std::string tsv;  // what dump then prints
    std::string err;
  } cases[] = {
      // Any order, unknown columns ignored, CR LF, n/a and an empty field missing.
      {"HED\tsample\tresponse_time\ttrial_type\r\nx\t5\t1\tART\r\n\t7\tn/a\tNOTE:y\r\n",
       "5\t2\t0\t0\t0\n7\t22\t0\t0\t0\tNOTE:y\n", ""},
      // Both onset and sample: they agree within half a sample, the sample kept.
      {"onset\tsample\ttrial_type\n0.0125\t1\tN\n0.015\t1\tN\n0.005\t1\tN\n1e-2\t1\tN\n",
       "1\t1\t0\t0\t0\n1\t1\t0\t0\t0\n1\t1\t0\t0\t0\n1\t1\t0\t0\t0\n", ""},
      // value is the type without trial_type, and not read beside it.
      {"onset\tvalue\n1\t6\n2\t-3.0\n", "100\t6\t0\t0\t0\n200\t-3\t0\t0\t0\n", ""},
      {"onset\tvalue\ttrial_type\n1\t99\tART\n", "100\t2\t0\t0\t0\n", ""},
      // channel gives the channel; @@ in trial_type only without it.
      {"onset\ttrial_type\tchannel\n1\ta@@b\tC3\n2\tx@@O1\tn/a\n3\ty@@O1\t\n",
       "100\t22\t0\t1\t0\ta@@b\n200\t22\t0\t2\t0\tx\n300\t22\t0\t2\t0\ty\n", ""},
      // Durations: none for 0 or n/a; ends rounded as onsets are.
      {"onset\tduration\ttrial_type\n1\t0\tN\n1\tn/a\tN\n1\t0.004\tN\n1.001\t0.5\tN\n",
       "100\t1\t0\t0\t0\n100\t1\t0\t0\t0\n100\t1\t0\t0\t0\n100\t1\t0\t0\t0\n150\t5\t1\t0\t0\t50\n",
       "annfile: warning: 1 onset and 2 ends lay between samples at 100 samples a second; rounded "
       "to the nearest\n"},
      {"sample\tduration\tvalue\n10\t0.5\t1\n", "10\t1\t0\t0\t0\n60\t5\t1\t0\t0\t50\n", ""},
  };
  for (const auto& c : cases) {
    run_result r = annfile({"load", "--format=events", "--sps", "100", "rec", "a"}, c.table);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err) << c.table;
    EXPECT_EQ(dump("rec", "a"), c.tsv) << c.table;
  }
}

TEST_F(Events, BadRowsAreNamedByLineAndNothingIsWritten) {
  struct {
    std::string table;
    std::string err;
  } cases[] = {
      {"", "annfile: the table is empty, without even a header row\n"},
      {"trial_type\n", "annfile: line 1: no column 'onset' or 'sample'\n"},
      {"onset\tduration\n", "annfile: line 1: no column 'trial_type' or 'value'\n"},
      {"onset\tonset\tvalue\n", "annfile: line 1: column 'onset' is given twice\n"},
      {"onset\tsample\ttrial_type\tduration\tvalue\n"
       "1\t\tN\n"
       "x\t\tN\t\t\n"
       "1\t102\tN\t\t\n"
       "0.025\t1\tN\t\t\n"
       "\t1.5\tN\t\t\n"
       "n/a\tn/a\tN\t\t\n"
       "1\t\tN\t-1\t\n"
       "1\t\tn/a\t\t\n"
       "99999999\t\tN\t\t\n"
       "1\t\tN\t1e999999\t\n",
       "annfile: line 2: 3 fields where the header has 5\n"
       "annfile: line 3: the onset 'x' is no number of seconds\n"
       "annfile: line 4: the onset 1 is sample 100 at 100 samples a second, but the sample is 102\n"
       "annfile: line 5: the onset 0.025 is sample 3 at 100 samples a second, but the sample is 1\n"
       "annfile: line 6: the sample '1.5' is no whole number of 32 bits\n"
       "annfile: line 7: no onset and no sample\n"
       "annfile: line 8: the duration '-1' is no number of seconds from 0 up\n"
       "annfile: line 9: no trial_type: the annotation would have no text\n"
       "annfile: line 10: the onset 99999999 lies outside the samples an annotator can hold\n"
       "annfile: line 11: the duration '1e999999' is no number of seconds from 0 up\n"},
      {"onset\tvalue\n1\t128\n",
       "annfile: line 2: the value '128' is no type code from -128 to 127\n"},
  };
  load("rec", "a", "5\t1\t0\t0\t0\n");
  const std::string old = read_file(path("rec.a"));
  for (const auto& c : cases) {
    run_result r = annfile({"load", "--format=events", "--sps", "100", "rec", "a"}, c.table);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(path("rec.a")), old);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"rec.a"});
  }
  std::string many = "onset\ttrial_type\n";
  for (int i = 0; i < 25; i++) many += "x\tN\n";
  run_result r = annfile({"load", "--format=events", "--sps", "100", "rec", "a"}, many);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(r.err.rfind("line")),
            "line 21: the onset 'x' is no number of seconds\n"
            "annfile: more bad rows follow; only the first 20 are named\n");
  // Without any frequency, nothing is read.
  r = annfile({"load", "--format=events", "rec", "a"}, "onset\ttrial_type\n1\tN\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "annfile: no sampling frequency to count seconds in: give --sps F (the annotator it "
            "replaces has none)\n");
  EXPECT_EQ(read_file(path("rec.a")), old);
}

// What dump writes, pandas reads as the README says, texts as they are.
TEST_F(Events, PandasReadsTheTableDumpWrites) {
  ASSERT_EQ(
      annfile({"load", "--format=events", "--sps", "250", "rec", "a"},
              "onset\tduration\ttrial_type\tchannel\n"
              "0.004\t1.5\tNA\tC3\n1\tn/a\tnull\tn/a\n2\t0.2\t007\tO1\n3\tn/a\t\xc3\xa9\tn/a\n"
              "4\tn/a\t\"quoted\" \"twice\"\tn/a\n")
          .status,
      0);
  run_result r = annfile({"dump", "--format=events", "rec", "a"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "annfile: warning: 1 text held bytes an events table may not hold; written with "
            "escapes\n");
  write_file(path("events.tsv"), r.out);
  std::string python = find_python_with("pandas", dir);
  if (python.empty()) GTEST_SKIP() << "python3-pandas is not installed";
  const std::string script =
      "import pandas as pd\n"
      "df = pd.read_csv('events.tsv', sep='\\t', keep_default_na=False, na_values=['n/a'])\n"
      "for row in df.itertuples(index=False):\n"
      "    print(repr(tuple(row)))\n";
  run_result p = run_program({python, "-c", script}, "", dir);
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out,
            "(0.004, 1.5, 'NA', 22, 1, 'C3')\n(1.0, nan, 'null', 22, 250, nan)\n"
            "(2.0, 0.2, '007', 22, 500, 'O1')\n(3.0, nan, '\xc3\xa9', 22, 750, nan)\n"
            "(4.0, nan, '\\\\x22quoted\" \"twice\"', 22, 1000, nan)\n");
}

}  // namespace
