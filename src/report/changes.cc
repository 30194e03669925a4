// Diff's entries and the changes they group into, made here until review
// hands them over. The entries are annfile diff's: at each time, channel and
// number, a delete for each annotation FROM holds more often than TO, an
// insert for each that TO holds more often (an empty aux counting as none),
// deletes before inserts, each in the order of their values.
#include "changes.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <unordered_map>

#include "forms/forms.h"
#include "annlib/annlib.h"
#include "editlog/editlog.h"

namespace {

struct side_ann {
  int64_t place;
  page_ann ann;
  uint32_t seq;  // its place in its file
};

// Each distinct aux once, by its bytes; an empty aux is one too.
struct aux_pool {
  std::unordered_map<std::string, uint32_t> ids;
  std::vector<std::string>* texts;

  uint32_t id_of(const unsigned char* aux) {
    if (!aux) return 0;
    auto [it, added] = ids.emplace(std::string((const char*)aux + 1, aux[0]), 0);
    if (added) {
      texts->push_back(it->first);
      it->second = (uint32_t)texts->size();
    }
    return it->second;
  }
};

// Reads annotator `name` of record whole, ordered by place, file order
// within one. Returns 0, or -1 when it cannot be opened.
int read_side(const char* record, const char* name, aux_pool* auxes, std::vector<side_ann>* out) {
  annotator_info ai = {name, ann_read};
  if (annopen(record, &ai, 1) != 0) return -1;
  nesk_ann a;
  for (uint32_t seq = 0; getann(0, &a) == 0; seq++) {
    page_ann p = {a.time, a.type, a.subtype, a.channel, a.number, auxes->id_of(a.aux), 0};
    out->push_back({place_of(a.time, a.channel, a.number), p, seq});
  }
  std::stable_sort(out->begin(), out->end(),
                   [](const side_ann& x, const side_ann& y) { return x.place < y.place; });
  return 0;
}

// What an entry must match, as diff compares annotations: type, subtype and
// the aux, an empty one counting as none; as bytes, which give diff's order.
std::string value_of(const page_ann& a, const std::vector<std::string>& auxes) {
  std::string v = {(char)a.type, (char)a.subtype, 0};
  if (a.aux && !auxes[a.aux - 1].empty()) {
    v[2] = 1;
    v += auxes[a.aux - 1];
  }
  return v;
}

// Pairs what runs f and t (indices into from and to) hold alike by `key`,
// into *pairs; f and t keep the rest, in the order of their keys. Of equal
// ones, the first in the run's order pairs first.
template <class Key>
void pair_alike(const std::vector<side_ann>& from, const std::vector<side_ann>& to,
                std::vector<size_t>& f, std::vector<size_t>& t, Key key,
                std::vector<std::pair<size_t, size_t>>* pairs) {
  auto by_f = [&](size_t a, size_t b) { return key(from[a]) < key(from[b]); };
  auto by_t = [&](size_t a, size_t b) { return key(to[a]) < key(to[b]); };
  std::stable_sort(f.begin(), f.end(), by_f);
  std::stable_sort(t.begin(), t.end(), by_t);
  std::vector<size_t> f_left, t_left;
  size_t i = 0, j = 0;
  while (i < f.size() || j < t.size()) {
    if (j == t.size() || (i < f.size() && key(from[f[i]]) < key(to[t[j]]))) {
      f_left.push_back(f[i++]);
    } else if (i == f.size() || key(to[t[j]]) < key(from[f[i]])) {
      t_left.push_back(t[j++]);
    } else {
      pairs->push_back({f[i++], t[j++]});
    }
  }
  f = f_left;
  t = t_left;
}

uint32_t add_ann(page_timeline* tl, const side_ann& s, uint32_t held) {
  page_ann a = s.ann;
  a.held = held;
  tl->anns.push_back(a);
  return (uint32_t)(tl->anns.size() - 1);
}

// The aux as diff compares it: an empty one is none. Equal bytes have one id.
uint32_t loose_aux(const page_ann& a, const std::vector<std::string>& auxes) {
  return a.aux && !auxes[a.aux - 1].empty() ? a.aux : 0;
}

// A place that holds at most one annotation a side, as nearly every place does.
void diff_single(const side_ann* a, const side_ann* b, page_timeline* tl,
                 std::vector<diff_entry>* entries) {
  const page_ann *x = a ? &a->ann : nullptr, *y = b ? &b->ann : nullptr;
  if (x && y && x->type == y->type && x->subtype == y->subtype && x->aux == y->aux) {
    add_ann(tl, *a, 3);
    return;
  }
  bool alike = x && y && x->type == y->type && x->subtype == y->subtype &&
               loose_aux(*x, tl->auxes) == loose_aux(*y, tl->auxes);
  uint32_t i = a ? add_ann(tl, *a, 1) : 0, j = b ? add_ann(tl, *b, 2) : 0;
  if (alike) return;
  if (a) entries->push_back({i, true});
  if (b) entries->push_back({j, false});
}

// Adds the annotations of the place that runs f and t (indices into from and
// to, in file order) hold to the timeline, and its entries to the list: those
// held alike by both sides once, then each side's own.
void diff_place(const std::vector<side_ann>& from, const std::vector<side_ann>& to,
                std::vector<size_t>& f, std::vector<size_t>& t, page_timeline* tl,
                std::vector<diff_entry>* entries) {
  if (f.size() <= 1 && t.size() <= 1)
    return diff_single(f.empty() ? nullptr : &from[f[0]], t.empty() ? nullptr : &to[t[0]], tl,
                       entries);
  const std::vector<std::string>& auxes = tl->auxes;
  std::vector<std::pair<size_t, size_t>> same, loose;
  auto exact = [](const side_ann& s) { return std::tuple(s.ann.type, s.ann.subtype, s.ann.aux); };
  pair_alike(from, to, f, t, exact, &same);
  pair_alike(
      from, to, f, t, [&](const side_ann& s) { return value_of(s.ann, auxes); }, &loose);
  // f and t now hold what diff's entries name, in the order of their values.
  std::vector<std::pair<size_t, uint32_t>> mine, theirs;  // (index, held)
  for (auto& p : same) mine.push_back({p.first, 3});
  for (auto& p : loose) mine.push_back({p.first, 1}), theirs.push_back({p.second, 2});
  for (size_t i : f) mine.push_back({i, 1});
  for (size_t i : t) theirs.push_back({i, 2});
  std::sort(mine.begin(), mine.end());
  std::sort(theirs.begin(), theirs.end());
  auto index_of = [&](const std::vector<std::pair<size_t, uint32_t>>& v, size_t i, uint32_t first) {
    return first + (uint32_t)(std::lower_bound(v.begin(), v.end(), std::pair(i, 0u)) - v.begin());
  };
  uint32_t first = (uint32_t)tl->anns.size();
  for (auto& [i, held] : mine) add_ann(tl, from[i], held);
  for (auto& [i, held] : theirs) add_ann(tl, to[i], held);
  for (size_t i : f) entries->push_back({index_of(mine, i, first), true});
  for (size_t i : t)
    entries->push_back({index_of(theirs, i, first + (uint32_t)mine.size()), false});
}

// Says, as diff does, why an entry cannot be written; returns whether it can.
bool check_entry(const char* prog, const char* record, const char* side, const char* from,
                 const page_ann& p, const std::vector<std::string>& auxes, bool del) {
  unsigned char aux[257];
  nesk_ann a = {p.time, p.type, p.subtype, p.channel, p.number, nullptr};
  if (p.aux && !auxes[p.aux - 1].empty()) {
    const std::string& s = auxes[p.aux - 1];
    aux[0] = (unsigned char)s.size();
    std::copy(s.begin(), s.end(), aux + 1);
    aux[s.size() + 1] = 0;
    a.aux = aux;
  }
  const char* why = check_entry_text(&a);
  if (!why) return true;
  fprintf(stderr, "%s: %s.%s: ", prog, record, side);
  describe_ann(stderr, &a);
  fprintf(stderr, ": must be %s, but %s", del ? "deleted" : "inserted", why);
  if (!annstr(a.type)) fprintf(stderr, " in the table of %s.%s", record, from);
  fputc('\n', stderr);
  return false;
}

// The mnemonic and description of each type the timeline uses: by FROM's
// table, then by TO's for a code FROM's lacks.
void name_types(page_timeline* t, const ann_codes& from_codes, const ann_codes& to_codes) {
  bool used[256] = {};
  for (const page_ann& a : t->anns) used[(uint8_t)a.type] = true;
  for (int code = -128; code < 128; code++) {
    if (!used[(uint8_t)code]) continue;
    page_type y = {code, "", ""};
    for (const ann_code& c : list_ann_codes())
      if (c.code == code) y = {code, c.mnemonic, c.description};
    for (const ann_codes* table : {&to_codes, &from_codes})
      for (int i = 0; i < table->count; i++)
        if (table->rows[i].code == code)
          y = {code, table->rows[i].mnemonic, table->rows[i].description};
    t->types.push_back(y);
  }
}

int alike_fields(const page_ann& a, const page_ann& b, const std::vector<std::string>& auxes) {
  return (a.type == b.type) + (a.subtype == b.subtype) + (a.channel == b.channel) +
         (a.number == b.number) + (loose_aux(a, auxes) == loose_aux(b, auxes));
}

// Changed: at each time, a delete and an insert pair up, those with the most
// fields alike first, ties in the entries' order. The entries of one time
// stand together, since they come in order of place.
void pair_same_times(const page_timeline& t, const std::vector<diff_entry>& e,
                     std::vector<bool>& used, std::vector<diff_change>* out) {
  struct candidate {
    int alike;
    uint32_t del, ins;
  };
  std::vector<candidate> c;
  for (size_t lo = 0, hi; lo < e.size(); lo = hi) {
    int32_t time = t.anns[e[lo].ann].time;
    for (hi = lo; hi < e.size() && t.anns[e[hi].ann].time == time;) hi++;
    c.clear();
    for (size_t d = lo; d < hi; d++)
      for (size_t i = lo; i < hi; i++)
        if (e[d].del && !e[i].del)
          c.push_back({alike_fields(t.anns[e[d].ann], t.anns[e[i].ann], t.auxes), (uint32_t)d,
                       (uint32_t)i});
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
void pair_moves(const page_timeline& t, const std::vector<diff_entry>& e, int64_t window,
                std::vector<bool>& used, std::vector<diff_change>* out) {
  auto key = [&](uint32_t k) {
    const page_ann& a = t.anns[e[k].ann];
    return std::tuple(a.type, a.subtype, a.channel, a.number, loose_aux(a, t.auxes), a.time, k);
  };
  std::vector<uint32_t> dels, inss;
  for (uint32_t k = 0; k < e.size(); k++)
    if (!used[k]) (e[k].del ? dels : inss).push_back(k);
  auto by_key = [&](uint32_t a, uint32_t b) { return key(a) < key(b); };
  std::sort(dels.begin(), dels.end(), by_key);
  std::sort(inss.begin(), inss.end(), by_key);
  auto kind = [&](uint32_t k) {
    auto [ty, st, ch, nu, ax, ti, i] = key(k);
    return std::tuple(ty, st, ch, nu, ax);
  };
  auto time = [&](uint32_t k) { return (int64_t)t.anns[e[k].ann].time; };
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

int read_diff(const char* prog, const char* record, const char* from, const char* to,
              page_timeline* t, std::vector<diff_entry>* entries) {
  neskquiet();
  static ann_codes from_codes, to_codes;
  std::vector<side_ann> f, g;
  aux_pool auxes = {{}, &t->auxes};
  int failed = read_side(record, from, &auxes, &f);
  if (!failed) from_codes = *own_codes();
  if (!failed) failed = read_side(record, to, &auxes, &g);
  if (!failed) to_codes = *own_codes();
  if (failed) fprintf(stderr, "%s: can't read %s\n", prog, nesk_reason());
  neskquit();
  if (failed) return 2;
  // The entries name types by the table annapply will read them with: FROM's.
  set_own_codes(&from_codes);
  std::vector<size_t> run_f, run_t;
  for (size_t i = 0, j = 0; i < f.size() || j < g.size();) {
    int64_t place =
        std::min(i < f.size() ? f[i].place : INT64_MAX, j < g.size() ? g[j].place : INT64_MAX);
    run_f.clear();
    run_t.clear();
    for (; i < f.size() && f[i].place == place; i++) run_f.push_back(i);
    for (; j < g.size() && g[j].place == place; j++) run_t.push_back(j);
    diff_place(f, g, run_f, run_t, t, entries);
  }
  bool writable = true;
  for (const diff_entry& e : *entries)
    writable &= check_entry(prog, record, e.del ? from : to, from, t->anns[e.ann], t->auxes, e.del);
  name_types(t, from_codes, to_codes);
  return writable ? 0 : 2;
}

std::vector<diff_change> group_changes(const page_timeline& t,
                                       const std::vector<diff_entry>& entries, int64_t window) {
  std::vector<diff_change> out;
  std::vector<bool> used(entries.size());
  pair_same_times(t, entries, used, &out);
  if (window >= 0) pair_moves(t, entries, window, used, &out);
  for (uint32_t k = 0; k < entries.size(); k++)
    if (!used[k]) out.push_back({entries[k].del ? change_deleted : change_inserted, k, k});
  // In time order: a change's time is its earliest entry's, ties in the entries' order.
  auto first = [&](const diff_change& c) {
    int64_t a = t.anns[entries[c.del].ann].time, b = t.anns[entries[c.ins].ann].time;
    return std::tuple(std::min(a, b), std::min(c.del, c.ins));
  };
  std::sort(out.begin(), out.end(),
            [&](const diff_change& a, const diff_change& b) { return first(a) < first(b); });
  return out;
}
