// A merge as data: each group's places, the logs that changed it and their
// results, how it ended and what is said of it; and the sheet's seconds, at
// the stored annotator's frequency before the logs'.
#include "settle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "annlib/test_dir.h"
#include "editlog/editlog.h"

namespace {

// A merge quiets the entry reader's warnings for the whole run; the other
// tests of this process want them.
class Settling : public InScratchDir {
 protected:
  void TearDown() override {
    quiet_warnings = false;
    InScratchDir::TearDown();
  }
};

// Stores rec.atr: beats at `times`, at `frequency` (0: none).
void store(const std::vector<int32_t>& times, double frequency) {
  set_ann_frequency(frequency);
  annotator_info w = {"atr", ann_write};
  ASSERT_EQ(annopen("rec", &w, 1), 0);
  for (int32_t t : times) {
    nesk_ann a = {t, 1, 0, 0, 0, nullptr};
    ASSERT_EQ(putann(0, &a), 0);
  }
  ASSERT_EQ(neskquit(), 0);
}

void write(const char* name, const std::string& entries) {
  std::ofstream(name) << "[RQEditLog-1.0] Record rec, annotator atr (360 samples/second)\n\n"
                      << entries;
}

std::string read_whole(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST_F(Settling, EachGroupKeepsItsResultsItsVoicesAndHowItEnded) {
  store({1000, 2000, 3000}, 250);
  write("a.log", "-1000\n1000,ART\n2000,ART\n");
  write("b.log", "-1000\n1000,ART\n2000,NOISE\n");
  write("c.log", "-1000\n1000,NOISE\n-3000\n");
  merge_options o;
  o.majority = true;
  merge_result m;
  char a[] = "a.log", b[] = "b.log", c[] = "c.log";
  char* logs[] = {a, b, c};
  ASSERT_EQ(find_merge("annfile", o, 3, logs, &m), 0);
  EXPECT_EQ(m.frequency, 250);
  const struct {
    int64_t time;
    std::vector<std::pair<uint32_t, uint32_t>> voices;  // (log, result)
    uint32_t results, taken, conflict;
    merge_ending ending;
  } want[] = {
      {1000, {{0, 1}, {1, 1}, {2, 2}}, 2, 1, 0, merge_majority},
      {2000, {{0, 1}, {1, 2}}, 2, 0, 1, merge_left},
      {3000, {{2, 1}}, 1, 0, 0, merge_majority},
  };
  ASSERT_EQ(m.groups.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    const merge_group& g = m.groups[i];
    EXPECT_EQ(places_of(m, g).front().place >> 16, want[i].time);
    std::vector<std::pair<uint32_t, uint32_t>> voices;
    for (const merge_voice& v : voices_of(m, g)) voices.push_back({v.log, v.result});
    EXPECT_EQ(voices, want[i].voices) << i;
    EXPECT_EQ(g.results, want[i].results) << i;
    EXPECT_EQ(g.taken, want[i].taken) << i;
    EXPECT_EQ(g.conflict, want[i].conflict) << i;
    EXPECT_EQ(g.ending, want[i].ending) << i;
  }
  std::vector<long> lines;
  lines_of(m, m.groups[0], 2, &lines);
  EXPECT_EQ(lines, (std::vector<long>{3, 4}));
  std::string said;
  for (const merge_finding& f : m.findings) {
    said += std::string(m.logs[f.log].name) + ":" + std::to_string(f.line) + ": ";
    format_finding(m, f, &said);
    said += '\n';
  }
  EXPECT_EQ(said,
            "a.log:5: conflict: at 2000, this log makes 2000,ART but b.log and c.log make it "
            "otherwise; the stored annotations stay\n"
            "b.log:5: conflict: at 2000, this log makes 2000,NOISE but a.log and c.log make it "
            "otherwise; the stored annotations stay\n"
            "c.log:3: overruled: at 1000, this log makes -1000,N 1000,NOISE; the majority "
            "(a.log, b.log) takes their result\n"
            "c.log:5: overruled: at 3000, this log makes -3000,N; the majority (a.log, b.log) "
            "keeps the stored annotations\n");
  // The stored annotator's frequency counts the seconds, not the logs'.
  ASSERT_EQ(write_sheet("annfile", "sheet.csv", m), 0);
  EXPECT_EQ(read_whole("sheet.csv"),
            "conflict,time,seconds,log,entries,choose\n"
            "1,2000,8,a.log,\"2000,N\n2000,ART\",\n"
            "1,2000,8,b.log,\"2000,N\n2000,NOISE\",\n"
            "1,2000,8,stored,\"2000,N\",\n");
}

}  // namespace
