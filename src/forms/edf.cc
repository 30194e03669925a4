// EDF+ (and plain EDF) in, EDF+ out: the reader takes standard input in
// one pass, a data record at a time, and refuses a damaged file whole by
// the byte where the fault lies; the writer makes an annotation-only EDF+C
// that readers holding to the format, and common viewers, take.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstring>

#include "field.h"
#include "forms.h"
#include "tsv.h"

namespace {

// Standard input, counted in bytes.
struct byte_input {
  int fd;
  uint64_t pos;  // bytes taken so far
  int err;
  size_t at, end;
  unsigned char buf[1 << 16];
};

// Takes up to n bytes into out (or past them, when out is null). Returns
// how many it took: fewer only at the end of the input or after a failed
// read (in->err).
uint64_t take_bytes(byte_input* in, unsigned char* out, uint64_t n) {
  uint64_t got = 0;
  while (got < n && !in->err) {
    if (in->at == in->end) {
      ssize_t r = read(in->fd, in->buf, sizeof in->buf);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) in->err = errno;
      if (r <= 0) break;
      in->at = 0;
      in->end = (size_t)r;
    }
    size_t k = in->end - in->at < n - got ? in->end - in->at : (size_t)(n - got);
    if (out) memcpy(out + got, in->buf + in->at, k);
    in->at += k;
    got += k;
  }
  in->pos += got;
  return got;
}

