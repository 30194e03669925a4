// The merge page: what a merge of reviewers' edit logs takes and leaves, all
// of it from merge's own result. Its head names the record, the annotator,
// the logs and the window and counts what was left and settled; its timeline
// has a track for the stored annotations, one for each log's result and one
// for the merged result; its lists hold a row per group that was a conflict,
// the changes taken (grouped as on the diff page, with merge's window), and
// each log's skipped and unmatched lines.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "review/settle.h"
#include "timeline.h"

namespace {

// A timeline has at most 24 tracks: the stored annotations, the merged
// result, and the results of the first 22 logs.
constexpr size_t logs_drawn_max = 22;

// The changes taken, as diff's entries from the stored annotations to the
// merged result, each with the group it lies in.
struct taken {
  std::vector<diff_entry> entries;
  std::vector<uint32_t> anns;  // each entry's annotation on the timeline
  std::vector<uint32_t> group;
};

// Reads the stored annotator, by place, file order within one, its own codes
// into *codes and its frequency into *hz (0: none). A missing one is empty,
// as merge takes it. Returns 0, or 2 after a message.
int read_stored(const char* prog, const merge_result& m, aux_pool* pool,
                std::vector<std::pair<int64_t, page_ann>>* out, ann_codes* codes, double* hz) {
  neskquiet();
  codes->count = 0;
  *hz = 0;
  std::vector<page_ann> anns;
  if (read_side(m.record.c_str(), m.annotator.c_str(), pool, &anns) != 0) {
    bool missing = nesk_missing();
    if (!missing) fprintf(stderr, "%s: can't read %s\n", prog, nesk_reason());
    neskquit();
    return missing ? 0 : 2;
  }
  *codes = *own_codes();
  *hz = ann_frequency();
  neskquit();
  for (const page_ann& a : anns) out->push_back({place_of(a.time, a.channel, a.number), a});
  return 0;
}

// Adds the annotations of changed place j, in group gi, each held by the
// tracks that hold it (as many copies as the track holding most), and the
// entries from the stored annotations to the merged result there: deletes,
// then inserts, each in the order of their values, as diff gives them.
void add_changed_place(const merge_result& m, uint32_t gi, size_t j, size_t drawn, aux_pool* pool,
                       taken* out) {
  const merge_group& g = m.groups[gi];
  size_t k = j - g.place_at;
  std::vector<const values*> side;
  side.push_back(&held(m, g, 0, k));
  for (size_t i = 0; i < drawn; i++) side.push_back(&held(m, g, result_of(m, g, (uint32_t)i), k));
  side.push_back(&held(m, g, g.taken, k));
  values all;
  for (const values* v : side) all.insert(all.end(), v->begin(), v->end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::vector<std::pair<diff_entry, uint32_t>> dels, inss;
  uint32_t merged = 1u << (drawn + 1);
  for (const std::string& v : all) {
    std::vector<size_t> count;
    for (const values* s : side) {
      auto [lo, hi] = std::equal_range(s->begin(), s->end(), v);
      count.push_back((size_t)(hi - lo));
    }
    unsigned char aux[257];
    nesk_ann a;
    annotation_of(m.places[j].place, v, &a, aux);
    size_t most = *std::max_element(count.begin(), count.end());
    for (size_t copy = 0; copy < most; copy++) {
      uint32_t bits = 0;
      for (size_t t = 0; t < side.size(); t++)
        if (count[t] > copy) bits |= 1u << t;
      pool->t->anns.push_back(page_ann_of(pool, a, bits));
      uint32_t at = (uint32_t)(pool->t->anns.size() - 1);
      if ((bits & 1) && !(bits & merged)) dels.push_back({{m.places[j].place, v, true}, at});
      if (!(bits & 1) && (bits & merged)) inss.push_back({{m.places[j].place, v, false}, at});
    }
  }
  for (const auto* v : {&dels, &inss})
    for (const auto& [e, at] : *v) {
      out->entries.push_back(e);
      out->anns.push_back(at);
      out->group.push_back(gi);
    }
}

// Fills the timeline, place by place: where no log changed anything, the
// stored annotations, held by every track; elsewhere what each track holds.
void fill_timeline(const merge_result& m, const std::vector<std::pair<int64_t, page_ann>>& stored,
                   size_t drawn, aux_pool* pool, taken* out) {
  uint32_t every = (1u << (drawn + 2)) - 1;
  std::vector<uint32_t> group_of(m.places.size());
  for (uint32_t gi = 0; gi < m.groups.size(); gi++)
    for (size_t k = 0; k < m.groups[gi].places; k++) group_of[m.groups[gi].place_at + k] = gi;
  for (size_t i = 0, j = 0; i < stored.size() || j < m.places.size();) {
    int64_t place = std::min(i < stored.size() ? stored[i].first : INT64_MAX,
                             j < m.places.size() ? m.places[j].place : INT64_MAX);
    bool changed = j < m.places.size() && m.places[j].place == place;
    for (; i < stored.size() && stored[i].first == place; i++) {
      if (changed) continue;
      pool->t->anns.push_back(stored[i].second);
      pool->t->anns.back().held = every;
    }
    if (changed) add_changed_place(m, group_of[j], j, drawn, pool, out), j++;
  }
}

// The names of the logs whose result g takes, as prose.
std::string logs_taken(const merge_result& m, const merge_group& g) {
  std::vector<const char*> names;
  for (uint32_t i = 0; i < m.logs.size(); i++)
    if (result_of(m, g, i) == g.taken) names.push_back(m.logs[i].name);
  std::string s;
  append_prose(&s, names);
  return s;
}

// What log i makes of g, after its line numbers there: "lines 4, 5: -N V";
// empty when it left g alone.
std::string say_voice(const merge_result& m, const merge_group& g, uint32_t i) {
  uint32_t r = result_of(m, g, i);
  if (r == 0) return "";
  std::vector<long> lines;
  lines_of(m, g, i, &lines);
  std::string s = lines.size() == 1 ? "line " : "lines ";
  for (size_t k = 0; k < lines.size(); k++) s += (k ? ", " : "") + std::to_string(lines[k]);
  s += ": ";
  format_made(m, g, r, &s);
  return s;
}

// How g ended, and the logs it overruled.
std::string say_ending(const merge_result& m, const merge_group& g) {
  if (g.ending == merge_left) return "the stored annotations stay";
  std::string s;
  format_settling(m, g, &s);
  std::vector<const char*> overruled;
  for (const merge_voice& v : voices_of(m, g))
    if (v.result != g.taken) overruled.push_back(m.logs[v.log].name);
  if (overruled.empty()) return s;
  s += "; overruled: ";
  append_prose(&s, overruled);
  return s;
}

// A row per group that was a conflict, settled or not: at TIME or from TIME
// to TIME, conflict N or settled, each log's lines and entries in its own
// column, and how it ended.
page_list list_conflicts(const merge_result& m) {
  page_list l;
  l.title = "conflicts";
  l.timeline = 0;
  l.columns = {"time", "group"};
  for (const merge_log& log : m.logs) l.columns.push_back(show_name(log.name));
  l.columns.push_back("how it ended");
  std::string strings(m.logs.size() + 2, 's');
  page_row_kind at = {"at", "n" + strings, true, {}, {}};
  page_row_kind span = {"span", "nn" + strings, true, {}, {}};
  at.cells.push_back({text_piece("at "), arg_piece('u', 0)});
  span.cells.push_back(
      {text_piece("from "), arg_piece('u', 0), text_piece(" to "), arg_piece('u', 1)});
  for (int c = 0; c < (int)strings.size(); c++) {
    at.cells.push_back({arg_piece('s', 1 + c)});
    span.cells.push_back({arg_piece('s', 2 + c)});
  }
  l.kinds = {at, span};
  for (const merge_group& g : m.groups) {
    if (g.ending == merge_agreed) continue;
    std::span<const changed_place> places = places_of(m, g);
    int64_t first = places.front().place >> 16, last = places.back().place >> 16;
    page_row r = {first == last ? 0 : 1, first, {first}};
    if (first != last) r.args.push_back(last);
    std::string group =
        g.ending == merge_left ? "conflict " + std::to_string(g.conflict) : "settled";
    r.args.push_back(add_string(&l, group));
    for (uint32_t i = 0; i < m.logs.size(); i++)
      r.args.push_back(add_string(&l, show_name(say_voice(m, g, i))));
    r.args.push_back(add_string(&l, show_name(say_ending(m, g))));
    l.rows.push_back(r);
  }
  return l;
}

page_list list_taken(const merge_result& m, const page_timeline& t, const taken& tk,
                     const std::vector<diff_change>& changes) {
  page_list l;
  l.title = "changes taken";
  l.timeline = 0;
  l.columns = {"time", "change", "entries", "from"};
  l.kinds = change_kinds(true);
  std::vector<int> named(m.groups.size(), -1);
  for (const diff_change& c : changes) {
    uint32_t e = c.kind == change_inserted ? c.ins : c.del;
    uint32_t gi = tk.group[e];
    if (named[gi] < 0) named[gi] = add_string(&l, show_name(logs_taken(m, m.groups[gi])));
    page_row r = change_row(t, c, tk.anns[c.del], tk.anns[c.ins]);
    r.args.push_back(named[gi]);
    l.rows.push_back(r);
  }
  return l;
}

// Each log's skipped and unmatched lines, as check gives them.
page_list list_skipped(const merge_result& m) {
  page_list l;
  l.title = "skipped and unmatched lines";
  l.columns = {"line", "finding"};
  page_row_kind finding = {"finding", "ss", false, {{arg_piece('s', 0)}, {arg_piece('s', 1)}}, {}};
  l.kinds = {finding};
  for (const merge_finding& f : m.findings) {
    if (f.group != no_group) continue;
    std::string where = std::string(m.logs[f.log].name) + ":" + std::to_string(f.line);
    std::string text;
    format_finding(m, f, &text);
    l.rows.push_back({0, 0, {add_string(&l, show_name(where)), add_string(&l, show_name(text))}});
  }
  return l;
}

// "4 changes taken: 1 inserted, 1 deleted, 1 moved, 1 changed (6 entries)"
std::string count_taken(const std::vector<diff_change>& changes, size_t entries) {
  if (changes.empty()) return "no changes taken";
  return count_of(changes.size(), "change taken", "changes taken") + ": " + count_kinds(changes) +
         " (" + count_of(entries, "entry", "entries") + ")";
}

// The head's lines: what was merged, by which rules, and what came of it.
void write_head(const merge_result& m, const std::vector<diff_change>& changes, size_t entries,
                size_t drawn, double stored_hz, page_section* head) {
  auto say = [&](std::string text) { head->blocks.push_back({'p', line_of(std::move(text)), 0}); };
  say("record " + show_name(m.record) + ", annotator " + show_name(m.annotator));
  std::vector<const char*> names;
  for (const merge_log& log : m.logs) names.push_back(log.name);
  std::string logs;
  append_prose(&logs, names);
  say(count_of(m.logs.size(), "log: ", "logs: ") + show_name(logs));
  say(head->frequency.empty() ? "no frequency: times are samples"
                              : head->frequency + " samples a second");
  // By default 150 ms at the stored annotator's frequency, 0 without one.
  std::string samples = count_of((size_t)m.window, "sample", "samples");
  std::string window = "window " + samples;
  if (m.options.window && m.options.window->time) {
    char text[span_text_max];
    format_span(m.options.window, text);
    window = "window " + show_name(text) + " (" + samples + ")";
  } else if (!m.options.window) {
    window = stored_hz > 0 ? "window 150ms (" + samples + "), the default"
                           : "window 0 samples, the default without a stored frequency";
  }
  say(window);
  std::string rules;
  if (m.options.majority) rules += ", --majority";
  if (m.options.prefer) rules += ", --prefer " + show_name(m.options.prefer);
  if (m.options.decisions) rules += ", --decisions " + show_name(m.options.decisions);
  if (!rules.empty()) say("settled by " + rules.substr(2));
  size_t left = 0, settled = 0;
  for (const merge_group& g : m.groups) {
    left += g.ending == merge_left;
    settled += g.ending != merge_left && g.ending != merge_agreed;
  }
  say(count_of(left, "conflict left, ", "conflicts left, ") + std::to_string(settled) + " settled");
  say(count_taken(changes, entries));
  if (drawn < m.logs.size())
    say("the timeline shows the results of the first " + std::to_string(drawn) + " logs");
}

}  // namespace

int merge_page(const char* prog, const merge_options& o, int count, char** logs, page* p) {
  merge_result m;
  if (find_merge(prog, o, count, logs, &m) != 0) return 2;
  std::string merged;
  if (format_merged_log(prog, m, &merged) != 0) return 2;
  *p = page{};
  p->timelines.resize(1);
  page_timeline& t = p->timelines[0];
  aux_pool pool = {&t, {}};
  std::vector<std::pair<int64_t, page_ann>> stored;
  static ann_codes codes;
  double stored_hz;
  if (read_stored(prog, m, &pool, &stored, &codes, &stored_hz) != 0) return 2;
  size_t drawn = std::min(m.logs.size(), logs_drawn_max);
  taken tk;
  fill_timeline(m, stored, drawn, &pool, &tk);
  name_types(&t, codes, ann_codes{});
  char freq[frequency_text_max] = "";
  if (m.frequency > 0) format_frequency(m.frequency, freq);
  std::vector<diff_change> changes = group_changes(tk.entries, m.window);
  std::string name = show_name(m.record) + "." + show_name(m.annotator);
  p->kind = "merge";
  p->title = name + ": merge of " + count_of(m.logs.size(), "log", "logs");
  t.name = name;
  t.frequency = freq;
  t.tracks.push_back("stored " + show_name(m.annotator));
  for (size_t i = 0; i < drawn; i++) t.tracks.push_back(show_name(m.logs[i].name));
  t.tracks.push_back("merged");
  p->lists.push_back(list_conflicts(m));
  p->lists.push_back(list_taken(m, t, tk, changes));
  p->lists.push_back(list_skipped(m));
  page_section head = {p->title, t.frequency, {}};
  write_head(m, changes, tk.entries.size(), drawn, stored_hz, &head);
  head.blocks.push_back({'g', {}, 0});
  for (int l = 0; l < 3; l++) head.blocks.push_back({'l', {}, l});
  p->sections.push_back(head);
  bool left = std::any_of(m.groups.begin(), m.groups.end(),
                          [](const merge_group& g) { return g.ending == merge_left; });
  return left ? 1 : 0;
}

int report_merge(const char* prog, const char* path, const merge_options& o, int count,
                 char** logs) {
  if (check_page_file(prog, path) != 0) return 2;
  page p;
  int status = merge_page(prog, o, count, logs, &p);
  if (status == 2 || write_page_file(prog, path, format_page(p)) != 0) return 2;
  return status;
}
