#include "span.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// What a span's text comes to at a frequency, and how it is written.
TEST(Span, SamplesOrATimeAtTheRecordsFrequency) {
  struct row {
    const char* text;
    double frequency;  // 0: none
    int result;        // span_samples: 0, 1 (a time without a frequency), -1
    int64_t samples;
    const char* written;
  };
  const row rows[] = {
      {"54", 360, 0, 54, "54"},
      {"54", 0, 0, 54, "54"},  // samples need no frequency
      {"0", 0, 0, 0, "0"},
      {"0054", 0, 0, 54, "54"},
      {"2147483647", 0, 0, 2147483647, "2147483647"},
      {"150ms", 360, 0, 54, "150ms"},
      {"0.15s", 360, 0, 54, "150ms"},
      {"100ms", 360, 0, 36, "100ms"},
      {"5min", 360, 0, 108000, "5min"},
      {"300s", 360, 0, 108000, "5min"},
      {"2h", 360, 0, 2592000, "2h"},
      {"120min", 360, 0, 2592000, "2h"},
      {"0.5min", 100, 0, 3000, "30s"},
      {"90s", 100, 0, 9000, "90s"},
      {"1.s", 100, 0, 100, "1s"},
      {"0.15s", 250, 0, 38,
       "150ms"},  // 37.5: a half rounds up, never down by binary floating point
      {"150ms", 250, 0, 38, "150ms"},
      {"0.1s", 250, 0, 25, "100ms"},
      {"150ms", 128.5, 0, 19, "150ms"},  // 19.275
      {"1s", 128.5, 0, 129, "1s"},       // 128.5
      {"2h", 128.5, 0, 925200, "2h"},
      {"0.5ms", 1000, 0, 1, "0.5ms"},
      {"0.0004s", 1000, 0, 0, "0.4ms"},
      {"0s", 360, 0, 0, "0s"},
      {"0.000ms", 360, 0, 0, "0s"},
      {"150ms", 0, 1, 0, "150ms"},
      {"1000h", 1000, -1, 0, "1000h"},  // past 2147483647 samples
  };
  for (const row& r : rows) {
    span_value s;
    ASSERT_EQ(read_span(r.text, &s), 0) << r.text;
    int64_t samples = -7;
    EXPECT_EQ(span_samples(&s, r.frequency, &samples), r.result) << r.text << " at " << r.frequency;
    if (r.result == 0) {
      EXPECT_EQ(samples, r.samples) << r.text << " at " << r.frequency;
    }
    char text[span_text_max];
    format_span(&s, text);
    EXPECT_STREQ(text, r.written) << r.text;
  }
}

TEST(Span, AnythingElseIsRefused) {
  static const std::string long_one(90, '1');
  const char* refused[] = {"",
                           "-54",
                           "+54",
                           "54.0",
                           "54.",
                           "150 ms",
                           "150MS",
                           "150m",
                           "150mss",
                           "1e3",
                           "1e3s",
                           ".5s",
                           "s",
                           "ms",
                           "5 s",
                           " 5s",
                           "5s ",
                           "0x10",
                           "1,5s",
                           "1.2.3s",
                           "-0.15s",
                           "2147483648",
                           "99999999999999999999",
                           long_one.c_str()};
  for (const char* text : refused) {
    span_value s;
    EXPECT_EQ(read_span(text, &s), -1) << text;
  }
}

}  // namespace
