// How diff's entries group into changes.
#include <gtest/gtest.h>

#include <tuple>

#include "review.h"

namespace {

// An entry as the table below gives it: a delete or an insert at a time.
struct entry_case {
  bool del;
  int32_t time;
  int8_t type;
  uint8_t channel;
};

using change_case = std::tuple<change_kind, int32_t, int32_t>;  // kind, delete's time, insert's

std::vector<change_case> group(const std::vector<entry_case>& in, int64_t window) {
  std::vector<diff_entry> entries;
  for (const entry_case& e : in) {
    nesk_ann a = {e.time, e.type, 0, e.channel, 0, nullptr};
    entries.push_back({place_of(e.time, e.channel, 0), value_of(&a, true), e.del});
  }
  std::vector<change_case> out;
  for (const diff_change& c : group_changes(entries, window))
    out.push_back({c.kind, c.kind == change_inserted ? -1 : in[c.del].time,
                   c.kind == change_deleted ? -1 : in[c.ins].time});
  return out;
}

TEST(Changes, EntriesGroupIntoChanges) {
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

}  // namespace
