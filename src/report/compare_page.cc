// The compare page: how well a test annotator agrees with a reference, all
// of it from compare's own results. It opens on the study, a row per record
// with compare's readable figures and gross and average at the foot, each
// record's name a link to its section: its figures, its class matrix, a
// timeline of REF and TEST (a hypnogram each for epochs), and lists of what
// was missed, what was extra and the pairs whose classes differ, or of the
// epochs that disagree.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "timeline.h"

namespace {

const std::string& label_of(const compare_study& st, uint16_t k) {
  static const std::string none = "-";
  return k < st.classes.labels.size() ? st.classes.labels[k] : none;
}

// The epochs of c on which the two disagree: those off the matrix's diagonal.
int64_t disagreeing(const record_counts& c) {
  int64_t agree = 0;
  for (const matrix_cell& m : c.matrix)
    if (m.ref == m.test && m.ref != no_class) agree += m.count;
  return c.epochs - agree;
}

// Reads annotator `name` of `record` again, keeping the whole annotation of
// each that took part (by its number in the file) into (*out)[k], and its
// own codes. Returns 0, or 2 after a message.
int read_taking_part(const char* prog, const char* record, const char* name,
                     const std::vector<compared_ann>& anns, aux_pool* pool,
                     std::vector<page_ann>* out, ann_codes* codes) {
  std::vector<std::pair<uint32_t, uint32_t>> order;  // (number in the file, k)
  for (uint32_t k = 0; k < anns.size(); k++) order.push_back({anns[k].at, k});
  std::sort(order.begin(), order.end());
  out->assign(anns.size(), page_ann{});
  neskquiet();
  annotator_info ai = {name, ann_read};
  if (annopen(record, &ai, 1) != 0) {
    fprintf(stderr, "%s: can't read %s\n", prog, nesk_reason());
    neskquit();
    return 2;
  }
  *codes = *own_codes();
  size_t next = 0;
  nesk_ann a;
  for (uint32_t at = 0; next < order.size() && getann(0, &a) == 0; at++)
    for (; next < order.size() && order[next].first == at; next++)
      (*out)[order[next].second] = page_ann_of(pool, a, 0);
  neskquit();
  if (next == order.size()) return 0;
  fprintf(stderr, "%s: %s.%s changed while compare read it\n", prog, record, name);
  return 2;
}

// The record's timeline: REF on track 0, TEST on track 1, in time order, the
// reference's first at one time; where each side's k-th annotation lies.
struct sides {
  std::vector<uint32_t> ref, test;
};

int fill_timeline(const char* prog, const compare_settings* s, const compare_study& st,
                  const char* record, const record_result& r, page_timeline* t, sides* at) {
  aux_pool pool = {t, {}};
  std::vector<page_ann> ref, test;
  static ann_codes ref_codes, test_codes;
  if (read_taking_part(prog, record, s->ref, r.ref, &pool, &ref, &ref_codes) != 0 ||
      read_taking_part(prog, record, s->test, r.test, &pool, &test, &test_codes) != 0)
    return 2;
  for (size_t i = 0, j = 0; i < ref.size() || j < test.size();) {
    bool from_ref = j == test.size() || (i < ref.size() && ref[i].time <= test[j].time);
    page_ann a = from_ref ? ref[i] : test[j];
    a.held = from_ref ? 1 : 2;
    (from_ref ? at->ref : at->test).push_back((uint32_t)t->anns.size());
    t->anns.push_back(a);
    (from_ref ? i : j)++;
  }
  name_types(t, ref_codes, test_codes);
  if (r.epoch > 0) {
    // A level per stage type, in the order of the classes, then of codes.
    std::vector<uint16_t> order = order_classes(st.classes);
    std::vector<uint32_t> rank(st.classes.labels.size());
    for (size_t k = 0; k < order.size(); k++) rank[order[k]] = (uint32_t)k;
    std::vector<std::pair<uint32_t, int>> stages;
    for (const std::vector<compared_ann>* side : {&r.ref, &r.test})
      for (size_t k = 0; k < side->size(); k++) {
        const compared_ann& c = (*side)[k];
        if (c.cls >= rank.size()) continue;
        uint32_t i = (side == &r.ref ? at->ref : at->test)[k];
        stages.push_back({rank[c.cls], t->anns[i].type});
      }
    std::sort(stages.begin(), stages.end());
    stages.erase(std::unique(stages.begin(), stages.end()), stages.end());
    for (auto& [k, code] : stages) t->stages.push_back(code);
    t->epoch = r.epoch;
  }
  return 0;
}

// Events: the missed, the extra and the pairs whose classes differ.
void list_events(const compare_study& st, const record_result& r, const sides& at, int timeline,
                 page* p, page_section* sec) {
  page_row_kind one = {"", "a", true, {{arg_piece('t', 0)}, {arg_piece('e', 0)}}, {}};
  page_list missed = {"missed: reference annotations no test annotation pairs",
                      timeline,
                      {"time", "reference"},
                      {one},
                      {},
                      {}};
  missed.kinds[0].name = "missed";
  missed.kinds[0].tips = {line_of("missed: no test annotation pairs it")};
  for (uint32_t k : r.missed) missed.rows.push_back({0, r.ref[k].time, {at.ref[k]}});
  page_list extra = {"extra: test annotations no reference annotation pairs",
                     timeline,
                     {"time", "test"},
                     {one},
                     {},
                     {}};
  extra.kinds[0].name = "extra";
  extra.kinds[0].tips = {line_of("extra: no reference annotation pairs it")};
  for (uint32_t k : r.extra) extra.rows.push_back({0, r.test[k].time, {at.test[k]}});
  page_row_kind pair = {"classes differ", "aas", true, {}, {}};
  pair.cells = {{arg_piece('t', 0)}, {arg_piece('e', 0)}, {arg_piece('e', 1)}, {arg_piece('s', 2)}};
  page_line says = {text_piece("classes differ: "), arg_piece('s', 2)};
  pair.tips = {says, says};
  page_list differ = {"pairs whose classes differ",
                      timeline,
                      {"time", "reference", "test", "classes"},
                      {pair},
                      {},
                      {}};
  for (const ann_pair& q : r.pairs) {
    uint16_t a = r.ref[q.ref].cls, b = r.test[q.test].cls;
    if (a == b) continue;
    int64_t time = std::min(r.ref[q.ref].time, r.test[q.test].time);
    int label = add_string(&differ, show_name(label_of(st, a) + " \u2192 " + label_of(st, b)));
    differ.rows.push_back({0, time, {at.ref[q.ref], at.test[q.test], label}});
  }
  std::sort(differ.rows.begin(), differ.rows.end(),
            [](const page_row& x, const page_row& y) { return x.time < y.time; });
  for (page_list* l : {&missed, &extra, &differ}) {
    sec->blocks.push_back({'l', {}, (int)p->lists.size()});
    p->lists.push_back(std::move(*l));
  }
}

// Epochs: each epoch on which the two disagree, by its start, with both stages.
void list_epochs(const compare_study& st, const compare_settings* s, const record_result& r,
                 int timeline, page* p, page_section* sec) {
  page_row_kind epoch = {"disagree", "ss", true, {}, {}};
  epoch.cells = {{arg_piece('T', 0)}, {arg_piece('s', 0)}, {arg_piece('s', 1)}};
  page_list l = {"epochs that disagree",
                 timeline,
                 {"epoch start", show_name(s->ref), show_name(s->test)},
                 {epoch},
                 {},
                 {}};
  for (size_t k = 0; k < st.classes.labels.size(); k++)
    l.strings.push_back(show_name(st.classes.labels[k]));
  l.strings.push_back("-");
  auto index = [&](uint16_t c) { return c < st.classes.labels.size() ? c : l.strings.size() - 1; };
  for (const epoch_run& run : r.runs) {
    if (run.ref == run.test) continue;
    for (int64_t e = run.first; e < run.first + run.count; e++)
      l.rows.push_back({0, e * r.epoch, {(int64_t)index(run.ref), (int64_t)index(run.test)}});
  }
  sec->blocks.push_back({'l', {}, (int)p->lists.size()});
  p->lists.push_back(std::move(l));
}

// The matrix of counts c as a table: reference classes in rows.
page_table matrix_of(const compare_study& st, const record_counts& c) {
  std::vector<std::vector<std::string>> m = matrix_table(st, c);
  page_table t;
  t.caption =
      std::string(st.epochs ? "stages" : "classes") + ": reference in rows, test in columns";
  if (m.empty()) return t;
  for (const std::string& cell : m.front()) t.columns.push_back(show_name(cell));
  for (size_t i = 1; i + 1 < m.size(); i++) {
    t.rows.push_back({});
    for (const std::string& cell : m[i]) t.rows.back().push_back(show_name(cell));
  }
  t.foot.push_back(m.back());
  return t;
}

// A row of the study table: compare's readable cells, with the epochs that
// disagree after the epochs.
std::vector<std::string> study_cells(const compare_study& st, const record_counts& c,
                                     const record_figures& f, bool counts) {
  std::vector<std::string> cells = figure_cells(st, c, f, counts);
  cells[0] = show_name(cells[0]);
  if (st.epochs) cells.insert(cells.begin() + 2, counts ? std::to_string(disagreeing(c)) : "");
  return cells;
}

// The section of record k (the study's last so far), and what it shows.
int add_record(const char* prog, const compare_settings* s, const compare_study& st,
               const char* record, const record_result& r, page* p) {
  const record_counts& c = st.records.back();
  char freq[frequency_text_max] = "";
  if (r.frequency > 0) format_frequency(r.frequency, freq);
  page_section sec = {show_name(record), freq, {}};
  auto say = [&](std::string text) { sec.blocks.push_back({'p', line_of(std::move(text)), 0}); };
  say(r.frequency > 0 ? std::string(freq) + " samples a second"
                      : "no frequency: times are samples");
  std::vector<std::string> cols = figure_columns(st);
  std::vector<std::string> cells = figure_cells(st, c, figures_of(st, c), true);
  std::string figures;
  for (size_t i = 1; i < cols.size(); i++)
    figures += (i > 1 ? ", " : "") + cols[i] + " " + cells[i];
  if (st.epochs)
    say(std::to_string(disagreeing(c)) + " of " + std::to_string(c.epochs) + " epochs disagree");
  say(figures);
  sec.blocks.push_back({'t', {}, (int)p->tables.size()});
  p->tables.push_back(matrix_of(st, c));
  int timeline = (int)p->timelines.size();
  p->timelines.emplace_back();
  page_timeline& t = p->timelines.back();
  t.name = show_name(record);
  t.frequency = freq;
  t.tracks = {"REF " + show_name(s->ref), "TEST " + show_name(s->test)};
  sides at;
  if (fill_timeline(prog, s, st, record, r, &t, &at) != 0) return 2;
  sec.blocks.push_back({'g', {}, timeline});
  if (st.epochs)
    list_epochs(st, s, r, timeline, p, &sec);
  else
    list_events(st, r, at, timeline, p, &sec);
  p->sections.push_back(sec);
  return 0;
}

// The head: what was compared, and the study table, a row per record.
page_section study_head(const compare_settings* s, const compare_study& st, page* p) {
  page_section head = {p->title, "", {}};
  auto say = [&](std::string text) { head.blocks.push_back({'p', line_of(std::move(text)), 0}); };
  say("reference " + show_name(s->ref) + ", test " + show_name(s->test));
  std::string options = (st.epochs ? "epoch " : "window ") + st.span + ", skip " + st.skip;
  if (s->classes) options += ", classes from " + show_name(s->classes);
  say(options);
  size_t n = st.records.size();
  say(std::to_string(n) + (n == 1 ? " record" : " records"));
  page_table t;
  t.caption = "records";
  t.columns = figure_columns(st);
  if (st.epochs) t.columns.insert(t.columns.begin() + 2, "disagree");
  t.sortable = true;
  for (size_t k = 0; k < n; k++) {
    t.rows.push_back(study_cells(st, st.records[k], figures_of(st, st.records[k]), true));
    t.links.push_back((int)k + 1);
  }
  record_counts gross = add_counts(st);
  t.foot.push_back(study_cells(st, gross, figures_of(st, gross), true));
  record_counts average;
  average.name = "average";
  t.foot.push_back(study_cells(st, average, average_figures(st), false));
  head.blocks.push_back({'t', {}, (int)p->tables.size()});
  p->tables.push_back(t);
  return head;
}

}  // namespace

int compare_page(const char* prog, const compare_settings* s, const char* records, int count,
                 char** names, page* p) {
  std::vector<std::string> all;
  if (gather_records(prog, records, count, names, &all) != 0) return 2;
  compare_study st;
  if (start_study(prog, s, &st) != 0) return 2;
  *p = page{};
  p->kind = "compare";
  p->title = "compare: " + show_name(s->ref) + " \u2192 " + show_name(s->test);
  for (const std::string& name : all) {
    record_result r;
    if (compare_record(prog, s, &st, name.c_str(), &r) != 0) return 2;
    if (add_record(prog, s, st, name.c_str(), r, p) != 0) return 2;
  }
  p->sections.insert(p->sections.begin(), study_head(s, st, p));
  return 0;
}

int report_compare(const char* prog, const char* path, const compare_settings* s,
                   const char* records, int count, char** names) {
  if (check_page_file(prog, path) != 0) return 2;
  page p;
  if (compare_page(prog, s, records, count, names, &p) != 0) return 2;
  return write_page_file(prog, path, format_page(p));
}
