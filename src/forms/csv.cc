#include "csv.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "tsv.h"

namespace {

const char* const column_names[csv_column_count] = {"time",    "seconds", "type",   "mnemonic",
                                                    "subtype", "channel", "number", "aux"};

char* escape_byte(unsigned char c, char* o) {
  static const char hex[] = "0123456789abcdef";
  *o++ = '\\';
  if (c == '\\' || c == '\t' || c == '\n' || c == '\r') {
    *o++ = c == '\\' ? '\\' : c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
    return o;
  }
  *o++ = 'x';
  *o++ = hex[c >> 4];
  *o++ = hex[c & 15];
  return o;
}

// A field is quoted when it must be: when it holds a comma, a quote or a
// line end, or when it is an empty text that must not read back as a
// missing one.
bool needs_quotes(const char* s, size_t n, bool empty_is_text) {
  if (n == 0) return empty_is_text;
  for (size_t i = 0; i < n; i++)
    if (s[i] == ',' || s[i] == '"' || s[i] == '\n' || s[i] == '\r') return true;
  return false;
}

void write_field(FILE* f, const char* s, size_t n, bool empty_is_text) {
  putc(',', f);
  if (!needs_quotes(s, n, empty_is_text)) {
    fwrite(s, 1, n, f);
    return;
  }
  putc('"', f);
  for (size_t i = 0; i < n; i++) {
    if (s[i] == '"') putc('"', f);
    putc(s[i], f);
  }
  putc('"', f);
}

// Cuts a row into fields, unquoting quoted ones in place. Returns null, or
// why the row is refused.
const char* split_row(char* row, size_t len, csv_field* fields, int* n) {
  *n = 0;
  for (size_t i = 0;; i++) {
    if (*n == csv_fields_max) return "more than 32 fields";
    csv_field& f = fields[(*n)++];
    f = {row + i, 0, false};
    if (i < len && row[i] == '"') {
      f.quoted = true;
      char* out = f.text = row + ++i;
      for (;; i++) {
        if (i == len) return "a quoted field is never closed";
        if (row[i] == '"' && (i + 1 == len || row[i + 1] != '"')) break;
        if (row[i] == '"') i++;
        *out++ = row[i];
      }
      f.len = (size_t)(out - f.text);
      if (++i < len && row[i] != ',') return "a quoted field goes on after its closing quote";
    } else {
      for (; i < len && row[i] != ','; i++) {
        if (row[i] == '"') return "a quote inside a field that does not begin with one";
        if (row[i] == '\r' || row[i] == '\n') return "a line end inside a field that is not quoted";
      }
      f.len = (size_t)(row + i - f.text);
    }
    if (i == len) return nullptr;
  }
}

// A field as shown in a message: at most 40 bytes of it.
int shown(const csv_field* f) {
  return f->len < 40 ? (int)f->len : 40;
}

}  // namespace

size_t utf8_sequence(const unsigned char* p, size_t n) {
  unsigned char c = p[0], lo = 0x80, hi = 0xbf;
  size_t len;
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < len; i++)
    if (p[i] < 0x80 || p[i] > 0xbf) return 0;
  return len;
}

size_t escape_csv_text(const unsigned char* p, size_t n, char* out) {
  char* o = out;
  for (size_t i = 0; i < n;) {
    size_t len = utf8_sequence(p + i, n - i);
    unsigned char c = p[i];
    // The C1 controls, U+0080 to U+009F, are C2 80 to C2 9F.
    bool control = c < 0x20 || c == 0x7f || (c == 0xc2 && len == 2 && p[i + 1] < 0xa0);
    if (len == 0 || control || c == '\\') {
      for (size_t k = 0; k < (len ? len : 1); k++) o = escape_byte(p[i + k], o);
      i += len ? len : 1;
    } else {
      memcpy(o, p + i, len);
      o += len;
      i += len;
    }
  }
  return (size_t)(o - out);
}

