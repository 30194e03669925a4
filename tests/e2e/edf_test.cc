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
      {{"dump", "--format=xml", "rec", "atr"},
       "dump: unknown form 'xml' (tsv, csv, edf or events)"},
      {{"load", "--format", "EDF", "rec", "atr"},
       "load: unknown form 'EDF' (tsv, csv, edf or events)"},
      {{"dump", "--csv", "--format=edf", "rec", "atr"},
       "dump: --csv goes with no other form than csv"},
      {{"dump", "--map", "m", "rec", "atr"},
       "dump: --map goes with --format=edf or --format=events"},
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
  ASSERT_EQ(
      annfile({"load", "--format=events", "--sps", "360", "s", "atr"}, "onset\ttrial_type\n1\tN\n")
          .status,
      0);
  EXPECT_EQ(annfile({"dump", "--format=events", "--sps", "360.0", "s", "atr"}).out,
            "onset\tduration\ttrial_type\tvalue\tsample\tchannel\n1\tn/a\tN\t1\t360\tn/a\n");
  r = annfile({"dump", "--format=events", "--sps", "250", "s", "atr"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "annfile: s.atr counts 360 samples a second, not 250; annfile set --sps changes it\n");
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
      {0, 8, "0"},
      {8, 80, "X X X X"},
      {88, 80, "Startdate 02-MAR-2023 X X X"},
      {168, 8, "02.03.23"},
      {176, 8, "08.15.40"},
      {184, 8, "512"},
      {192, 44, "EDF+C"},
      {236, 8, "2"},
      {244, 8, "5"},
      {252, 4, "1"},
      {256, 16, "EDF Annotations"},
      {272, 80, ""},
      {352, 8, ""},
      {360, 8, "-1"},
      {368, 8, "1"},
      {376, 8, "-32768"},
      {384, 8, "32767"},
      {392, 80, ""},
      {472, 8, "19"},
      {480, 32, ""},
  };
  ASSERT_GE(f.size(), 512u);
  for (const auto& c : fields)
    EXPECT_EQ(f.substr(c.at, c.width), edf_field(c.text, c.width)) << c.at;
  // Two records of 5 s (one of 10 s would make a file half as large, and
  // that is allowed): the spindle at 4.82 s lies in the first, its end in
  // the second.
  ASSERT_EQ(f.size(), 512u + 2 * 38);
  EXPECT_EQ(f.substr(512, 38), std::string("+0.25\x14\x14\0+5.0703125\x15"
                                           "0.75\x14Spindle@@C3\x14\0\0",
                                           38));
  EXPECT_EQ(f.substr(550, 38), std::string("+5.25\x14\x14\0", 8) + std::string(30, '\0'));
  std::string python = find_python_with("mne", dir);
  if (python.empty()) GTEST_SKIP() << "python3-mne is not installed";
  write_file(path("sp.edf"), f);
  EXPECT_EQ(mne_annotations(python, dir, "sp.edf"), "4.8203125\t0.75\tSpindle@@C3\n");
}

