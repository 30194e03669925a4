// annfile merge: several reviewers' edit logs of one record and annotator
// combined into one. Each log is applied, as annapply would apply it, to the
// stored annotator (BASE), read once; then the places the logs changed are
// compared, their annotations taken as a multiset, in groups of places near
// each other. A group that one log changed, or that every log changing it
// changed alike, takes that change once; any other is settled by a rule or
// a sheet's mark (settle.cc, sheet.cc), or keeps BASE and is a conflict.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "annlib/annlib.h"
#include "annlist/annlist.h"
#include "editlog/editlog.h"
#include "forms/forms.h"
#include "places.h"
#include "review.h"
#include "settle.h"

namespace {

// Keeps a finding on a line of a log, with a text of its own.
void add_finding(merge_result* m, size_t log, long line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void add_finding(merge_result* m, size_t log, long line, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  m->findings.push_back({(uint32_t)log, no_group, m->texts.size(), line});
  m->texts += buf;
  m->texts += '\0';
}

// Appends an entry's text with control bytes escaped, as check shows it.
void append_entry(std::string* out, int64_t place, const std::string& v, bool del) {
  unsigned char aux[257];
  nesk_ann a;
  annotation_of(place, v, &a, aux);
  char line[entry_line_max];
  size_t n = format_log_entry(line, &a, del);
  append_escaped(out, (const unsigned char*)line + del, n - 1 - del);
}

// Calls f for each value that the sorted multiset a holds more often than b.
template <typename F>
void each_surplus(const values& a, const values& b, F f) {
  size_t j = 0;
  for (const std::string& v : a) {
    while (j < b.size() && b[j] < v) j++;
    if (j < b.size() && b[j] == v)
      j++;
    else
      f(v);
  }
}

// Applies the log on fd's entries to the list, as annapply does, noting the
// place of each applied line and the lines annfile check would report.
void apply_log(merge_result* m, size_t index) {
  log_changes* r = &m->logs[index].changes;
  for (int verdict; (verdict = get_log_entry()) != 0;) {
    if (verdict == -1) {
      add_finding(m, index, notes.line, "skipped: %s", notes.why);
      continue;
    }
    int64_t place = place_of(annot.time, annot.channel, annot.number);
    if (verdict == 1) {
      insert_ann();
    } else if (!delete_ann()) {
      std::string text;
      append_entry(&text, place, value_of(&annot, false), false);
      add_finding(m, index, notes.line, "unmatched: no annotation matches %s", text.c_str());
      continue;
    }
    r->lines.push_back({place, notes.line});
  }
}

// Every place some log changed, in order, with what BASE holds there (the
// same in every log's change there). Each log's changes are in order.
void find_changed_places(merge_result* m) {
  std::vector<changed_place>& places = m->places;
  auto before = [](const changed_place& x, const changed_place& y) { return x.place < y.place; };
  for (const merge_log& r : m->logs) {
    size_t mid = places.size();
    for (const change& c : r.changes.changes) places.push_back({c.place, &c.base});
    std::inplace_merge(places.begin(), places.begin() + (long)mid, places.end(), before);
  }
  places.erase(std::unique(places.begin(), places.end(),
                           [](const changed_place& x, const changed_place& y) {
                             return x.place == y.place;
                           }),
               places.end());
}

// Whether what `made` holds at each place is what result r of g holds.
bool same_result(const merge_result& m, const merge_group& g, uint32_t r,
                 std::span<const values* const> made) {
  for (size_t k = 0; k < made.size(); k++) {
    const values& h = held(m, g, r, k);
    if (&h != made[k] && h != *made[k]) return false;
  }
  return true;
}

// Finds what each log makes of g's places (its change there, else BASE):
// the logs that changed g, each with its result, the results numbered in
// the order of the first log making each. Each log's changes are in order
// of place, as the groups are, so each is looked at once; next[i] is log
// i's first change not yet in a group.
void find_results(merge_result* m, std::vector<size_t>& next, merge_group* g) {
  static std::vector<const values*> made;  // kept, so that a group seldom needs memory
  g->voice_at = (uint32_t)m->voices.size();
  g->made_at = (uint32_t)m->made.size();
  g->results = 0;
  std::span<const changed_place> places = places_of(*m, *g);
  for (size_t i = 0; i < m->logs.size(); i++) {
    const std::vector<change>& changes = m->logs[i].changes.changes;
    bool changed = false;
    made.clear();
    for (const changed_place& p : places) {
      bool here = next[i] < changes.size() && changes[next[i]].place == p.place;
      made.push_back(here ? &changes[next[i]++].made : p.base);
      changed |= here;
    }
    if (!changed) continue;
    uint32_t r = 1;
    while (r <= g->results && !same_result(*m, *g, r, made)) r++;
    if (r > g->results) {
      g->results++;
      m->made.insert(m->made.end(), made.begin(), made.end());
    }
    m->voices.push_back({(uint32_t)i, r});
  }
  g->voices = (uint32_t)(m->voices.size() - g->voice_at);
}

// Forms the groups of the changed places, a place alone, or with a window,
// every run of places whose times lie at most `window` samples apart; finds
// each group's results and settles it by the rules; numbers the conflicts
// left.
void form_groups(merge_result* m, const merge_options& o) {
  std::vector<size_t> next(m->logs.size());
  const std::vector<changed_place>& places = m->places;
  uint32_t conflicts = 0;
  for (size_t begin = 0, end; begin < places.size(); begin = end) {
    for (end = begin + 1; m->window > 0 && end < places.size() &&
                          (places[end].place >> 16) - (places[end - 1].place >> 16) <= m->window;)
      end++;
    merge_group g = {};
    g.place_at = (uint32_t)begin;
    g.places = (uint32_t)(end - begin);
    find_results(m, next, &g);
    settle_by_rules(*m, o, &g);
    if (g.ending == merge_left) g.conflict = ++conflicts;
    m->groups.push_back(g);
  }
}

// Calls f with each line of log `log` that took effect at a place of g, in
// order of place. A log's lines are in order of place, so those of the
// group are found at once and no other line is looked at.
template <typename F>
void each_line(const merge_result& m, const merge_group& g, uint32_t log, F f) {
  const std::vector<std::pair<int64_t, long>>& lines = m.logs[log].changes.lines;
  std::span<const changed_place> places = places_of(m, g);
  auto it =
      std::lower_bound(lines.begin(), lines.end(), places.front().place,
                       [](const std::pair<int64_t, long>& l, int64_t p) { return l.first < p; });
  for (; it != lines.end() && it->first <= places.back().place; ++it) {
    bool in = std::binary_search(
        places.begin(), places.end(), changed_place{it->first, nullptr},
        [](const changed_place& x, const changed_place& y) { return x.place < y.place; });
    if (in) f(it->second);
  }
}

long first_line(const merge_result& m, const merge_group& g, uint32_t log) {
  long first = LONG_MAX;
  each_line(m, g, log, [&](long line) { first = std::min(first, line); });
  return first;
}

// The findings of group number gi: in a conflict left, one on each log that
// changed it; in a group settled against some log's result, one on each such
// log; each at the log's first line there.
void add_group_findings(merge_result* m, uint32_t gi) {
  const merge_group& g = m->groups[gi];
  if (g.ending == merge_agreed) return;
  for (const merge_voice& v : voices_of(*m, g))
    if (g.ending == merge_left || v.result != g.taken)
      m->findings.push_back({v.log, gi, 0, first_line(*m, g, v.log)});
}

// Puts the findings in order of log, keeping their order, then of line: a
// log's findings mostly come in order of its lines already.
void sort_findings(merge_result* m) {
  std::vector<size_t> start(m->logs.size() + 1);
  for (const merge_finding& f : m->findings) start[f.log + 1]++;
  for (size_t i = 0; i < m->logs.size(); i++) start[i + 1] += start[i];
  std::vector<merge_finding> sorted(m->findings.size());
  for (const merge_finding& f : m->findings) sorted[start[f.log]++] = f;
  auto by_line = [](const merge_finding& x, const merge_finding& y) { return x.line < y.line; };
  for (size_t i = 0, from = 0; i < m->logs.size(); from = start[i++]) {
    auto b = sorted.begin() + (long)from, e = sorted.begin() + (long)start[i];
    if (!std::is_sorted(b, e, by_line)) std::stable_sort(b, e, by_line);
  }
  m->findings.swap(sorted);
}

// Appends "at TIME" or "from TIME to TIME".
void append_span(std::string* out, const merge_result& m, const merge_group& g) {
  std::span<const changed_place> places = places_of(m, g);
  int64_t first = places.front().place >> 16, last = places.back().place >> 16;
  if (first == last) {
    *out += "at " + std::to_string(first);
    return;
  }
  *out += "from " + std::to_string(first) + " to " + std::to_string(last);
}

// Appends "-X -Y Z": what result r makes of BASE in g, deletes first at
// each place; at most 6 shown, then how many more.
void append_changes(std::string* out, const merge_result& m, const merge_group& g, uint32_t r) {
  size_t shown = 0, at = out->size();
  for (size_t k = 0; k < g.places; k++) {
    const values &from = held(m, g, 0, k), &to = held(m, g, r, k);
    int64_t place = m.places[g.place_at + k].place;
    for (bool del : {true, false}) {
      each_surplus(del ? from : to, del ? to : from, [&](const std::string& v) {
        if (shown++ >= 6) return;
        if (out->size() > at) *out += ' ';
        if (del) *out += '-';
        append_entry(out, place, v, del);
      });
    }
  }
  if (shown > 6) *out += " and " + std::to_string(shown - 6) + " more";
}

// Appends " (lines 4, 5)": the log's other lines in g after its first, at
// most six, then how many more; nothing when it has one.
void append_other_lines(std::string* out, const merge_result& m, const merge_group& g,
                        uint32_t log) {
  static std::vector<long> lines;  // kept, so that a group seldom needs memory
  lines_of(m, g, log, &lines);
  if (lines.size() < 2) return;
  *out += " (lines ";
  for (size_t i = 1; i < lines.size() && i <= 6; i++) {
    if (i > 1) *out += ", ";
    *out += std::to_string(lines[i]);
  }
  if (lines.size() > 7) *out += " and " + std::to_string(lines.size() - 7) + " more";
  *out += ')';
}

// The names of the logs that make result r of g (0: those that left it
// alone), in command-line order.
const std::vector<const char*>& logs_making(const merge_result& m, const merge_group& g,
                                            uint32_t r) {
  static std::vector<const char*> names;  // kept, so that a group seldom needs memory
  names.clear();
  for (uint32_t i = 0; i < m.logs.size(); i++)
    if (result_of(m, g, i) == r) names.push_back(m.logs[i].name);
  return names;
}

// Appends what took a log's place in g: whose result, and by what.
void append_detail(std::string* out, const merge_result& m, const merge_group& g) {
  if (g.ending == merge_preferred) {
    *out += "the preferred log ";
    *out += m.logs[(size_t)m.prefer].name;
    *out += "'s result is taken";
  } else if (g.ending == merge_chosen && g.taken == 0) {
    *out += "the sheet kept the stored annotations";
  } else if (g.ending == merge_chosen) {
    *out += "the sheet chose ";
    append_prose(out, logs_making(m, g, g.taken));
    *out += "'s result";
  } else {
    // A list in parentheses, not prose: "(b.log, c.log)".
    *out += "the majority (";
    for (const char* name : logs_making(m, g, g.taken)) {
      if (out->back() != '(') *out += ", ";
      *out += name;
    }
    *out += g.taken == 0 ? ") keeps the stored annotations" : ") takes their result";
  }
}

}  // namespace

void lines_of(const merge_result& m, const merge_group& g, uint32_t log, std::vector<long>* lines) {
  lines->clear();
  each_line(m, g, log, [&](long line) { lines->push_back(line); });
  std::sort(lines->begin(), lines->end());
}

void append_prose(std::string* out, std::span<const char* const> names) {
  for (size_t i = 0; i < names.size(); i++) {
    if (i > 0) *out += i + 1 == names.size() ? " and " : ", ";
    *out += names[i];
  }
}

void format_finding(const merge_result& m, const merge_finding& f, std::string* out) {
  if (f.group == no_group) {
    *out += m.texts.c_str() + f.text;
    return;
  }
  const merge_group& g = m.groups[f.group];
  uint32_t r = result_of(m, g, f.log);
  *out += g.ending == merge_left ? "conflict: " : "overruled: ";
  append_span(out, m, g);
  *out += ", this log makes ";
  append_changes(out, m, g, r);
  if (g.ending != merge_left) {
    *out += "; ";
    append_detail(out, m, g);
    return;
  }
  append_other_lines(out, m, g, f.log);
  *out += " but ";
  // Those that make it otherwise: with the vote, those that left it alone too.
  static std::vector<const char*> others;
  others.clear();
  for (uint32_t i = 0; i < m.logs.size(); i++) {
    uint32_t q = result_of(m, g, i);
    if (q != r && (q > 0 || m.options.majority)) others.push_back(m.logs[i].name);
  }
  append_prose(out, others);
  *out += others.size() == 1 ? " makes" : " make";
  *out += " it otherwise; the stored annotations stay";
}

namespace {

int fail_merge(const char* prog, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int fail_merge(const char* prog, const char* fmt, ...) {
  fprintf(stderr, "%s: ", prog);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fputc('\n', stderr);
  release_annlist();
  release_header();
  neskquit();
  return 2;
}

// Whether two headers' frequencies are one: as numbers where both are
// numbers (360 and 360.0 are one), as text otherwise.
bool same_frequency(const char* a, const char* b) {
  double x, y;
  if (parse_frequency(a, &x) && parse_frequency(b, &y)) return x == y;
  return strcmp(a, b) == 0;
}

// Reads log i's header and applies the log to BASE, as annapply would, and
// keeps of its result only what it changed. BASE is opened and read once,
// with the first log, and every log's list is built from that reading:
// whatever becomes of the file meanwhile, every log is applied to one
// version of it. Returns 0, or 2 after a message.
int apply_one_log(const char* prog, char* log, size_t i, merge_result* m, reading* base) {
  merge_log& r = m->logs[i];
  r.name = log_name(log);
  int fd = open_log(prog, log);
  if (fd < 0) {
    neskquit();
    return 2;
  }
  reset_editlog(fd);
  int ok = parse_log_header();
  int e = log_read_error();
  if (!ok && e) return fail_merge(prog, "can't read %s: %s", r.name, strerror(e));
  if (!ok)
    return fail_merge(prog, "%s:%ld: the header is not readable: %s", r.name, notes.line, notes.why);
  if (i == 0) {
    m->record = record;
    m->annotator = annotator;
    m->freq = freqtext;
    annotator_info ai = {annotator, ann_read};
    if (annopen(record, &ai, 1) == 0)
      read_annotator(base);
    else if (!nesk_missing())
      return fail_merge(prog, "can't read %s", nesk_reason());
    // The sheet's seconds: the stored annotator's frequency, else the log's.
    m->frequency = ann_frequency();
    if (m->frequency <= 0 && !parse_frequency(freqtext, &m->frequency)) m->frequency = 0;
  } else if (m->record != record || m->annotator != annotator) {
    return fail_merge(prog,
                      "%s names record '%s', annotator '%s', but %s names record '%s', "
                      "annotator '%s': a merge is of logs of one annotator",
                      r.name, record, annotator, m->logs[0].name, m->record.c_str(),
                      m->annotator.c_str());
  } else if (!same_frequency(m->freq.c_str(), freqtext)) {
    return fail_merge(prog,
                      "%s counts %s samples a second, but %s %s: their times are not the "
                      "same samples",
                      r.name, freqtext, m->logs[0].name, m->freq.c_str());
  }
  // BASE as annapply loads it; only what the log changes outlives the list.
  if (!init_annlist() || load_reading(base) < 0) {
    release_annlist();
    release_header();
    neskquit();
    return 2;
  }
  apply_log(m, i);
  if (int err = log_read_error()) return fail_merge(prog, "can't read %s: %s", r.name, strerror(err));
  note_changes(base, &r.changes);
  release_annlist();
  if (fd > 0) close(fd);
  return 0;
}

// Whether a sheet's `log` field can hold name: no white space, which
// separates the names there, not "stored", which names the stored row, and
// UTF-8, as the whole sheet is.
const char* refuse_sheet_name(const char* name) {
  if (strcmp(name, "stored") == 0) return "'stored' names the stored annotations on a sheet";
  for (const char* p = name; *p; p++)
    if (isspace((unsigned char)*p)) return "a sheet separates the names of logs by a space";
  if (!is_utf8((const unsigned char*)name, strlen(name))) return "a sheet is UTF-8 text";
  return nullptr;
}

// Refuses options that cannot be followed, before any log is read: a
// preferred log that is none of the logs, log names a sheet cannot hold, and
// a sheet to write where a file stands. Returns 0, or 2 after a message.
int check_options(const char* prog, const merge_options& o, int count, char** logs,
                  merge_result* m) {
  if (o.prefer) {
    for (int i = 0; i < count && m->prefer < 0; i++)
      if (strcmp(logs[i], o.prefer) == 0) m->prefer = i;
    if (m->prefer < 0) {
      std::vector<const char*> names(logs, logs + count);
      std::string all;
      append_prose(&all, names);
      return fail_merge(prog, "--prefer %s: that is none of the logs, which are %s", o.prefer,
                        all.c_str());
    }
  }
  for (int i = 0; (o.conflicts || o.decisions) && i < count; i++)
    if (const char* why = refuse_sheet_name(log_name(logs[i])))
      return fail_merge(prog, "%s: a log of this name cannot be on a sheet: %s", log_name(logs[i]),
                        why);
  struct stat st;
  if (o.conflicts && lstat(o.conflicts, &st) == 0)
    return fail_merge(prog,
                      "can't write %s: it exists, and a sheet never replaces a file (it "
                      "may hold an adjudicator's marks)",
                      o.conflicts);
  if (o.conflicts && check_new_file(o.conflicts) != 0)
    return fail_merge(prog, "can't write %s", nesk_reason());
  return 0;
}

// Appends to *out the entries that make `from` into `to` at place. Returns
// how many annotations no entry can carry, after a message for each.
long write_entries(std::string* out, const char* prog, const char* rec, const char* ann,
                   int64_t place, const values& from, const values& to) {
  long unwritable = 0;
  for (bool del : {true, false}) {
    each_surplus(del ? from : to, del ? to : from, [&](const std::string& v) {
      unsigned char aux[257];
      nesk_ann a;
      annotation_of(place, v, &a, aux);
      if (const char* why = check_entry_text(&a)) {
        fprintf(stderr, "%s: %s.%s: ", prog, rec, ann);
        describe_ann(stderr, &a);
        fprintf(stderr, ": must be %s, but %s\n", del ? "deleted" : "inserted", why);
        unwritable++;
        return;
      }
      char line[entry_line_max];
      out->append(line, format_log_entry(line, &a, del));
    });
  }
  return unwritable;
}

// Writes into *out one log against BASE that gives every group the result
// taken, and leaves each conflict as stored. Returns 0, or 2 after a message
// for each annotation no entry can carry.
int write_merged_log(const char* prog, const merge_result& m, std::string* out) {
  char header[header_text_max];
  const char *rec = m.record.c_str(), *ann = m.annotator.c_str();
  if (format_log_header(header, rec, ann, m.freq.c_str()) &&
      format_log_header(header, rec, ann, "360")) {
    fprintf(stderr, "%s: no edit log header can name record '%s' and annotator '%s'\n", prog, rec,
            ann);
    return 2;
  }
  *out = header;
  long unwritable = 0;
  for (const merge_group& g : m.groups)
    for (size_t k = 0; g.taken > 0 && k < g.places; k++)
      unwritable += write_entries(out, prog, rec, ann, m.places[g.place_at + k].place,
                                  held(m, g, 0, k), held(m, g, g.taken, k));
  return unwritable ? 2 : 0;
}

// Formats the findings, a line each, into *report.
void format_findings(const merge_result& m, std::string* report) {
  for (const merge_finding& f : m.findings) {
    *report += m.logs[f.log].name;
    *report += ':';
    *report += std::to_string(f.line);
    *report += ": ";
    format_finding(m, f, report);
    *report += '\n';
  }
}

// The window in samples, into m->window: `span` at BASE's stored frequency,
// by default 150 ms at it, 0 without one. Returns 0, or 2 after a message
// when a time meets no frequency.
int find_window(const char* prog, const span_value* span, merge_result* m) {
  span_value by_default;
  read_span("150ms", &by_default);
  const span_value* use = span ? span : &by_default;
  // BASE was the one file opened: the frequency is its own.
  double f = ann_frequency();
  int r = span_samples(use, f, &m->window);
  if (r == 1 && !span) m->window = 0;
  if (r == 0 || (r == 1 && !span)) return 0;
  char text[span_text_max], freq[frequency_text_max];
  format_span(use, text);
  format_frequency(f, freq);
  if (r == 1)
    return fail_merge(prog,
                      "--window %s is a time, and %s.%s stores no frequency: store one with "
                      "annfile set --sps, or give the window in samples",
                      text, m->record.c_str(), m->annotator.c_str());
  return fail_merge(
      prog, "--window %s comes to more than 2147483647 samples at %s samples a second", text, freq);
}

}  // namespace

void format_made(const merge_result& m, const merge_group& g, uint32_t r, std::string* out) {
  append_changes(out, m, g, r);
}

void format_settling(const merge_result& m, const merge_group& g, std::string* out) {
  append_detail(out, m, g);
}

int format_merged_log(const char* prog, const merge_result& m, std::string* out) {
  return write_merged_log(prog, m, out);
}

// Each log applied to BASE in turn; then the places they changed, in
// groups, each settled by the rules; then the sheet's marks; then what is
// said of each group.
int find_merge(const char* prog, const merge_options& o, int count, char** logs, merge_result* m) {
  neskquiet();
  quiet_warnings = true;
  m->options = o;
  m->logs.resize((size_t)count);
  if (int status = check_options(prog, o, count, logs, m)) return status;
  // The sheet is opened first, so that one that cannot be read stops the
  // merge before its work.
  int sheet = -1;
  if (o.decisions && (sheet = open(o.decisions, O_RDONLY | O_CLOEXEC)) < 0)
    return fail_merge(prog, "can't read %s: %s", o.decisions, strerror(errno));
  reading base;
  for (int i = 0; i < count; i++)
    if (int status = apply_one_log(prog, logs[i], (size_t)i, m, &base)) return status;
  if (int status = find_window(prog, o.window, m)) return status;
  release_header();
  neskquit();
  find_changed_places(m);
  form_groups(m, o);
  if (sheet >= 0) {
    int status = read_sheet(prog, o.decisions, sheet, m);
    close(sheet);
    if (status) return status;
  }
  for (uint32_t gi = 0; gi < m->groups.size(); gi++) add_group_findings(m, gi);
  sort_findings(m);
  return 0;
}

// The merge found; then one log of what was taken, the findings, and the
// sheet when asked for. All that needs memory is done before the sheet is
// placed: from then on only writes, so that a run that fails leaves none.
int merge_logs(const char* prog, const merge_options& o, int count, char** logs) {
  merge_result m;
  if (int status = find_merge(prog, o, count, logs, &m)) return status;
  std::string out, report;
  if (write_merged_log(prog, m, &out) != 0) return 2;
  format_findings(m, &report);
  if (o.conflicts && write_sheet(prog, o.conflicts, m) != 0) return 2;
  fwrite(report.data(), 1, report.size(), stderr);
  fwrite(out.data(), 1, out.size(), stdout);
  if (finish_stdout(prog) != 0) {
    // The sheet is of a merge that failed: nothing stays of it.
    if (o.conflicts) unlink(o.conflicts);
    return 2;
  }
  bool left = std::any_of(m.groups.begin(), m.groups.end(),
                          [](const merge_group& g) { return g.ending == merge_left; });
  return left ? 1 : 0;
}
