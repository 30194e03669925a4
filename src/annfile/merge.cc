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
#include <span>
#include <string>
#include <vector>

#include "annfile.h"
#include "annlib/annlib.h"
#include "annlist/annlist.h"
#include "editlog/editlog.h"
#include "places.h"
#include "tsv.h"

namespace {

struct reviewer {
  const char* name;     // the log as findings name it
  log_changes changes;  // what its result makes of BASE, and its applied lines
  size_t next = 0;      // its first change not yet in a group
};

// A finding on a line of a log, its text in `said`: the lines of one
// conflict share theirs.
struct finding {
  size_t log;
  long line;
  size_t at, len;
};

std::vector<finding> findings;
std::string said;

void add_finding(size_t log, long line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void add_finding(size_t log, long line, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  findings.push_back({log, line, said.size(), strlen(buf)});
  said += buf;
}

// An entry's text with control bytes escaped, as check shows it.
std::string entry_text(int64_t place, const std::string& v, bool del) {
  unsigned char aux[257];
  nesk_ann a;
  annotation_of(place, v, &a, aux);
  char line[entry_line_max];
  size_t n = format_log_entry(line, &a, del);
  std::string s;
  append_escaped(&s, (const unsigned char*)line + del, n - 1 - del);
  return s;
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
      add_finding(index, notes.line, "unmatched: no annotation matches %s",
                  entry_text(place, value_of(&annot, false), false).c_str());
      continue;
    }
    r->lines.push_back({place, notes.line});
  }
}

