#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "annlib.h"
#include "format.h"

namespace {

// A counted aux of s, kept alive by the caller's string.
unsigned char* counted(std::string& buf, const std::string& s) {
  buf = std::string(1, (char)s.size()) + s + '\0';
  return (unsigned char*)buf.data();
}

TEST(EndMark, OnlyAnOffWithADurationFirstIsOne) {
  struct {
    int8_t type;
    const char* aux;  // null: none
    bool mark;
    int32_t onset;
    bool has_aux;
    std::string onset_aux;
  } cases[] = {
      {5, "3000", true, 7000, false, ""},
      {5, "3000:", true, 7000, true, ""},
      {5, "1:Apnea: long", true, 9999, true, "Apnea: long"},
      {5, "4294967295", false, 0, false, ""},  // its onset below the 32-bit range
      {5, "12345678901", false, 0, false, ""},
      {5, nullptr, false, 0, false, ""},
      {5, "", false, 0, false, ""},
      {5, "0", false, 0, false, ""},
      {5, "030", false, 0, false, ""},
      {5, "30 s", false, 0, false, ""},
      {5, "-30", false, 0, false, ""},
      {4, "30", false, 0, false, ""},
      {22, "30", false, 0, false, ""},
  };
  for (const auto& c : cases) {
    std::string buf;
    nesk_ann a = {10000, c.type, 52, 3, -2, c.aux ? counted(buf, c.aux) : nullptr};
    ann_end e;
    EXPECT_EQ(read_end_mark(&a, &e), c.mark) << (c.aux ? c.aux : "(none)");
    if (!c.mark) continue;
    EXPECT_EQ(e.onset, c.onset);
    EXPECT_EQ(e.type, 52);
    EXPECT_EQ(e.channel, 3);
    EXPECT_EQ(e.number, -2);
    EXPECT_EQ(e.has_aux, c.has_aux);
    EXPECT_EQ(std::string((const char*)e.aux, e.aux_len), c.onset_aux);
  }
}

TEST(EndMark, AMarkMadeClosesItsOnsetAndNoOther) {
  std::string b1, b2, b3, long_aux(254, 'x');
  nesk_ann onset = {100, 22, 0, 4, 0, counted(b1, "Apnea")};
  unsigned char aux[257];
  nesk_ann mark;
  ASSERT_EQ(make_end_mark(&onset, 200, &mark, aux), 0);
  EXPECT_EQ(mark.time, 300);
  EXPECT_EQ(mark.type, 5);
  EXPECT_EQ(mark.subtype, 22);
  EXPECT_EQ(mark.channel, 4);
  EXPECT_EQ(std::string((char*)aux + 1, aux[0]), "200:Apnea");
  ann_end e;
  ASSERT_TRUE(read_end_mark(&mark, &e));
  struct {
    nesk_ann other;
    bool closes;
  } cases[] = {
      {onset, true},
      {{100, 22, 0, 4, 0, counted(b2, "Apneas")}, false},
      {{100, 22, 0, 4, 0, nullptr}, false},
      {{101, 22, 0, 4, 0, onset.aux}, false},
      {{100, 22, 0, 5, 0, onset.aux}, false},
      {{100, 22, 0, 4, 1, onset.aux}, false},
      {{100, 2, 0, 4, 0, onset.aux}, false},
      {{100, 22, 9, 4, 0, onset.aux}, true},  // subtypes are not the forms'
  };
  for (const auto& c : cases) EXPECT_EQ(closes_onset(&e, &c.other), c.closes);
  // An aux too long to follow the duration whole: the mark holds its first
  // bytes, and closes an onset whose aux begins with them.
  nesk_ann long_onset = {100, 22, 0, 0, 0, counted(b3, long_aux)};
  ASSERT_EQ(make_end_mark(&long_onset, 12345, &mark, aux), 0);
  EXPECT_EQ(aux[0], 255);
  ASSERT_TRUE(read_end_mark(&mark, &e));
  EXPECT_TRUE(e.cut);
  EXPECT_TRUE(closes_onset(&e, &long_onset));
  // Past the 32-bit range: no mark.
  nesk_ann late = {INT32_MAX - 5, 1, 0, 0, 0, nullptr};
  EXPECT_EQ(make_end_mark(&late, 6, &mark, aux), -1);
  EXPECT_EQ(make_end_mark(&late, 5, &mark, aux), 0);
  EXPECT_EQ(make_end_mark(&late, 0, &mark, aux), -1);
}

// The start and the labels travel in tagged fields 3 and 4; a file without
// them is what it was.
TEST(RecordingFields, StartAndLabelsTravelAndBadOnesAreRefused) {
  unsigned char head[ann_header_size + ann_fields_max];
  unsigned char plain[ann_header_size + ann_fields_max];
  rec_start none = {};
  ann_labels no_labels = {};
  size_t n = encode_header(head, nullptr, 360, &none, &no_labels);
  EXPECT_EQ(n, encode_header(plain, nullptr, 360));
  EXPECT_EQ(memcmp(head, plain, n), 0);
  EXPECT_EQ(encode_header(head, nullptr, 0, &none, &no_labels), ann_header_size);
  rec_start s = {2024, 2, 29, 23, 59, 59, 999999999};
  ann_labels l = {};
  strcpy(l.text[1], "C3");
  strcpy(l.text[255], "EEG Fpz-Cz");
  n = encode_header(head, nullptr, 0, &s, &l);
  ASSERT_EQ(head[7], 3);
  EXPECT_EQ(std::string((char*)head + 8, 16),
            std::string("\x03\x0b\0\0\0\xe8\x07\x02\x1d\x17\x3b\x3b\xff\xc9\x9a\x3b", 16));
  ann_fields f;
  size_t pos = ann_header_size;
  ASSERT_EQ(decode_fields(head, n, &pos, &f), nullptr);
  EXPECT_EQ(pos, n);
  EXPECT_EQ(memcmp(&f.start, &s, sizeof s), 0);
  EXPECT_STREQ(f.labels.text[1], "C3");
  EXPECT_STREQ(f.labels.text[255], "EEG Fpz-Cz");
  EXPECT_STREQ(f.labels.text[2], "");
  struct {
    rec_start start;
    bool ok;
  } starts[] = {
      {{2023, 2, 29, 0, 0, 0, 0}, false},
      {{2000, 2, 29, 0, 0, 0, 0}, true},
      {{1900, 2, 29, 0, 0, 0, 0}, false},
      {{2023, 4, 31, 0, 0, 0, 0}, false},
      {{2023, 1, 1, 24, 0, 0, 0}, false},
      {{2023, 1, 1, 0, 0, 60, 0}, false},
      {{2023, 1, 1, 0, 0, 0, 1000000000}, false},
      {{0, 0, 0, 0, 0, 0, 0}, true},
      {{0, 1, 1, 0, 0, 0, 0}, false},
      {{10000, 1, 1, 0, 0, 0, 0}, false},
  };
  for (const auto& c : starts) EXPECT_EQ(check_start(&c.start), c.ok) << c.start.year;
  struct {
    std::string label;
    bool ok;
  } labels[] = {
      {"C3", true},    {"", false},   {std::string(64, 'a'), true}, {std::string(65, 'a'), false},
      {"a@@b", false}, {"a@b", true}, {"tab\there", false},         {"7", true}};
  for (const auto& c : labels) EXPECT_EQ(check_label(c.label.c_str()) == nullptr, c.ok) << c.label;
  // A label given twice, or out of order, is a damaged file.
  strcpy(l.text[255], "C3");
  n = encode_header(head, nullptr, 0, &s, &l);
  pos = ann_header_size;
  EXPECT_STREQ(decode_fields(head, n, &pos, &f), "damaged annotation file (bad channel labels)");
  head[9] = 12;
  pos = ann_header_size;
  EXPECT_STREQ(decode_fields(head, n, &pos, &f), "damaged annotation file (bad start)");
}

}  // namespace
