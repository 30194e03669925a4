// Spans read once, turned into samples at each record's frequency. The time
// is held as its decimal digits, so that 0.15 s at 250 samples a second is
// exactly 37.5 samples, and so 38.
#include "span.h"

#include <cstdio>
#include <cstring>

namespace {

struct unit {
  const char* name;
  unsigned factor;  // seconds = number x factor x 10^shift
  int shift;
};
const unit units[] = {{"ms", 1, -3}, {"s", 1, 0}, {"min", 60, 0}, {"h", 3600, 0}};

// Writes d's digits in plain decimal notation; returns the end.
char* write_decimal(const ann_decimal* d, char* out) {
  if (d->count == 0) {
    *out++ = '0';
    return out;
  }
  int whole = d->count + d->exponent;  // digits before the point
  if (whole <= 0) {
    *out++ = '0';
    *out++ = '.';
    for (int k = whole; k < 0; k++) *out++ = '0';
  }
  for (int i = 0; i < d->count; i++) {
    if (i == whole && whole > 0) *out++ = '.';
    *out++ = (char)('0' + d->digits[i]);
  }
  for (int k = d->count; k < whole; k++) *out++ = '0';
  return out;
}

// d as a whole number, when it is one below 10^18.
bool whole_number(const ann_decimal* d, uint64_t* v) {
  if (d->exponent < 0 || d->count + d->exponent > 18) return false;
  *v = 0;
  for (int i = 0; i < d->count; i++) *v = *v * 10 + d->digits[i];
  for (int k = 0; k < d->exponent; k++) *v *= 10;
  return true;
}

}  // namespace

int read_span(const char* text, span_value* s) {
  size_t len = strlen(text);
  size_t digits = strspn(text, "0123456789");
  if (digits == 0 || len > span_text_max - 16) return -1;
  *s = span_value{};
  if (digits == len) {
    int64_t v = 0;
    for (size_t i = 0; i < len; i++)
      if ((v = v * 10 + (text[i] - '0')) > INT32_MAX) return -1;
    s->samples = v;
    return 0;
  }
  size_t number = digits;
  if (text[number] == '.') number += 1 + strspn(text + number + 1, "0123456789");
  for (const unit& u : units) {
    if (strcmp(text + number, u.name) != 0) continue;
    if (parse_decimal(text, number, false, &s->seconds) != 0) return -1;
    if (scale_decimal(&s->seconds, u.factor, u.shift) != 0) return -1;
    s->time = true;
    return 0;
  }
  return -1;
}

int span_samples(const span_value* s, double frequency, int64_t* samples) {
  if (!s->time) {
    *samples = s->samples;
    return 0;
  }
  if (frequency <= 0) return 1;
  return sample_at(&s->seconds, frequency, samples, nullptr) == 0 ? 0 : -1;
}

void format_span(const span_value* s, char* out) {
  if (!s->time) {
    snprintf(out, span_text_max, "%lld", (long long)s->samples);
    return;
  }
  if (s->seconds.count == 0) {
    strcpy(out, "0s");
    return;
  }
  ann_decimal ms = s->seconds;
  ms.exponent += 3;
  uint64_t v;
  const char* name = "ms";
  if (whole_number(&ms, &v)) {
    // The largest unit in which it is whole.
    static const struct {
      const char* name;
      uint64_t ms;
    } whole_units[] = {{"h", 3600000}, {"min", 60000}, {"s", 1000}};
    for (const auto& u : whole_units) {
      if (v % u.ms != 0) continue;
      snprintf(out, span_text_max, "%llu%s", (unsigned long long)(v / u.ms), u.name);
      return;
    }
  }
  strcpy(write_decimal(&ms, out), name);
}
