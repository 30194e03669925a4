// The adjudicator's sheet: a CSV file that lists every conflict a merge
// leaves, a row for each result the logs make of it and one for the stored
// annotations, to be marked in a spreadsheet or in pandas and given back to
// merge, which then takes each marked result. It is written and read
// through forms' one CSV writer and reader, so that it quotes and escapes as
// dump --csv does and reads as load --csv reads.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "annlib/annlib.h"
#include "editlog/editlog.h"
#include "forms/forms.h"
#include "settle.h"

namespace {

const char sheet_header[] = "conflict,time,seconds,log,entries,choose\n";
const char other_sheet[] = "the sheet was edited, or written for other logs or options";

// The time of g's first place, the time its conflict lines name.
long time_of(const merge_result& m, const merge_group& g) {
  return (long)(m.places[g.place_at].place >> 16);
}

// Appends annotation v at place as the sheet shows it: as diff writes an
// insert entry, the aux escaped as dump --csv escapes it; one that no entry
// can carry, as merge's trouble message names it.
void append_annotation(std::string* out, int64_t place, const std::string& v) {
  unsigned char auxbuf[257];
  nesk_ann a;
  annotation_of(place, v, &a, auxbuf);
  const unsigned char* aux = a.aux;
  char text[4 * 255];
  size_t n = aux ? escape_csv_text(aux + 1, aux[0], text) : 0;
  char line[entry_line_max];
  if (check_entry_text(&a)) {
    snprintf(line, sizeof line, "time %ld, type %d, subtype %d, channel %d, number %d",
             (long)a.time, a.type, a.subtype, a.channel, a.number);
    *out += line;
    if (aux) *out += ", aux \"" + std::string(text, n) + '"';
    return;
  }
  a.aux = nullptr;
  out->append(line, format_log_entry(line, &a, false) - 1);
  if (aux) *out += ',' + std::string(text, n);
}

// Appends the annotations result r of g holds (0: the stored ones), one a
// line: in order of place, and within a place in the order merge's log
// inserts them.
void append_entries(std::string* out, const merge_result& m, const merge_group& g, uint32_t r) {
  size_t at = out->size();
  for (size_t k = 0; k < g.places; k++)
    for (const std::string& v : held(m, g, r, k)) {
      if (out->size() > at) *out += '\n';
      append_annotation(out, m.places[g.place_at + k].place, v);
    }
}

// The names of the logs that make result r of g, as the sheet's `log` field
// holds them; {"stored"} for 0.
void names_of(const merge_result& m, const merge_group& g, uint32_t r,
              std::vector<const char*>* names) {
  names->clear();
  if (r == 0) names->push_back("stored");
  for (const merge_voice& v : voices_of(m, g))
    if (v.result == r && r > 0) names->push_back(m.logs[v.log].name);
}

// Appends the rows of conflict g: one for each result, in the order of the
// first log making it, then the stored annotations.
void append_conflict(std::string* out, const merge_result& m, const merge_group& g) {
  static std::vector<const char*> names;
  static std::string lead, field;
  lead = std::to_string(g.conflict) + ',' + std::to_string(time_of(m, g)) + ',';
  if (m.frequency > 0) {
    char seconds[csv_seconds_max];
    lead.append(seconds, format_csv_seconds((int32_t)time_of(m, g), m.frequency, seconds));
  }
  lead += ',';
  for (uint32_t i = 1; i <= g.results + 1; i++) {
    uint32_t r = i % (g.results + 1);
    *out += lead;
    names_of(m, g, r, &names);
    field.clear();
    for (const char* name : names) (field += field.empty() ? "" : " ") += name;
    append_csv_field(out, field.data(), field.size(), false);
    *out += ',';
    field.clear();
    append_entries(&field, m, g, r);
    append_csv_field(out, field.data(), field.size(), false);
    *out += ",\n";
  }
}

}  // namespace

int write_sheet(const char* prog, const char* path, const merge_result& m) {
  if (open_new_file(path) != 0) {
    fprintf(stderr, "%s: can't write %s\n", prog, nesk_reason());
    return 2;
  }
  // Written in pieces, never held whole.
  std::string text = sheet_header;
  for (const merge_group& g : m.groups) {
    if (g.conflict > 0) append_conflict(&text, m, g);
    if (text.size() >= (1 << 16)) put_bytes(text.data(), text.size()), text.clear();
  }
  put_bytes(text.data(), text.size());
  if (neskquit() == 0) return 0;
  fprintf(stderr, "%s: can't write %s\n", prog, nesk_reason());
  return 2;
}

