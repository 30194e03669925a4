// annfile compare: two annotators of each record read through the library
// into plain arrays of time and class, set side by side (events or epochs),
// and the study's counts kept; the figures are printed once every record is
// read, so that trouble prints none.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "annlib/annlib.h"
#include "forms/forms.h"
#include "review.h"
#include "study.h"

int fail_at(const char* prog, const char* file, long line, const char* fmt, ...) {
  fprintf(stderr, "%s: %s:%ld: ", prog, file, line);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fputc('\n', stderr);
  return 2;
}

namespace {

// Whether *a marks the end of an interval rather than an event or a stage
// of its own, as the library says; then *onset_type is the type of the
// onset it closes. The one place compare asks.
bool ends_interval(const nesk_ann* a, int8_t* onset_type) {
  ann_end e;
  if (!read_end_mark(a, &e)) return false;
  *onset_type = e.type;
  return true;
}

bool is_whole_number(const std::string& text) {
  size_t sign = text[0] == '-' || text[0] == '+';
  return text.size() > sign && text.find_first_not_of("0123456789", sign) == std::string::npos;
}

// A decimal type code, -128 to 127, as a classes row may give one.
bool parse_code(const std::string& text, int* code) {
  long v;
  if (!parse_int(text.data(), text.size(), -128, 127, &v)) return false;
  *code = (int)v;
  return true;
}

// Reads the classes file: TYPE TAB CLASS a line.
int read_classes(const char* prog, const char* path, class_table* t) {
  std::vector<std::string> lines;
  if (read_lines(prog, path, &lines) != 0) return 2;
  t->given = true;
  t->file = path;
  for (size_t i = 0; i < lines.size(); i++) {
    const std::string& l = lines[i];
    long n = (long)i + 1;
    if (l.empty() || l[0] == '#') continue;
    size_t tab = l.find('\t');
    if (tab == std::string::npos || l.find('\t', tab + 1) != std::string::npos)
      return fail_at(prog, t->file.c_str(), n, "a row is TYPE, a TAB and CLASS");
    std::string type = l.substr(0, tab), label = l.substr(tab + 1);
    int code;
    if (parse_code(type, &code)) {
      type = std::to_string(code);
    } else if (type.empty() || is_whole_number(type) || type.find(',') != std::string::npos ||
               std::any_of(type.begin(), type.end(), [](char c) { return c <= ' ' || c > '~'; })) {
      return fail_at(prog, t->file.c_str(), n,
                     "'%s' is neither a mnemonic nor a code from -128 to 127", type.c_str());
    }
    if (label.empty() || label.size() > 16 || label == "-" ||
        std::any_of(label.begin(), label.end(), [](char c) { return c <= ' ' || c > '~'; }))
      return fail_at(prog, t->file.c_str(), n,
                     "the class '%s' is not 1 to 16 printable bytes without white space, "
                     "nor '-'",
                     label.c_str());
    for (const class_table::row& r : t->rows)
      if (r.type == type)
        return fail_at(prog, t->file.c_str(), n, "the type %s is given twice (line %ld)",
                       type.c_str(), r.line);
    int number = intern_class(t, label);
    if (number < 0) return fail_at(prog, t->file.c_str(), n, "%s", "too many classes");
    t->rows.push_back({type, (uint16_t)number, n});
  }
  return 0;
}

// One side of a record as read: what takes part, and its frequency.
struct side {
  const char* name = nullptr;
  std::vector<compared_ann>* anns = nullptr;
  double frequency = 0;
  std::vector<bool> knows;  // per classes row: the type is one of its table
};

// The class of each type code in the annotator just opened (-1: it takes no
// part), from the classes rows or, without them, its mnemonic.
int map_types(const char* prog, compare_study* st, const char* record, side* s, int* class_of) {
  std::fill(class_of, class_of + 256, -2);  // -2: not yet looked up
  if (!st->classes.given) return 0;
  std::fill(class_of, class_of + 256, -1);
  int row_of[256];
  s->knows.assign(st->classes.rows.size(), false);
  for (size_t i = 0; i < st->classes.rows.size(); i++) {
    const class_table::row& r = st->classes.rows[i];
    int code;
    if (!parse_code(r.type, &code) && (code = strann(r.type.c_str())) == 0) continue;
    s->knows[i] = true;
    uint8_t k = (uint8_t)(int8_t)code;
    if (class_of[k] >= 0)
      return fail_at(prog, st->classes.file.c_str(), r.line,
                     "%s is code %d in %s.%s, as %s on line %ld", r.type.c_str(), code, record,
                     s->name, st->classes.rows[(size_t)row_of[k]].type.c_str(),
                     st->classes.rows[(size_t)row_of[k]].line);
    class_of[k] = r.label;
    row_of[k] = (int)i;
  }
  return 0;
}

// Reads annotator s->name of `record` into s->anns: in ascending time, file
// order within a time.
int read_side(const char* prog, compare_study* st, const char* record, side* s) {
  annotator_info ai = {s->name, ann_read};
  if (annopen(record, &ai, 1) != 0) {
    fprintf(stderr, "%s: can't read %s\n", prog, nesk_reason());
    return 2;
  }
  s->frequency = ann_frequency();
  int class_of[256];
  if (map_types(prog, st, record, s, class_of) != 0) return 2;
  s->anns->clear();
  bool sorted = true;
  nesk_ann a;
  for (uint32_t at = 0; getann(0, &a) == 0; at++) {
    if (at == UINT32_MAX) {
      fprintf(stderr, "%s: %s.%s: more annotations than compare can count\n", prog, record,
              s->name);
      return 2;
    }
    uint16_t cls;
    int8_t onset_type;
    if (ends_interval(&a, &onset_type)) {
      // No event; on a hypnogram it ends the stage in force, when its
      // onset is of a type that takes part.
      if (!st->epochs || class_of[(uint8_t)onset_type] == -1) continue;
      cls = end_class;
    } else {
      int& c = class_of[(uint8_t)a.type];
      if (c == -2) {
        // A mnemonic "-" would read as no class: such a type is its code.
        const char* m = annstr(a.type);
        bool named = m && strcmp(m, "-") != 0;
        if ((c = intern_class(&st->classes, named ? m : std::to_string(a.type))) < 0) {
          fprintf(stderr, "%s: %s.%s: more classes than compare can count\n", prog, record,
                  s->name);
          return 2;
        }
      }
      if (c < 0) continue;
      cls = (uint16_t)c;
    }
    if (!s->anns->empty() && s->anns->back().time > a.time) sorted = false;
    s->anns->push_back({a.time, cls, at});
  }
  if (!sorted)
    std::stable_sort(s->anns->begin(), s->anns->end(),
                     [](const compared_ann& x, const compared_ann& y) { return x.time < y.time; });
  return 0;
}

// The record's frequency: the one its annotators store, else --sps.
int find_frequency(const char* prog, const compare_settings* set, const char* record, const side& r,
                   const side& t, double* f) {
  char a[frequency_text_max], b[frequency_text_max];
  if (r.frequency > 0 && t.frequency > 0 && r.frequency != t.frequency) {
    format_frequency(r.frequency, a);
    format_frequency(t.frequency, b);
    fprintf(stderr,
            "%s: %s: %s.%s stores %s samples a second and %s.%s stores %s; compare needs one\n",
            prog, record, record, r.name, a, record, t.name, b);
    return 2;
  }
  const side& stored = r.frequency > 0 ? r : t;
  *f = stored.frequency;
  if (set->sps > 0 && *f > 0 && set->sps != *f) {
    format_frequency(set->sps, a);
    format_frequency(*f, b);
    fprintf(stderr, "%s: %s: --sps %s differs from the %s samples a second %s.%s stores\n", prog,
            record, a, b, record, stored.name);
    return 2;
  }
  if (*f == 0) *f = set->sps;
  return 0;
}

// The samples of span `option` at the record's frequency.
int find_samples(const char* prog, const compare_settings* set, const char* record,
                 const char* option, const span_value& span, bool by_default, double f,
                 int64_t* samples) {
  char text[span_text_max], freq[frequency_text_max];
  format_span(&span, text);
  int r = span_samples(&span, f, samples);
  if (r == 1) {
    fprintf(stderr,
            "%s: %s: %s %s%s is a time, and neither %s.%s nor %s.%s stores a frequency: give "
            "--sps F, store one with annfile set --sps, or give the span in samples\n",
            prog, record, option, text, by_default ? " (the default)" : "", record, set->ref,
            record, set->test);
    return 2;
  }
  if (f > 0) format_frequency(f, freq);
  if (r < 0) {
    fprintf(stderr, "%s: %s: %s %s comes to more than 2147483647 samples at %s samples a second\n",
            prog, record, option, text, freq);
    return 2;
  }
  return 0;
}

// Every row of a classes file must name a type of one of the two annotators:
// a mistyped one would drop its class without a word.
int check_rows_known(const char* prog, const compare_study& st, const char* record, const side& r,
                     const side& t) {
  for (size_t i = 0; i < st.classes.rows.size(); i++) {
    if (r.knows[i] || t.knows[i]) continue;
    const class_table::row& row = st.classes.rows[i];
    return fail_at(prog, st.classes.file.c_str(), row.line,
                   "neither %s.%s nor %s.%s knows the type %s", record, r.name, record, t.name,
                   row.type.c_str());
  }
  return 0;
}

}  // namespace

