// The two ways two annotators are set side by side: events paired within a
// window, greedily by distance, and hypnograms compared epoch by epoch.
#include <algorithm>
#include <tuple>
#include <vector>

#include "compare.h"

namespace {

// The annotations of one side at one time, in a cluster's merged order.
struct point {
  int32_t time;
  bool ref;
  bool alive;
  uint32_t next_free, end;  // its annotations not yet paired
  int32_t prev, next;       // its neighbours among the points still alive
};

// Pairs the annotations of one cluster, ref[rb, re) and test[tb, te), both
// sides present. The rule's next pair is always between two neighbours in
// time order: anything between them would lie closer to one of them. So
// only neighbours are candidates, and when a point runs out of annotations
// its two neighbours become one.
class cluster_matcher {
 public:
  void match(const std::vector<compared_ann>& ref, size_t rb, size_t re,
             const std::vector<compared_ann>& test, size_t tb, size_t te, int64_t window,
             record_result* r);

 private:
  // (distance, reference time, test time): the order candidates are taken in.
  bool later(const std::pair<int32_t, int32_t>& a, const std::pair<int32_t, int32_t>& b) const;
  void push_if_candidate(int32_t left, int32_t right);
  void remove_point(int32_t p);

  std::vector<point> points;
  std::vector<ann_pair> pairs;
  int64_t window = 0;
  struct later_first {
    const cluster_matcher* m;
    bool operator()(const std::pair<int32_t, int32_t>& a,
                    const std::pair<int32_t, int32_t>& b) const {
      return m->later(a, b);
    }
  };
  std::vector<std::pair<int32_t, int32_t>> heap;
};

bool cluster_matcher::later(const std::pair<int32_t, int32_t>& a,
                            const std::pair<int32_t, int32_t>& b) const {
  auto key = [&](const std::pair<int32_t, int32_t>& c) {
    const point& l = points[(size_t)c.first];
    const point& r = points[(size_t)c.second];
    int64_t distance = (int64_t)r.time - l.time;
    return std::make_tuple(distance, l.ref ? l.time : r.time, l.ref ? r.time : l.time);
  };
  return key(a) > key(b);
}

void cluster_matcher::push_if_candidate(int32_t left, int32_t right) {
  if (left < 0 || right < 0) return;
  const point& l = points[(size_t)left];
  const point& r = points[(size_t)right];
  if (l.ref == r.ref || (int64_t)r.time - l.time > window) return;
  heap.emplace_back(left, right);
  std::push_heap(heap.begin(), heap.end(), later_first{this});
}

void cluster_matcher::remove_point(int32_t p) {
  point& x = points[(size_t)p];
  x.alive = false;
  if (x.prev >= 0) points[(size_t)x.prev].next = x.next;
  if (x.next >= 0) points[(size_t)x.next].prev = x.prev;
  push_if_candidate(x.prev, x.next);
}

void cluster_matcher::match(const std::vector<compared_ann>& ref, size_t rb, size_t re,
                            const std::vector<compared_ann>& test, size_t tb, size_t te, int64_t w,
                            record_result* r) {
  window = w;
  points.clear();
  pairs.clear();
  heap.clear();
  // The points in time order, at one time the reference's first.
  for (size_t i = rb, j = tb; i < re || j < te;) {
    bool take_ref = j == te || (i < re && ref[i].time <= test[j].time);
    const std::vector<compared_ann>& side = take_ref ? ref : test;
    size_t& k = take_ref ? i : j;
    size_t end = take_ref ? re : te, first = k;
    while (k < end && side[k].time == side[first].time) k++;
    int32_t n = (int32_t)points.size();
    points.push_back({side[first].time, take_ref, true, (uint32_t)first, (uint32_t)k, n - 1, -1});
    if (n > 0) points[(size_t)n - 1].next = n;
  }
  for (int32_t p = 0; p + 1 < (int32_t)points.size(); p++) push_if_candidate(p, p + 1);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later_first{this});
    auto [left, right] = heap.back();
    heap.pop_back();
    point& l = points[(size_t)left];
    if (!l.alive || l.next != right) continue;  // no longer neighbours
    point& a = l.ref ? l : points[(size_t)right];
    point& b = l.ref ? points[(size_t)right] : l;
    // Equal times pair in file order.
    while (a.next_free < a.end && b.next_free < b.end)
      pairs.push_back({a.next_free++, b.next_free++});
    // Removing one may make the other's entry stale; both are looked at again.
    int32_t ia = (int32_t)(&a - points.data()), ib = (int32_t)(&b - points.data());
    if (a.next_free == a.end) remove_point(ia);
    if (b.next_free == b.end) remove_point(ib);
  }
  std::sort(pairs.begin(), pairs.end(),
            [](const ann_pair& x, const ann_pair& y) { return x.ref < y.ref; });
  r->pairs.insert(r->pairs.end(), pairs.begin(), pairs.end());
  for (const point& p : points)
    for (uint32_t k = p.next_free; k < p.end; k++) (p.ref ? r->missed : r->extra).push_back(k);
}

}  // namespace

