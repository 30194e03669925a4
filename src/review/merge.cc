// annfile merge: several reviewers' edit logs of one record and annotator
// combined into one. Each log is applied, as annapply would apply it, to the
// stored annotator (BASE), read once; then the places the logs changed are
// compared, their annotations taken as a multiset, in groups of places near
// each other. A group that one log changed, or that every log changing it
// changed alike, takes that change once; any other keeps BASE and is a
// conflict.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "review.h"
#include "annlib/annlib.h"
#include "annlist/annlist.h"
#include "editlog/editlog.h"
#include "forms/forms.h"
#include "places.h"

namespace {

struct reviewer {
  const char* name;     // the log as findings name it
  log_changes changes;  // what its result makes of BASE, and its applied lines
  size_t next = 0;      // its first change not yet in a group
};

// A finding on a line of a log; the lines of one conflict share its text.
struct finding {
  uint32_t log;
  uint32_t text;  // in `texts`
  long line;
};

std::vector<finding> findings;
// The findings' texts, each closed by a zero byte, in pieces that are never
// moved once made (a deque moves none of its own), so that keeping a text
// copies only itself.
std::deque<std::string> said;
std::vector<const char*> texts;

// Keeps the text of a finding; returns its number in `texts`.
uint32_t keep_text(std::string_view text) {
  const size_t piece = 1 << 20;
  if (said.empty() || said.back().capacity() - said.back().size() <= text.size()) {
    said.emplace_back();
    said.back().reserve(std::max(piece, text.size() + 1));
  }
  std::string& s = said.back();
  texts.push_back(s.data() + s.size());
  s += text;
  s += '\0';
  return (uint32_t)(texts.size() - 1);
}

void add_finding(size_t log, long line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void add_finding(size_t log, long line, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  findings.push_back({(uint32_t)log, keep_text(buf), line});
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
void apply_log(log_changes* r, size_t index) {
  for (int verdict; (verdict = get_log_entry()) != 0;) {
    if (verdict == -1) {
      add_finding(index, notes.line, "skipped: %s", notes.why);
      continue;
    }
    int64_t place = place_of(annot.time, annot.channel, annot.number);
    if (verdict == 1) {
      insert_ann();
    } else if (!delete_ann()) {
      std::string text;
      append_entry(&text, place, value_of(&annot, false), false);
      add_finding(index, notes.line, "unmatched: no annotation matches %s", text.c_str());
      continue;
    }
    r->lines.push_back({place, notes.line});
  }
}

// Appends "-X -Y Z": what `to` makes of `from` at place, deletes first; at
// most 6 shown in all, counted in *shown.
void describe_change(std::string* out, int64_t place, const values& from, const values& to,
                     size_t* shown) {
  for (bool del : {true, false}) {
    each_surplus(del ? from : to, del ? to : from, [&](const std::string& v) {
      if ((*shown)++ >= 6) return;
      if (!out->empty()) *out += ' ';
      if (del) *out += '-';
      append_entry(out, place, v, del);
    });
  }
}

// A changed place: what BASE holds there.
struct changed_place {
  int64_t place;
  const values* base;
};

// A group of changed places, and what each log makes of it, place by place:
// made[i * size + k] is what log i holds at the group's place k.
struct group {
  std::span<const changed_place> places;
  std::vector<const values*> made;
  std::vector<int> changers;  // the logs that changed it

  std::span<const values* const> of(int log) const {
    return std::span(made).subspan((size_t)log * places.size(), places.size());
  }
};

// Fills in what each log makes of g's places: its change there, else BASE.
// Each log's changes are in order of place, as the groups are, so each is
// looked at once.
void find_made(std::vector<reviewer>& reviewers, group* g) {
  g->made.clear();
  g->changers.clear();
  for (size_t i = 0; i < reviewers.size(); i++) {
    reviewer& r = reviewers[i];
    bool changes = false;
    for (const changed_place& p : g->places) {
      bool here = r.next < r.changes.changes.size() && r.changes.changes[r.next].place == p.place;
      g->made.push_back(here ? &r.changes.changes[r.next++].made : p.base);
      changes |= here;
    }
    if (changes) g->changers.push_back((int)i);
  }
}

// Whether two logs make the same of a group.
bool same_made(const group& g, int x, int y) {
  std::span<const values*const> a = g.of(x), b = g.of(y);
  for (size_t k = 0; k < a.size(); k++)
    if (a[k] != b[k] && *a[k] != *b[k]) return false;
  return true;
}

// Reports a group the logs that changed it make differently: a conflict on
// each line of each such log that took effect at a place of the group. A
// log's lines are in order of place, so those of the group are found at
// once and no other line is looked at.
void report_conflict(const std::vector<reviewer>& reviewers, const group& g) {
  int64_t first = g.places.front().place, last = g.places.back().place;
  std::string span = "at " + std::to_string(first >> 16);
  if (first >> 16 != last >> 16)
    span = "from " + std::to_string(first >> 16) + " to " + std::to_string(last >> 16);
  // Kept from group to group, so that they seldom need memory anew.
  static std::string text, change;
  for (int i : g.changers) {
    text = "conflict: ";
    text += span;
    text += ", this log makes ";
    size_t shown = 0;
    change.clear();
    for (size_t k = 0; k < g.places.size(); k++)
      describe_change(&change, g.places[k].place, *g.places[k].base, *g.of(i)[k], &shown);
    text += change;
    if (shown > 6) text += " and " + std::to_string(shown - 6) + " more";
    text += " but ";
    int others = 0;
    for (int j : g.changers) {
      if (same_made(g, i, j)) continue;
      if (others++) text += ", ";
      text += reviewers[j].name;
    }
    text += others == 1 ? " makes" : " make";
    text += " it otherwise; the stored annotations stay";
    uint32_t t = keep_text(text);
    const std::vector<std::pair<int64_t, long>>& lines = reviewers[i].changes.lines;
    auto it =
        std::lower_bound(lines.begin(), lines.end(), first,
                         [](const std::pair<int64_t, long>& l, int64_t p) { return l.first < p; });
    for (; it != lines.end() && it->first <= last; ++it) {
      bool in = std::binary_search(
          g.places.begin(), g.places.end(), changed_place{it->first, nullptr},
          [](const changed_place& x, const changed_place& y) { return x.place < y.place; });
      if (in) findings.push_back({(uint32_t)i, t, it->second});
    }
  }
}

// Every place some log changed, in order, with what BASE holds there (the
// same in every log's change there). Each log's changes are in order.
std::vector<changed_place> find_changed_places(const std::vector<reviewer>& reviewers) {
  std::vector<changed_place> places;
  auto before = [](const changed_place& x, const changed_place& y) { return x.place < y.place; };
  for (const reviewer& r : reviewers) {
    size_t mid = places.size();
    for (const change& c : r.changes.changes) places.push_back({c.place, &c.base});
    std::inplace_merge(places.begin(), places.begin() + (long)mid, places.end(), before);
  }
  places.erase(std::unique(places.begin(), places.end(),
                           [](const changed_place& x, const changed_place& y) {
                             return x.place == y.place;
                           }),
               places.end());
  return places;
}

// Decides each group of the changed places: a place alone, or with a
// window, every run of places whose times lie at most `window` apart. What
// the logs agree on goes into *merged, place by place, with what it becomes;
// a conflict is reported. Returns whether there was one.
bool decide_groups(std::vector<reviewer>& reviewers, long window,
                   const std::vector<changed_place>& places,
                   std::vector<std::pair<const changed_place*, const values*>>* merged) {
  bool conflicts = false;
  group g;
  for (size_t begin = 0, end; begin < places.size(); begin = end) {
    for (end = begin + 1; window > 0 && end < places.size() &&
                          (places[end].place >> 16) - (places[end - 1].place >> 16) <= window;)
      end++;
    g.places = std::span(places).subspan(begin, end - begin);
    find_made(reviewers, &g);
    bool agree = true;
    for (int i : g.changers) agree &= same_made(g, i, g.changers[0]);
    if (agree) {
      for (size_t k = 0; k < g.places.size(); k++)
        merged->push_back({&g.places[k], g.of(g.changers[0])[k]});
    } else {
      conflicts = true;
      report_conflict(reviewers, g);
    }
  }
  return conflicts;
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

// Prints the findings, log by log and line by line, in pieces of some size:
// standard error takes each print as a write of its own.
void print_findings(const std::vector<reviewer>& reviewers) {
  // By log, keeping their order, then by line: a log's findings come in
  // order of place, which is mostly the order of its lines.
  std::vector<size_t> start(reviewers.size() + 1);
  for (const finding& f : findings) start[f.log + 1]++;
  for (size_t i = 0; i < reviewers.size(); i++) start[i + 1] += start[i];
  std::vector<finding> sorted(findings.size());
  for (const finding& f : findings) sorted[start[f.log]++] = f;
  auto by_line = [](const finding& x, const finding& y) { return x.line < y.line; };
  for (size_t i = 0, from = 0; i < reviewers.size(); from = start[i++])
    if (!std::is_sorted(sorted.begin() + (long)from, sorted.begin() + (long)start[i], by_line))
      std::sort(sorted.begin() + (long)from, sorted.begin() + (long)start[i], by_line);
  std::string report;
  for (const finding& f : sorted) {
    report += reviewers[f.log].name;
    report += ':';
    report += std::to_string(f.line);
    report += ": ";
    report += texts[f.text];
    report += '\n';
    if (report.size() >= (1 << 16)) fwrite(report.data(), 1, report.size(), stderr), report.clear();
  }
  fwrite(report.data(), 1, report.size(), stderr);
}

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

}  // namespace

namespace {

// What the logs' headers name: all of one record and annotator.
struct merge_names {
  std::string rec, ann, freq;
};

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
int apply_one_log(const char* prog, char* log, size_t i, std::vector<reviewer>& reviewers,
                  merge_names* names, reading* base) {
  reviewer& r = reviewers[i];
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
    *names = {record, annotator, freqtext};
    annotator_info ai = {annotator, ann_read};
    if (annopen(record, &ai, 1) == 0)
      read_annotator(base);
    else if (!nesk_missing())
      return fail_merge(prog, "can't read %s", nesk_reason());
  } else if (names->rec != record || names->ann != annotator) {
    return fail_merge(prog, "%s names record '%s', annotator '%s', but %s names record '%s', "
                      "annotator '%s': a merge is of logs of one annotator",
                      r.name, record, annotator, reviewers[0].name, names->rec.c_str(),
                      names->ann.c_str());
  } else if (!same_frequency(names->freq.c_str(), freqtext)) {
    return fail_merge(prog,
                      "%s counts %s samples a second, but %s %s: their times are not the "
                      "same samples",
                      r.name, freqtext, reviewers[0].name, names->freq.c_str());
  }
  // BASE as annapply loads it; only what the log changes outlives the list.
  if (!init_annlist() || load_reading(base) < 0) {
    release_annlist();
    release_header();
    neskquit();
    return 2;
  }
  apply_log(&r.changes, i);
  if (int err = log_read_error()) return fail_merge(prog, "can't read %s: %s", r.name, strerror(err));
  note_changes(base, &r.changes);
  release_annlist();
  if (fd > 0) close(fd);
  return 0;
}

// Writes into *out one log against BASE that gives the merged result.
// Returns 0, or 2 after a message for each annotation no entry can carry.
int write_merged_log(const char* prog, const merge_names& names,
                     const std::vector<std::pair<const changed_place*, const values*>>& merged,
                     std::string* out) {
  char header[header_text_max];
  const char *rec = names.rec.c_str(), *ann = names.ann.c_str();
  if (format_log_header(header, rec, ann, names.freq.c_str()) &&
      format_log_header(header, rec, ann, "360"))
    return fail_merge(prog, "no edit log header can name record '%s' and annotator '%s'", rec,
                      ann);
  *out = header;
  long unwritable = 0;
  for (auto [at, to] : merged)
    unwritable += write_entries(out, prog, rec, ann, at->place, *at->base, *to);
  release_header();
  neskquit();
  return unwritable ? 2 : 0;
}

// The window in samples: `span` at BASE's stored frequency, by default
// 150 ms at it, 0 without one. Returns 0, or 2 after a message when a time
// meets no frequency.
int find_window(const char* prog, const span_value* span, const merge_names& names,
                int64_t* window) {
  span_value by_default;
  read_span("150ms", &by_default);
  const span_value* use = span ? span : &by_default;
  double f = ann_frequency();
  int r = span_samples(use, f, window);
  if (r == 1 && !span) *window = 0;
  if (r == 0 || (r == 1 && !span)) return 0;
  char text[span_text_max], freq[frequency_text_max];
  format_span(use, text);
  format_frequency(f, freq);
  if (r == 1)
    return fail_merge(prog,
                      "--window %s is a time, and %s.%s stores no frequency: store one with "
                      "annfile set --sps, or give the window in samples",
                      text, names.rec.c_str(), names.ann.c_str());
  return fail_merge(
      prog, "--window %s comes to more than 2147483647 samples at %s samples a second", text, freq);
}

}  // namespace

// Each log applied to BASE in turn; then the places they changed, in
// groups, each decided; then one log of what was taken.
int merge_logs(const char* prog, const span_value* span, int count, char** logs) {
  neskquiet();
  quiet_warnings = true;
  findings.clear();
  said.clear();
  texts.clear();
  std::vector<reviewer> reviewers(count);
  merge_names names;
  reading base;
  for (int i = 0; i < count; i++)
    if (int status = apply_one_log(prog, logs[i], (size_t)i, reviewers, &names, &base))
      return status;
  // BASE was the one file opened: the frequency is its own.
  int64_t window;
  if (int status = find_window(prog, span, names, &window)) return status;
  std::vector<changed_place> places = find_changed_places(reviewers);
  std::vector<std::pair<const changed_place*, const values*>> merged;
  bool conflicts = decide_groups(reviewers, window, places, &merged);
  std::string out;
  if (int status = write_merged_log(prog, names, merged, &out)) return status;
  print_findings(reviewers);
  fwrite(out.data(), 1, out.size(), stdout);
  if (finish_stdout(prog) != 0) return 2;
  return conflicts ? 1 : 0;
}