int fault(const field_load* l, uint64_t byte, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int fault(const field_load* l, uint64_t byte, const char* fmt, ...) {
  fprintf(stderr, "%s: byte %llu: ", l->prog, (unsigned long long)byte);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fputc('\n', stderr);
  return 1;
}

int read_failed(const field_load* l, const byte_input* in) {
  fprintf(stderr, "%s: can't read standard input: %s\n", l->prog, strerror(in->err));
  return 1;
}

// A header field without the spaces that pad it.
std::string field_text(const unsigned char* p, size_t n) {
  size_t b = 0, e = n;
  while (b < e && p[b] == ' ') b++;
  while (e > b && p[e - 1] == ' ') e--;
  return std::string((const char*)p + b, e - b);
}

// A text as a message shows it: at most 40 bytes, escaped.
std::string shown(const std::string& s) {
  std::string out;
  escape_form_text(s.substr(0, 40), false, &out);
  return out;
}

bool read_whole(const std::string& s, long lo, long hi, long* v) {
  return parse_int(s.data(), s.size(), lo, hi, v);
}

// digits[.digits], with a sign when `sign`: the numbers of TALs and of
// header fields alike.
bool read_number(std::string_view s, bool sign, ann_decimal* d) {
  // parse_decimal takes a sign, then digits with at most one point (no
  // exponent here); a sign only where one may stand, and a digit on both
  // sides of the point, are checked here.
  size_t i = sign && !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (i == s.size() || !digit(s[i]) || !digit(s.back())) return false;
  return parse_decimal(s.data(), s.size(), false, d) == 0;
}

// Days from 1970-01-01 to a date, and back (the proleptic Gregorian calendar).
int64_t days_of(int y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

void date_of(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = (int)(doy - (153 * mp + 2) / 5 + 1);
  *m = (int)(mp < 10 ? mp + 3 : mp - 9);
  *y = (int)(yoe + era * 400 + (*m <= 2));
}

const char* const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                              "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// What the reader keeps of a header.
struct edf_header {
  bool plus;
  long records;
  ann_decimal duration;
  int signals;
  std::vector<long> spr;
  std::vector<bool> annotations;
  uint64_t record_bytes;
  uint64_t header_bytes;
  bool start_known;
  rec_start start;
  double rate;  // the highest ordinary signal's, 0 without one
};

// Reads "dd.mm.yy" and "hh.mm.ss" into *s (the year by the 1985 rule).
bool read_clock(const std::string& t, int* a, int* b, int* c) {
  if (t.size() != 8 || t[2] != '.' || t[5] != '.') return false;
  for (int i : {0, 1, 3, 4, 6, 7})
    if (t[i] < '0' || t[i] > '9') return false;
  *a = (t[0] - '0') * 10 + (t[1] - '0');
  *b = (t[3] - '0') * 10 + (t[4] - '0');
  *c = (t[6] - '0') * 10 + (t[7] - '0');
  return true;
}

// The recording field's "Startdate dd-MMM-yyyy": 1 and its year, 0 for
// "Startdate X" (no known start), -1 when the field says neither.
int startdate_year(const std::string& rec, int* year) {
  if (rec.compare(0, 10, "Startdate ") != 0) return -1;
  std::string d = rec.substr(10, rec.find(' ', 10) - 10);
  if (d == "X") return 0;
  if (d.size() != 11 || d[2] != '-' || d[6] != '-') return -1;
  if (strspn(d.c_str() + 7, "0123456789") != 4) return -1;
  *year = std::stoi(d.substr(7));
  return 1;
}

int read_main_header(field_load* l, const unsigned char* h, edf_header* e) {
  if (field_text(h, 8) != "0")
    return fault(l, 0, "not an EDF file: the version is '%s', not 0",
                 shown(field_text(h, 8)).c_str());
  std::string reserved = field_text(h + 192, 44);
  e->plus = reserved.compare(0, 4, "EDF+") == 0;
  if (e->plus && reserved.compare(0, 5, "EDF+C") != 0 && reserved.compare(0, 5, "EDF+D") != 0)
    return fault(l, 192, "unknown kind '%s': EDF+C or EDF+D", shown(reserved).c_str());
  int day, month, yy, hour, minute, second;
  if (!read_clock(field_text(h + 168, 8), &day, &month, &yy))
    return fault(l, 168, "the start date '%s' is no dd.mm.yy",
                 shown(field_text(h + 168, 8)).c_str());
  if (!read_clock(field_text(h + 176, 8), &hour, &minute, &second))
    return fault(l, 176, "the start time '%s' is no hh.mm.ss",
                 shown(field_text(h + 176, 8)).c_str());
  int year = yy >= 85 ? 1900 + yy : 2000 + yy;
  int given = e->plus ? startdate_year(field_text(h + 88, 80), &year) : -1;
  e->start = {year, month, day, hour, minute, second, 0};
  e->start_known = given != 0;
  if (!check_start(&e->start))
    return fault(l, 168, "the start %02d.%02d.%02d %02d.%02d.%02d is no day and time", day, month,
                 yy, hour, minute, second);
  long v;
  if (!read_whole(field_text(h + 184, 8), 0, 99999999, &v))
    return fault(l, 184, "the header size '%s' is no number",
                 shown(field_text(h + 184, 8)).c_str());
  e->header_bytes = (uint64_t)v;
  if (!read_whole(field_text(h + 236, 8), -99999999, 99999999, &e->records))
    return fault(l, 236, "the number of data records '%s' is no number",
                 shown(field_text(h + 236, 8)).c_str());
  if (e->records < 1) return fault(l, 236, "%ld data records: a file has at least one", e->records);
  if (!read_number(field_text(h + 244, 8), false, &e->duration))
    return fault(l, 244, "the data record duration '%s' is no number",
                 shown(field_text(h + 244, 8)).c_str());
  if (!read_whole(field_text(h + 252, 4), -999, 9999, &v))
    return fault(l, 252, "the number of signals '%s' is no number",
                 shown(field_text(h + 252, 4)).c_str());
  if (v < 1) return fault(l, 252, "%ld signals: a file has at least one", v);
  e->signals = (int)v;
  if (e->header_bytes != 256 * (1 + (uint64_t)e->signals))
    return fault(l, 184, "the header size %llu is not 256 x (1 + %d signals)",
                 (unsigned long long)e->header_bytes, e->signals);
  return 0;
}

// The signals' headers: their labels give the channels of a recording.
int read_signal_headers(field_load* l, const unsigned char* s, edf_header* e) {
  int n = e->signals;
  ann_labels labels = {};
  int ordinary = 0;
  long double duration = 0;
  for (int k = 0; k < e->duration.count; k++) duration = duration * 10 + e->duration.digits[k];
  for (int k = e->duration.exponent; k > 0; k--) duration *= 10;
  for (int k = e->duration.exponent; k < 0; k++) duration /= 10;
  e->record_bytes = 0;
  e->rate = 0;
  for (int i = 0; i < n; i++) {
    std::string label = field_text(s + 16 * i, 16);
    bool annotations = e->plus && label == "EDF Annotations";
    const size_t at[] = {104, 112, 120, 128, 216};
    const char* names[] = {"physical minimum", "physical maximum", "digital minimum",
                           "digital maximum", "number of samples"};
    long spr = 0;
    for (int f = 0; f < 5; f++) {
      uint64_t off = at[f] * (uint64_t)n + 8 * (uint64_t)i;
      std::string t = field_text(s + off, 8);
      ann_decimal d;
      long w;
      bool ok = f < 2 ? read_number(t, true, &d) : read_whole(t, -99999999, 99999999, &w);
      if (f == 4 && ok && w < 1) ok = false;
      if (!ok)
        return fault(l, 256 + off, "the %s of signal %d, '%s', is no number%s", names[f], i + 1,
                     shown(t).c_str(), f == 4 ? " above 0" : "");
      if (f == 4) spr = w;
    }
    e->spr.push_back(spr);
    e->annotations.push_back(annotations);
    e->record_bytes += 2 * (uint64_t)spr;
    if (annotations) continue;
    ordinary++;
    if (duration > 0 && (double)(spr / duration) > e->rate) e->rate = (double)(spr / duration);
    if (ordinary < 256 && !check_label(label.c_str())) {
      bool twice = false;
      for (int c = 1; c < ordinary; c++) twice |= label == labels.text[c];
      if (!twice) memcpy(labels.text[ordinary], label.c_str(), label.size() + 1);
    }
  }
  bool any_annotations = false;
  for (bool a : e->annotations) any_annotations |= a;
  if (e->plus && !any_annotations)
    return fault(l, 256, "an EDF+ file without an 'EDF Annotations' signal");
  if (ordinary && duration == 0)
    return fault(l, 244, "data records of 0 s in a file with ordinary signals");
  if (ordinary) l->labels = labels;
  return 0;
}

// The frequency the load counts in, once the header is known.
int choose_frequency(field_load* l, const edf_header* e) {
  if (l->sps > 0)
    l->frequency = l->sps;
  else if (e->rate > 0)
    l->frequency = e->rate;
  else if ((l->frequency = frequency_to_count(l)) <= 0)
    return 1;
  return 0;
}

// One data record's annotation signal, its TALs in turn.
struct tal_reader {
  field_load* l;
  const unsigned char* p;
  size_t n;
  uint64_t base;     // the byte of p[0] in the input
  bool timekeeping;  // the record's first annotation signal
  bool first_record;
  ann_decimal* first;  // the first record's time-keeping onset
  bool* have_first;
};

// The field of a TAL up to a 0, a 0x14 or (when `duration_mark`) a 0x15:
// [from, *to). False when the record ends first.
bool scan_to(const tal_reader* t, size_t from, bool duration_mark, size_t* to) {
  size_t i = from;
  for (unsigned char c; i < t->n; i++)
    if ((c = t->p[i]) == 0 || c == 0x14 || (duration_mark && c == 0x15)) break;
  *to = i;
  return i < t->n;
}

int add_annotation(const tal_reader* t, const ann_decimal* onset, const ann_decimal* duration,
                   uint64_t at, std::string_view text) {
  field_load* l = t->l;
  ann_decimal rel = *onset, end;
  int64_t sample, end_sample = no_end;
  bool between;
  // Most files start on the second: nothing to subtract.
  if ((t->first->count > 0 && subtract_decimal(onset, t->first, &rel) != 0) ||
      sample_at(&rel, l->frequency, &sample, &between) != 0)
    return fault(l, at, "the onset lies outside the samples an annotator can hold");
  l->onsets_between += between;
  if (duration && duration->count > 0) {
    ann_decimal minus = *duration;
    minus.negative = true;
    if (subtract_decimal(&rel, &minus, &end) != 0 ||
        sample_at(&end, l->frequency, &end_sample, &between) != 0)
      return fault(l, at, "the end lies outside the samples an annotator can hold");
    l->ends_between += between;
  }
  // TEXT@@LABEL, split at its last "@@" when a label follows.
  size_t split = text.rfind("@@");
  if (split != std::string_view::npos && split + 2 < text.size())
    add_in(l, (int32_t)sample, end_sample, text.substr(0, split), text.substr(split + 2));
  else
    add_in(l, (int32_t)sample, end_sample, text, "");
  return 0;
}

// Reads one TAL at *pos; advances *pos past its 0.
int read_tal(const tal_reader* t, size_t* pos, bool timekeeping) {
  field_load* l = t->l;
  size_t start = *pos, i;
  bool closed = scan_to(t, start, true, &i);
  std::string_view onset_text((const char*)t->p + start, i - start);
  ann_decimal onset, duration;
  bool has_duration = false;
  if (!read_number(onset_text, true, &onset) || (onset_text[0] != '+' && onset_text[0] != '-'))
    return fault(l, t->base + start, "the onset %s is no number",
                 shown(std::string(onset_text)).c_str());
  if (!closed) return fault(l, t->base + start, "a TAL without its 0 before the record ends");
  if (t->p[i] == 0x15) {
    size_t d = i + 1;
    closed = scan_to(t, d, true, &i);
    std::string_view text((const char*)t->p + d, i - d);
    if (!read_number(text, false, &duration))
      return fault(l, t->base + d, "the duration %s is no number",
                   shown(std::string(text)).c_str());
    if (!closed) return fault(l, t->base + start, "a TAL without its 0 before the record ends");
    has_duration = true;
  }
  if (t->p[i] != 0x14) return fault(l, t->base + i, "the onset is not followed by 0x14");
  if (timekeeping && !*t->have_first && t->first_record) *t->first = onset, *t->have_first = true;
  i++;
  for (bool first = true;; first = false) {
    if (i == t->n) return fault(l, t->base + start, "a TAL without its 0 before the record ends");
    if (t->p[i] == 0 && timekeeping && first)
      return fault(l, t->base, "the record does not begin with its time-keeping TAL");
    if (t->p[i] == 0) break;
    size_t from = i;
    bool more = scan_to(t, from, false, &i);
    if (!more) return fault(l, t->base + start, "a TAL without its 0 before the record ends");
    if (t->p[i] == 0) return fault(l, t->base + from, "an annotation not closed by 0x14");
    std::string_view text((const char*)t->p + from, i - from);
    i++;
    if (timekeeping && first) {
      if (!text.empty())
        return fault(l, t->base, "the record does not begin with its time-keeping TAL");
      continue;
    }
    if (text.empty()) continue;
    if (add_annotation(t, &onset, has_duration ? &duration : nullptr, t->base + start, text))
      return 1;
  }
  *pos = i + 1;
  return 0;
}

int read_tals(const tal_reader* t) {
  size_t pos = 0;
  if (t->timekeeping && (t->n == 0 || t->p[0] == 0))
    return fault(t->l, t->base, "the record does not begin with its time-keeping TAL");
  for (bool first = true; pos < t->n && t->p[pos] != 0; first = false)
    if (read_tal(t, &pos, t->timekeeping && first)) return 1;
  for (; pos < t->n; pos++)
    if (t->p[pos] != 0) return fault(t->l, t->base + pos, "bytes other than 0 after the last TAL");
  return 0;
}

// Moves the start by the first record's time-keeping onset: its whole
// seconds move the time, the rest is the fraction.
void place_start(rec_start* s, const ann_decimal* first) {
  if (first->count + first->exponent > 15) return;
  __int128 ns = 0;
  int e = first->exponent + 9;
  for (int k = 0; k < first->count; k++) ns = ns * 10 + first->digits[k];
  // Kept to the nanosecond: further digits are rounded, a half up.
  for (; e > 0; e--) ns *= 10;
  for (; e < -1; e++) ns /= 10;
  if (e == -1) ns = (ns + 5) / 10;
  if (first->negative) ns = -ns;
  __int128 whole = ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
  int64_t secs = days_of(s->year, s->month, s->day) * 86400 + s->hour * 3600 + s->minute * 60 +
                 s->second + (int64_t)whole;
  int64_t day = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t sod = secs - day * 86400;
  rec_start out = {};
  date_of(day, &out.year, &out.month, &out.day);
  out.hour = (int)(sod / 3600);
  out.minute = (int)(sod / 60 % 60);
  out.second = (int)(sod % 60);
  out.ns = (int32_t)(ns - whole * 1000000000);
  if (check_start(&out)) *s = out;
}

std::string size_text(unsigned __int128 v) {
  std::string s;
  do s.insert(s.begin(), (char)('0' + (int)(v % 10)));
  while (v /= 10);
  return s;
}

// Takes n bytes into *buf, which grows only as they come: a header that
// claims more than the input holds costs no more than the input.
uint64_t take_into(byte_input* in, std::string* buf, uint64_t n) {
  buf->clear();
  uint64_t got = 0;
  while (got < n) {
    uint64_t step = n - got < (1 << 20) ? n - got : (1 << 20);
    buf->resize((size_t)(got + step));
    uint64_t k = take_bytes(in, (unsigned char*)buf->data() + got, step);
    got += k;
    if (k < step) break;
  }
  return got;
}

// Reads every data record; *first is the first record's time-keeping onset
// (0 in a file without annotations).
int read_records(field_load* l, byte_input* in, const edf_header* e, ann_decimal* first) {
  std::string buf;
  *first = {};
  bool have_first = false;
  for (long r = 0; r < e->records; r++) {
    bool timekeeping = true;
    for (int s = 0; s < e->signals; s++) {
      uint64_t n = 2 * (uint64_t)e->spr[s];
      uint64_t at = in->pos;
      uint64_t got;
      got = e->annotations[s] ? take_into(in, &buf, n) : take_bytes(in, nullptr, n);
      if (in->err) return read_failed(l, in);
      if (got < n)
        return fault(
            l, in->pos,
            "the input ends inside data record %ld of %ld; the header's records make "
            "%s bytes",
            r + 1, e->records,
            size_text(e->header_bytes + (unsigned __int128)e->records * e->record_bytes).c_str());
      if (!e->annotations[s]) continue;
      tal_reader t = {
          l,          (const unsigned char*)buf.data(), (size_t)n, at, timekeeping, r == 0, first,
          &have_first};
      if (read_tals(&t)) return 1;
      timekeeping = false;
    }
  }
  return 0;
}

}  // namespace

int read_edf(field_load* l) {
  static byte_input in;
  in = {};
  in.fd = 0;
  unsigned char head[256];
  uint64_t got = take_bytes(&in, head, 256);
  if (in.err) return read_failed(l, &in);
  if (got < 256)
    return fault(l, got, "the input ends inside the header (%llu of 256 bytes)",
                 (unsigned long long)got);
  static edf_header e;
  e = edf_header{};
  if (read_main_header(l, head, &e)) return 1;
  std::string signals(256 * (size_t)e.signals, '\0');
  got = take_bytes(&in, (unsigned char*)signals.data(), signals.size());
  if (in.err) return read_failed(l, &in);
  if (got < signals.size())
    return fault(l, in.pos, "the input ends inside the signals' headers (%llu of %llu bytes)",
                 (unsigned long long)in.pos, (unsigned long long)e.header_bytes);
  if (read_signal_headers(l, (const unsigned char*)signals.data(), &e)) return 1;
  if (choose_frequency(l, &e)) return 1;
  ann_decimal first;
  if (read_records(l, &in, &e, &first)) return 1;
  uint64_t expected = in.pos;
  uint64_t extra = 0;
  for (uint64_t k; (k = take_bytes(&in, nullptr, 1 << 20)) > 0;) extra += k;
  if (in.err) return read_failed(l, &in);
  if (extra)
    return fault(l, expected, "%llu %s after the last data record", (unsigned long long)extra,
                 extra == 1 ? "byte" : "bytes");
  // Stored with the whole seconds of the first time-keeping onset, and the
  // rest as its fraction.
  if (e.start_known) place_start(&e.start, &first), l->start = e.start;
  return 0;
}

namespace {

// One annotation's TAL (its bytes at `at` in the buffer of all), and the
// nanoseconds of its onset and end from the first record's start.
struct tal_out {
  __int128 onset, end;
  size_t at, len;
};

// A way to cut the time into records: each `seconds` long.
struct record_plan {
  int64_t seconds;
  uint64_t count, bytes;  // records, and bytes a record (even)
};

const int64_t ns_per_s = 1000000000;

// Record r's time-keeping TAL: +T 0x14 0x14 0x00, T the start's fraction +
// r x the record's seconds (the fraction below a second, so T's whole
// seconds are r x seconds). Written for every record, so without printf.
std::string timekeeping_tal(int64_t frac_ns, uint64_t r, int64_t seconds) {
  char buf[64];
  buf[0] = '+';
  char* end = std::to_chars(buf + 1, buf + 40, r * (uint64_t)seconds).ptr;
  std::string t(buf, end);
  if (frac_ns) t += ns_text(frac_ns).substr(1);
  t.append("\x14\x14\0", 3);
  return t;
}

// a / b for a >= 0 and b > 0, in 64 bits where they fit: this runs for every
// annotation and every way to cut the records.
uint64_t quotient(__int128 a, __int128 b) {
  if (a <= INT64_MAX && b <= INT64_MAX) return (uint64_t)((int64_t)a / (int64_t)b);
  return (uint64_t)(a / b);
}

// The record whose span holds each onset in turn (onsets before the first,
// in it): onsets come in order of time, so the record is found by a step
// where it is the next, and by a division only where it lies further on.
struct record_walk {
  __int128 span, next = 0;  // where the current record ends
  uint64_t r = 0;
};

uint64_t record_of(record_walk* w, const tal_out& t) {
  if (w->next == 0) w->next = w->span;
  if (t.onset < w->next) return w->r;
  if (t.onset < w->next + w->span) return w->next += w->span, ++w->r;
  w->r = quotient(t.onset, w->span);
  w->next = (__int128)(w->r + 1) * w->span;
  return w->r;
}

// The records for one duration: enough to cover the latest onset or end,
// each as large as the fullest needs. False when a count or size passes the
// header's 8-character fields.
bool plan_records(const std::vector<tal_out>& tals, int64_t frac_ns, int64_t seconds,
                  record_plan* p) {
  __int128 span = (__int128)seconds * ns_per_s;
  uint64_t count = 1, fullest = 0, now = 0, current = 0;
  record_walk w = {span};
  for (const tal_out& t : tals) {
    uint64_t r = record_of(&w, t);
    if (r != current) now = 0, current = r;
    now += t.len;
    if (now > fullest) fullest = now;
    __int128 last = t.end > t.onset ? t.end : t.onset;
    uint64_t need = last <= 0 ? 1 : quotient(last + span - 1, span);
    if (r + 1 > need) need = r + 1;
    if (need > 99999999) return false;
    if (need > count) count = need;
  }
  uint64_t bytes = fullest + timekeeping_tal(frac_ns, count - 1, seconds).size();
  bytes += bytes % 2;
  if (bytes / 2 > 99999999) return false;
  *p = {seconds, count, bytes};
  return true;
}

// The shortest record of 1, 2, 5, 10, 20, 50 ... seconds whose file is at
// most twice the smallest any of them makes: a file of few bytes that a
// viewer still shows in short steps.
bool choose_records(const std::vector<tal_out>& tals, int64_t frac_ns, record_plan* best) {
  std::vector<int64_t> lengths;
  for (int64_t decade = 1; decade <= 10000000; decade *= 10)
    for (int64_t step : {1, 2, 5}) lengths.push_back(step * decade);
  // No way holds fewer bytes than one record of every TAL: where one record
  // of the longest length covers every time, its size is the least, found
  // without a pass; the shorter lengths are then tried until one is near it.
  unsigned __int128 least = ~(unsigned __int128)0;
  uint64_t sum = 0;
  __int128 last = 0;
  for (const tal_out& t : tals) {
    sum += t.len;
    last = std::max(last, std::max(t.onset, t.end));
  }
  uint64_t one = sum + timekeeping_tal(frac_ns, 0, lengths.back()).size();
  one += one % 2;
  if (last < (__int128)lengths.back() * ns_per_s && one / 2 <= 99999999) {
    least = one;
  } else {
    for (int64_t seconds : lengths) {
      record_plan p;
      if (plan_records(tals, frac_ns, seconds, &p) && (unsigned __int128)p.count * p.bytes < least)
        least = (unsigned __int128)p.count * p.bytes;
    }
  }
  for (int64_t seconds : lengths) {
    record_plan p;
    if (!plan_records(tals, frac_ns, seconds, &p)) continue;
    if ((unsigned __int128)p.count * p.bytes <= 2 * least) return *best = p, true;
  }
  return false;
}

void put_field(std::string* h, const std::string& text, size_t width) {
  std::string f = text.substr(0, width);
  f.resize(width, ' ');
  *h += f;
}

std::string edf_header_bytes(const rec_start* s, const record_plan* p) {
  std::string h;
  char date[16] = "01.01.85", clock[16] = "00.00.00", rec[80] = "Startdate X X X X";
  if (s->year) {
    // Years outside 1985 to 2084 have no two digits of their own: "yy",
    // and the recording field's date says which.
    if (s->year >= 1985 && s->year <= 2084)
      snprintf(date, sizeof date, "%02d.%02d.%02d", s->day, s->month, s->year % 100);
    else
      snprintf(date, sizeof date, "%02d.%02d.yy", s->day, s->month);
    snprintf(clock, sizeof clock, "%02d.%02d.%02d", s->hour, s->minute, s->second);
    snprintf(rec, sizeof rec, "Startdate %02d-%s-%04d X X X", s->day, months[s->month - 1],
             s->year);
  }
  put_field(&h, "0", 8);
  put_field(&h, "X X X X", 80);
  put_field(&h, rec, 80);
  put_field(&h, date, 8);
  put_field(&h, clock, 8);
  put_field(&h, "512", 8);
  put_field(&h, "EDF+C", 44);
  put_field(&h, std::to_string(p->count), 8);
  put_field(&h, std::to_string(p->seconds), 8);
  put_field(&h, "1", 4);
  put_field(&h, "EDF Annotations", 16);
  put_field(&h, "", 80);
  put_field(&h, "", 8);
  put_field(&h, "-1", 8);
  put_field(&h, "1", 8);
  put_field(&h, "-32768", 8);
  put_field(&h, "32767", 8);
  put_field(&h, "", 80);
  put_field(&h, std::to_string(p->bytes / 2), 8);
  put_field(&h, "", 32);
  return h;
}

}  // namespace

int write_edf(const char* prog, const std::vector<field_out>& anns, const std::string& texts,
              double frequency, const rec_start* start) {
  int64_t frac_ns = start->year ? start->ns : 0;
  std::vector<tal_out> tals;
  tals.reserve(anns.size());
  std::string all;
  all.reserve(anns.size() * 24);
  for (const field_out& a : anns) {
    tal_out t;
    // The onset as written, and its nanoseconds from the first record.
    char onset[seconds_text_max];
    size_t len = format_seconds(a.time, frequency, frac_ns, onset);
    t.onset = ns_of_text(onset, len) - frac_ns;
    t.end = a.duration > 0 ? ns_of_seconds((int32_t)(a.time + a.duration), frequency) : t.onset;
    t.at = all.size();
    if (onset[0] != '-') all += '+';
    all.append(onset, len);
    // The duration is the end's time less the onset's, each as written, so
    // that their sum reads back as the end's sample.
    if (t.end > t.onset) all += '\x15', all += ns_text(t.end - t.onset);
    all += '\x14';
    all.append(texts, a.text_at, a.text_len);
    all += '\x14';
    all += '\0';
    t.len = all.size() - t.at;
    tals.push_back(t);
  }
  record_plan p;
  if (!choose_records(tals, frac_ns, &p)) {
    fprintf(stderr, "%s: the annotations are too many for the data records of an EDF+ file\n",
            prog);
    return 1;
  }
  std::string h = edf_header_bytes(start, &p);
  fwrite(h.data(), 1, h.size(), stdout);
  std::string record;
  record_walk w = {(__int128)p.seconds * ns_per_s};
  size_t next = 0;
  uint64_t at = tals.empty() ? 0 : record_of(&w, tals[0]);
  for (uint64_t r = 0; r < p.count; r++) {
    record = timekeeping_tal(frac_ns, r, p.seconds);
    for (; next < tals.size() && at == r;) {
      record.append(all, tals[next].at, tals[next].len);
      if (++next < tals.size()) at = record_of(&w, tals[next]);
    }
    record.resize(p.bytes, '\0');
    if (fwrite(record.data(), 1, record.size(), stdout) != record.size()) break;
  }
  return 0;
}
