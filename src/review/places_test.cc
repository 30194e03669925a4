// An annotator read once and held as a reading: the list loaded from it,
// and a walk of it place by place, are what loading the file gives.
#include "places.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "annlib/test_dir.h"
#include "annlib/test_file.h"
#include "annlist/annlist.h"

namespace {

using Places = InScratchDir;

std::string read_whole(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Each place of a walk with the values there, in the walk's order.
std::vector<std::pair<int64_t, values>> walk_all(place_walk* w) {
  std::vector<std::pair<int64_t, values>> all;
  for (int64_t p; (p = next_place(w)) != INT64_MAX;) {
    all.push_back({p, {}});
    take_place(w, p, true, &all.back().second);
  }
  return all;
}

// How many annotations a walk of r beside the list meets, passing over what
// they hold alike in stretches; every place it stops at holds the same in both.
uint64_t walk_beside(const reading* r) {
  place_walk a, b;
  walk_reading(&a, r);
  walk_list(&b);
  uint64_t met = 0;
  for (;;) {
    met += skip_shared(&a, &b);
    int64_t p = std::min(next_place(&a), next_place(&b));
    if (p == INT64_MAX) return met;
    values x, y;
    take_place(&a, p, true, &x);
    take_place(&b, p, true, &y);
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    EXPECT_EQ(x, y) << "at " << (p >> 16);
    met += x.size();
  }
}

// Loads rec.in as annapply does, or from reading *r of it, and returns what
// the list writes; *listed gets the list's walk, and *read the reading's and
// *met what a walk of both meets when there is a reading.
std::string load_and_write(reading* r, std::vector<std::pair<int64_t, values>>* listed,
                           std::vector<std::pair<int64_t, values>>* read, uint64_t* met) {
  EXPECT_EQ(init_annlist(), 1);
  annotator_info ai = {"in", ann_read};
  EXPECT_EQ(annopen("rec", &ai, 1), 0);
  if (r) {
    read_annotator(r);
    load_reading(r);
    place_walk w;
    walk_reading(&w, r);
    *read = walk_all(&w);
    *met = walk_beside(r);
  } else {
    load_annlist();
  }
  place_walk w;
  walk_list(&w);
  *listed = walk_all(&w);
  ai = {"out", ann_write};
  EXPECT_EQ(annopen("rec", &ai, 1), 0);
  write_annlist();
  EXPECT_EQ(neskquit(), 0);
  return read_whole("rec.out");
}

TEST_F(Places, AReadingLoadsAndWalksAsTheFileItWasReadFrom) {
  std::mt19937 rng(5);
  const std::string auxes[] = {"a", "", std::string("z\0y", 3)};
  int unsorted = 0;
  for (int round = 0; round < 200; round++) {
    // In order with now and then a step back or a second at one place, in
    // descending order, or in no order at all.
    int order = round % 3;
    std::vector<ann> anns;
    std::vector<recoding> how;
    int32_t t = (int32_t)(rng() % 50);
    for (int n = (int)(rng() % 200); n > 0; n--) {
      int r = (int)(rng() % 100);
      if (r < 8 && !anns.empty()) t = anns[rng() % anns.size()].time;
      else if (r < 12) t -= (int32_t)(rng() % 300);
      else t += order == 1 ? -1 - (int32_t)(rng() % 9) : 1 + (int32_t)(rng() % 9);
      ann a = {order == 2 ? (int32_t)(rng() % 400) : t,
               (int8_t)(1 + rng() % 3),
               (int8_t)(rng() % 5 ? 0 : 1),
               (uint8_t)(rng() % 4 ? 0 : 1),
               (int8_t)(rng() % 5 ? 0 : -1),
               rng() % 5 == 0,
               ""};
      if (a.has_aux) a.aux = auxes[rng() % 3];
      anns.push_back(a);
      how.push_back(rng() % 10 ? plain : (recoding)(1 + rng() % 3));
    }
    std::ofstream("rec.in", std::ios::binary) << make_file(anns, how);

    std::vector<std::pair<int64_t, values>> loaded, listed, read;
    uint64_t met = 0;
    std::string want = load_and_write(nullptr, &loaded, &read, &met);
    reading r;
    ASSERT_EQ(load_and_write(&r, &listed, &read, &met), want) << "round " << round;
    EXPECT_EQ(met, anns.size()) << "round " << round;
    EXPECT_EQ(listed, loaded) << "round " << round;
    // At each place the file's order is the reverse of the list's.
    ASSERT_EQ(read.size(), listed.size()) << "round " << round;
    for (size_t i = 0; i < read.size(); i++) {
      std::reverse(read[i].second.begin(), read[i].second.end());
      EXPECT_EQ(read[i], listed[i]) << "round " << round << ", place " << i;
    }
    bool ascending = std::is_sorted(anns.begin(), anns.end(), [](const ann& x, const ann& y) {
      return place_of(x.time, x.channel, x.number) < place_of(y.time, y.channel, y.number);
    });
    EXPECT_EQ(r.sorted, ascending) << "round " << round;
    unsorted += !ascending;
  }
  EXPECT_GT(unsorted, 100);
}

}  // namespace