// The real files, as MNE-Python 1.3 reads them: samples are its onsets
// times the rate, rounded.
TEST_F(Edf, RealFilesLoadWithTheSamplesTheirOnsetsGive) {
  run_result r =
      annfile({"load", "--format=edf", "gen", "a"}, read_file(data_dir + "test_generator.edf"));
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
  EXPECT_EQ(dump("gen", "a"), "200\t22\t0\t3\t0\tx\n400\t22\t0\t11\t0\ty\n600\t22\t0\t12\t0\tz\n");

  r = annfile({"load", "--format=edf", "utf", "a"}, read_file(data_dir + "test_utf8.edf"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "annfile: warning: 5 onsets lay between samples at 128 samples a second; rounded to "
            "the nearest\n");
  // 1.5566407, 3.0976563, 119.6054688, 290.1074219 and 583.1777344 s.
  EXPECT_EQ(dump("utf", "a"),
            "199\t22\t0\t0\t0\tXLSpike\n397\t22\t0\t0\t0\tClip Note\n"
            "15310\t22\t0\t0\t0\t\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95\xe5\x85\xab\xe4"
            "\xb8\xaa\xe5\xad\x97\n"
            "37134\t22\t0\t0\t0\tXLEvent\n74647\t22\t0\t0\t0\tXLSpike\n");
  // Its first record begins 0.3945312 s after the header's start.
  edf = annfile({"dump", "--format=edf", "utf", "a"}).out;
  EXPECT_EQ(edf.substr(168, 16), "24.01.2004.05.56");
  EXPECT_EQ(edf.substr(512, 13), std::string("+0.3945312\x14\x14\0", 13));

  r = annfile({"load", "--format=edf", "legacy", "a"}, read_file(data_dir + "test_legacy.edf"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dump("legacy", "a"), "");
  r = annfile({"dump", "--format=events", "--sps", "100", "legacy", "a"});
  EXPECT_EQ(
      r.err,
      "annfile: legacy.a counts 200 samples a second, not 100; annfile set --sps changes it\n");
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
  auto with = [](auto edit) {
    edf_spec e;
    edit(e);
    return plain_file({}, e);
  };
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
      {good.substr(0, 300),
       "byte 300: the input ends inside the signals' headers (300 of 512 bytes)"},
      {good.substr(0, 600),
       "byte 600: the input ends inside data record 2 of 3; the header's records make 692 bytes"},
      {good + "abc", "byte 692: 3 bytes after the last data record"},
      {"1" + good.substr(1), "byte 0: not an EDF file: the version is '1', not 0"},
      {with([](edf_spec& e) { e.date = "1.1.85"; }),
       "byte 168: the start date '1.1.85' is no dd.mm.yy"},
      {with([](edf_spec& e) { e.time = "25.00.00"; }),
       "byte 168: the start 01.01.85 25.00.00 is no day and time"},
      {with([](edf_spec& e) { e.header_bytes = "768"; }),
       "byte 184: the header size 768 is not 256 x (1 + 1 signals)"},
      {with([](edf_spec& e) { e.reserved = "EDF+X"; }),
       "byte 192: unknown kind 'EDF+X': EDF+C or EDF+D"},
      {with([](edf_spec& e) { e.records = "abc"; }),
       "byte 236: the number of data records 'abc' is no number"},
      {with([](edf_spec& e) { e.records = "0"; }),
       "byte 236: 0 data records: a file has at least one"},
      {with([](edf_spec& e) { e.duration = "1s"; }),
       "byte 244: the data record duration '1s' is no number"},
      {with([](edf_spec& e) { e.signals = {}; }), "byte 252: 0 signals: a file has at least one"},
      {with([](edf_spec& e) { e.header_bytes = "256"; }),
       "byte 184: the header size 256 is not 256 x (1 + 1 signals)"},
      {build_edf(no_samples),
       "byte 696: the number of samples of signal 2, '0', is no number above 0"},
      {build_edf(recording), "byte 244: data records of 0 s in a file with ordinary signals"},
      {build_edf(no_annotations), "byte 256: an EDF+ file without an 'EDF Annotations' signal"},
      {plain_file({"", "+1\x14Text\x14" + std::string(1, '\0')}),
       "byte 572: the record does not begin with its time-keeping TAL"},
      {plain_file({tal("+0", {""}) + "+0.5\x14" + std::string(49, 'a') + "\x14"}),
       "byte 517: a TAL without its 0 before the record ends"},
      {plain_file({tal("+0", {""}) + tal("+12a5", {"x"})}),
       "byte 517: the onset +12a5 is no number"},
      {plain_file({tal("+0", {""}) + tal("12", {"x"})}), "byte 517: the onset 12 is no number"},
      {plain_file({tal("+0", {""}) + tal("+1", {"x"}, "1.")}),
       "byte 520: the duration 1. is no number"},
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

const std::string sleep_codes = std::string(ANNAPPLY_SOURCE_DIR) + "/samples/sleep.codes";
const std::string sleep_map = std::string(ANNAPPLY_SOURCE_DIR) + "/samples/sleep.map";

// An annotation-only hypnogram with records of 0 s, as the EDF+ text allows:
// stage runs of multiples of 30 s. The README's two commands take it in and
// write it out, and MNE-Python reads the same onsets, durations and texts.
TEST_F(Edf, HypnogramGoesInAndOutWithTheReadmesTwoCommands) {
  edf_spec e;
  e.duration = "0";
  e.signals = {{"EDF Annotations", 60}};
  e.recording = "Startdate 02-MAR-2023 X X X";
  e.date = "02.03.23";
  e.time = "23.10.00";
  e.data = {
      {tal("+0", {""}) + tal("+0", {"Sleep stage W"}, "90") + tal("+90", {"Sleep stage 1"}, "30")},
      {tal("+0", {""}) + tal("+120", {"Sleep stage 2"}, "150") +
       tal("+270", {"Sleep stage 3"}, "60")},
      {tal("+0", {""}) + tal("+330", {"Sleep stage R"}, "30") +
       tal("+360", {"Sleep stage 2"}, "30")}};
  const std::string hypnogram = build_edf(e);
  write_file(path("night1-hypnogram.edf"), hypnogram);
  run_result r = annfile({"load", "--format=edf", "--codes", sleep_codes, "--map", sleep_map,
                          "--sps", "100", "night1", "hyp"},
                         hypnogram);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dump("night1", "hyp"),
            "0\t50\t0\t0\t0\n9000\t5\t50\t0\t0\t9000\n9000\t51\t0\t0\t0\n"
            "12000\t5\t51\t0\t0\t3000\n12000\t52\t0\t0\t0\n27000\t5\t52\t0\t0\t15000\n"
            "27000\t53\t0\t0\t0\n33000\t5\t53\t0\t0\t6000\n33000\t54\t0\t0\t0\n"
            "36000\t5\t54\t0\t0\t3000\n36000\t52\t0\t0\t0\n39000\t5\t52\t0\t0\t3000\n");
  r = annfile({"dump", "--format=edf", "--map", sleep_map, "night1", "hyp"});
  ASSERT_EQ(r.status, 0) << r.err;
  write_file(path("scored.edf"), r.out);
  // Loaded again over itself, it is the same file.
  const std::string stored = read_file(path("night1.hyp"));
  ASSERT_EQ(annfile({"load", "--format=edf", "--map", sleep_map, "night1", "hyp"}, r.out).status,
            0);
  EXPECT_EQ(read_file(path("night1.hyp")), stored);
  std::string python = find_python_with("mne", dir);
  if (python.empty()) GTEST_SKIP() << "python3-mne is not installed";
  const std::string expected =
      "0\t90\tSleep stage W\n90\t30\tSleep stage 1\n120\t150\tSleep stage 2\n"
      "270\t60\tSleep stage 3\n330\t30\tSleep stage R\n360\t30\tSleep stage 2\n";
  EXPECT_EQ(mne_annotations(python, dir, "night1-hypnogram.edf"), expected);
  EXPECT_EQ(mne_annotations(python, dir, "scored.edf"), expected);
}

// EDF+D, several annotation signals, TALs of several texts, onsets out of
// order: onsets count from the header's start, each text gets its TAL's
// onset and duration, and the annotator holds them in order of time.
TEST_F(Edf, EveryShapeTheFormatAllowsIsTaken) {
  edf_spec e;
  e.reserved = "EDF+D";
  e.signals = {{"EEG Fpz", 2}, {"EDF Annotations", 20}, {"EDF Annotations", 20}};
  e.data = {{"", tal("+0.5", {""}) + tal("+1", {"a", "b@@EEG Fpz"}, "0.5"), tal("+30", {"late"})},
            {"", tal("+100", {""}) + tal("+100.5", {"jumped"}), tal("+0.5", {"", "first"})}};
  const std::string file = build_edf(e);
  run_result r = annfile({"load", "--format=edf", "rec", "a"}, file);
  ASSERT_EQ(r.status, 0) << r.err;
  // 2 samples a second; onsets less the first record's 0.5 s.
  EXPECT_EQ(dump("rec", "a"),
            "0\t22\t0\t0\t0\tfirst\n1\t22\t0\t0\t0\ta\n1\t22\t0\t1\t0\tb\n"
            "2\t5\t22\t0\t0\t1:a\n2\t5\t22\t1\t0\t1:b\n59\t22\t0\t0\t0\tlate\n"
            "200\t22\t0\t0\t0\tjumped\n");
  r = annfile({"dump", "--format=events", "rec", "a"});
  EXPECT_EQ(r.out,
            "onset\tduration\ttrial_type\tvalue\tsample\tchannel\n"
            "0\tn/a\tfirst\t22\t0\tn/a\n0.5\t0.5\ta\t22\t1\tn/a\n0.5\t0.5\tb\t22\t1\tEEG Fpz\n"
            "29.5\tn/a\tlate\t22\t59\tn/a\n100\tn/a\tjumped\t22\t200\tn/a\n");
  // A plain EDF of a signal stores its frequency and start alone.
  e = {};
  e.reserved = "";
  e.date = "31.12.99";
  e.time = "23.59.59";
  e.signals = {{"ECG", 360}};
  e.data = {{""}};
  ASSERT_EQ(annfile({"load", "--format=edf", "rec", "plain"}, build_edf(e)).status, 0);
  std::string edf = annfile({"dump", "--format=edf", "rec", "plain"}).out;
  EXPECT_EQ(edf.substr(88, 80), edf_field("Startdate 31-DEC-1999 X X X", 80));
  EXPECT_EQ(annfile({"dump", "--format=events", "--sps", "360", "rec", "plain"}).status, 0);
}

// Texts, the map, mnemonics and channels, both ways.
TEST_F(Edf, TextsBecomeTypesAndChannelsAndComeBack) {
  write_file(path("m.map"),
             "# stages\r\nSleep stage 3\tN3\r\n\nSleep stage 4\tN3\nLights off\tMARK\n");
  struct {
    std::string text;
    std::string tsv;   // what the load stores
    std::string back;  // what the dump writes, "" when the same text
  } cases[] = {
      {"Sleep stage 4", "53\t0\t0\t0", "Sleep stage 3"},
      {"Lights off", "8\t0\t0\t0", ""},
      {"N3", "53\t0\t0\t0", "Sleep stage 3"},
      {"n3", "22\t0\t0\t0\tn3", ""},
      {"N3:deep", "53\t0\t0\t0\tdeep", "Sleep stage 3:deep"},
      {"Sleep stage 4:x:y", "53\t0\t0\t0\tx:y", "Sleep stage 3:x:y"},
      {"NOTE:x", "22\t0\t0\t0\tNOTE:x", ""},
      {"ART:a:b", "2\t0\t0\t0\ta:b", ""},
      {"Arousal@@C3", "22\t0\t1\t0\tArousal", ""},
      {"a@@b@@O2", "22\t0\t2\t0\ta@@b", ""},
      {"x@@7", "22\t0\t7\t0\tx", ""},
      {"y@@C3", "22\t0\t1\t0\ty", ""},
      {"z@@", "22\t0\t0\t0\tz@@", ""},
      {"@@O2", "22\t0\t2\t0\t", ""},
      {"\xc3\xa9 \x80 raw", "22\t0\t0\t0\t\xc3\xa9 \x80 raw", "\xc3\xa9 \\x80 raw"},
  };
  std::string tals = tal("+0", {""}), expected;
  std::vector<std::string> back;
  int t = 0;
  for (const auto& c : cases) {
    tals += tal("+" + std::to_string(++t), {c.text});
    expected += std::to_string(t * 10) + "\t" + c.tsv + "\n";
    back.push_back(tal("+" + std::to_string(t), {c.back.empty() ? c.text : c.back}));
  }
  edf_spec e;
  e.signals = {{"EDF Annotations", (int)tals.size()}};
  e.data = {{tals}};
  run_result r = annfile(
      {"load", "--format=edf", "--sps", "10", "--codes", sleep_codes, "--map", "m.map", "rec", "a"},
      build_edf(e));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dump("rec", "a"), expected);
  r = annfile({"dump", "--format=edf", "--map", "m.map", "rec", "a"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(
      r.err,
      "annfile: warning: 1 text held bytes an EDF+ file may not hold; written with escapes\n");
  for (const std::string& b : back) EXPECT_NE(r.out.find(b), std::string::npos) << b;
  // A map line that breaks a rule.
  struct {
    std::string map, why;
  } bad[] = {
      {"a\tN3\nb\n", "m.map:2: no TAB: a line is TEXT TAB MNEMONIC"},
      {"a\tN3\n\tN3\n", "m.map:2: the text is empty"},
      {"a\tN9\n", "m.map:1: 'N9' is no mnemonic of the annotator's table"},
      {"a\tNOTE\n", "m.map:1: NOTE cannot be mapped: a note's text is its own"},
      {"a\tN3\na\tN2\n", "m.map:2: the text 'a' is given twice"},
  };
  const std::string stored = read_file(path("rec.a"));
  for (const auto& c : bad) {
    write_file(path("m.map"), c.map);
    for (const char* command : {"load", "dump"}) {
      r = annfile({command, "--format=edf", "--map", "m.map", "rec", "a"}, build_edf(e));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "annfile: " + c.why + "\n");
    }
    EXPECT_EQ(read_file(path("rec.a")), stored);
  }
}

// A note whose text reads as something else comes back as that: the forms
// hold texts, and a text is read by the first rule that fits.
TEST_F(Edf, NotesThatReadAsOtherTextsComeBackAsThem) {
  write_file(path("m.map"), "Lights off\tMARK\n");
  load("rec", "a",
       "1\tNOTE\t0\t0\t0\tN\n2\tNOTE\t0\t0\t0\tART:moved\n3\tNOTE\t0\t0\t0\tLights off\n"
       "4\tNOTE\t0\t0\t0\tx@@C3\n5\tNOTE\t0\t0\t0\tNOTE:y\n6\tNOTE\t0\t0\t0\tn\n");
  for (const char* form : {"--format=edf", "--format=events"}) {
    run_result r = annfile({"dump", form, "--sps", "1", "--map", "m.map", "rec", "a"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(annfile({"load", form, "--sps", "1", "--map", "m.map", "rec", "b"}, r.out).status, 0);
    EXPECT_EQ(dump("rec", "b"),
              "1\t1\t0\t0\t0\n2\t2\t0\t0\t0\tmoved\n3\t8\t0\t0\t0\n4\t22\t0\t1\t0\tx\n"
              "5\t22\t0\t0\t0\tNOTE:y\n6\t22\t0\t0\t0\tn\n")
        << form;
  }
}

// What a form has no place for is left out, with a count; escapes alike.
TEST_F(Edf, SubtypesNumbersAndBytesTheFormCannotHoldAreCounted) {
  load("rec", "a",
       "1\tN\t1\t0\t0\n2\tN\t0\t0\t3\n3\tN\t2\t0\t-1\n"
       "4\tNOTE\t0\t0\t0\ttab\\there\n5\tNOTE\t0\t0\t0\tline\\nfeed\n6\tNOTE\t0\t0\t0\t\\xff\n");
  run_result r = annfile({"dump", "--format=edf", "--sps", "1", "rec", "a"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.err,
      "annfile: warning: 2 subtypes and 2 numbers left out: an EDF+ file has no place for them\n"
      "annfile: warning: 2 texts held bytes an EDF+ file may not hold; written with escapes\n");
  EXPECT_NE(r.out.find("+4\x14tab\there\x14"), std::string::npos);
  EXPECT_NE(r.out.find("+5\x14line\\nfeed\x14"), std::string::npos);
  EXPECT_NE(r.out.find("+6\x14\\xff\x14"), std::string::npos);
  r = annfile({"dump", "--format=events", "--sps", "1", "rec", "a"});
  EXPECT_EQ(r.err,
            "annfile: warning: 2 subtypes and 2 numbers left out: an events table has no place for "
            "them\n"
            "annfile: warning: 3 texts held bytes an events table may not hold; written with "
            "escapes\n");
  EXPECT_NE(r.out.find("\ttab\\there\t"), std::string::npos);
}

// Intervals that overlap, touch and repeat one text on one channel come
// back as they were; an end whose onset an edit removed is counted.
TEST_F(Edf, IntervalsComeBackAndAnEndWithoutItsOnsetIsCounted) {
  const std::string table =
      "onset\tduration\ttrial_type\tchannel\n"
      "1\t3\tApnea\tn/a\n2\t3\tApnea\tn/a\n2.5\t0.5\tApnea\tn/a\n"  // crossing and nested
      "4\t1\tW\tn/a\n5\t1\tW\tn/a\n"                                // touching
      "4\t2\tApnea\tC3\n4\t2\tApnea\tC3\n4\tn/a\tApnea\tC3\n6\t0\tx\tn/a\n";
  ASSERT_EQ(
      annfile({"load", "--format=events", "--sps", "10", "--codes", sleep_codes, "rec", "a"}, table)
          .status,
      0);
  run_result r = annfile({"dump", "--format=events", "rec", "a"});
  EXPECT_EQ(r.out,
            "onset\tduration\ttrial_type\tvalue\tsample\tchannel\n"
            "1\t3\tApnea\t22\t10\tn/a\n2\t3\tApnea\t22\t20\tn/a\n2.5\t0.5\tApnea\t22\t25\tn/a\n"
            "4\t1\tW\t50\t40\tn/a\n4\t2\tApnea\t22\t40\tC3\n4\t2\tApnea\t22\t40\tC3\n"
            "4\tn/a\tApnea\t22\t40\tC3\n5\t1\tW\t50\t50\tn/a\n6\tn/a\tx\t22\t60\tn/a\n");
  const std::string stored = read_file(path("rec.a"));
  for (const char* form : {"--format=events", "--format=edf"}) {
    r = annfile({"dump", form, "rec", "a"});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(annfile({"load", form, "rec", "a"}, r.out).status, 0);
    EXPECT_EQ(read_file(path("rec.a")), stored) << form;
    if (std::string(form) == "--format=edf") write_file(path("i.edf"), r.out);
  }
  // An edit removes the onset at 2 s: its end closes nothing.
  ASSERT_EQ(annapply(log_header("rec", "a") + "-20,NOTE,Apnea\n").status, 0);
  r = annfile({"dump", "--format=events", "rec", "a_"});
  EXPECT_EQ(r.err,
            "annfile: warning: 1 end mark closes no onset; written as annotations of their own\n");
  EXPECT_NE(r.out.find("\n5\tn/a\tOFF:30:Apnea\t5\t50\tn/a\n"), std::string::npos) << r.out;
  std::string python = find_python_with("mne", dir);
  if (python.empty()) GTEST_SKIP() << "python3-mne is not installed";
  EXPECT_EQ(mne_annotations(python, dir, "i.edf"),
            "1\t3\tApnea\n2\t3\tApnea\n2.5\t0.5\tApnea\n4\t0\tApnea@@C3\n4\t1\tW\n"
            "4\t2\tApnea@@C3\n4\t2\tApnea@@C3\n5\t1\tW\n6\t0\tx\n");
}

// info shows the start and the labels; every writer carries them as it
// carries the frequency.
TEST_F(Edf, InfoShowsStartAndLabelsAndEveryWriterKeepsThem) {
  ASSERT_EQ(
      annfile({"load", "--format=edf", "rec", "a"}, read_file(data_dir + "test_utf8.edf")).status,
      0);
  const std::string info =
      "annotations\t5\nfirst\t199\nlast\t74647\nfrequency\t128\nown codes\t0\nversion\t3\n"
      "start\t2020-01-24 04:05:56.3945312\nchannel 1\tFp1\n";
  EXPECT_EQ(annfile({"info", "rec", "a"}).out, info);
  const std::string codes = std::string(ANNAPPLY_SOURCE_DIR) + "/samples/heartbeat.codes";
  auto tail = [](const std::string& s) { return s.substr(s.find("start\t")); };
  struct {
    std::vector<std::string> args;
    std::string input;
  } writers[] = {
      {{"set", "--sps", "128", "rec", "a"}, ""},
      {{"set", "--codes", codes, "rec", "a"}, ""},
      {{"codes", "--set", codes, "rec", "a"}, ""},
      {{"load", "rec", "a"}, "199\tN\t0\t0\t0\n"},
      {{"load", "--csv", "--codes", codes, "--sps", "128", "rec", "a"}, "time,type\n1,1\n"},
      {{"load", "--format=events", "rec", "a"}, "onset\ttrial_type\n1\tN\n"},
  };
  for (const auto& w : writers) {
    run_result r = annfile(w.args, w.input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tail(annfile({"info", "rec", "a"}).out), tail(info)) << w.args[0];
  }
  ASSERT_EQ(annapply(log_header("rec", "a") + "5,N\n").status, 0);
  EXPECT_EQ(tail(annfile({"info", "rec", "a_"}).out), tail(info));
}

}  // namespace
