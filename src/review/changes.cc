// Diff's entries grouped into changes: what a person reads a diff as. A
// delete and an insert at one time are one annotation changed; alike but for
// the time and near enough, one annotation moved; the rest stand alone.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>

#include "review.h"

namespace {

// An entry's fields, decoded once; the aux as its bytes, an empty one none.
struct fields {
  int32_t time;
  int8_t type, subtype, number;
  uint8_t channel;
  std::string aux;
};

fields fields_of(const diff_entry& e) {
  nesk_ann a;
  unsigned char aux[257];
  annotation_of(e.place, e.value, &a, aux);
  fields f = {a.time, a.type, a.subtype, a.number, a.channel, {}};
  if (a.aux) f.aux.assign((const char*)a.aux + 1, a.aux[0]);
  return f;
}

int alike_fields(const fields& a, const fields& b) {
  return (a.type == b.type) + (a.subtype == b.subtype) + (a.channel == b.channel) +
         (a.number == b.number) + (a.aux == b.aux);
}

// Changed: at each time, a delete and an insert pair up, those with the most
// fields alike first, ties in the entries' order. The entries of one time
// stand together, since they come in order of place.
void pair_same_times(const std::vector<fields>& f, const std::vector<diff_entry>& e,
                     std::vector<bool>& used, std::vector<diff_change>* out) {
  struct candidate {
    int alike;
    uint32_t del, ins;
  };
  std::vector<candidate> c;
  for (size_t lo = 0, hi; lo < e.size(); lo = hi) {
    for (hi = lo; hi < e.size() && f[hi].time == f[lo].time;) hi++;
    c.clear();
    for (size_t d = lo; d < hi; d++)
      for (size_t i = lo; i < hi; i++)
        if (e[d].del && !e[i].del)
          c.push_back({alike_fields(f[d], f[i]), (uint32_t)d, (uint32_t)i});
    std::sort(c.begin(), c.end(), [](const candidate& a, const candidate& b) {
      return std::tuple(-a.alike, a.del, a.ins) < std::tuple(-b.alike, b.del, b.ins);
    });
    for (const candidate& x : c)
      if (!used[x.del] && !used[x.ins]) {
        used[x.del] = used[x.ins] = true;
        out->push_back({change_changed, x.del, x.ins});
      }
  }
}

// Moved: of the entries left, a delete and an insert alike in every field but
// the time, at most `window` apart, pair as compare pairs annotations: in
// order of increasing distance, ties by the delete's time, then the insert's,
// then the entries' order. Candidates are found by a sweep within each kind
// of annotation, never by trying all pairs.
void pair_moves(const std::vector<fields>& f, const std::vector<diff_entry>& e, int64_t window,
                std::vector<bool>& used, std::vector<diff_change>* out) {
  auto kind = [&](uint32_t k) {
    const fields& a = f[k];
    return std::tie(a.type, a.subtype, a.channel, a.number, a.aux);
  };
  auto time = [&](uint32_t k) { return (int64_t)f[k].time; };
  auto by_key = [&](uint32_t a, uint32_t b) {
    return std::tuple(kind(a), time(a), a) < std::tuple(kind(b), time(b), b);
  };
  std::vector<uint32_t> dels, inss;
  for (uint32_t k = 0; k < e.size(); k++)
    if (!used[k]) (e[k].del ? dels : inss).push_back(k);
  std::sort(dels.begin(), dels.end(), by_key);
  std::sort(inss.begin(), inss.end(), by_key);
  struct candidate {
    int64_t distance, del_time, ins_time;
    uint32_t del, ins;
  };
  std::vector<candidate> c;
  size_t start = 0;
  for (uint32_t d : dels) {
    // Inserts of an earlier kind, or too early for this delete, are behind us.
    while (start < inss.size() &&
           (kind(inss[start]) < kind(d) ||
            (kind(inss[start]) == kind(d) && time(inss[start]) < time(d) - window)))
      start++;
    for (size_t k = start;
         k < inss.size() && kind(inss[k]) == kind(d) && time(inss[k]) <= time(d) + window; k++)
      c.push_back({std::abs(time(inss[k]) - time(d)), time(d), time(inss[k]), d, inss[k]});
  }
  std::sort(c.begin(), c.end(), [](const candidate& a, const candidate& b) {
    return std::tuple(a.distance, a.del_time, a.ins_time, a.del, a.ins) <
           std::tuple(b.distance, b.del_time, b.ins_time, b.del, b.ins);
  });
  for (const candidate& x : c)
    if (!used[x.del] && !used[x.ins]) {
      used[x.del] = used[x.ins] = true;
      out->push_back({change_moved, x.del, x.ins});
    }
}

}  // namespace

std::vector<diff_change> group_changes(const std::vector<diff_entry>& entries, int64_t window) {
  std::vector<fields> f;
  f.reserve(entries.size());
  for (const diff_entry& e : entries) f.push_back(fields_of(e));
  std::vector<diff_change> out;
  std::vector<bool> used(entries.size());
  pair_same_times(f, entries, used, &out);
  if (window >= 0) pair_moves(f, entries, window, used, &out);
  for (uint32_t k = 0; k < entries.size(); k++)
    if (!used[k]) out.push_back({entries[k].del ? change_deleted : change_inserted, k, k});
  // In time order: a change's time is its earliest entry's, ties in the entries' order.
  auto first = [&](const diff_change& c) {
    return std::tuple(std::min(f[c.del].time, f[c.ins].time), std::min(c.del, c.ins));
  };
  std::sort(out.begin(), out.end(),
            [&](const diff_change& a, const diff_change& b) { return first(a) < first(b); });
  return out;
}
