// The diff page: what changed from one annotator of a record to another. Its
// head names both and counts the changes in words; its timeline has a track
// for FROM and one for TO; its list has a row per change, in time order.
#include <cstdio>
#include <string>

#include "editlog/editlog.h"
#include "report.h"
#include "review/review.h"
#include "timeline.h"

namespace {

// "12 changes: 3 inserted, 2 deleted, 4 moved, 3 changed (19 entries)"
std::string count_changes(const std::vector<diff_change>& changes, size_t entries) {
  std::string s = changes.empty()
                      ? std::string("no changes")
                      : count_of(changes.size(), "change", "changes") + ": " + count_kinds(changes);
  return s + " (" + count_of(entries, "entry", "entries") + ")";
}

// The list of changes; an entry's annotation is anns[k] for entry k.
page_list list_changes(const page_timeline& t, const std::vector<int64_t>& anns,
                       const std::vector<diff_change>& changes) {
  page_list l;
  l.title = "changes";
  l.timeline = 0;
  l.columns = {"time", "change", "entries"};
  l.kinds = change_kinds(false);
  for (const diff_change& c : changes) l.rows.push_back(change_row(t, c, anns[c.del], anns[c.ins]));
  return l;
}

// The head's words on the window: what pairs moves, or why nothing does.
std::string say_window(const char* window, const span_value& s, int64_t w) {
  if (w < 0) return "moves are not paired: no frequency, and no --window in samples";
  std::string samples = count_of((size_t)w, "sample", "samples");
  if (!s.time) return "window " + samples;
  char text[span_text_max];
  format_span(&s, text);
  return "window " + std::string(text) + " (" + samples + ")" + (window ? "" : ", the default");
}

// The window in samples at frequency f (0: none): --window, else 150 ms,
// else -1 where there is no frequency to count that in. Returns 0, or 2
// after a message.
int window_samples(const char* prog, const char* record, const char* window, double f,
                   span_value* s, int64_t* w) {
  read_span(window ? window : "150ms", s);
  int r = span_samples(s, f, w);
  if (r == 1 && !window) *w = -1;
  if (r == 1 && window) {
    fprintf(stderr,
            "%s: %s: --window %s is a time, but there is no frequency to count it in: give "
            "--sps F, or the window in samples\n",
            prog, record, window);
    return 2;
  }
  if (r < 0) {
    fprintf(stderr, "%s: --window %s counts more than 2147483647 samples\n", prog,
            window ? window : "150ms");
    return 2;
  }
  return 0;
}

// Reads both sides into t and finds each entry's annotation there. Returns
// 0, or 2 after a message.
int read_timeline(const char* prog, const char* record, const char* from, const char* to,
                  const diff_result& d, page_timeline* t, std::vector<int64_t>* anns) {
  neskquiet();
  static ann_codes from_codes, to_codes;
  std::vector<page_ann> f, g;
  aux_pool auxes = {t, {}};
  int failed = read_side(record, from, &auxes, &f);
  if (!failed) from_codes = *own_codes();
  if (!failed) failed = read_side(record, to, &auxes, &g);
  if (!failed) to_codes = *own_codes();
  if (failed) fprintf(stderr, "%s: can't read %s\n", prog, nesk_reason());
  neskquit();
  if (failed) return 2;
  join_sides(f, g, t);
  name_types(t, from_codes, to_codes);
  std::vector<bool> claimed(t->anns.size());
  for (const diff_entry& e : d.entries) {
    anns->push_back(claim_ann(*t, &claimed, e.place, e.value, e.del));
    // Only a file changed between the two reads leaves an entry without one.
    if (anns->back() < 0) {
      fprintf(stderr, "%s: %s.%s or %s.%s changed while it was read\n", prog, record, from,
              record, to);
      return 2;
    }
  }
  return 0;
}

}  // namespace

int report_diff(const char* prog, const char* path, const char* sps, const char* window,
                const char* record, const char* from, const char* to) {
  if (check_page_file(prog, path) != 0) return 2;
  diff_result d;
  if (find_diff(prog, sps, false, record, from, to, &d) != 0) return 2;
  // Times are counted at --sps, else at the frequency FROM stores.
  double f = d.frequency;
  char freq[frequency_text_max] = "";
  if (sps) parse_frequency(sps, &f), snprintf(freq, sizeof freq, "%s", sps);
  else if (f > 0) format_frequency(f, freq);
  span_value span;
  int64_t w;
  if (window_samples(prog, record, window, f, &span, &w) != 0) return 2;
  page p;
  p.timelines.resize(1);
  page_timeline& t = p.timelines[0];
  std::vector<int64_t> anns;
  if (read_timeline(prog, record, from, to, d, &t, &anns) != 0) return 2;
  std::vector<diff_change> changes = group_changes(d.entries, w);
  std::string rec = show_name(record), a = show_name(from), b = show_name(to);
  p.kind = "diff";
  p.title = rec + ": " + a + " \u2192 " + b;
  t.name = rec;
  t.frequency = freq;
  t.tracks = {"FROM " + a, "TO " + b};
  p.lists.push_back(list_changes(t, anns, changes));
  page_section head = {p.title, t.frequency, {}};
  head.blocks.push_back({'p', line_of("record " + rec), 0});
  head.blocks.push_back({'p', line_of("FROM " + a + " \u2192 TO " + b), 0});
  head.blocks.push_back(
      {'p', line_of(*freq ? std::string(freq) + " samples a second" : "no frequency: times are samples"),
       0});
  head.blocks.push_back({'p', line_of(say_window(window, span, w)), 0});
  head.blocks.push_back({'p', line_of(count_changes(changes, d.entries.size())), 0});
  head.blocks.push_back({'g', {}, 0});
  head.blocks.push_back({'l', {}, 0});
  p.sections.push_back(head);
  if (write_page_file(prog, path, format_page(p)) != 0) return 2;
  return d.entries.empty() ? 0 : 1;
}
