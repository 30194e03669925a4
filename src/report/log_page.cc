// The log page: what each edit log would do to its record, as check finds
// it. Per log a section: its record and annotator, check's findings in
// check's words, check's summary lines, a timeline of the stored annotator
// and what annapply would write, and a row per entry line that takes effect.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "editlog/editlog.h"
#include "report.h"
#include "review/review.h"
#include "timeline.h"

namespace {

// Check's findings, one row each; one about an entry's time is a link to it.
page_list list_findings(const check_result& r, int timeline) {
  page_list l;
  l.title = "findings";
  l.timeline = timeline;
  l.columns = {"time", "finding"};
  page_row_kind timed = {"finding", "s", true, {{arg_piece('T', 0)}, {arg_piece('s', 0)}}, {}};
  page_row_kind plain = {"finding", "s", false, {line_of(""), {arg_piece('s', 0)}}, {}};
  l.kinds = {plain, timed};
  for (const check_finding& f : r.findings) {
    l.strings.push_back(show_name(r.texts.substr(f.at, f.size)));
    int64_t k = (int64_t)l.strings.size() - 1;
    l.rows.push_back({f.timed ? 1 : 0, f.timed ? f.time : 0, {k}});
  }
  return l;
}

// A row per entry line that took effect: its time, line, entry and edit.
// Where the timeline shows what the line did (an annotation only the result
// holds for an insert, only the stored annotator for a delete), the row
// names it, so that its mark stands apart and its tip tells of the line;
// else the row is at its time alone (a later line undid it, say).
page_list list_effects(const check_result& r, const page_timeline& t, int timeline) {
  page_list l;
  l.title = "entry lines that take effect";
  l.timeline = timeline;
  l.columns = {"time", "line", "entry", "edit"};
  for (const char* args : {"ns", "nsa"})
    for (const char* what : {"inserted", "deleted"}) {
      page_row_kind k = {what, args, true, {}, {}};
      k.cells = {{arg_piece('T', 0)}, {arg_piece('n', 0)}, {arg_piece('s', 1)}, line_of(what)};
      if (args[2]) k.tips = {{text_piece(std::string(what) + " by line "), arg_piece('n', 0)}};
      l.kinds.push_back(k);
    }
  std::vector<bool> claimed(t.anns.size());
  for (const check_effect& e : r.effects) {
    nesk_ann a;
    unsigned char aux[257];
    char text[entry_line_max];
    annotation_of(e.place, e.value, &a, aux);
    size_t n = format_log_entry(text, &a, e.del);
    l.strings.push_back(show_name(std::string(text, n - 1)));
    page_row row = {e.del ? 1 : 0, a.time, {e.line, (int64_t)l.strings.size() - 1}};
    if (int64_t k = claim_ann(t, &claimed, e.place, e.value, e.del); k >= 0) {
      row.kind += 2;
      row.args.push_back(k);
    }
    l.rows.push_back(row);
  }
  return l;
}

// The log's timeline: the stored annotator above what annapply would write.
page_timeline timeline_of(const check_result& r, const std::string& freq) {
  page_timeline t;
  aux_pool auxes = {&t, {}};
  std::vector<page_ann> stored, written;
  for (const auto& [place, value] : r.stored) stored.push_back(ann_of_value(place, value, &auxes));
  for (const auto& [place, value] : r.written)
    written.push_back(ann_of_value(place, value, &auxes));
  join_sides(stored, written, &t);
  name_types(&t, r.codes, r.codes);
  t.name = show_name(r.name);
  t.frequency = freq;
  t.tracks = {"stored " + show_name(r.record + "." + r.annotator),
              "annapply would write " + show_name(r.target)};
  return t;
}

// Adds the section of one log to p.
void add_log(page* p, const check_result& r) {
  char freq[frequency_text_max] = "";
  if (r.frequency > 0) format_frequency(r.frequency, freq);
  int index = (int)p->timelines.size();
  p->timelines.push_back(timeline_of(r, freq));
  page_section s = {show_name(r.name), freq, {}};
  s.blocks.push_back(
      {'p', line_of("record " + show_name(r.record) + ", annotator " + show_name(r.annotator)), 0});
  s.blocks.push_back(
      {'p',
       line_of(*freq ? std::string(freq) + " samples a second" : "no frequency: times are samples"),
       0});
  p->lists.push_back(list_findings(r, index));
  s.blocks.push_back({'l', {}, (int)p->lists.size() - 1});
  for (const std::string& line : r.summary) s.blocks.push_back({'p', line_of(show_name(line)), 0});
  s.blocks.push_back({'g', {}, index});
  p->lists.push_back(list_effects(r, p->timelines[(size_t)index], index));
  s.blocks.push_back({'l', {}, (int)p->lists.size() - 1});
  p->sections.push_back(s);
}

// Whether the page would take the place of one of its own logs, which would
// then be lost: returns 0, or 2 after a message.
int check_not_a_log(const char* prog, const char* path, int count, char** logs) {
  struct stat page, log;
  if (stat(path, &page) != 0) return 0;
  for (int i = 0; i < count; i++)
    if (strcmp(logs[i], "-") != 0 && stat(logs[i], &log) == 0 && log.st_dev == page.st_dev &&
        log.st_ino == page.st_ino) {
      fprintf(stderr, "%s: can't write %s: is the edit log %s, so it is not replaced\n", prog, path,
              logs[i]);
      return 2;
    }
  return 0;
}

}  // namespace

int report_log(const char* prog, const char* path, int count, char** logs) {
  if (check_page_file(prog, path) != 0 || check_not_a_log(prog, path, count, logs) != 0) return 2;
  std::vector<check_result> results;
  int status = find_checks(prog, count, logs, true, &results);
  // A log that annapply could not run makes the page trouble.
  if (status == 2) return 2;
  page p;
  p.kind = "log";
  std::string names;
  for (const check_result& r : results) names += (names.empty() ? "" : ", ") + show_name(r.name);
  p.title = "check: " + names;
  size_t findings = 0;
  for (const check_result& r : results) findings += r.findings.size();
  page_section head = {p.title, "", {}};
  head.blocks.push_back({'p', line_of("edit logs: " + names), 0});
  head.blocks.push_back(
      {'p',
       line_of(findings ? std::to_string(findings) + (findings == 1 ? " finding" : " findings")
                        : std::string("no findings: every entry takes full effect")),
       0});
  p.sections.push_back(head);
  for (const check_result& r : results) add_log(&p, r);
  if (write_page_file(prog, path, format_page(p)) != 0) return 2;
  return status;
}
