// Two sides on one timeline. What the sides hold alike at a place is held
// once; what one side alone holds is where diff's entries and a log's
// edits lie.
#include "timeline.h"

#include <algorithm>

#include "annlib/annlib.h"
#include "review/review.h"

uint32_t aux_pool::id_of(const unsigned char* aux) {
  if (!aux) return 0;
  auto [it, added] = ids.emplace(std::string((const char*)aux + 1, aux[0]), 0);
  if (added) {
    t->auxes.push_back(it->first);
    it->second = (uint32_t)t->auxes.size();
  }
  return it->second;
}

page_ann page_ann_of(aux_pool* pool, const nesk_ann& a, uint32_t held) {
  return {a.time, a.type, a.subtype, a.channel, a.number, pool->id_of(a.aux), held};
}

namespace {

int64_t place_of_ann(const page_ann& a) {
  return place_of(a.time, a.channel, a.number);
}

// What an entry must match: type, subtype and the aux, an empty one as none.
std::string value_of_ann(const page_ann& a, const std::vector<std::string>& auxes) {
  std::string v = {(char)a.type, (char)a.subtype, 0};
  if (a.aux && !auxes[a.aux - 1].empty()) {
    v[2] = 1;
    v += auxes[a.aux - 1];
  }
  return v;
}

bool same_ann(const page_ann& x, const page_ann& y) {
  return x.type == y.type && x.subtype == y.subtype && x.aux == y.aux;
}

}  // namespace

int read_side(const char* record, const char* name, aux_pool* auxes, std::vector<page_ann>* out) {
  annotator_info ai = {name, ann_read};
  if (annopen(record, &ai, 1) != 0) return -1;
  nesk_ann a;
  while (getann(0, &a) == 0)
    out->push_back(page_ann_of(auxes, a, 0));
  std::stable_sort(out->begin(), out->end(), [](const page_ann& x, const page_ann& y) {
    return place_of_ann(x) < place_of_ann(y);
  });
  return 0;
}

page_ann ann_of_value(int64_t place, const std::string& value, aux_pool* auxes) {
  nesk_ann a;
  unsigned char aux[257];
  annotation_of(place, value, &a, aux);
  return {a.time, a.type, a.subtype, a.channel, a.number, auxes->id_of(a.aux), 0};
}

void join_sides(const std::vector<page_ann>& a, const std::vector<page_ann>& b, page_timeline* t) {
  std::vector<bool> taken;
  for (size_t i = 0, j = 0; i < a.size() || j < b.size();) {
    int64_t place = std::min(i < a.size() ? place_of_ann(a[i]) : INT64_MAX,
                             j < b.size() ? place_of_ann(b[j]) : INT64_MAX);
    size_t j0 = j;
    while (j < b.size() && place_of_ann(b[j]) == place) j++;
    taken.assign(j - j0, false);
    for (; i < a.size() && place_of_ann(a[i]) == place; i++) {
      page_ann x = a[i];
      x.held = 1;
      for (size_t k = j0; k < j; k++)
        if (!taken[k - j0] && same_ann(x, b[k])) {
          taken[k - j0] = true;
          x.held = 3;
          break;
        }
      t->anns.push_back(x);
    }
    for (size_t k = j0; k < j; k++)
      if (!taken[k - j0]) {
        page_ann y = b[k];
        y.held = 2;
        t->anns.push_back(y);
      }
  }
}

int64_t claim_ann(const page_timeline& t, std::vector<bool>* claimed, int64_t place,
                  const std::string& value, bool del) {
  auto at = std::lower_bound(t.anns.begin(), t.anns.end(), place,
                             [](const page_ann& a, int64_t p) { return place_of_ann(a) < p; });
  for (size_t k = (size_t)(at - t.anns.begin()); k < t.anns.size(); k++) {
    const page_ann& a = t.anns[k];
    if (place_of_ann(a) != place) break;
    if (a.held != (del ? 1u : 2u) || (*claimed)[k] || value_of_ann(a, t.auxes) != value) continue;
    (*claimed)[k] = true;
    return (int64_t)k;
  }
  return -1;
}

void name_types(page_timeline* t, const ann_codes& first, const ann_codes& second) {
  bool used[256] = {};
  for (const page_ann& a : t->anns) used[(uint8_t)a.type] = true;
  for (int code = -128; code < 128; code++) {
    if (!used[(uint8_t)code]) continue;
    page_type y = {code, "", ""};
    for (const ann_code& c : list_ann_codes())
      if (c.code == code) y = {code, c.mnemonic, c.description};
    for (const ann_codes* table : {&second, &first})
      for (int i = 0; i < table->count; i++)
        if (table->rows[i].code == code)
          y = {code, table->rows[i].mnemonic, table->rows[i].description};
    t->types.push_back(y);
  }
}

std::vector<page_row_kind> change_kinds(bool by_logs) {
  auto kind = [&](const char* name, std::string args, std::vector<page_line> cells) {
    if (by_logs) cells.push_back({arg_piece('s', (int)args.size())}), args += 's';
    return page_row_kind{name, args, true, cells, {}};
  };
  page_row_kind inserted =
      kind("inserted", "a", {{arg_piece('t', 0)}, line_of("inserted"), {arg_piece('e', 0)}});
  inserted.tips = {line_of(by_logs ? "inserted by the merge" : "inserted")};
  page_row_kind deleted =
      kind("deleted", "a", {{arg_piece('t', 0)}, line_of("deleted"), {arg_piece('e', 0, 0, true)}});
  deleted.tips = {line_of(by_logs ? "deleted by the merge" : "deleted")};
  page_line both = {arg_piece('e', 0, 0, true), text_piece("  "), arg_piece('e', 1)};
  page_row_kind moved = kind(
      "moved", "aa",
      {{arg_piece('t', 0), text_piece(" \u2192 "), arg_piece('t', 1)}, line_of("moved"), both});
  moved.tips = {{text_piece("moved to "), arg_piece('t', 1)},
                {text_piece("moved from "), arg_piece('t', 0)}};
  page_line what = {text_piece("changed: "), arg_piece('f', 0, 1)};
  page_row_kind changed = kind("changed", "aa", {{arg_piece('t', 0)}, what, both});
  changed.tips = {what, what};
  return {inserted, deleted, moved, changed};
}

std::string count_kinds(const std::vector<diff_change>& changes) {
  size_t n[4] = {};
  for (const diff_change& c : changes) n[c.kind]++;
  return std::to_string(n[change_inserted]) + " inserted, " + std::to_string(n[change_deleted]) +
         " deleted, " + std::to_string(n[change_moved]) + " moved, " +
         std::to_string(n[change_changed]) + " changed";
}

page_row change_row(const page_timeline& t, const diff_change& c, int64_t del, int64_t ins) {
  page_row r = {c.kind, 0, {}};
  if (c.kind == change_inserted) r.args = {ins};
  if (c.kind == change_deleted) r.args = {del};
  if (c.kind == change_moved || c.kind == change_changed) r.args = {del, ins};
  r.time = t.anns[(size_t)r.args[0]].time;
  if (r.args.size() == 2) r.time = std::min(r.time, (int64_t)t.anns[(size_t)ins].time);
  return r;
}