int start_study(const char* prog, const compare_settings* s, compare_study* st) {
  *st = compare_study{};
  st->epochs = s->epochs;
  st->ref = escape_name(s->ref);
  st->test = escape_name(s->test);
  char text[span_text_max];
  span_value window = s->window;
  if (!s->epochs && !s->window_given) read_span("150ms", &window);
  format_span(s->epochs ? &s->epoch : &window, text);
  st->span = text;
  format_span(&s->skip, text);
  st->skip = text;
  if (s->classes && read_classes(prog, s->classes, &st->classes) != 0) return 2;
  return 0;
}

int compare_record(const char* prog, const compare_settings* set, compare_study* st,
                   const char* record, record_result* r) {
  if (const char* why = refuse_record_name(record)) {
    fprintf(stderr, "%s: the record '%s' %s\n", prog, record, why);
    return 2;
  }
  side ref, test;
  ref.name = set->ref;
  ref.anns = &r->ref;
  test.name = set->test;
  test.anns = &r->test;
  neskquiet();
  if (read_side(prog, st, record, &ref) != 0 || read_side(prog, st, record, &test) != 0) {
    neskquit();
    return 2;
  }
  neskquit();
  if (find_frequency(prog, set, record, ref, test, &r->frequency) != 0) return 2;
  span_value window = set->window;
  if (!set->epochs && !set->window_given) read_span("150ms", &window);
  double f = r->frequency;
  if (set->epochs) {
    if (find_samples(prog, set, record, "--epoch", set->epoch, false, f, &r->epoch) != 0) return 2;
    if (r->epoch == 0) {
      char freq[frequency_text_max];
      format_frequency(f, freq);
      fprintf(stderr, "%s: %s: --epoch %s comes to 0 samples at %s samples a second\n", prog,
              record, st->span.c_str(), freq);
      return 2;
    }
  } else if (find_samples(prog, set, record, "--window", window, !set->window_given, f,
                          &r->window) != 0) {
    return 2;
  }
  if (find_samples(prog, set, record, "--skip", set->skip, false, f, &r->skip) != 0) return 2;
  if (st->classes.given && check_rows_known(prog, *st, record, ref, test) != 0) return 2;
  if (set->epochs) {
    compare_epochs(r->ref, r->test, r->epoch, r->skip, &r->runs);
  } else {
    // Annotations before the skip take no part; one at it does.
    for (std::vector<compared_ann>* v : {&r->ref, &r->test}) {
      auto from = std::lower_bound(v->begin(), v->end(), r->skip,
                                   [](const compared_ann& a, int64_t t) { return a.time < t; });
      v->erase(v->begin(), from);
    }
    match_events(r->ref, r->test, r->window, r);
  }
  count_result(r);
  r->counts.name = record;
  st->records.push_back(r->counts);
  return 0;
}

