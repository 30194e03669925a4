// Frequencies and seconds: one rule for a frequency's text, and one exact
// way between seconds and samples, so that one text gives one sample in
// every room. Decimals are taken digit by digit, never through binary
// floating point, so that a half is a half.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "annlib.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Drops leading and trailing zero digits, so that count is the number of
// significant digits and zero has none.
void trim_decimal(ann_decimal* d) {
  int lead = 0;
  while (lead < d->count && d->digits[lead] == 0) lead++;
  memmove(d->digits, d->digits + lead, (size_t)(d->count - lead));
  d->count -= lead;
  while (d->count > 0 && d->digits[d->count - 1] == 0) {
    d->count--;
    d->exponent++;
  }
  if (d->count == 0) d->negative = false, d->exponent = 0;
}

// Appends a digit; false when there is no room for it. Leading zeros take
// no room.
bool push_digit(ann_decimal* d, int digit) {
  if (d->count == 0 && digit == 0) return true;
  if (d->count == decimal_digits_max) return false;
  d->digits[d->count++] = (unsigned char)digit;
  return true;
}

// The magnitude of a decimal's digits compared with b's, both aligned to the
// lower of their exponents: -1, 0 or 1.
int compare_magnitude(const ann_decimal* a, const ann_decimal* b) {
  int top_a = a->count + a->exponent, top_b = b->count + b->exponent;
  if (a->count == 0 || b->count == 0) return (a->count > 0) - (b->count > 0);
  if (top_a != top_b) return top_a < top_b ? -1 : 1;
  for (int k = top_a - 1; k >= (a->exponent < b->exponent ? a->exponent : b->exponent); k--) {
    int da = k - a->exponent < a->count && k >= a->exponent ? a->digits[top_a - 1 - k] : 0;
    int db = k - b->exponent < b->count && k >= b->exponent ? b->digits[top_b - 1 - k] : 0;
    if (da != db) return da < db ? -1 : 1;
  }
  return 0;
}

// The digit of d at power of ten k (0 outside its digits).
int digit_at(const ann_decimal* d, int k) {
  int i = d->count + d->exponent - 1 - k;
  return i >= 0 && i < d->count ? d->digits[i] : 0;
}

// |a| - |b| into *out, for |a| >= |b|.
bool subtract_magnitude(const ann_decimal* a, const ann_decimal* b, ann_decimal* out) {
  int low = a->exponent < b->exponent ? a->exponent : b->exponent;
  int high = a->count + a->exponent;
  if (high - low > decimal_digits_max) return false;
  unsigned char res[decimal_digits_max];
  int borrow = 0, n = high - low;
  for (int k = low; k < high; k++) {
    int v = digit_at(a, k) - digit_at(b, k) - borrow;
    borrow = v < 0;
    res[high - 1 - k] = (unsigned char)(v + 10 * borrow);
  }
  memcpy(out->digits, res, (size_t)n);
  out->count = n;
  out->exponent = low;
  return true;
}

bool add_magnitude(const ann_decimal* a, const ann_decimal* b, ann_decimal* out) {
  int low = a->exponent < b->exponent ? a->exponent : b->exponent;
  int high_a = a->count + a->exponent, high_b = b->count + b->exponent;
  int high = (high_a > high_b ? high_a : high_b) + 1;
  if (high - low > decimal_digits_max) return false;
  unsigned char res[decimal_digits_max];
  int carry = 0, n = high - low;
  for (int k = low; k < high; k++) {
    int v = digit_at(a, k) + digit_at(b, k) + carry;
    carry = v >= 10;
    res[high - 1 - k] = (unsigned char)(v - 10 * carry);
  }
  memcpy(out->digits, res, (size_t)n);
  out->count = n;
  out->exponent = low;
  return true;
}

double run_frequency;

}  // namespace

double ann_frequency() { return run_frequency; }

void set_ann_frequency(double f) { run_frequency = f; }

bool parse_frequency(const char* text, double* f) {
  size_t digits = strspn(text, "0123456789");
  const char* rest = text + digits;
  if (*rest == '.') rest += 1 + strspn(rest + 1, "0123456789");
  if (digits == 0 || *rest != 0) return false;
  double v = strtod(text, nullptr);
  if (!(v > 0) || !std::isfinite(v)) return false;
  *f = v;
  return true;
}

