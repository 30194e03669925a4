// annfile dump and load --format=edf end to end: the file written, field by
// field and as MNE-Python reads it; the files taken, real ones included;
// the damaged ones refused by their byte; intervals both ways.
#include <string>

#include "field_support.h"

namespace {

using Edf = ScratchDir;

const std::string data_dir = std::string(ANNAPPLY_SOURCE_DIR) + "/tests/data/edf/";

TEST_F(Edf, FormsAreNamedAndMisusedOnesAreUsageErrors) {
  load("rec", "atr", "1\t1\t0\t0\t0\n");
  struct {
    std::vector<std::string> args;
    std::string why;
  } bad[] = {
      {{"dump", "--format=xml", "rec", "atr"}, "dump: unknown form 'xml' (tsv, csv, edf or events)"},
      {{"load", "--format", "EDF", "rec", "atr"}, "load: unknown form 'EDF' (tsv, csv, edf or events)"},
      {{"dump", "--csv", "--format=edf", "rec", "atr"}, "dump: --csv goes with no other form than csv"},
      {{"dump", "--map", "m", "rec", "atr"}, "dump: --map goes with --format=edf or --format=events"},
      {{"load", "--format=csv", "--map=m", "rec", "atr"},
       "load: --map goes with --format=edf or --format=events"},
      {{"dump", "--format=tsv", "--sps", "5", "rec", "atr"}, "dump: --sps goes with --csv"},
      {{"dump", "rec", "atr", "--format"}, "dump: option '--format' needs a value"},
  };
  for (const auto& c : bad) {
    run_result r = annfile(c.args);
    EXPECT_EQ(r.status, 2) << c.why;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "annfile: " + c.why + "\n");
    EXPECT_NE(r.err.find("\nusage: annfile "), std::string::npos);
  }
  // tsv and csv by name are today's forms; the option stands anywhere.
  EXPECT_EQ(annfile({"dump", "--format=tsv", "rec", "atr"}).out, dump("rec", "atr"));
  EXPECT_EQ(annfile({"dump", "rec", "atr", "--format", "csv"}).out,
            annfile({"dump", "--csv", "rec", "atr"}).out);
  std::string edf = annfile({"dump", "--format=edf", "--sps", "100", "rec", "atr"}).out;
  EXPECT_EQ(annfile({"dump", "rec", "--sps=100", "atr", "--format", "edf"}).out, edf);
  EXPECT_EQ(edf.size() % 2, 0u);
}

