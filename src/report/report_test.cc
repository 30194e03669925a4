// The report room's rules on their own: spans, how diff's entries group into
// changes, and text from files as the page's data carries it.
#include "report.h"

#include <gtest/gtest.h>

#include <tuple>

#include "changes.h"

namespace {

TEST(Report, SpansAreSamplesOrTimesAtTheFrequency) {
  const struct {
    const char* text;
    const char* sps;
    int result;
    int64_t samples;
  } cases[] = {
      {"54", nullptr, 0, 54},
      {"0", nullptr, 0, 0},
      {"2147483647", nullptr, 0, INT32_MAX},
      {"150ms", "360", 0, 54},
      {"0.15s", "360", 0, 54},
      {"100ms", "360", 0, 36},
      {"5min", "360", 0, 108000},
      {"2h", "1", 0, 7200},
      {"0s", "360", 0, 0},
      {"0.15s", "250", 0, 38},    // 37.5: a half rounds up
      {"150ms", "128.5", 0, 19},  // 19.275
      {"0.002s", "250", 0, 1},    // 0.5
      {"0.0019s", "250", 0, 0},   // 0.475
      {"150ms", nullptr, 1, 0},
      {"1h", nullptr, 1, 0},
      {"6h", "100000", -1, 0},  // 2,160,000,000 samples
      {"2147483648", nullptr, -1, 0},
      {"1.5", nullptr, -1, 0},
      {"-5", nullptr, -1, 0},
      {"+5", nullptr, -1, 0},
      {"5 s", "360", -1, 0},
      {".5s", "360", -1, 0},
      {"5.s", "360", -1, 0},
      {"1e3ms", "360", -1, 0},
      {"5sec", "360", -1, 0},
      {"", nullptr, -1, 0},
      {"0.0000000000001s", "360", -1, 0},
  };
  for (const auto& c : cases) {
    int64_t samples = 0;
    EXPECT_EQ(parse_span(c.text, c.sps, &samples), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(samples, c.samples) << c.text;
    }
  }
}

// An entry as the table below gives it: a delete or an insert at a time.
struct entry_case {
  bool del;
  int32_t time;
  int8_t type;
  uint8_t channel;
};

using change_case = std::tuple<change_kind, int32_t, int32_t>;  // kind, delete's time, insert's

std::vector<change_case> group(const std::vector<entry_case>& in, int64_t window) {
  page_timeline t;
  std::vector<diff_entry> entries;
  for (const entry_case& e : in) {
    t.anns.push_back({e.time, e.type, 0, e.channel, 0, 0, e.del ? 1u : 2u});
    entries.push_back({(uint32_t)t.anns.size() - 1, e.del});
  }
  std::vector<change_case> out;
  for (const diff_change& c : group_changes(t, entries, window))
    out.push_back({c.kind, c.kind == change_inserted ? -1 : t.anns[entries[c.del].ann].time,
                   c.kind == change_deleted ? -1 : t.anns[entries[c.ins].ann].time});
  return out;
}

TEST(Report, EntriesGroupIntoChanges) {
  const int8_t n = 1, v = 31;
  const struct {
    const char* what;
    std::vector<entry_case> entries;  // in diff's order
    int64_t window;
    std::vector<change_case> changes;
  } cases[] = {
      {"one time: a delete and an insert change, the most alike first, ties in diff's order",
       {{true, 100, n, 0}, {true, 100, v, 1}, {false, 100, v, 0}, {false, 100, n, 1}},
       54,
       {{change_changed, 100, 100}, {change_changed, 100, 100}}},
      {"moves at the window and not past it",
       {{true, 1000, n, 0}, {false, 1054, n, 0}, {true, 2000, n, 0}, {false, 2055, n, 0}},
       54,
       {{change_moved, 1000, 1054}, {change_deleted, 2000, -1}, {change_inserted, -1, 2055}}},
      {"equal distances: the earlier insert, then the earlier delete",
       {{false, 2980, n, 0},
        {true, 3000, n, 0},
        {false, 3020, n, 0},
        {true, 4000, n, 0},
        {false, 4050, n, 0},
        {true, 4100, n, 0}},
       54,
       {{change_moved, 3000, 2980},
        {change_inserted, -1, 3020},
        {change_moved, 4000, 4050},
        {change_deleted, 4100, -1}}},
      {"the nearest pair first, not the most pairs",
       {{true, 500, n, 0}, {false, 560, n, 0}, {true, 590, n, 0}, {false, 640, n, 0}},
       60,
       {{change_deleted, 500, -1}, {change_moved, 590, 560}, {change_inserted, -1, 640}}},
      {"a change at one time before a move; unlike types never move",
       {{true, 5000, n, 0},
        {false, 5000, v, 0},
        {false, 5003, n, 0},
        {true, 6000, v, 0},
        {false, 6001, n, 0}},
       54,
       {{change_changed, 5000, 5000},
        {change_inserted, -1, 5003},
        {change_deleted, 6000, -1},
        {change_inserted, -1, 6001}}},
      {"another channel is no move",
       {{true, 7000, n, 0}, {false, 7001, n, 1}},
       54,
       {{change_deleted, 7000, -1}, {change_inserted, -1, 7001}}},
      {"no window, no moves",
       {{true, 1000, n, 0}, {false, 1001, n, 0}},
       -1,
       {{change_deleted, 1000, -1}, {change_inserted, -1, 1001}}},
  };
  for (const auto& c : cases) EXPECT_EQ(group(c.entries, c.window), c.changes) << c.what;
}

TEST(Report, TextFromFilesCanNeitherEndTheDataNorReadAsMarkup) {
  EXPECT_EQ(show_name("a<b"), "a<b");
  EXPECT_EQ(show_name("\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(show_name("x\xff\x01y\x7f\xc2\x85"), "x\\xff\\x01y\\x7f\\xc2\\x85");
  page p;
  p.kind = "diff";
  p.title = "</script><img src=//x> \"q\" `b` \\ \xf0\x9f\x98\x80 a.b,c_d-e 9";
  std::string data = encode_page_data(p);
  EXPECT_EQ(data.find('<'), std::string::npos);
  EXPECT_NE(data.find("\"title\":\"\\u003c\\u002fscript\\u003e\\u003cimg src\\u003d\\u002f"
                      "\\u002fx\\u003e \\u0022q\\u0022 \\u0060b\\u0060 \\u005c \\ud83d\\ude00 "
                      "a.b,c_d-e 9\""),
            std::string::npos)
      << data;
}

}  // namespace
