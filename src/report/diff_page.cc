// The diff page: what changed from one annotator of a record to another. Its
// head names both and counts the changes in words; its timeline has a track
// for FROM and one for TO; its list has a row per change, in time order.
#include <cstdio>
#include <string>

#include "changes.h"
#include "editlog/editlog.h"
#include "report.h"

namespace {

std::string count_of(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "12 changes: 3 inserted, 2 deleted, 4 moved, 3 changed (19 entries)"
std::string count_changes(const std::vector<diff_change>& changes, size_t entries) {
  size_t n[4] = {};
  for (const diff_change& c : changes) n[c.kind]++;
  std::string s = changes.empty() ? std::string("no changes")
                                  : count_of(changes.size(), "change", "changes") + ": " +
                                        std::to_string(n[change_inserted]) + " inserted, " +
                                        std::to_string(n[change_deleted]) + " deleted, " +
                                        std::to_string(n[change_moved]) + " moved, " +
                                        std::to_string(n[change_changed]) + " changed";
  return s + " (" + count_of(entries, "entry", "entries") + ")";
}

page_line line_of(std::string text) {
  return {text_piece(std::move(text))};
}

// The row kinds of the list of changes, in change_kind's order. An
// annotation argument's tip says what happened to it.
std::vector<page_row_kind> change_kinds() {
  page_row_kind inserted = {"inserted", "a", true, {}, {}};
  inserted.cells = {{arg_piece('t', 0)}, line_of("inserted"), {arg_piece('e', 0)}};
  inserted.tips = {line_of("inserted")};
  page_row_kind deleted = {"deleted", "a", true, {}, {}};
  deleted.cells = {{arg_piece('t', 0)}, line_of("deleted"), {arg_piece('e', 0, 0, true)}};
  deleted.tips = {line_of("deleted")};
  page_row_kind moved = {"moved", "aa", true, {}, {}};
  moved.cells = {{arg_piece('t', 0), text_piece(" \u2192 "), arg_piece('t', 1)},
                 line_of("moved"),
                 {arg_piece('e', 0, 0, true), text_piece("  "), arg_piece('e', 1)}};
  moved.tips = {{text_piece("moved to "), arg_piece('t', 1)},
                {text_piece("moved from "), arg_piece('t', 0)}};
  page_row_kind changed = {"changed", "aa", true, {}, {}};
  page_line what = {text_piece("changed: "), arg_piece('f', 0, 1)};
  changed.cells = {
      {arg_piece('t', 0)}, what, {arg_piece('e', 0, 0, true), text_piece("  "), arg_piece('e', 1)}};
  changed.tips = {what, what};
  return {inserted, deleted, moved, changed};
}

page_list list_changes(const page_timeline& t, const std::vector<diff_entry>& entries,
                       const std::vector<diff_change>& changes) {
  page_list l;
  l.title = "changes";
  l.timeline = 0;
  l.columns = {"time", "change", "entries"};
  l.kinds = change_kinds();
  for (const diff_change& c : changes) {
    int64_t d = entries[c.del].ann, i = entries[c.ins].ann;
    page_row r = {c.kind, 0, {}};
    if (c.kind == change_inserted) r.args = {i};
    if (c.kind == change_deleted) r.args = {d};
    if (c.kind == change_moved || c.kind == change_changed) r.args = {d, i};
    r.time = t.anns[(size_t)r.args[0]].time;
    if (r.args.size() == 2) r.time = std::min(r.time, (int64_t)t.anns[(size_t)i].time);
    l.rows.push_back(r);
  }
  return l;
}

// The head's words on the window: what pairs moves, or why nothing does.
std::string say_window(const char* window, const char* sps, int64_t w) {
  if (w < 0) return "moves are not paired: no frequency, and no --window in samples";
  std::string samples = count_of((size_t)w, "sample", "samples");
  if (!window) return "window 150ms (" + samples + "), the default";
  if (std::string(window) == std::to_string(w) || !sps) return "window " + samples;
  return "window " + show_name(window) + " (" + samples + ")";
}

}  // namespace

int report_diff(const char* prog, const char* path, const char* sps, const char* window,
                const char* record, const char* from, const char* to) {
  char header[header_text_max];
  if (const char* why = format_log_header(header, record, from, sps ? sps : "360")) {
    fprintf(stderr, "%s: no edit log header can name record '%s' and annotator '%s': %s\n", prog,
            record, from, why);
    return 2;
  }
  int64_t w = -1;
  if (window || sps) {
    int r = parse_span(window ? window : "150ms", sps, &w);
    if (r == 1) {
      fprintf(stderr,
              "%s: %s: --window %s is a time, but there is no frequency to count it in: give "
              "--sps F, or the window in samples\n",
              prog, record, window);
      return 2;
    }
    if (r != 0) {
      fprintf(stderr, "%s: --window %s counts more than 2147483647 samples\n", prog, window);
      return 2;
    }
  }
  if (check_page_file(prog, path) != 0) return 2;
  page p;
  p.timelines.resize(1);
  page_timeline& t = p.timelines[0];
  std::vector<diff_entry> entries;
  if (read_diff(prog, record, from, to, &t, &entries) != 0) return 2;
  std::vector<diff_change> changes = group_changes(t, entries, w);
  std::string rec = show_name(record), a = show_name(from), b = show_name(to);
  p.kind = "diff";
  p.title = rec + ": " + a + " \u2192 " + b;
  t.name = rec;
  t.frequency = sps ? sps : "";
  t.tracks = {"FROM " + a, "TO " + b};
  p.lists.push_back(list_changes(t, entries, changes));
  page_section head = {p.title, t.frequency, {}};
  head.blocks.push_back({'p', line_of("record " + rec), 0});
  head.blocks.push_back({'p', line_of("FROM " + a + " \u2192 TO " + b), 0});
  head.blocks.push_back(
      {'p',
       line_of(sps ? std::string(sps) + " samples a second" : "no frequency: times are samples"),
       0});
  head.blocks.push_back({'p', line_of(say_window(window, sps, w)), 0});
  head.blocks.push_back({'p', line_of(count_changes(changes, entries.size())), 0});
  head.blocks.push_back({'g', {}, 0});
  head.blocks.push_back({'l', {}, 0});
  p.sections.push_back(head);
  if (write_page_file(prog, path, format_page(p)) != 0) return 2;
  return entries.empty() ? 0 : 1;
}