int gather_records(const char* prog, const char* records, int count, char** names,
                   std::vector<std::string>* out) {
  std::vector<std::string>& all = *out;
  all.assign(names, names + count);
  if (records && read_record_names(prog, records, &all) != 0) return 2;
  // Every name is looked at before any file is read.
  std::unordered_set<std::string> seen;
  for (const std::string& name : all) {
    if (const char* why = refuse_record_name(name)) {
      fprintf(stderr, "%s: the record '%s' %s\n", prog, name.c_str(), why);
      return 2;
    }
    if (!seen.insert(name).second) {
      fprintf(stderr, "%s: the record '%s' is named twice; its figures would count twice\n", prog,
              name.c_str());
      return 2;
    }
  }
  if (all.empty()) {
    fprintf(stderr, "%s: compare: no record%s\n", prog,
            records ? " (the records file names none)" : "");
    return 2;
  }
  return 0;
}

int compare_annotators(const char* prog, const compare_settings* s, bool tsv, const char* records,
                       int count, char** names) {
  std::vector<std::string> all;
  if (gather_records(prog, records, count, names, &all) != 0) return 2;
  compare_study st;
  if (start_study(prog, s, &st) != 0) return 2;
  record_result r;
  for (const std::string& name : all)
    if (compare_record(prog, s, &st, name.c_str(), &r) != 0) return 2;
  r = record_result{};  // its memory goes before the text is made
  std::string text = tsv ? format_study_tsv(st) : format_study_text(st);
  fwrite(text.data(), 1, text.size(), stdout);
  return finish_stdout(prog) != 0 ? 2 : 0;
}
