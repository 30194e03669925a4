// Spans: a stretch of a record typed as samples or as a time, one rule for
// every command that takes one (compare's --window, --skip and --epoch,
// merge's --window). A time becomes samples only at a record's frequency, by
// the library's one way from seconds to samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "annlib/annlib.h"

// A span as typed: a whole number of samples, or a time held exactly.
struct span_value {
  bool time = false;      // a time, which needs a frequency
  int64_t samples = 0;    // when not a time
  ann_decimal seconds{};  // when a time
};

// Reads a span: digits alone are samples ("54", "0"); digits with at most
// one point, directly followed by ms, s, min or h, are a time ("150ms",
// "0.15s", "5min", "2h"). Returns 0, or -1 when it is neither (a sign, a
// space, an exponent, another unit, samples past 2147483647, more than
// span_text_max - 16 bytes).
int read_span(const char* text, span_value* s);

// The span's samples at `frequency` (0: none): a time becomes the nearest
// sample, a half up (0.15s at 250 samples a second is 38). Returns 0; 1 when
// it is a time and there is no frequency; -1 when the samples pass
// 2147483647.
int span_samples(const span_value* s, double frequency, int64_t* samples);

// The span's one text, so that spans alike read alike: samples in digits; a
// time in the largest of h, min, s and ms in which it is whole ("150ms" for
// 0.15s as for 150ms, "5min" for 300s, "0s" for none), else in ms with the
// decimals it needs ("0.5ms"). Writes at most span_text_max bytes with the
// closing zero.
constexpr size_t span_text_max = 96;
void format_span(const span_value* s, char* out);
