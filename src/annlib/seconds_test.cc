#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "annlib.h"

namespace {

TEST(Frequency, OneRuleForItsText) {
  struct row {
    const char* text;
    bool taken;
    const char* printed;
  };
  // Held for the whole table: a row must not point into a temporary.
  const std::string nines(400, '9');
  const row rows[] = {
      {"360", true, "360"},         {"128.5", true, "128.5"},    {"360.0", true, "360"},
      {"0360", true, "360"},        {"0.5", true, "0.5"},        {"1.", true, "1"},
      {"100000000000000000000", true, "100000000000000000000"},
      {"0", false, ""},             {"0.000", false, ""},        {"-360", false, ""},
      {"+360", false, ""},          {"abc", false, ""},          {"inf", false, ""},
      {"nan", false, ""},           {"1e999", false, ""},        {"1e3", false, ""},
      {"", false, ""},              {".5", false, ""},           {"360 ", false, ""},
      {"1.2.3", false, ""},         {nines.c_str(), false, ""},
  };
  for (const row& r : rows) {
    double f = -1;
    EXPECT_EQ(parse_frequency(r.text, &f), r.taken) << r.text;
    if (!r.taken) continue;
    char out[frequency_text_max];
    format_frequency(f, out);
    EXPECT_STREQ(out, r.printed) << r.text;
  }
}

// Seconds text, frequency, the sample, and whether it lay between samples.
struct to_sample {
  const char* seconds;
  double frequency;
  int64_t sample;  // INT64_MIN: refused
  bool between;
};

TEST(Seconds, BecomeTheNearestSampleExactly) {
  const to_sample rows[] = {
      {"0.145", 100, 15, true},          // exactly 14.5: a half away from zero
      {"-0.145", 100, -15, true},
      {"1.5", 256, 384, false},
      {"0.001953125", 256, 1, true},     // half a sample
      {"0.0019531", 256, 0, true},
      {"0.15", 250, 38, true},           // 37.5, which binary floating point misses
      {"2.5e-05", 40000, 1, false},
      {"1E1", 360, 3600, false},
      {"0", 360, 0, false},
      {"-0.0", 360, 0, false},
      {"1.0000001", 1000, 1000, false},  // within a thousandth of a sample
      {"1.000002", 1000, 1000, true},
      {"0.999", 1, 1, false},            // a thousandth from 1: not more
      {"2.777777777777777777", 360, 1000, false},
      {"1.1", 128.5, 141, true},         // 141.35
      {"5965232.3527", 360, INT32_MAX, true},  // 2147483646.972 rounds to the top
      {"5965232.3569", 360, INT64_MIN, false},
      {"-5965232.3555", 360, INT32_MIN, true},
      {"1e10", 360, INT64_MIN, false},
      {"1e-300", 360, 0, false},
  };
  for (const to_sample& r : rows) {
    ann_decimal d;
    ASSERT_EQ(parse_decimal(r.seconds, strlen(r.seconds), true, &d), 0) << r.seconds;
    int64_t sample = -7;
    bool between = false;
    int got = sample_at(&d, r.frequency, &sample, &between);
    if (r.sample == INT64_MIN) {
      EXPECT_EQ(got, -1) << r.seconds;
      continue;
    }
    EXPECT_EQ(got, 0) << r.seconds;
    EXPECT_EQ(sample, r.sample) << r.seconds << " at " << r.frequency;
    EXPECT_EQ(between, r.between) << r.seconds << " at " << r.frequency;
  }
}

// A time and seconds given together agree when seconds x F lies within half
// a sample of the time, exactly: a half is within, on either side of zero.
TEST(Seconds, MatchATimeWithinHalfASample) {
  struct row {
    const char* seconds;
    double frequency;
    int64_t sample;
    bool match;
  };
  const row rows[] = {
      {"0.145", 100, 14, true},  // 14.5: both neighbours
      {"0.145", 100, 15, true},
      {"0.145", 100, 13, false},
      {"0.145", 100, 16, false},
      {"0.1451", 100, 14, false},  // just past the half
      {"0.1449", 100, 15, false},
      {"-0.145", 100, -14, true},
      {"-0.145", 100, -15, true},
      {"-0.145", 100, 14, false},
      {"-0.001", 100, 0, true},
      {"0.001", 100, -1, false},
      {"-0.005", 100, 0, true},  // -0.5: 0 and -1
      {"-0.005", 100, -1, true},
      {"-0.0051", 100, 0, false},
      {"0", 360, 0, true},
      {"0", 360, 1, false},
      {"2.7777777777777777", 360, 1000, true},
      {"4.6611111111111105", 360, 1678, true},
      {"1e10", 360, 2147483647, false},
  };
  for (const row& r : rows) {
    ann_decimal d;
    ASSERT_EQ(parse_decimal(r.seconds, strlen(r.seconds), true, &d), 0) << r.seconds;
    EXPECT_EQ(seconds_match(&d, r.frequency, r.sample), r.match)
        << r.seconds << " at " << r.frequency << " against " << r.sample;
  }
}

TEST(Seconds, DecimalsRefusedAsText) {
  for (const char* text : {"", "-", ".", "1..2", "1.2.", "e5", "1e", "1e+", "0x10", "inf", "nan",
                           " 1", "1 ", "1,5", "--1", "1e5x"}) {
    ann_decimal d;
    EXPECT_EQ(parse_decimal(text, strlen(text), true, &d), -1) << text;
  }
  ann_decimal d;
  EXPECT_EQ(parse_decimal("2.5e-05", 7, false, &d), -1) << "an exponent where none is allowed";
  std::string many = "1." + std::string(decimal_digits_max, '3');
  EXPECT_EQ(parse_decimal(many.data(), many.size(), false, &d), -1);
  std::string zeros = "0.000" + std::string(500, '0') + "1" + std::string(500, '0');
  EXPECT_EQ(parse_decimal(zeros.data(), zeros.size(), false, &d), 0) << "zeros are no digits";
}

TEST(Seconds, SpansAndDifferencesStayExact) {
  struct row {
    const char* a;
    const char* b;   // subtracted from a, when given
    unsigned factor;
    int shift;
    double frequency;
    int64_t sample;
  };
  const row rows[] = {
      {"150", nullptr, 1, -3, 360, 54},      // 150ms
      {"0.15", nullptr, 1, 0, 250, 38},
      {"5", nullptr, 60, 0, 360, 108000},    // 5min
      {"2", nullptr, 3600, 0, 100, 720000},  // 2h
      {"100", nullptr, 1, -3, 360, 36},
      {"12.3945312", "0.3945312", 1, 0, 256, 3072},
      {"0.1", "0.3", 1, 0, 100, -20},
      {"-1.5", "2.25", 1, 0, 4, -15},
  };
  for (const row& r : rows) {
    ann_decimal d, b;
    ASSERT_EQ(parse_decimal(r.a, strlen(r.a), false, &d), 0);
    if (r.b) {
      ASSERT_EQ(parse_decimal(r.b, strlen(r.b), false, &b), 0);
      ASSERT_EQ(subtract_decimal(&d, &b, &d), 0);
    }
    ASSERT_EQ(scale_decimal(&d, r.factor, r.shift), 0);
    int64_t sample;
    ASSERT_EQ(sample_at(&d, r.frequency, &sample, nullptr), 0) << r.a;
    EXPECT_EQ(sample, r.sample) << r.a;
  }
}

TEST(Seconds, ComeFromSamplesToTheNanosecond) {
  struct row {
    int32_t sample;
    double frequency;
    int64_t plus_ns;
    const char* text;
  };
  const row rows[] = {
      {0, 360, 0, "0"},
      {1234, 256, 0, "4.8203125"},
      {2, 300, 0, "0.006666667"},
      {-2, 300, 0, "-0.006666667"},
      {360, 360, 0, "1"},
      {1, 3, 0, "0.333333333"},
      {2, 3, 0, "0.666666667"},
      {INT32_MAX, 1, 0, "2147483647"},
      {INT32_MIN, 1000000, 0, "-2147.483648"},
      {257, 128.5, 0, "2"},
      {0, 256, 394531200, "0.3945312"},
      {-1, 1, 250000000, "-0.75"},
  };
  for (const row& r : rows) {
    char out[seconds_text_max];
    format_seconds(r.sample, r.frequency, r.plus_ns, out);
    EXPECT_STREQ(out, r.text) << r.sample << " at " << r.frequency;
  }
}

// For random seconds, the sample lies within half a sample of seconds x F;
// and every sample written as seconds reads back as itself.
TEST(Seconds, RandomTextsAndSamplesKeepTheirPlace) {
  std::mt19937_64 rng(23);
  const double frequencies[] = {1, 100, 128, 128.5, 250, 256, 300, 360, 1000, 2048.25, 10000};
  for (int round = 0; round < 20000; round++) {
    double f = frequencies[rng() % std::size(frequencies)];
    if (round % 3 == 0) f = (double)(1 + rng() % 1000000) / (rng() % 2 ? 1 : 100);
    long whole = (long)(rng() % 100000) - 50000;
    std::string text = std::to_string(whole) + "." + std::to_string(rng() % 1000000000);
    ann_decimal d;
    ASSERT_EQ(parse_decimal(text.data(), text.size(), false, &d), 0);
    int64_t sample;
    if (sample_at(&d, f, &sample, nullptr) != 0) continue;
    long double exact = strtold(text.c_str(), nullptr) * (long double)f;
    EXPECT_LE(std::fabs((long double)sample - exact), 0.5L + 1e-9L * std::fabs(exact))
        << text << " at " << f;
    // The nearest sample matches its seconds, one two samples off never does.
    EXPECT_TRUE(seconds_match(&d, f, sample)) << text << " at " << f;
    EXPECT_FALSE(seconds_match(&d, f, sample + 2 * (rng() % 2 ? 1 : -1))) << text << " at " << f;

    int32_t t = (int32_t)(rng() % 2000000000) - 1000000000;
    char out[seconds_text_max];
    size_t n = format_seconds(t, f, 0, out);
    ASSERT_EQ(parse_decimal(out, n, false, &d), 0) << out;
    ASSERT_EQ(sample_at(&d, f, &sample, nullptr), 0) << out;
    EXPECT_EQ(sample, t) << out << " at " << f;
  }
}

}  // namespace