void write_csv_header(FILE* f, bool with_seconds) {
  fputs("time", f);
  for (int c = col_seconds; c < csv_column_count; c++)
    if (c != col_seconds || with_seconds) fprintf(f, ",%s", column_names[c]);
  putc('\n', f);
}

int write_csv_row(FILE* f, const nesk_ann* a, double sps) {
  fprintf(f, "%ld", (long)a->time);
  if (sps > 0) {
    char seconds[csv_seconds_max];
    fprintf(f, ",%.*s", (int)format_csv_seconds(a->time, sps, seconds), seconds);
  }
  fprintf(f, ",%d", a->type);
  const char* m = annstr(a->type);
  write_field(f, m ? m : "", m ? strlen(m) : 0, false);
  fprintf(f, ",%d,%d,%d", a->subtype, a->channel, a->number);
  if (a->aux) {
    char text[4 * 255];
    write_field(f, text, escape_csv_text(a->aux + 1, a->aux[0], text), true);
  } else {
    putc(',', f);
  }
  putc('\n', f);
  return ferror(f) ? -1 : 0;
}

int read_csv_row(text_input* in, char* out, size_t cap, size_t* len, long* first) {
  size_t n = 0;
  bool quoted = false;
  *first = in->line + 1;
  for (;;) {
    size_t got;
    int r = read_text_line(in, out + n, cap - n, &got);
    if (r < 0) return r;
    // An input that ends inside a quote gives what it holds; the quote is
    // refused when the row is parsed.
    if (r == 0 && n == 0) return 0;
    if (r == 0) break;
    for (const char *p = out + n, *end = out + n + got;
         (p = (const char*)memchr(p, '"', (size_t)(end - p))) != nullptr; p++)
      quoted = !quoted;
    n += got;
    if (!quoted) break;
    if (n == cap) return -2;
    out[n++] = '\n';
  }
  if (!quoted && n > 0 && out[n - 1] == '\r') n--;
  *len = n;
  return 1;
}

const char* parse_csv_header(char* row, size_t len, csv_columns* c, char* why) {
  // A byte order mark, which some spreadsheets write, is no part of a name.
  if (len >= 3 && memcmp(row, "\xef\xbb\xbf", 3) == 0) row += 3, len -= 3;
  if (len == 0) return "the header row is empty";
  csv_field f[csv_fields_max];
  if (const char* bad = split_row(row, len, f, &c->count))
    return snprintf(why, 200, "%s", bad), why;
  for (int& at : c->at) at = -1;
  for (int i = 0; i < c->count; i++) {
    int k = 0;
    while (k < csv_column_count &&
           (strlen(column_names[k]) != f[i].len || memcmp(column_names[k], f[i].text, f[i].len)))
      k++;
    if (k == csv_column_count)
      return snprintf(why, 200,
                      "unknown column '%.*s' (the columns are time, seconds, type, mnemonic, "
                      "subtype, channel, number and aux)",
                      shown(&f[i]), f[i].text),
             why;
    if (c->at[k] >= 0)
      return snprintf(why, 200, "column '%s' is given twice", column_names[k]), why;
    c->at[k] = i;
  }
  if (c->at[col_time] < 0 && c->at[col_seconds] < 0) return "no column 'time' or 'seconds'";
  if (c->at[col_type] < 0 && c->at[col_mnemonic] < 0) return "no column 'type' or 'mnemonic'";
  return nullptr;
}

