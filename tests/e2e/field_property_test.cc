// The randomized property of the field's forms: an annotator these forms
// can hold exactly comes back byte for byte through an EDF+ dump and load
// and through an events table, and every cut of the EDF+ dump is refused by
// a byte inside what was given.
#include <algorithm>
#include <random>
#include <string>

#include "field_support.h"

namespace {

using FieldProperty = ScratchDir;

// Fewer rounds, and every 13th cut of the first dump, under the sanitizers,
// where each program starts slowly.
#ifdef UNDER_ASAN
constexpr int rounds = 6;
constexpr size_t first_cuts = 13;
#else
constexpr int rounds = 25;
constexpr size_t first_cuts = 1;
#endif

const std::string codes = std::string(ANNAPPLY_SOURCE_DIR) + "/samples/sleep.codes";
const std::string map = std::string(ANNAPPLY_SOURCE_DIR) + "/samples/sleep.map";

// A random text the forms hold exactly: a map's text, a mnemonic (alone or
// with an aux), or a note that reads as none of these; on no channel, a
// labelled one or a bare number.
std::string random_text(std::mt19937& rng, bool channels_too) {
  static const char* const whole[] = {"Sleep stage W", "Sleep stage 1",
                                      "Sleep stage 2", "Sleep stage R",
                                      "SPINDLE",       "OA",
                                      "ART",           "ON"};
  static const char* const words[] = {
      "Lights off", "\xc3\xa9v\xc3\xa9nement", "a b", "x,y", "say \"hi\"", "O2 C3", "back\\slash",
      "q"};
  static const char* const channels[] = {"", "", "@@C3", "@@O2", "@@EEG Fpz-Cz", "@@7", "@@200"};
  std::string text;
  switch (rng() % 3) {
    case 0:
      text = whole[rng() % 8];
      break;
    case 1:
      text = std::string(whole[4 + rng() % 4]) + ":" + words[rng() % 8];
      break;
    default:
      text = words[rng() % 8];
  }
  return channels_too ? text + channels[rng() % 7] : text;
}

std::string random_frequency(std::mt19937& rng) {
  static const char* const f[] = {"1",     "100",   "128",  "250",  "256",     "300",
                                  "333.3", "512.5", "1000", "4096", "1000000", "7.25"};
  return f[rng() % 12];
}

// A number of seconds with up to 7 decimals, below `top`.
std::string random_seconds(std::mt19937& rng, double top) {
  long long ticks = (long long)(rng() % (unsigned)(top * 1e4 + 1));
  char buf[40];
  snprintf(buf, sizeof buf, "%lld.%04lld%u", ticks / 10000, ticks % 10000, (unsigned)rng() % 1000);
  return buf;
}

// The project's own look at an EDF+ file it wrote: its size is what the
// header says, and every header byte printable.
void check_written(const std::string& f) {
  ASSERT_GE(f.size(), 512u);
  for (size_t i = 0; i < 512; i++) ASSERT_TRUE(f[i] >= 32 && f[i] < 127) << i;
  size_t records = std::stoul(f.substr(236, 8)), spr = std::stoul(f.substr(472, 8));
  EXPECT_EQ(f.size(), 512 + records * 2 * spr);
  EXPECT_EQ(f.substr(192, 5), "EDF+C");
}

TEST_F(FieldProperty, AnnotatorsComeBackByteForByteAndCutDumpsAreRefused) {
  std::random_device seeder;
  unsigned seed = seeder();
  std::mt19937 rng(seed);
  for (int round = 0; round < rounds; round++) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    std::string sps = random_frequency(rng);
    const std::string rec = "r" + std::to_string(round);  // a record of its own
    // Onsets up to top seconds and durations up to a tenth of it: their ends
    // stay within the samples an annotator can hold (2^31 - 1).
    double top = std::min(5000.0, 1.9e9 / std::stod(sps));
    edf_spec e;
    e.signals = {{"EDF Annotations", 400}};
    e.recording = "Startdate 29-FEB-2024 X X X";
    e.date = "29.02.24";
    e.time = "23.59.59";
    std::string first = "+0." + std::to_string(rng() % 1000000);
    int count = 1 + (int)(rng() % 12);
    for (int r = 0; r < 3; r++) {
      std::string record = tal(r ? "+" + std::to_string(r) : first, {""});
      for (int k = 0; k < count / 3 + 1; k++) {
        std::string duration = rng() % 2 ? random_seconds(rng, top / 10) : "";
        record += tal("+" + random_seconds(rng, top), {random_text(rng, round % 3 != 0)}, duration);
      }
      e.data.push_back({record});
    }
    run_result r =
        annfile({"load", "--format=edf", "--codes", codes, "--map", map, "--sps", sps, rec, "a"},
                build_edf(e));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string stored = read_file(path(rec + ".a"));
    for (const char* form : {"--format=edf", "--format=events"}) {
      r = annfile({"dump", form, "--map", map, rec, "a"});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      const std::string dumped = r.out;
      if (std::string(form) == "--format=edf") check_written(dumped);
      run_result l = annfile({"load", form, "--map", map, rec, "a"}, dumped);
      ASSERT_EQ(l.status, 0) << l.err;
      EXPECT_EQ(read_file(path(rec + ".a")), stored) << form << "\n" << dump(rec, "a");
      if (std::string(form) != "--format=edf") continue;
      // Without channel labels, a new annotator at the same frequency is the
      // same file too: the EDF+ file gives its start.
      if (round % 3 == 0) {
        l = annfile({"load", form, "--codes", codes, "--map", map, "--sps", sps, rec, "b"}, dumped);
        ASSERT_EQ(l.status, 0) << l.err;
        EXPECT_EQ(read_file(path(rec + ".b")), stored);
      }
      // Cut anywhere: refused by a byte inside what was given. Every cut of
      // the first dump, a few of the others.
      for (size_t cut = 0; cut < dumped.size(); cut += round == 0 ? first_cuts : 1 + rng() % 97) {
        run_result c = annfile({"load", form, "--map", map, rec, "a"}, dumped.substr(0, cut));
        ASSERT_EQ(c.status, 1) << cut;
        size_t at = c.err.find("byte ");
        ASSERT_NE(at, std::string::npos) << c.err;
        EXPECT_LE(std::stoul(c.err.substr(at + 5)), cut) << c.err;
      }
      EXPECT_EQ(read_file(path(rec + ".a")), stored);
    }
  }
}

}  // namespace
