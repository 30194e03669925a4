// annfile check: what an edit log would do to its record, line by line. The
// log is read, the record loaded and every entry applied exactly as annapply
// does it, with the same reader, list and library; nothing is written.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cerrno>
#include <map>
#include <string>
#include <vector>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "review.h"
#include "annlib/annlib.h"
#include "annlist/annlist.h"
#include "editlog/editlog.h"
#include "forms/forms.h"
#include "places.h"

namespace {

struct tally {
  long lines, inserted, deleted, skipped, unmatched, warnings;
};

const char* name;  // the log as the findings name it
tally seen;
// The findings of the entry lines, kept until those of line 1 are known.
std::string lines;
std::string first;  // the findings of line 1
// What check finds of the log being checked, as data.
check_result* found;
// Asked for by the report's page alone: where each finding begins (in
// `first`, `pending` or `lines`), the lines that took effect, and the
// annotations before and after.
bool keep;
std::vector<check_finding> first_found, pending_found, lines_found;

// The entries are queued as annapply queues them, and a batch applied at a
// time in order of place; the findings of the lines of a batch wait in
// `pending` until it is applied, when those of its deletions that removed
// nothing are known. A deletion's findings go at its hole.
struct hole {
  size_t at;        // where in `pending` its "unmatched" line goes
  uint64_t ticket;  // its number among the queued edits (unmatched_ann)
  long line;
};
// A deletion that removed nothing, as the queue tells it, in order of
// place: what it looked for, its aux in `missed_aux` (a length byte and the
// bytes) from aux - 1 on when aux is not 0.
struct miss {
  uint64_t ticket;
  int64_t key;
  int8_t type, subtype;
  uint32_t aux;
};
std::string pending;
std::vector<hole> holes;
std::vector<miss> misses;
std::string missed_aux;
uint64_t tickets;   // edits queued
uint32_t in_batch;  // edits queued since the last batch was applied
// The lines of the batch that take effect unless a deletion removes nothing,
// by ticket (kept only when asked for).
std::vector<std::pair<uint64_t, check_effect>> pending_effects;

// Notes, when asked for, that a finding of the line last read begins at the
// end of *text; timed ones are about the time of the entry read.
void begin_finding(std::vector<check_finding>* found_in, const std::string& text, bool timed) {
  if (keep) found_in->push_back({notes.line, text.size(), 0, timed, annot.time});
}

// The annotations the list holds, in order, as places and values.
void take_list(std::vector<std::pair<int64_t, std::string>>* out) {
  place_walk w;
  walk_list(&w);
  std::vector<std::string> v;
  for (int64_t place; (place = next_place(&w)) != INT64_MAX;) {
    v.clear();
    take_place(&w, place, true, &v);
    for (std::string& x : v) out->push_back({place, std::move(x)});
  }
}

// Appends printf-style text to *s, in memory that is the program's own.
void add_vtext(std::string* s, const char* fmt, va_list ap) {
  va_list again;
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  size_t at = s->size();
  s->resize(at + (size_t)n + 1);
  vsnprintf(s->data() + at, (size_t)n + 1, fmt, again);
  va_end(again);
  s->resize(at + (size_t)n);
}

void add_text(std::string* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void add_text(std::string* s, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  add_vtext(s, fmt, ap);
  va_end(ap);
}

const char* plural(long n, const char* one, const char* many) {
  return n == 1 ? one : many;
}

// Prints "NAME:LINE: KIND: DETAIL" for the line last read.
void report(const char* kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void report(const char* kind, const char* fmt, ...) {
  begin_finding(&pending_found, pending, strcmp(kind, "skipped") != 0);
  add_text(&pending, "%s:%ld: %s: ", name, notes.line, kind);
  va_list ap;
  va_start(ap, fmt);
  add_vtext(&pending, fmt, ap);
  va_end(ap);
  pending += '\n';
}

// Adds a warning on line 1, about the log as a whole.
void warn_first(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void warn_first(const char* fmt, ...) {
  if (keep) first_found.push_back({1, first.size(), 0, false, 0});
  add_text(&first, "%s:1: warning: ", name);
  va_list ap;
  va_start(ap, fmt);
  add_vtext(&first, fmt, ap);
  va_end(ap);
  first += '\n';
  seen.warnings++;
}

// A deletion that removed nothing, as apply_queue finds it (annot), kept
// until its line's findings are written: the queue finds them in order of
// place, which a lookup of its line would chase all over memory.
void note_unmatched(uint64_t ticket) {
  miss m = {ticket, make_key(annot.time, annot.channel, annot.number), annot.type, annot.subtype,
            0};
  if (annot.aux) {
    m.aux = (uint32_t)missed_aux.size() + 1;
    missed_aux.append((const char*)annot.aux, annot.aux[0] + 1u);
  }
  misses.push_back(m);
  seen.unmatched++;
}

// Adds the finding of a deletion that removed nothing to `lines`: the
// annotation it looked for, as the plainest entry that asks for it, control
// bytes escaped.
void report_unmatched(const miss& m, long line) {
  nesk_ann a;
  decode_key(m.key, &a);
  a.type = m.type;
  a.subtype = m.subtype;
  unsigned char aux[257];
  a.aux = nullptr;
  if (m.aux) {
    const unsigned char* counted = (const unsigned char*)missed_aux.data() + m.aux - 1;
    memcpy(aux, counted, counted[0] + 1u);
    a.aux = aux;
  }
  char text[entry_line_max], number[24];
  size_t n = format_log_entry(text, &a, false);
  if (keep) lines_found.push_back({line, lines.size(), 0, true, a.time});
  lines += name;
  lines += ':';
  lines.append(number, (size_t)(std::to_chars(number, number + sizeof number, line).ptr - number));
  lines += ": unmatched: no annotation matches ";
  append_escaped(&lines, (const unsigned char*)text, n - 1);
  lines += '\n';
}

// Moves the findings that begin in `pending` before `end` (all of them past
// *k) to `lines`, where the text from `from` on is about to be appended.
void move_found(size_t from, size_t end, size_t* k) {
  for (; *k < pending_found.size() && pending_found[*k].at < end; ++*k) {
    check_finding f = pending_found[*k];
    f.at = lines.size() + (f.at - from);
    lines_found.push_back(f);
  }
}

// The lines of the batch that took effect, when asked for: every insertion,
// and each deletion but those that removed nothing (misses, in ticket order).
void settle_effects() {
  size_t m = 0;
  for (auto& [ticket, effect] : pending_effects) {
    while (m < misses.size() && misses[m].ticket < ticket) m++;
    if (effect.del && m < misses.size() && misses[m].ticket == ticket) continue;
    found->effects.push_back(std::move(effect));
  }
  pending_effects.clear();
}

// The batch has been applied: the findings of its lines go to `lines`, each
// deletion's where it belongs.
void settle_batch() {
  std::sort(misses.begin(), misses.end(),
            [](const miss& x, const miss& y) { return x.ticket < y.ticket; });
  size_t from = 0, m = 0, k = 0;
  for (const hole& h : holes) {
    move_found(from, h.at, &k);
    lines.append(pending, from, h.at - from);
    from = h.at;
    if (m < misses.size() && misses[m].ticket == h.ticket) report_unmatched(misses[m++], h.line);
  }
  move_found(from, SIZE_MAX, &k);
  lines.append(pending, from);
  if (keep) settle_effects();
  pending.clear();
  pending_found.clear();
  holes.clear();
  misses.clear();
  missed_aux.clear();
  in_batch = 0;
}

// Whether a and b differ by one byte changed, added or left out.
bool one_apart(const char* a, size_t la, const char* b, size_t lb) {
  if (la > lb) std::swap(a, b), std::swap(la, lb);
  if (lb - la > 1) return false;
  size_t i = 0;
  while (i < la && a[i] == b[i]) i++;
  if (la == lb) return i < la && memcmp(a + i + 1, b + i + 1, la - i - 1) == 0;
  return memcmp(a + i, b + i + 1, la - i) == 0;
}

// The mnemonic a mistyped word was clearly meant as: the one that differs
// from it in letter case alone; failing that, the one a byte apart from it,
// changed, added or left out, letter case not counted. Null when none is,
// or when several are that close (OF is a byte from ON and from OFF).
const char* likely_mnemonic(const char* w, size_t len) {
  char lower[own_mnemonic_max + 1], m_lower[own_mnemonic_max + 1];
  if (len > own_mnemonic_max) return nullptr;
  for (size_t i = 0; i < len; i++) lower[i] = (char)tolower((unsigned char)w[i]);
  const char *cased = nullptr, *near = nullptr;
  int cased_count = 0, near_count = 0;
  auto consider = [&](const char* m) {
    size_t ml = strlen(m);
    if (ml > own_mnemonic_max) return;
    for (size_t i = 0; i < ml; i++) m_lower[i] = (char)tolower((unsigned char)m[i]);
    if (ml == len && memcmp(m_lower, lower, len) == 0) {
      cased = m, cased_count++;
    } else if (one_apart(lower, len, m_lower, ml)) {
      near = m, near_count++;
    }
  };
  for (const ann_code& c : list_ann_codes()) consider(c.mnemonic);
  const ann_codes* own = own_codes();
  for (int i = 0; i < own->count; i++) consider(own->rows[i].mnemonic);
  if (cased_count) return cased_count == 1 ? cased : nullptr;
  return near_count == 1 ? near : nullptr;
}

// The longest mnemonic of the run: a word no longer than that, and made of
// what a mnemonic may hold, looks like one.
size_t longest_mnemonic() {
  size_t longest = 0;
  for (const ann_code& c : list_ann_codes()) longest = std::max(longest, strlen(c.mnemonic));
  const ann_codes* own = own_codes();
  for (int i = 0; i < own->count; i++) longest = std::max(longest, strlen(own->rows[i].mnemonic));
  return longest;
}

// The mnemonic that w is but for spaces and TABs at its start or end (a
// stray one from a spreadsheet or a hand edit); null when it is none.
const char* padded_mnemonic(const char* w, size_t len) {
  static char word[own_mnemonic_max + 1];
  size_t b = 0, e = len;
  while (b < e && (w[b] == ' ' || w[b] == '\t')) b++;
  while (e > b && (w[e - 1] == ' ' || w[e - 1] == '\t')) e--;
  if ((b == 0 && e == len) || b == e || e - b > own_mnemonic_max) return nullptr;
  memcpy(word, w + b, e - b);
  word[e - b] = 0;
  return strann(word) ? word : nullptr;
}

// A type word that is no mnemonic but looks like one was most likely meant
// as one: the entry will insert (or look for) a NOTE with that text instead.
// A note written as prose holds white space inside, or is longer than any
// mnemonic; a mnemonic with white space around it is no prose.
void report_note(bool del) {
  const char* w = notes.note;
  size_t len = notes.note_len;
  if (!w || len == 0) return;
  const char* meant = padded_mnemonic(w, len);
  if (!meant) {
    if (len > longest_mnemonic()) return;
    for (size_t i = 0; i < len; i++) {
      unsigned char c = (unsigned char)w[i];
      if (c <= ' ' || c >= 0x7f || c == ',' || c == '{') return;
    }
    meant = likely_mnemonic(w, len);
  }
  begin_finding(&pending_found, pending, true);
  add_text(&pending, "%s:%ld: warning: '", name, notes.line);
  append_escaped(&pending, (const unsigned char*)w, len);
  add_text(&pending, "' is no mnemonic, so the entry %s a NOTE with that text",
           del ? "deletes" : "inserts");
  if (meant) add_text(&pending, "; did you mean %s?", meant);
  pending += '\n';
  seen.warnings++;
}

void report_warnings() {
  if (notes.end_time >= 0) report("warning", "the end time %ld is ignored", notes.end_time);
  if (notes.aux_len > 255)
    report("warning", "the aux is %zu bytes long; only its first 255 are kept", notes.aux_len);
  if (notes.dropped)
    report("warning", "the line is %zu bytes long; only its first 499 are read",
           499 + notes.dropped);
  seen.warnings += (notes.end_time >= 0) + (notes.aux_len > 255) + (notes.dropped > 0);
}

// The entry loop of annapply, its edits queued as annapply queues them,
// reporting each line's findings in order of line.
void apply_entries() {
  unmatched_ann = note_unmatched;
  long deletions = 0;
  for (int verdict; (verdict = get_log_entry()) != 0;) {
    seen.lines++;
    if (verdict == -1) {
      seen.skipped++;
      report("skipped", "%s", notes.why);
      continue;
    }
    report_note(verdict == 2);
    if (verdict == 2) holes.push_back({pending.size(), tickets, notes.line});
    // The page alone lists the lines that take effect; check's text counts them.
    if (keep)
      pending_effects.push_back({tickets, {notes.line, place_of(annot.time, annot.channel,
                                                                annot.number),
                                           value_of(&annot, true), verdict == 2}});
    if (queue_ann(verdict)) {
      tickets++;
      if (verdict == 1)
        seen.inserted++;
      else
        deletions++;
      if (++in_batch == queue_room) settle_batch();
    } else {
      if (verdict == 2) holes.pop_back();
      if (keep) pending_effects.pop_back();
    }
    report_warnings();
  }
  apply_queue();
  settle_batch();
  unmatched_ann = nullptr;
  seen.deleted = deletions - seen.unmatched;
}

// How many annotations `old`, the file the output would replace, holds that
// the log's result, in the list, does not: by place, as multisets.
long count_replaced(const reading* old) {
  place_walk o, r;
  walk_reading(&o, old);
  walk_list(&r);
  long gone = 0;
  std::vector<std::string> a, b, left;
  for (;;) {
    skip_shared(&o, &r);
    int64_t place = std::min(next_place(&o), next_place(&r));
    if (place == INT64_MAX) return gone;
    a.clear(), b.clear(), left.clear();
    take_place(&o, place, true, &a);
    take_place(&r, place, true, &b);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(left));
    gone += (long)left.size();
  }
}

// A file's name as a path compares: without "./" and repeated "/".
std::string plain_path(const std::string& path) {
  std::string p;
  for (size_t i = 0; i < path.size();) {
    if (path.compare(i, 2, "./") == 0 && (i == 0 || path[i - 1] == '/')) {
      i += 2;
    } else if (path[i] == '/' && !p.empty() && p.back() == '/') {
      i++;
    } else {
      p += path[i++];
    }
  }
  return p;
}

// Ends a check that found annapply could not do its job.
int fail_check(const char* prog, int status, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int fail_check(const char* prog, int status, const char* fmt, ...) {
  fprintf(stderr, "%s: ", prog);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fprintf(stderr, " (annapply would end with status %d)\n", status);
  release_annlist();
  release_header();
  neskquit();
  return 2;
}

// Reads the file the result would replace, RECORD.NAME, into *old, once: for
// whether annapply may replace it and for what would be gone alike, so that
// no failed read passes for a file that loses nothing. Returns 1 when it was
// read, 0 when there is none, -1 after the message of a failed check. The
// own codes of the input stay the run's.
int read_replaced(const char* prog, const char* record, const char* output, reading* old) {
  static ann_codes codes;
  codes = *own_codes();
  annotator_info ai = {output, ann_read};
  int r = annopen(record, &ai, 1) == 0 ? 1 : nesk_missing() ? 0 : -1;
  if (r == 1) read_annotator(old);
  if (r == -1 && nesk_invalid())
    fail_check(prog, 2,
               "%s: can't write %s.%s: exists and is not a valid annotation file, so it "
               "is not replaced",
               name, record, output);
  else if (r == -1)
    fail_check(prog, 2, "%s: can't read %s", name, nesk_reason());
  set_own_codes(&codes);
  return r;
}

}  // namespace

int open_log(const char* prog, const char* log) {
  if (!log || strcmp(log, "-") == 0) return 0;
  int fd = open(log, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fprintf(stderr, "%s: can't read %s: %s\n", prog, log, strerror(errno));
  return fd;
}

const char* log_name(const char* log) { return log && strcmp(log, "-") != 0 ? log : "<stdin>"; }

namespace {

// One log being checked: where its result goes and what it starts from.
struct checked {
  int fd;
  std::string oaname;
  annotator_info ai;  // the output, as annapply would open it
  long stored;        // annotations read from the input
  char missing[512];  // why the input is missing, when it is
  std::string target;
  reading old;        // the file the result replaces, when replaces is 1
  int replaces;
};

void close_log(const checked& c) {
  if (c.fd > 0) close(c.fd);
}

// Opens the log and reads its header. Returns 0, or the check's status
// after a message.
int open_checked(const char* prog, const char* log, checked* c) {
  c->fd = open_log(prog, log);
  if (c->fd < 0) return 2;
  // At a terminal, a silent wait for input would look like a hang.
  if (c->fd == 0 && isatty(0))
    fprintf(stderr, "%s: reading the edit log from standard input; end it with Ctrl-D\n", prog);
  reset_editlog(c->fd);
  quiet_warnings = true;
  if (parse_log_header()) return 0;
  close_log(*c);
  if (int e = log_read_error()) return fail_check(prog, 1, "can't read %s: %s", name, strerror(e));
  return fail_check(prog, 1, "%s:%ld: the header is not readable: %s", name, notes.line,
                    notes.why);
}

// The log's times are samples at the header's frequency; annapply applies
// them to the stored annotator as they are, so one that counts samples at
// another frequency would take them for other times.
void warn_of_frequency() {
  if (ann_frequency() == 0) return;
  char stored[frequency_text_max];
  format_frequency(ann_frequency(), stored);
  double f;
  std::string given;
  append_escaped(&given, (const unsigned char*)freqtext, strlen(freqtext));
  if (!parse_frequency(freqtext, &f))
    warn_first(
        "the log's frequency %s is no positive number, but %s.%s counts %s samples a "
        "second",
        given.c_str(), record, annotator, stored);
  else if (f != ann_frequency())
    warn_first("the log counts %s samples a second, but %s.%s %s: its times would land elsewhere",
               given.c_str(), record, annotator, stored);
}

// Loads the input as annapply loads it: when it does not exist, the result
// goes to the annotator's own name; when it cannot be read, annapply fails.
// Returns 0, or the check's status after a message.
int load_input(const char* prog, checked* c) {
  c->oaname = std::string(annotator) + "_";
  c->ai = {annotator, ann_read};
  if (annopen(record, &c->ai, 1) == 0) {
    c->stored = load_annlist();
    c->ai = {c->oaname.c_str(), ann_write};
    warn_of_frequency();
  } else if (nesk_missing()) {
    snprintf(c->missing, sizeof c->missing, "%s", nesk_reason());
    c->ai.mode = ann_create;
    // A typo in the header makes a new annotator from the log alone.
    warn_first("%s.%s does not exist, so annapply makes it from this log alone", record,
               annotator);
  } else {
    close_log(*c);
    return fail_check(prog, 2, "%s: can't read %s", name, nesk_reason());
  }
  return 0;
}

// Judges the output as annapply's open would, reading the file it replaces
// once, and warns when an earlier log writes the same file (*writers maps a
// file's path to the first log that writes it). Returns 0, or the check's
// status after a message.
int judge_output(const char* prog, checked* c, std::map<std::string, std::string>* writers) {
  if (c->ai.mode == ann_write &&
      (c->replaces = read_replaced(prog, record, c->ai.name, &c->old)) < 0) {
    close_log(*c);
    return 2;
  }
  if ((c->ai.mode == ann_write ? check_annfolder(record, &c->ai) : check_annopen(record, &c->ai)) !=
      0) {
    close_log(*c);
    return fail_check(prog, 2, "%s: can't write %s", name, nesk_reason());
  }
  // Two logs of one annotator each write its result from the stored one.
  c->target = std::string(record) + "." + c->ai.name;
  auto [writer, unique] = writers->emplace(plain_path(c->target), name);
  if (!unique)
    warn_first("annapply writes %s for this log and for %s, and keeps only the one run last; "
               "annfile merge combines them",
               c->target.c_str(), writer->second.c_str());
  return 0;
}

// The result replaces an earlier one; what only that holds is lost then.
void warn_of_loss(const checked& c) {
  if (!c.replaces) return;
  if (long gone = count_replaced(&c.old))
    warn_first("%s exists and holds %ld %s that this log's result does not: annapply would "
               "replace it, and %s would be gone",
               c.target.c_str(), gone, plural(gone, "annotation", "annotations"),
               plural(gone, "it", "they"));
}

// Hands the log's findings and its summary over, as check prints them: the
// findings of line 1 go before those of the entry lines.
void add_report(const checked& c) {
  lines.insert(0, first);
  found->texts = std::move(lines);
  if (keep) {
    std::vector<check_finding>& all = found->findings;
    all = std::move(first_found);
    for (check_finding& f : lines_found) f.at += first.size();
    all.insert(all.end(), lines_found.begin(), lines_found.end());
    // Each runs to the next one's start, less its line end.
    for (size_t k = 0; k < all.size(); k++)
      all[k].size = (k + 1 < all.size() ? all[k + 1].at : found->texts.size()) - all[k].at - 1;
  }
  std::string line;
  add_text(
      &line,
      "%s: %ld %s: %ld applied (%ld inserted, %ld deleted), %ld skipped, %ld unmatched; %ld %s",
      name, seen.lines, plural(seen.lines, "entry line", "entry lines"),
      seen.inserted + seen.deleted, seen.inserted, seen.deleted, seen.skipped, seen.unmatched,
      seen.warnings, plural(seen.warnings, "warning", "warnings"));
  found->summary.push_back(line);
  line.clear();
  long total = c.stored + seen.inserted - seen.deleted;
  add_text(&line, "%s: annapply would write %s with %ld %s", name, c.target.c_str(), total,
           plural(total, "annotation", "annotations"));
  if (c.ai.mode == ann_write)
    add_text(&line, " (%ld read from %s.%s)", c.stored, record, annotator);
  else
    add_text(&line, ", from the log alone (%s)", c.missing);
  found->summary.push_back(line);
  found->target = c.target;
}

// Checks one log, as annapply would run it, step by step.
int check_one(const char* prog, const char* log, std::map<std::string, std::string>* writers) {
  name = log_name(log);
  found->name = name;
  seen = tally{};
  first.clear();
  lines.clear();
  pending.clear();
  first_found.clear();
  pending_found.clear();
  lines_found.clear();
  pending_effects.clear();
  holes.clear();
  misses.clear();
  missed_aux.clear();
  tickets = 0;
  in_batch = 0;
  checked c = {};
  if (int status = open_checked(prog, log, &c)) return status;
  found->record = record;
  found->annotator = annotator;
  if (!init_annlist()) return 1;
  neskquiet();
  if (int status = load_input(prog, &c)) return status;
  // The stored annotator's frequency, else the header's.
  found->frequency = ann_frequency() > 0 ? ann_frequency() : sps > 0 ? sps : 0;
  found->codes = *own_codes();
  if (keep) take_list(&found->stored);
  if (int status = judge_output(prog, &c, writers)) return status;
  apply_entries();
  if (keep) take_list(&found->written);
  int e = log_read_error();
  close_log(c);
  if (e) return fail_check(prog, 1, "can't read %s: %s", name, strerror(e));
  warn_of_loss(c);
  add_report(c);
  release_annlist();
  release_header();
  neskquit();
  return seen.skipped + seen.unmatched + seen.warnings ? 1 : 0;
}

}  // namespace

int find_checks(const char* prog, int count, char** logs, bool annotations,
                std::vector<check_result>* out) {
  std::map<std::string, std::string> writers;
  int worst = 0;
  keep = annotations;
  out->resize(count ? (size_t)count : 1);
  for (int i = 0; i < (count ? count : 1); i++) {
    found = &(*out)[(size_t)i];
    found->status = check_one(prog, count ? logs[i] : nullptr, &writers);
    worst = std::max(worst, found->status);
  }
  found = nullptr;
  return worst;
}

int check_logs(const char* prog, int count, char** logs) {
  std::vector<check_result> results;
  int worst = find_checks(prog, count, logs, false, &results);
  // What check prints, held until every log is checked: a run that ends for
  // lack of memory prints none of it. A log that ended in trouble said so on
  // standard error, and says no more.
  for (const check_result& r : results) {
    if (r.summary.empty()) continue;
    fwrite(r.texts.data(), 1, r.texts.size(), stdout);
    for (const std::string& line : r.summary) {
      fwrite(line.data(), 1, line.size(), stdout);
      putchar('\n');
    }
  }
  if (finish_stdout(prog) != 0) return 2;
  return worst;
}