namespace {

// A whole number as CSV writers write it: digits with an optional sign, or
// those followed by a point and only zeros, as pandas writes an integer
// column that holds a blank ("1234.0").
bool parse_whole(const char* text, size_t len, long lo, long hi, long* v) {
  const char* point = (const char*)memchr(text, '.', len);
  if (!point) return parse_int(text, len, lo, hi, v);
  size_t whole = (size_t)(point - text);
  if (whole + 1 == len) return false;
  // The field lies in its row, which holds more after it: never past len.
  for (size_t i = whole + 1; i < len; i++)
    if (text[i] != '0') return false;
  return parse_int(text, whole, lo, hi, v);
}

// The time of a row from its time and seconds fields, the seconds counted at
// `frequency` (0: none). Returns null with *time set, or why the row is
// refused, written into why (200 bytes).
const char* row_time(const csv_field* t, const csv_field* s, double frequency, int32_t* time,
                     char* why) {
  bool timed = t && t->len > 0, counted = s && s->len > 0;
  long v = 0;
  if (timed && !parse_whole(t->text, t->len, INT32_MIN, INT32_MAX, &v))
    return snprintf(why, 200, "bad time '%.*s' (a whole number from %ld to %ld)", shown(t), t->text,
                    (long)INT32_MIN, (long)INT32_MAX),
           why;
  *time = (int32_t)v;
  if (!counted) return timed ? nullptr : "no time: neither the time nor the seconds are given";
  ann_decimal d;
  if (parse_decimal(s->text, s->len, true, &d) != 0)
    return snprintf(why, 200, "bad seconds '%.*s' (a decimal number, as 1.5 or 2.5e-05)", shown(s),
                    s->text),
           why;
  // Without a frequency the seconds of a timed row are not compared.
  if (frequency == 0)
    return timed ? nullptr : "seconds but no time, and no frequency to count them in: give --sps F";
  char f[frequency_text_max];
  format_frequency(frequency, f);
  int64_t sample;
  if (sample_at(&d, frequency, &sample, nullptr) != 0)
    return snprintf(why, 200, "seconds '%.*s' lie beyond every sample at %.24s samples a second",
                    shown(s), s->text, f),
           why;
  if (!timed) return *time = (int32_t)sample, nullptr;
  if (seconds_match(&d, frequency, v)) return nullptr;
  return snprintf(why, 200,
                  "time %ld and seconds '%.*s' disagree (the seconds give sample %lld "
                  "at %.24s samples a second)",
                  v, shown(s), s->text, (long long)sample, f),
         why;
}

// The type of a row from its type and mnemonic fields, whose numbers are in
// v. Returns null with v[col_type] set, or why the row is refused.
const char* row_type(const csv_field* type, const csv_field* m, long* v, char* why) {
  bool typed = type && type->len > 0;
  if (!m || m->len == 0)
    return typed ? nullptr : "no type: the type and the mnemonic are both empty";
  int code = code_of(m->text, m->len);
  if (code == 0) return snprintf(why, 200, "unknown mnemonic '%.*s'", shown(m), m->text), why;
  // An edit of either column must not be lost to the other.
  if (typed && code != v[col_type])
    return snprintf(why, 200, "type %ld and mnemonic '%.*s' disagree (%.*s is type %d)",
                    v[col_type], shown(m), m->text, shown(m), m->text, code),
           why;
  v[col_type] = code;
  return nullptr;
}

}  // namespace

const char* parse_csv_row(char* row, size_t len, const csv_columns* c, double frequency,
                          nesk_ann* a, unsigned char* auxbuf, char* why) {
  static const long lo[] = {INT32_MIN, 0, -128, 0, -128, 0, -128};
  static const long hi[] = {INT32_MAX, 0, 127, 0, 127, 255, 127};
  csv_field f[csv_fields_max];
  int n;
  if (const char* bad = split_row(row, len, f, &n)) return snprintf(why, 200, "%s", bad), why;
  if (n != c->count)
    return snprintf(why, 200, "%d fields where the header has %d", n, c->count), why;
  // A column the header lacks and an empty field alike stand for 0, but for
  // the time and the aux.
  long v[csv_column_count] = {};
  const csv_field* field[csv_column_count];
  for (int k = 0; k < csv_column_count; k++) field[k] = c->at[k] >= 0 ? &f[c->at[k]] : nullptr;
  int32_t time = 0;
  if (const char* bad = row_time(field[col_time], field[col_seconds], frequency, &time, why))
    return bad;
  for (int k : {col_type, col_subtype, col_channel, col_number}) {
    const csv_field* x = field[k];
    if (!x || x->len == 0) continue;
    if (parse_whole(x->text, x->len, lo[k], hi[k], &v[k])) continue;
    if (k == col_type && (v[k] = code_of(x->text, x->len)) != 0) continue;
    return snprintf(why, 200, "bad %s '%.*s' (a whole number from %ld to %ld%s)", column_names[k],
                    shown(x), x->text, lo[k], hi[k], k == col_type ? ", or a mnemonic" : ""),
           why;
  }
  if (const char* bad = row_type(field[col_type], field[col_mnemonic], v, why)) return bad;
  a->time = time;
  a->type = (int8_t)v[col_type];
  a->subtype = (int8_t)v[col_subtype];
  a->channel = (uint8_t)v[col_channel];
  a->number = (int8_t)v[col_number];
  a->aux = nullptr;
  // An empty field is no aux; a quoted empty one is an empty aux.
  const csv_field* x = field[col_aux];
  if (x && (x->len > 0 || x->quoted)) {
    if (const char* bad = unescape_aux(x->text, x->len, true, auxbuf))
      return snprintf(why, 200, "%s", bad), why;
    a->aux = auxbuf;
  }
  return nullptr;
}