void format_frequency(double f, char* out) {
  // The shortest digits that read back as f, in plain notation.
  auto r = std::to_chars(out, out + frequency_text_max - 1, f, std::chars_format::fixed);
  *(r.ec == std::errc() ? r.ptr : out) = 0;
}

int parse_decimal(const char* text, size_t len, bool exponent, ann_decimal* d) {
  *d = ann_decimal{};
  size_t i = 0;
  if (i < len && (text[i] == '+' || text[i] == '-')) d->negative = text[i++] == '-';
  bool any = false, point = false;
  // Zeros after the last other digit are held back as a count: they take
  // room only when a digit follows them.
  int zeros = 0;
  for (; i < len; i++) {
    if (is_digit(text[i])) {
      any = true;
      if (point) d->exponent--;
      if (text[i] == '0' && d->count > 0) {
        zeros++;
        continue;
      }
      for (; zeros > 0; zeros--)
        if (!push_digit(d, 0)) return -1;
      if (!push_digit(d, text[i] - '0')) return -1;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any) return -1;
  d->exponent += zeros;
  if (i < len && exponent && (text[i] == 'e' || text[i] == 'E')) {
    i++;
    bool minus = i < len && text[i] == '-';
    if (i < len && (text[i] == '+' || text[i] == '-')) i++;
    if (i == len) return -1;
    long e = 0;
    for (; i < len && is_digit(text[i]); i++)
      if ((e = e * 10 + (text[i] - '0')) > 100000) return -1;
    d->exponent += (int)(minus ? -e : e);
  }
  if (i != len) return -1;
  trim_decimal(d);
  return 0;
}

int decimal_of_frequency(double f, ann_decimal* d) {
  char text[frequency_text_max];
  format_frequency(f, text);
  return parse_decimal(text, strlen(text), false, d);
}

int subtract_decimal(const ann_decimal* a, const ann_decimal* b, ann_decimal* out) {
  ann_decimal r = {};
  bool ok;
  if (a->negative != b->negative) {
    ok = add_magnitude(a, b, &r);
    r.negative = a->negative;
  } else if (compare_magnitude(a, b) >= 0) {
    ok = subtract_magnitude(a, b, &r);
    r.negative = a->negative;
  } else {
    ok = subtract_magnitude(b, a, &r);
    r.negative = !a->negative;
  }
  if (!ok) return -1;
  trim_decimal(&r);
  *out = r;
  return 0;
}

int scale_decimal(ann_decimal* d, unsigned factor, int shift) {
  // Digit by digit from the lowest, carrying: factor is small (60, 3600).
  unsigned char res[decimal_digits_max];
  int n = 0;
  uint64_t carry = 0;
  for (int i = d->count - 1; i >= 0 || carry; i--) {
    uint64_t v = carry + (i >= 0 ? (uint64_t)d->digits[i] * factor : 0);
    if (n == decimal_digits_max) return -1;
    res[n++] = (unsigned char)(v % 10);
    carry = v / 10;
  }
  for (int i = 0; i < n; i++) d->digits[i] = res[n - 1 - i];
  d->count = n;
  d->exponent += shift;
  trim_decimal(d);
  return 0;
}

namespace {

// seconds x frequency, exactly, as a whole part and what the fraction says
// of rounding: its first three digits, and whether any digit after them is
// not zero.
struct product {
  bool negative;
  int64_t whole;
  int first3;
  bool rest3;
};

// Returns 0, or -1 when the product's whole part needs more than 11 digits
// or the frequency's text more than decimal_digits_max.
int multiply(const ann_decimal* seconds, double frequency, product* p) {
  ann_decimal f;
  if (decimal_of_frequency(frequency, &f) != 0) return -1;
  *p = product{seconds->negative, 0, 0, false};
  if (seconds->count == 0) return p->negative = false, 0;
  // The exact product of the digits, then split at the point.
  int n = seconds->count + f.count;
  unsigned prod[2 * decimal_digits_max] = {};
  for (int i = seconds->count - 1; i >= 0; i--)
    for (int j = f.count - 1; j >= 0; j--) prod[i + j + 1] += seconds->digits[i] * f.digits[j];
  for (int k = n - 1; k > 0; k--) {
    prod[k - 1] += prod[k] / 10;
    prod[k] %= 10;
  }
  int exponent = seconds->exponent + f.exponent;
  int whole_digits = n + exponent;  // digits before the point
  if (whole_digits > 11) return -1;
  for (int k = 0; k < whole_digits; k++) p->whole = p->whole * 10 + (k < n ? prod[k] : 0);
  auto frac_digit = [&](int k) {  // k-th digit after the point, from 0
    int at = whole_digits + k;
    return at >= 0 && at < n ? (int)prod[at] : 0;
  };
  for (int k = 3; whole_digits + k < n; k++) p->rest3 |= frac_digit(k) != 0;
  p->first3 = frac_digit(0) * 100 + frac_digit(1) * 10 + frac_digit(2);
  return 0;
}

}  // namespace

int sample_at(const ann_decimal* seconds, double frequency, int64_t* sample, bool* between) {
  product p;
  if (multiply(seconds, frequency, &p) != 0) return -1;
  // The fraction's first digits tell the rounding and the distance from a
  // sample: below 0.001, a half or above, above 0.999.
  bool up = p.first3 >= 500;
  if (between) *between = (p.first3 > 1 || (p.first3 == 1 && p.rest3)) && p.first3 < 999;
  int64_t magnitude = p.whole + up;
  int64_t v = p.negative ? -magnitude : magnitude;
  if (v < INT32_MIN || v > INT32_MAX) return -1;
  *sample = v;
  return 0;
}

bool seconds_match(const ann_decimal* seconds, double frequency, int64_t sample) {
  product p;
  if (multiply(seconds, frequency, &p) != 0) return false;
  // The product is whole + fraction away from zero: the sample, on its side
  // of zero, is whole with a fraction of at most a half, or whole + 1 with
  // one of at least a half.
  int half = p.first3 < 500 ? -1 : p.first3 > 500 || p.rest3 ? 1 : 0;
  int64_t magnitude = p.negative ? -sample : sample;
  if (magnitude < 0) return false;
  if (magnitude == p.whole) return half <= 0;
  if (magnitude == p.whole + 1) return half >= 0;
  return false;
}

size_t format_seconds(int32_t sample, double frequency, int64_t plus_ns, char* out) {
  ann_decimal f;
  unsigned __int128 num = (unsigned __int128)(sample < 0 ? -(__int128)sample : sample);
  bool negative = sample < 0;
  uint64_t ns = 0;
  if (decimal_of_frequency(frequency, &f) == 0 && f.count > 0) {
    // sample / (digits x 10^e) seconds, in nanoseconds: num x 10^(9 - e) / digits.
    unsigned __int128 den = 0;
    for (int i = 0; i < f.count; i++) den = den * 10 + f.digits[i];
    int shift = 9 - f.exponent;
    for (; shift > 0; shift--) num *= 10;
    for (; shift < 0 && den < ((unsigned __int128)1 << 100); shift++) den *= 10;
    unsigned __int128 q = shift < 0 ? 0 : (num + den / 2) / den;
    ns = (uint64_t)q;
  }
  // The offset (a start's fraction) is added in whole nanoseconds.
  __int128 total = negative ? -(__int128)ns : (__int128)ns;
  total += plus_ns;
  negative = total < 0;
  unsigned __int128 m = negative ? (unsigned __int128)-total : (unsigned __int128)total;
  uint64_t whole = (uint64_t)(m / 1000000000), frac = (uint64_t)(m % 1000000000);
  char* p = out;
  if (negative) *p++ = '-';
  p = std::to_chars(p, p + 24, whole).ptr;
  if (frac) {
    char digits[10];
    for (int i = 8; i >= 0; i--, frac /= 10) digits[i] = (char)('0' + frac % 10);
    int len = 9;
    while (digits[len - 1] == '0') len--;
    *p++ = '.';
    memcpy(p, digits, (size_t)len);
    p += len;
  }
  *p = 0;
  return (size_t)(p - out);
}