namespace {

// Where the columns merge needs stand in the sheet's rows.
struct sheet_columns {
  int conflict = -1, time = -1, log = -1, entries = -1, choose = -1;
  int count = 0;  // the fields of every row
};

// What the reading has found so far: the problems said, and for each row
// the merge expects (those of conflict k from row_at[k - 1] on, a result's
// first, the stored one last) the line it was found at, and its mark.
struct sheet_reading {
  const char* prog = nullptr;
  const char* path = nullptr;
  int problems = 0;
  // A row that could not be read or matched, which may stand for one that
  // is missing; and whether the row last read matched none.
  bool damaged = false, unmatched = false;
  std::vector<uint32_t> group;  // of each conflict
  std::vector<size_t> row_at;
  std::vector<long> seen;
  std::vector<bool> marked;
};

// Says a problem of the sheet, one line each, the first 20; at the 21st, one
// line that says more follow. Returns false from then on: the reading stops.
bool complain(sheet_reading* s, long line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
bool complain(sheet_reading* s, long line, const char* fmt, ...) {
  if (++s->problems > 20) {
    fprintf(stderr, "%s: %s: more problems follow; mend these first\n", s->prog, s->path);
    return false;
  }
  fprintf(stderr, "%s: %s", s->prog, s->path);
  if (line > 0) fprintf(stderr, ":%ld", line);
  fputs(": ", stderr);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fputc('\n', stderr);
  return true;
}

// Takes the header row: the columns merge needs, each once, in any order;
// any other column is the adjudicator's own and ignored. Returns null, or
// why the row is refused, written into why (200 bytes).
const char* parse_sheet_header(char* row, size_t len, sheet_columns* c, char* why) {
  size_t bom = skip_byte_order_mark(row, len);
  csv_field f[csv_fields_max];
  if (const char* bad = split_csv_row(row + bom, len - bom, f, &c->count)) return bad;
  const char* const names[] = {"conflict", "time", "log", "entries", "choose"};
  int* const at[] = {&c->conflict, &c->time, &c->log, &c->entries, &c->choose};
  for (int i = 0; i < c->count; i++)
    for (int k = 0; k < 5; k++) {
      if (f[i].len != strlen(names[k]) || memcmp(f[i].text, names[k], f[i].len) != 0) continue;
      if (*at[k] >= 0) return snprintf(why, 200, "column '%s' is given twice", names[k]), why;
      *at[k] = i;
    }
  for (int k = 0; k < 5; k++)
    if (*at[k] < 0) return snprintf(why, 200, "no column '%s'", names[k]), why;
  return nullptr;
}

// The result of g whose row names the logs in `field` (in any order), or -1
// when no row of g does.
long find_row(const merge_result& m, const merge_group& g, std::string_view field) {
  static std::vector<std::string_view> given, names;
  static std::vector<const char*> logs;
  given.clear();
  for (size_t at = 0, end; at < field.size(); at = end + 1) {
    end = std::min(field.find(' ', at), field.size());
    if (end > at) given.push_back(field.substr(at, end - at));
  }
  std::sort(given.begin(), given.end());
  for (uint32_t r = 0; r <= g.results; r++) {
    names_of(m, g, r, &logs);
    if (logs.size() != given.size()) continue;
    names.assign(logs.begin(), logs.end());
    if (names.size() > 1) std::sort(names.begin(), names.end());
    if (names == given) return r;
  }
  return -1;
}

// The names of row r's logs as prose, and how many they are.
size_t said_names(const merge_result& m, const merge_group& g, uint32_t r, std::string* out) {
  static std::vector<const char*> names;
  names_of(m, g, r, &names);
  out->clear();
  append_prose(out, names);
  return names.size();
}

// Whether a field holds x or X, white space around it aside; *bad when it
// holds anything else.
bool is_mark(const csv_field& f, bool* bad) {
  size_t b = 0, e = f.len;
  while (b < e && isspace((unsigned char)f.text[b])) b++;
  while (e > b && isspace((unsigned char)f.text[e - 1])) e--;
  *bad = e - b > 1 || (e - b == 1 && f.text[b] != 'x' && f.text[b] != 'X');
  return e - b == 1 && !*bad;
}

// Whether the entries field says what result r of g holds. Line ends in a
// field may have come back as CR LF.
bool same_entries(const merge_result& m, const merge_group& g, uint32_t r, const csv_field& f) {
  static std::string want, got;
  want.clear();
  append_entries(&want, m, g, r);
  got.assign(f.text, f.len);
  for (size_t at; (at = got.find("\r\n")) != std::string::npos;) got.erase(at, 1);
  return got == want;
}

// Checks a row's conflict, time and names against the merge, then its
// entries and its mark, and notes where it is and what it marks. One that
// matches no row of the merge may stand for one that is missing. Returns
// false when the reading stops.
bool match_row(sheet_reading* s, const merge_result& m, const csv_field* f, const sheet_columns& c,
               long k, long t, long line) {
  s->unmatched = true;
  if (k < 1 || (size_t)k > s->group.size())
    return complain(s, line, "conflict %ld at %ld is no conflict of this merge; %s", k, t,
                    other_sheet);
  const merge_group& g = m.groups[s->group[(size_t)k - 1]];
  if (t != time_of(m, g))
    return complain(s, line, "conflict %ld is at %ld in this merge, not at %ld; %s", k,
                    time_of(m, g), t, other_sheet);
  const csv_field& logs = f[c.log];
  long r = find_row(m, g, std::string_view(logs.text, logs.len));
  if (r < 0)
    return complain(s, line, "conflict %ld at %ld has no row for '%.*s' in this merge; %s", k, t,
                    (int)std::min(logs.len, (size_t)200), logs.text, other_sheet);
  s->unmatched = false;
  size_t row = s->row_at[(size_t)k - 1] + (size_t)r;
  bool first = s->seen[row] == 0, bad,
       same = first && same_entries(m, g, (uint32_t)r, f[c.entries]);
  if (!first || !same) {
    std::string names;
    size_t count = said_names(m, g, (uint32_t)r, &names);
    if (!first)
      return complain(s, line,
                      "conflict %ld at %ld has a second row for %s (the first at line "
                      "%ld)",
                      k, t, names.c_str(), s->seen[row]);
    s->seen[row] = line;
    if (r == 0)
      return complain(s, line,
                      "conflict %ld at %ld: the entries of stored are not what is "
                      "stored there now; %s",
                      k, t, other_sheet);
    return complain(s, line,
                    "conflict %ld at %ld: the entries of %s are not what %s make%s "
                    "there now; %s",
                    k, t, names.c_str(), names.c_str(), count == 1 ? "s" : "", other_sheet);
  }
  s->seen[row] = line;
  s->marked[row] = is_mark(f[c.choose], &bad);
  if (bad)
    return complain(s, line,
                    "'%.*s' in column choose is no mark: x marks a row, and an empty "
                    "field none",
                    (int)std::min(f[c.choose].len, (size_t)40), f[c.choose].text);
  return true;
}

// Reads one row: its fields, and its conflict and time as whole numbers;
// then matches it. Returns false when the reading stops.
bool take_row(sheet_reading* s, const merge_result& m, char* row, size_t len, long line,
              const sheet_columns& c) {
  csv_field f[csv_fields_max];
  int n;
  const char* bad = split_csv_row(row, len, f, &n);
  if (bad) return s->damaged = true, complain(s, line, "%s", bad);
  if (n != c.count)
    return s->damaged = true, complain(s, line, "%d fields where the header has %d", n, c.count);
  long k, t;
  for (int col : {c.conflict, c.time}) {
    if (parse_int(f[col].text, f[col].len, INT32_MIN, INT32_MAX, col == c.conflict ? &k : &t))
      continue;
    return s->damaged = true, complain(s, line, "bad %s '%.*s' (a whole number)",
                                       col == c.conflict ? "conflict" : "time",
                                       (int)std::min(f[col].len, (size_t)40), f[col].text);
  }
  bool going = match_row(s, m, f, c, k, t, line);
  s->damaged |= s->unmatched;
  return going;
}

// After the rows: each conflict whole in the sheet, and marked at most once.
// Returns false when the reading stops.
bool check_conflicts(sheet_reading* s, const merge_result& m) {
  static const char* const counts[] = {"", "one", "two", "three", "four", "five"};
  for (size_t k = 1; k <= s->group.size(); k++) {
    const merge_group& g = m.groups[s->group[k - 1]];
    size_t from = s->row_at[k - 1], found = 0, marks = 0;
    long last = 0;
    std::string names, name;
    // In the sheet's order: the results, then the stored annotations.
    for (uint32_t i = 1; i <= g.results + 1; i++) {
      uint32_t r = i % (g.results + 1);
      found += s->seen[from + r] > 0;
      if (!s->marked[from + r]) continue;
      marks++;
      last = std::max(last, s->seen[from + r]);
      said_names(m, g, r, &name);
      names += (names.empty() ? "" : ", ") + name;
    }
    // A damaged or unmatched row may be one of those missing: it has been
    // said already.
    if (!s->damaged && found == 0 &&
        !complain(s, 0, "conflict %zu at %ld of this merge is not in the sheet", k, time_of(m, g)))
      return false;
    for (uint32_t i = 1; !s->damaged && found > 0 && i <= g.results + 1; i++) {
      uint32_t r = i % (g.results + 1);
      if (s->seen[from + r] > 0) continue;
      said_names(m, g, r, &name);
      if (!complain(s, 0,
                    "conflict %zu at %ld of this merge has a row for %s that is not in the "
                    "sheet",
                    k, time_of(m, g), name.c_str()))
        return false;
    }
    if (marks > 1 &&
        !complain(s, last,
                  "conflict %zu at %ld has %s marks (%s); mark one row of "
                  "each conflict",
                  k, time_of(m, g), marks < 6 ? counts[marks] : std::to_string(marks).c_str(),
                  names.c_str()))
      return false;
  }
  return true;
}

// The longest row a sheet of m's conflicts holds as merge writes it, twice
// over for quotes, and room besides for an adjudicator's notes.
size_t row_room(const merge_result& m) {
  size_t names = 0, most = 0;
  for (const merge_log& l : m.logs) names += strlen(l.name) + 1;
  for (const merge_group& g : m.groups) {
    for (uint32_t r = 0; g.conflict > 0 && r <= g.results; r++) {
      size_t n = 0;
      for (size_t k = 0; k < g.places; k++) n += held(m, g, r, k).size();
      most = std::max(most, n);
    }
  }
  // An annotation's text is at most about 1,100 bytes, its aux escaped.
  return 2 * (most * 1200 + names + 100) + (1 << 20);
}

// Makes room for what the reading finds of each conflict's rows.
void expect_conflicts(sheet_reading* s, const merge_result& m) {
  for (uint32_t gi = 0; gi < m.groups.size(); gi++) {
    if (m.groups[gi].conflict == 0) continue;
    s->group.push_back(gi);
    s->row_at.push_back(s->seen.size());
    s->seen.resize(s->seen.size() + m.groups[gi].results + 1);
  }
  s->marked.resize(s->seen.size());
}

}  // namespace

int read_sheet(const char* prog, const char* path, int fd, merge_result* m) {
  sheet_reading s;
  s.prog = prog;
  s.path = path;
  expect_conflicts(&s, *m);
  auto in = std::make_unique<text_input>();
  init_text_input(in.get(), fd);
  std::vector<char> row(row_room(*m));
  sheet_columns c;
  char why[200];
  bool going = true;
  for (bool header = true; going;) {
    size_t len;
    long line;
    int r = read_csv_row(in.get(), row.data(), row.size(), &len, &line);
    if (r == -1) {
      fprintf(stderr, "%s: can't read %s: %s\n", prog, path, strerror(in->err));
      return 2;
    }
    if (r == -2) return complain(&s, line, "a row longer than %zu bytes", row.size()), 2;
    if (r == 0 && header)
      return complain(&s, 0, "the sheet is empty, without even a header row"), 2;
    if (r == 0) break;
    if (header) {
      if (const char* bad = parse_sheet_header(row.data(), len, &c, why))
        return complain(&s, line, "%s", bad), 2;
      header = false;
    } else if (len > 0) {  // blank lines are no rows
      going = take_row(&s, *m, row.data(), len, line, c);
    }
  }
  if (going) check_conflicts(&s, *m);
  if (s.problems > 0) return 2;
  for (size_t k = 0; k < s.group.size(); k++) {
    merge_group& g = m->groups[s.group[k]];
    for (uint32_t r = 0; r <= g.results; r++)
      if (s.marked[s.row_at[k] + r]) settle_by_choice(&g, r);
  }
  return 0;
}