// "-X -Y Z": what `to` makes of `from` at place, deletes first; at most 6
// shown in all, counted in *shown.
void describe_change(std::string* out, int64_t place, const values& from, const values& to,
                     size_t* shown) {
  for (bool del : {true, false}) {
    each_surplus(del ? from : to, del ? to : from, [&](const std::string& v) {
      if ((*shown)++ >= 6) return;
      if (!out->empty()) *out += ' ';
      if (del) *out += '-';
      *out += entry_text(place, v, del);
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

// Fills in what each log makes of g's places. Each log's changes are in
// order of place, as the groups are, so each is looked at once.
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
    if (*a[k] != *b[k]) return false;
  return true;
}

// Reports a group the logs that changed it make differently: a conflict on
// each line of each such log that took effect at a place of the group. A
// log's lines are in order of place, so those of the group are found at
// once and no other line is looked at.
void report_conflict(const std::vector<reviewer>& reviewers, const group& g) {
  int64_t first = g.places.front().place, last = g.places.back().place;
  char span[64];
  if (first >> 16 == last >> 16)
    snprintf(span, sizeof span, "at %ld", (long)(first >> 16));
  else
    snprintf(span, sizeof span, "from %ld to %ld", (long)(first >> 16), (long)(last >> 16));
  for (int i : g.changers) {
    std::string others, change;
    for (int j : g.changers)
      if (!same_made(g, i, j))
        others += std::string(others.empty() ? "" : ", ") + reviewers[j].name;
    size_t shown = 0;
    for (size_t k = 0; k < g.places.size(); k++)
      describe_change(&change, g.places[k].place, *g.places[k].base, *g.of(i)[k], &shown);
    if (shown > 6) change += " and " + std::to_string(shown - 6) + " more";
    size_t at = said.size();
    said += "conflict: ";
    said += span;
    said += ", this log makes ";
    said += change;
    said += " but ";
    said += others;
    said += others.find(',') == std::string::npos ? " makes" : " make";
    said += " it otherwise; the stored annotations stay";
    const std::vector<std::pair<int64_t, long>>& lines = reviewers[i].changes.lines;
    auto it =
        std::lower_bound(lines.begin(), lines.end(), first,
                         [](const std::pair<int64_t, long>& l, int64_t p) { return l.first < p; });
    for (; it != lines.end() && it->first <= last; ++it) {
      bool in = std::binary_search(
          g.places.begin(), g.places.end(), changed_place{it->first, nullptr},
          [](const changed_place& x, const changed_place& y) { return x.place < y.place; });
      if (in) findings.push_back({(size_t)i, it->second, at, said.size() - at});
    }
  }
}

// Every place some log changed, in order, with what BASE holds there.
std::vector<changed_place> find_changed_places(const std::vector<reviewer>& reviewers) {
  std::vector<changed_place> places;
  for (const reviewer& r : reviewers)
    for (const change& c : r.changes.changes) places.push_back({c.place, &c.base});
  std::stable_sort(
      places.begin(), places.end(),
      [](const changed_place& x, const changed_place& y) { return x.place < y.place; });
  places.erase(std::unique(places.begin(), places.end(),
                           [](const changed_place& x, const changed_place& y) {
                             return x.place == y.place;
                           }),
               places.end());
  return places;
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
  std::stable_sort(findings.begin(), findings.end(), [](const finding& x, const finding& y) {
    return x.log != y.log ? x.log < y.log : x.line < y.line;
  });
  std::string report;
  for (const finding& f : findings) {
    report += reviewers[f.log].name;
    report += ':';
    report += std::to_string(f.line);
    report += ": ";
    report.append(said, f.at, f.len);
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

int merge_logs(const char* prog, long window, int count, char** logs) {
  neskquiet();
  quiet_warnings = true;
  findings.clear();
  said.clear();
  std::vector<reviewer> reviewers(count);
  std::string rec, ann, freq;
  // BASE is opened and read once, with the first log, and every log's list
  // is built from that reading: whatever becomes of the file meanwhile,
  // every log is applied to one version of it.
  reading base;
  for (int i = 0; i < count; i++) {
    reviewer& r = reviewers[i];
    r.name = log_name(logs[i]);
    int fd = open_log(prog, logs[i]);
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
      rec = record, ann = annotator, freq = freqtext;
      annotator_info ai = {annotator, ann_read};
      if (annopen(record, &ai, 1) == 0)
        read_annotator(&base);
      else if (!nesk_missing())
        return fail_merge(prog, "can't read %s", nesk_reason());
    } else if (rec != record || ann != annotator) {
      return fail_merge(prog, "%s names record '%s', annotator '%s', but %s names record '%s', "
                        "annotator '%s': a merge is of logs of one annotator",
                        r.name, record, annotator, reviewers[0].name, rec.c_str(), ann.c_str());
    }
    // BASE as annapply loads it; only what the log changes outlives the list.
    if (!init_annlist() || load_reading(&base) < 0) {
      release_annlist();
      release_header();
      neskquit();
      return 2;
    }
    apply_log(&r.changes, i);
    if (int err = log_read_error()) return fail_merge(prog, "can't read %s: %s", r.name, strerror(err));
    note_changes(&base, &r.changes);
    release_annlist();
    if (fd > 0) close(fd);
  }

  // The changed places, in groups: a place alone, or with a window, every
  // run of places whose times lie at most `window` apart.
  std::vector<changed_place> places = find_changed_places(reviewers);
  std::vector<std::pair<const changed_place*, const values*>> merged;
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
        merged.push_back({&g.places[k], g.of(g.changers[0])[k]});
    } else {
      conflicts = true;
      report_conflict(reviewers, g);
    }
  }

  // One log against BASE that gives the merged result.
  char header[header_text_max];
  if (format_log_header(header, rec.c_str(), ann.c_str(), freq.c_str()) &&
      format_log_header(header, rec.c_str(), ann.c_str(), "360"))
    return fail_merge(prog, "no edit log header can name record '%s' and annotator '%s'",
                      rec.c_str(), ann.c_str());
  std::string out = header;
  long unwritable = 0;
  for (auto [at, to] : merged)
    unwritable += write_entries(&out, prog, rec.c_str(), ann.c_str(), at->place, *at->base, *to);
  release_header();
  neskquit();
  if (unwritable) return 2;
  print_findings(reviewers);
  fwrite(out.data(), 1, out.size(), stdout);
  if (finish_stdout(prog) != 0) return 2;
  return conflicts ? 1 : 0;
}
