// Spans as compare takes them: samples, or a time at the record's frequency.
// The time is turned into samples on its decimal digits, never through
// binary floating point, so that a half is a half: 0.15 s at 250 samples a
// second is 37.5 samples, so 38. (The library's one function between seconds
// and samples takes this one's place once it is there.)
#include <cstring>

#include "report.h"

namespace {

// A decimal number with at most 12 significant digits and 12 after the
// point: its digits *v and the power of ten *scale they are divided by.
// Returns the text after it.
const char* parse_decimal(const char* s, __int128* v, int* scale) {
  *v = 0;
  *scale = 0;
  int significant = 0;
  bool point = false, any = false;
  for (;; s++) {
    if (*s == '.' && !point && any) {
      point = true;
      continue;
    }
    if (*s < '0' || *s > '9') break;
    any = true;
    if (point && ++*scale > 12) return nullptr;
    if ((*v = *v * 10 + (*s - '0')) != 0 && ++significant > 12) return nullptr;
  }
  if (!any || s[-1] == '.') return nullptr;
  return s;
}

__int128 power_of_ten(int n) {
  __int128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

}  // namespace

int parse_span(const char* text, const char* sps, int64_t* samples) {
  __int128 v;
  int scale;
  const char* unit = parse_decimal(text, &v, &scale);
  if (!unit) return -1;
  if (*unit == 0) {
    // Samples: a whole number, no point.
    if (strchr(text, '.') || v > INT32_MAX) return -1;
    *samples = (int64_t)v;
    return 0;
  }
  // Seconds = v / 10^scale * per / by.
  static const struct {
    const char* name;
    int per, by;
  } units[] = {{"ms", 1, 1000}, {"s", 1, 1}, {"min", 60, 1}, {"h", 3600, 1}};
  int per = 0, by = 1;
  for (const auto& u : units)
    if (strcmp(unit, u.name) == 0) per = u.per, by = u.by;
  if (per == 0) return -1;
  if (!sps) return 1;
  __int128 f;
  int f_scale;
  const char* end = parse_decimal(sps, &f, &f_scale);
  if (!end || *end || f == 0) return -1;
  // samples = seconds * frequency, the nearest whole number, a half up.
  __int128 num = v * per * f, den = power_of_ten(scale + f_scale) * by;
  __int128 s = (2 * num + den) / (2 * den);
  if (s > INT32_MAX) return -1;
  *samples = (int64_t)s;
  return 0;
}