int load_csv_rows(const char* prog, text_input* in, double frequency) {
  static char row[text_line_max];
  csv_columns columns;
  char why[200];
  bool header = true;
  bad_lines bad = {prog, "rows", 0};
  for (;;) {
    size_t len;
    long line;
    int r = read_csv_row(in, row, sizeof row, &len, &line);
    if (r == -1) {
      fprintf(stderr, "%s: can't read standard input: %s\n", prog, strerror(in->err));
      return 1;
    }
    if (r == -2) {
      fprintf(stderr, "%s: line %ld: a row longer than %zu bytes\n", prog, line, sizeof row);
      return 1;
    }
    if (r == 0 && header) {
      fprintf(stderr, "%s: the text is empty, without even a header row\n", prog);
      return 1;
    }
    if (r == 0) return bad.count ? 1 : 0;
    // Blank lines are no rows, as most CSV readers take them.
    if (len == 0 && !header) continue;
    if (header) {
      if (const char* why_not = parse_csv_header(row, len, &columns, why)) {
        fprintf(stderr, "%s: line %ld: %s\n", prog, line, why_not);
        return 1;
      }
      header = false;
      continue;
    }
    nesk_ann a;
    unsigned char aux[257];
    // A bad row is reported, and the rows after it are read for more.
    if (const char* why_not = parse_csv_row(row, len, &columns, frequency, &a, aux, why)) {
      if (!report_bad_line(&bad, line, why_not)) return 1;
    } else if (bad.count == 0) {
      putann(0, &a);
    }
  }
}

size_t format_csv_seconds(int32_t time, double sps, char* out) {
  // The shortest text that reads back as the same double.
  return (size_t)(std::to_chars(out, out + csv_seconds_max, time / sps).ptr - out);
}

void append_csv_field(std::string* out, const char* s, size_t n, bool empty_is_text) {
  if (!needs_quotes(s, n, empty_is_text)) {
    out->append(s, n);
    return;
  }
  *out += '"';
  // Each quote doubled: the text up to and with it, then the quote again.
  for (const char *p = s, *end = s + n, *q; p < end; p = q) {
    q = (const char*)memchr(p, '"', (size_t)(end - p));
    q = q ? q + 1 : end;
    out->append(p, (size_t)(q - p));
    if (q[-1] == '"') *out += '"';
  }
  *out += '"';
}

const char* split_csv_row(char* row, size_t len, csv_field* fields, int* n) {
  return split_row(row, len, fields, n);
}

size_t skip_byte_order_mark(const char* row, size_t len) {
  return len >= 3 && memcmp(row, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
}

bool is_utf8(const unsigned char* p, size_t n) {
  for (size_t i = 0, len; i < n; i += len)
    if ((len = utf8_sequence(p + i, n - i)) == 0) return false;
  return true;
}