TEST_F(Edf, DumpNeedsOneFrequencyAndWritesNothingWithout) {
  load("rec", "atr", "1\t1\t0\t0\t0\n");
  run_result r = annfile({"dump", "--format=edf", "rec", "atr"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "annfile: rec.atr has no sampling frequency: give --sps F\n");
  ASSERT_EQ(annfile({"load", "--format=events", "--sps", "360", "s", "atr"},
                    "onset\ttrial_type\n1\tN\n")
                .status,
            0);
  EXPECT_EQ(annfile({"dump", "--format=events", "--sps", "360.0", "s", "atr"}).out,
            "onset\tduration\ttrial_type\tvalue\tsample\tchannel\n1\tn/a\tN\t1\t360\tn/a\n");
  r = annfile({"dump", "--format=events", "--sps", "250", "s", "atr"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "annfile: s.atr counts 360 samples a second, not 250; annfile set --sps changes it\n");
}

// The header of a stored start, and the spindle of the issue, field by field.
TEST_F(Edf, WrittenHeaderAndRecordsHoldEveryFieldAsReadersTakeIt) {
  edf_spec e;
  e.recording = "Startdate 02-MAR-2023 X X X";
  e.date = "02.03.23";
  e.time = "08.15.40";
  e.data = {{tal("+0.25", {""}) + tal("+5.0703125", {"Spindle@@C3"}, "0.75")}};
  ASSERT_EQ(annfile({"load", "--format=edf", "--sps", "256", "rec", "sp"}, build_edf(e)).status, 0);
  EXPECT_EQ(dump("rec", "sp"), "1234\t22\t0\t1\t0\tSpindle\n1426\t5\t22\t1\t0\t192:Spindle\n");
  run_result r = annfile({"dump", "--format=edf", "rec", "sp"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string& f = r.out;
  struct {
    size_t at, width;
    std::string text;
  } fields[] = {
      {0, 8, "0"},        {8, 80, "X X X X"},         {88, 80, "Startdate 02-MAR-2023 X X X"},
      {168, 8, "02.03.23"}, {176, 8, "08.15.40"},    {184, 8, "512"},
      {192, 44, "EDF+C"}, {236, 8, "2"},               {244, 8, "5"},
      {252, 4, "1"},      {256, 16, "EDF Annotations"}, {272, 80, ""},
      {352, 8, ""},       {360, 8, "-1"},              {368, 8, "1"},
      {376, 8, "-32768"}, {384, 8, "32767"},           {392, 80, ""},
      {472, 8, "19"},     {480, 32, ""},
  };
  ASSERT_GE(f.size(), 512u);
  for (const auto& c : fields) EXPECT_EQ(f.substr(c.at, c.width), edf_field(c.text, c.width)) << c.at;
  // Two records of 5 s (one of 10 s would make a file half as large, and
  // that is allowed): the spindle at 4.82 s lies in the first, its end in
  // the second.
  ASSERT_EQ(f.size(), 512u + 2 * 38);
  EXPECT_EQ(f.substr(512, 38),
            std::string("+0.25\x14\x14\0+5.0703125\x15" "0.75\x14Spindle@@C3\x14\0\0", 38));
  EXPECT_EQ(f.substr(550, 38), std::string("+5.25\x14\x14\0", 8) + std::string(30, '\0'));
  std::string python = find_python_with("mne", dir);
  if (python.empty()) GTEST_SKIP() << "python3-mne is not installed";
  write_file(path("sp.edf"), f);
  EXPECT_EQ(mne_annotations(python, dir, "sp.edf"), "4.8203125\t0.75\tSpindle@@C3\n");
}


// The real files, as MNE-Python 1.3 reads them: samples are its onsets
// times the rate, rounded.
TEST_F(Edf, RealFilesLoadWithTheSamplesTheirOnsetsGive) {
  run_result r = annfile({"load", "--format=edf", "gen", "a"},
                         read_file(data_dir + "test_generator.edf"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dump("gen", "a"),
            "0\t22\t0\t0\t0\tRecording starts\n120000\t22\t0\t0\t0\tRecording ends\n");
  // 200 samples a second, the start and the 11 signals' labels are kept.
  std::string edf = annfile({"dump", "--format=edf", "--sps", "200", "gen", "a"}).out;
  EXPECT_EQ(edf.substr(88, 80), edf_field("Startdate 04-APR-2011 X X X", 80));
  EXPECT_EQ(edf.substr(168, 16), "04.04.1112.57.02");
  ASSERT_EQ(annfile({"load", "--format=events", "gen", "a"},
                    "onset\ttrial_type\tchannel\n1\tx\tpulse\n2\ty\tsine 50 Hz\n3\tz\tEOG\n")
                .status,
            0);
  EXPECT_EQ(dump("gen", "a"),
            "200\t22\t0\t3\t0\tx\n400\t22\t0\t11\t0\ty\n600\t22\t0\t12\t0\tz\n");

  r = annfile({"load", "--format=edf", "utf", "a"}, read_file(data_dir + "test_utf8.edf"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "annfile: warning: 5 onsets lay between samples at 128 samples a second; rounded to "
            "the nearest\n");
  // 1.5566407, 3.0976563, 119.6054688, 290.1074219 and 583.1777344 s.
  EXPECT_EQ(dump("utf", "a"),
            "199\t22\t0\t0\t0\tXLSpike\n397\t22\t0\t0\t0\tClip Note\n"
            "15310\t22\t0\t0\t0\t\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95\xe5\x85\xab\xe4\xb8\xaa\xe5\xad\x97\n"
            "37134\t22\t0\t0\t0\tXLEvent\n74647\t22\t0\t0\t0\tXLSpike\n");
  // Its first record begins 0.3945312 s after the header's start.
  edf = annfile({"dump", "--format=edf", "utf", "a"}).out;
  EXPECT_EQ(edf.substr(168, 16), "24.01.2004.05.56");
  EXPECT_EQ(edf.substr(512, 13), std::string("+0.3945312\x14\x14\0", 13));

  r = annfile({"load", "--format=edf", "legacy", "a"}, read_file(data_dir + "test_legacy.edf"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dump("legacy", "a"), "");
  r = annfile({"dump", "--format=events", "--sps", "100", "legacy", "a"});
  EXPECT_EQ(r.err, "annfile: legacy.a counts 200 samples a second, not 100; annfile set --sps changes it\n");
}

// A header of one annotation signal of 30 samples (60 bytes), 3 records of
// 1 s; record r's data as given, else its time-keeping TAL alone.
std::string plain_file(std::vector<std::string> records = {}, edf_spec e = {}) {
  records.resize(3);
  for (size_t r = 0; r < 3; r++)
    if (records[r].empty()) records[r] = tal("+" + std::to_string(r), {""});
  for (const std::string& r : records) e.data.push_back({r});
  return build_edf(e);
}

TEST_F(Edf, DamagedFilesAreRefusedWholeByTheByteOfTheFault) {
  const std::string good = plain_file();
  ASSERT_EQ(good.size(), 692u);
  auto with = [](edf_spec e) { return plain_file({}, e); };
  edf_spec recording;
  recording.signals = {{"EEG", 10}, {"EDF Annotations", 30}};
  recording.duration = "0";
  recording.data = {{"", tal("+0", {""})}};
  edf_spec no_annotations;
  no_annotations.signals = {{"EEG", 10}};
  no_annotations.data = {{""}};
  edf_spec no_samples;
  no_samples.signals = {{"EDF Annotations", 30}, {"EEG", 0}};
  no_samples.data = {{tal("+0", {""})}};
  struct {
    std::string file;
    std::string why;
  } cases[] = {
      {good.substr(0, 100), "byte 100: the input ends inside the header (100 of 256 bytes)"},
      {good.substr(0, 300), "byte 300: the input ends inside the signals' headers (300 of 512 bytes)"},
      {good.substr(0, 600),
       "byte 600: the input ends inside data record 2 of 3; the header's records make 692 bytes"},
      {good + "abc", "byte 692: 3 bytes after the last data record"},
      {"1" + good.substr(1), "byte 0: not an EDF file: the version is '1', not 0"},
      {with({.date = "1.1.85"}), "byte 168: the start date '1.1.85' is no dd.mm.yy"},
      {with({.time = "25.00.00"}), "byte 168: the start 01.01.85 25.00.00 is no day and time"},
      {with({.header_bytes = "768"}), "byte 184: the header size 768 is not 256 x (1 + 1 signals)"},
      {with({.reserved = "EDF+X"}), "byte 192: unknown kind 'EDF+X': EDF+C or EDF+D"},
      {with({.records = "abc"}), "byte 236: the number of data records 'abc' is no number"},
      {with({.records = "0"}), "byte 236: 0 data records: a file has at least one"},
      {with({.duration = "1s"}), "byte 244: the data record duration '1s' is no number"},
      {with({.signals = {}}), "byte 252: 0 signals: a file has at least one"},
      {with({.header_bytes = "256", .signals = {{"EDF Annotations", 30}}}),
       "byte 184: the header size 256 is not 256 x (1 + 1 signals)"},
      {build_edf(no_samples), "byte 696: the number of samples of signal 2, '0', is no number above 0"},
      {build_edf(recording), "byte 244: data records of 0 s in a file with ordinary signals"},
      {build_edf(no_annotations), "byte 256: an EDF+ file without an 'EDF Annotations' signal"},
      {plain_file({"", "+1\x14Text\x14" + std::string(1, '\0')}),
       "byte 572: the record does not begin with its time-keeping TAL"},
      {plain_file({tal("+0", {""}) + "+0.5\x14" + std::string(49, 'a') + "\x14"}),
       "byte 517: a TAL without its 0 before the record ends"},
      {plain_file({tal("+0", {""}) + tal("+12a5", {"x"})}), "byte 517: the onset +12a5 is no number"},
      {plain_file({tal("+0", {""}) + tal("12", {"x"})}), "byte 517: the onset 12 is no number"},
      {plain_file({tal("+0", {""}) + tal("+1", {"x"}, "1.")}), "byte 520: the duration 1. is no number"},
      {plain_file({tal("+0", {""}) + "+1\x14" + "abc" + std::string(1, '\0')}),
       "byte 520: an annotation not closed by 0x14"},
      {plain_file({tal("+0", {""}) + std::string(1, '\0') + "x"}),
       "byte 518: bytes other than 0 after the last TAL"},
      {plain_file({tal("+0", {""}) + tal("+99999999999", {"x"})}),
       "byte 517: the onset lies outside the samples an annotator can hold"},
  };
  load("rec", "atr", "5\t1\t0\t0\t0\n");
  const std::string old = read_file(path("rec.atr"));
  for (const auto& c : cases) {
    for (const char* name : {"atr", "new"}) {
      run_result r = annfile({"load", "--format=edf", "--sps", "100", "rec", name}, c.file);
      EXPECT_EQ(r.status, 1) << c.why;
      EXPECT_EQ(r.err, "annfile: " + c.why + "\n");
    }
    EXPECT_EQ(read_file(path("rec.atr")), old);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"rec.atr"});
  }
  EXPECT_EQ(annfile({"load", "--format=edf", "--sps", "100", "rec", "new"}, good).status, 0);
}

}  // namespace