void match_events(const std::vector<compared_ann>& ref, const std::vector<compared_ann>& test,
                  int64_t window, record_result* r) {
  r->pairs.clear();
  r->missed.clear();
  r->extra.clear();
  cluster_matcher m;
  size_t i = 0, j = 0;
  // A cluster is a run of annotations of both sides, each at most `window`
  // after the one before: no candidate crosses a wider gap.
  while (i < ref.size() || j < test.size()) {
    size_t rb = i, tb = j;
    int64_t last = INT64_MIN;
    for (;;) {
      bool take_ref = j == test.size() || (i < ref.size() && ref[i].time <= test[j].time);
      if (take_ref ? i == ref.size() : j == test.size()) break;
      int32_t t = take_ref ? ref[i].time : test[j].time;
      if (last != INT64_MIN && t - last > window) break;
      last = t;
      (take_ref ? i : j)++;
    }
    if (i - rb == 1 && j - tb == 1) {
      r->pairs.push_back({(uint32_t)rb, (uint32_t)tb});
    } else if (j == tb) {
      for (size_t k = rb; k < i; k++) r->missed.push_back((uint32_t)k);
    } else if (i == rb) {
      for (size_t k = tb; k < j; k++) r->extra.push_back((uint32_t)k);
    } else {
      m.match(ref, rb, i, test, tb, j, window, r);
    }
  }
}

void compare_epochs(const std::vector<compared_ann>& ref, const std::vector<compared_ann>& test,
                    int64_t epoch, int64_t skip, std::vector<epoch_run>* runs) {
  runs->clear();
  if (ref.empty() || test.empty() || epoch <= 0) return;
  // Each scores from its first mark to its last, both included.
  int64_t lo = std::max<int64_t>({ref.front().time, test.front().time, skip, 0});
  int64_t hi = std::min(ref.back().time, test.back().time);
  if (lo > hi) return;
  // The class in force at x on a side: that of its last mark at or before
  // x, the later in the file of marks at one time. *at walks forward.
  auto in_force = [](const std::vector<compared_ann>& side, size_t* at, int64_t x) {
    while (*at + 1 < side.size() && side[*at + 1].time <= x) ++*at;
    return side[*at].cls;
  };
  // The next time after x at which a side's stage changes.
  auto next_change = [](const std::vector<compared_ann>& side, size_t at) {
    return at + 1 < side.size() ? (int64_t)side[at + 1].time : INT64_MAX;
  };
  size_t ar = 0, at = 0;
  for (int64_t k = (lo + epoch - 1) / epoch; k * epoch <= hi;) {
    int64_t x = k * epoch;
    uint16_t sr = in_force(ref, &ar, x), st = in_force(test, &at, x);
    int64_t y = std::min({next_change(ref, ar), next_change(test, at), hi + 1});
    int64_t count = (y - 1) / epoch - k + 1;  // epochs that start in [x, y)
    if (sr != end_class && st != end_class) {
      if (!runs->empty() && runs->back().first + runs->back().count == k &&
          runs->back().ref == sr && runs->back().test == st)
        runs->back().count += count;
      else
        runs->push_back({k, count, sr, st});
    }
    k += count;
  }
}
