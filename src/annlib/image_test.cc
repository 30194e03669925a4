// The scan of a loaded file and the check of a file in the output's way, each
// with a tight loop for the usual records: against the plain reading of every
// record that they stand for.
#include "image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "test_dir.h"
#include "test_file.h"

namespace {

// What the scan must find, read plainly record by record with read_record:
// the marks, and per record whether it may lie in a stretch and joins the
// one before it (image.h).
struct classes {
  std::vector<ann_mark> marks;
  std::vector<int32_t> before_times;  // the time before each mark's record
  std::vector<bool> eligible, joins;
};

classes read_plainly(const std::string& file) {
  const unsigned char* data = (const unsigned char*)file.data();
  size_t end = file.size() - ann_trailer_size, pos = ann_header_size;
  uint64_t count = 0;
  for (int i = 0; i < 8; i++) count |= (uint64_t)data[end + i] << (8 * i);
  classes c;
  ann_codec codec;
  init_codec(&codec);
  std::vector<int64_t> places;
  std::vector<bool> may, canonical;
  int64_t top = INT64_MIN;
  for (uint64_t i = 0; i < count; i++) {
    ann_codec before = codec;
    size_t at = pos;
    ann_record r = {};
    EXPECT_EQ(read_record(&codec, data, end, &pos, &r), 0);
    int64_t place = place_of(&r.ann);
    if (i % mark_every == 0) {
      c.marks.push_back(make_mark(at, before, place));
      c.before_times.push_back(before.time);
    }
    places.push_back(place);
    may.push_back(place > top && r.aux_len != 0);
    canonical.push_back(r.canonical);
    top = std::max(top, place);
  }
  for (uint64_t i = 0; i < count; i++) {
    c.eligible.push_back(may[i] && (i + 1 == count || places[i + 1] != places[i]));
    c.joins.push_back(i > 0 && c.eligible[i] && c.eligible[i - 1] && canonical[i]);
  }
  return c;
}

// The file at path "in", opened for the image's functions.
struct opened {
  int fd;
  explicit opened(const std::string& file) {
    FILE* f = fopen("in", "wb");
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
    fd = open("in", O_RDONLY);
  }
  ~opened() { close(fd); }
};

// file with a trailer that counts `count` records and a checksum made right.
std::string with_trailer(std::string file, uint64_t count) {
  size_t end = file.size() - ann_trailer_size;
  unsigned char trailer[ann_trailer_size];
  encode_trailer(count, crc_bytes(crc_bytes(0, nullptr, 0), (const unsigned char*)file.data(), end),
                 trailer);
  return file.replace(end, ann_trailer_size, (const char*)trailer, ann_trailer_size);
}

// load_image of the file open as fd, from its start: 0, or -1 with *why.
int load(int fd, ann_image* img, const char** why) {
  ann_fields fields;
  struct stat st;
  lseek(fd, 0, SEEK_SET);
  return load_image(fd, img, &fields, &st, why) == 0 ? 0 : -1;
}

class Image : public InScratchDir {};

// Records of every kind: mostly usual ones (a two-byte step, perhaps a new
// type) in order, with steps back, places met twice, fields, aux texts empty
// and not, and codings that our writer does not make.
std::string random_file(std::mt19937& rng, size_t n) {
  std::vector<ann> anns;
  std::vector<recoding> how;
  int32_t time = (int32_t)(rng() % 1000);
  for (size_t i = 0; i < n; i++) {
    unsigned pick = rng() % 100;
    ann a = {time, 1, 0, 0, 0, false, ""};
    if (pick < 70) {
      a.time = time += 64 + (int32_t)(rng() % 8000);  // a step of two bytes
      if (rng() % 10 == 0) a.type = (int8_t)(1 + rng() % 3);
    } else if (pick < 80) {
      a.time = time += (int32_t)(rng() % 3) - 1;  // the same place, or a step back
    } else if (pick < 85) {
      a.time = time += (int32_t)(rng() % 100000000);  // a long step
    } else {
      a.time = time += (int32_t)(rng() % 200);
      a.subtype = (int8_t)(rng() % 2);
      a.channel = (uint8_t)(rng() % 2);
      a.number = (int8_t)(rng() % 2);
      a.has_aux = rng() % 2;
      if (a.has_aux && rng() % 2) a.aux = "x";
    }
    anns.push_back(a);
    how.push_back(rng() % 20 == 0 ? (recoding)(1 + rng() % 3) : plain);
  }
  return make_file(anns, how);
}

TEST_F(Image, TheScanFindsWhatAPlainReadingOfEveryRecordFinds) {
  std::mt19937 rng(28);
  for (int round = 0; round < 300; round++) {
    std::string file = random_file(rng, rng() % 200);
    ASSERT_EQ(check_annfile((const unsigned char*)file.data(), file.size()), nullptr);
    opened f(file);
    ann_image img;
    const char* why = nullptr;
    ASSERT_EQ(load(f.fd, &img, &why), 0) << why;
    classes want = read_plainly(file);
    ASSERT_EQ(img.count, want.eligible.size());
    for (uint64_t i = 0; i < img.count; i++) {
      EXPECT_EQ(test_bit(img.eligible, i), want.eligible[i])
          << "round " << round << " record " << i;
      EXPECT_EQ(test_bit(img.joins, i), want.joins[i]) << "round " << round << " record " << i;
    }
    for (size_t k = 0; k < want.marks.size(); k++) {
      EXPECT_EQ(img.marks[k].at, want.marks[k].at);
      EXPECT_EQ(img.marks[k].place, want.marks[k].place);
      EXPECT_EQ(mark_codec(&img, k).time, want.before_times[k]);
    }
    release_image(&img);
    EXPECT_EQ(check_file(f.fd, file.size()), nullptr);
  }
}

// A damaged file, its checksum made right so that its records are read: the
// scan, the check of a file in the way and the whole-file check give the
// same verdict.
TEST_F(Image, EveryCheckGivesTheWholeFileChecksVerdict) {
  std::mt19937 rng(29);
  long refused = 0;
  for (int round = 0; round < 500; round++) {
    std::string file = random_file(rng, 1 + rng() % 60);
    size_t end = file.size() - ann_trailer_size;
    size_t at = ann_header_size + rng() % (end - ann_header_size);
    if (rng() % 2)
      file[at] = (char)(1 << (rng() % 8)) ^ file[at];
    else
      file[at] = (char)rng();
    uint64_t count = 0;
    for (int i = 0; i < 8; i++) count |= (uint64_t)(unsigned char)file[end + i] << (8 * i);
    file = with_trailer(file, count);
    const char* whole = check_annfile((const unsigned char*)file.data(), file.size());
    opened f(file);
    const char* checked = check_file(f.fd, file.size());
    ann_image img;
    const char* why = nullptr;
    int loaded = load(f.fd, &img, &why);
    if (loaded == 0) release_image(&img);
    refused += whole != nullptr;
    EXPECT_STREQ(checked, whole) << "round " << round;
    EXPECT_STREQ(loaded == 0 ? nullptr : why, whole) << "round " << round;
  }
  EXPECT_GT(refused, 150);
}

// Each refusal of the check of a file in the way, with its reason.
TEST_F(Image, TheCheckOfAFileInTheWayRefusesWhatIsNotSound) {
  std::vector<ann> anns;
  for (int32_t t = 1000; t < 1000 + 40 * 300; t += 300) anns.push_back({t, 1, 0, 0, 0, false, ""});
  const std::string good = make_file(anns);
  const size_t end = good.size() - ann_trailer_size;
  // The file's bytes with `bytes` at `at`, its trailer counting `count`
  // records, its checksum made right again (or not).
  auto with = [&](size_t at, const std::string& bytes, bool fix = true, uint64_t count = 40) {
    std::string f = std::string(good).replace(at, bytes.size(), bytes);
    return fix ? with_trailer(f, count) : f;
  };
  const struct {
    const char* what;
    std::string file;
    const char* why;
  } cases[] = {
      {"sound", good, nullptr},
      {"text", "not ours at all, but long enough to hold a header", "not an annotation file"},
      {"cut in the header", good.substr(0, 5), "truncated annotation file"},
      {"cut in the trailer", good.substr(0, good.size() - 3),
       "truncated or damaged annotation file"},
      {"a later version", with(7, "\x09", false), "unsupported annotation file version"},
      {"a byte changed", with(20, "\x77", false), "damaged annotation file (checksum mismatch)"},
      {"an unknown flag", with(ann_header_size, "\x40"), "damaged annotation file (bad record)"},
      {"a time step of six bytes", with(ann_header_size + 1, "\xff\xff\xff\xff\xff\xff"),
       "damaged annotation file (bad record)"},
      {"a time past 32 bits", with(ann_header_size, std::string("\x00\xfe\xff\xff\xff\x0f", 6)),
       "damaged annotation file (bad record)"},
      {"an aux past the end", with(end - 3, "\x10\x02\x7f"),
       "damaged annotation file (bad record)"},
      {"a record fewer than counted", with(0, "", true, 41),
       "damaged annotation file (bad record)"},
      {"a record more than counted", with(0, "", true, 39), "damaged annotation file (bad count)"},
  };
  for (const auto& c : cases) {
    opened f(c.file);
    EXPECT_STREQ(check_file(f.fd, c.file.size()), c.why) << c.what;
    EXPECT_STREQ(check_annfile((const unsigned char*)c.file.data(), c.file.size()), c.why)
        << c.what;
  }
}

}  // namespace
