#include "image.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "annlib.h"
#include "walk.h"

namespace {

// Whether the last load_image failed for the system's reason (a call that
// failed, or memory) rather than for what the file holds.
bool system_failed;

// count zero-filled elements of `size` bytes, as alloc_zeroed gives them, in
// pages of 2 MiB where the system has them: a file's image and its marks
// are written once from end to end, and a fault a small page costs as much
// time as reading the page does.
void* alloc_large(size_t count, size_t size, const char* what) {
  void* p = alloc_zeroed(count, size, what);
#ifdef MADV_HUGEPAGE
  const uintptr_t huge = (uintptr_t)1 << 21;
  uintptr_t from = ((uintptr_t)p + huge - 1) & ~(huge - 1), to = ((uintptr_t)p + count * size) & ~(huge - 1);
  if (p && to > from) madvise((void*)from, to - from, MADV_HUGEPAGE);
#endif
  return p;
}

void clear_bit(uint64_t* bits, uint64_t i) {
  bits[i / 64] &= ~((uint64_t)1 << (i % 64));
}

// Sets bits [0, count) of `bits` and clears those after them in its last word.
void set_bits(uint64_t* bits, uint64_t count) {
  memset(bits, 0xff, count / 64 * 8);
  if (count % 64) bits[count / 64] = ((uint64_t)1 << (count % 64)) - 1;
}

// The reason a call failed by errno: the file could not be read, whatever it holds.
const char* system_error() {
  system_failed = true;
  return strerror(errno);
}


// Reads exactly n bytes at the file's offset `at`, or at its current offset
// when `at` is -1; false on a short read.
bool read_all(int fd, unsigned char* buf, size_t n, const char** why, off_t at = -1) {
  for (size_t got = 0; got < n;) {
    ssize_t r = at < 0 ? read(fd, buf + got, n - got) : pread(fd, buf + got, n - got, at + (off_t)got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return *why = r < 0 ? system_error() : "truncated annotation file", false;
    got += (size_t)r;
  }
  return true;
}

// Checks the header and the trailer of the regular file open as fd, of
// `size` bytes, and that `size` fits the count of records the trailer gives;
// reads nothing else. Returns null with *count set, or the reason.
const char* check_file_ends(int fd, size_t size, uint64_t* count) {
  unsigned char head[ann_header_size] = {}, trailer[ann_trailer_size] = {};
  size_t n = size < ann_header_size ? size : ann_header_size;
  ssize_t got = pread(fd, head, n, 0);
  if (got < 0) return system_error();
  if ((size_t)got != n) return "truncated annotation file";
  if (size >= ann_header_size + ann_trailer_size) {
    got = pread(fd, trailer, ann_trailer_size, (off_t)(size - ann_trailer_size));
    if (got < 0) return system_error();
    if (got != (ssize_t)ann_trailer_size) return "truncated annotation file";
  }
  return check_ends(head, trailer, size, count);
}

// Reads usual records (walk.h) from record *i at *pos, coded against *c,
// while each lies later than the one before it and is coded as encode_ann
// codes it: such a record, after two more, leaves its bits set and takes only
// its mark. Stops before any other record, and where a record may lack the
// bytes the loop reads ahead. This runs for most records of most files.
void scan_usual(ann_image* img, uint64_t* i_io, size_t* pos_io, ann_codec* c) {
  const unsigned char* data = img->data;
  const size_t end = img->end, count = img->count;
  uint64_t i = *i_io;
  size_t pos = *pos_io;
  // The time and type in plain values, which the loop keeps in registers.
  int64_t time = c->time;
  int8_t type = c->type;
  for (; i < count && end - pos >= walk_slack; i++) {
    uint64_t w = load_word(data + pos);
    // Four or two at a time, where none takes a mark: the time steps are
    // positive, so the last time is the largest.
    uint64_t k = i % mark_every;
    if (k != 0 && k <= mark_every - 4 && i + 3 < count) {
      uint64_t w1 = load_word(data + pos + 8), w2 = w >> 48 | w1 << 16, w3 = w1 >> 8;
      if (four_usual_untyped(w, w1) && is_usual_later(w) && is_usual_later(w >> 24) &&
          is_usual_later(w2) && is_usual_later(w3)) {
        int64_t four = time + usual_later_step(w) + usual_later_step(w >> 24) +
                       usual_later_step(w2) + usual_later_step(w3);
        if (four > INT32_MAX) break;
        time = four;
        pos += usual_lengths[12];
        i += 3;
        continue;
      }
    }
    if (k != 0 && k != mark_every - 1 && i + 1 < count && are_usual_untyped(w) &&
        is_usual_later(w >> 24) && is_usual_later(w)) {
      int64_t two = time + usual_later_step(w) + usual_later_step(w >> 24);
      if (two > INT32_MAX) break;
      time = two;
      pos += usual_lengths[6];
      i++;
      continue;
    }
    // One, its type coded only where it changes.
    bool typed = w & has_type;
    if (!is_usual_later(w & ~(uint64_t)has_type) || (typed && (int8_t)(w >> 24) == type)) break;
    int64_t next = time + usual_later_step(w);
    if (next > INT32_MAX) break;
    if (k == 0)
      img->marks[i / mark_every] =
          make_mark(pos, {(int32_t)time, type}, place_of((int32_t)next, 0, 0));
    time = next;
    if (typed) {
      type = (int8_t)(w >> 24);
      pos += usual_lengths[4];
    } else {
      pos += usual_lengths[3];
    }
  }
  *c = {(int32_t)time, type};
  *i_io = i;
  *pos_io = pos;
}

// Reads every record of the image, checks it, marks it and classifies it.
// Where records come in order, coded as encode_ann codes them, scan_usual
// takes them; the rest take the whole reading, which clears the bits of the
// record before them that it must.
const char* scan_image(ann_image* img) {
  const unsigned char* data = img->data;
  const size_t end = img->end, count = img->count;
  ann_codec c;
  init_codec(&c);
  ann_record r;
  int64_t top = INT64_MIN;  // the highest place so far
  int64_t prev_place = 0;
  bool prev_may = false;  // record i - 1 may lie in a stretch, its next one aside
  bool prev_canonical = false;
  bool prev_eligible = false;  // record i - 2 is eligible
  size_t pos = img->begin;
  for (uint64_t i = 0; i < count;) {
    if (prev_may && prev_canonical && prev_eligible) {
      // Then record i - 1 is eligible and joins when record i lies above it.
      uint64_t from = i;
      scan_usual(img, &i, &pos, &c);
      if (i > from) prev_place = top = place_of(c.time, 0, 0);
      if (i == count) break;
    }
    ann_codec before = c;
    size_t at = pos;
    if (walk_record(&c, data, end, &pos, &r) != 0) return "damaged annotation file (bad record)";
    int64_t place = place_of(&r.ann);
    if (i % mark_every == 0) img->marks[i / mark_every] = make_mark(at, before, place);
    if (i > 0) {
      // Loading reverses two records at one place, so neither may pass whole.
      bool eligible = prev_may && place != prev_place;
      if (!eligible) clear_bit(img->eligible, i - 1);
      if (!(eligible && prev_eligible && prev_canonical)) clear_bit(img->joins, i - 1);
      prev_eligible = eligible;
    }
    bool above = place > top;
    top = above ? place : top;
    prev_may = above && r.aux_len != 0;
    prev_place = place;
    prev_canonical = r.canonical;
    i++;
  }
  if (pos != end) return "damaged annotation file (bad count)";
  if (count > 0) {
    if (!prev_may) clear_bit(img->eligible, count - 1);
    if (!(prev_may && prev_eligible && prev_canonical)) clear_bit(img->joins, count - 1);
  }
  return nullptr;
}

}  // namespace

void release_image(ann_image* img) {
  free(img->data);
  free(img->marks);
  free(img->eligible);
  free(img->joins);
  *img = ann_image{};
}

int load_image(int fd, ann_image* img, ann_fields* fields, struct stat* st, const char** why) {
  *img = ann_image{};
  system_failed = false;
  if (fstat(fd, st) != 0) return *why = system_error(), -2;
  if (!S_ISREG(st->st_mode)) return *why = "not a regular file", -1;
  size_t size = (size_t)st->st_size;
  // The ends first: a file that is none of ours costs two small reads, not
  // its whole size in memory and time.
  uint64_t count = 0;
  if ((*why = check_file_ends(fd, size, &count))) return system_failed ? -2 : -1;
  img->data = (unsigned char*)alloc_large(size, 1, "annotation file");
  if (!img->data) return *why = "out of memory", -2;
  img->end = size - ann_trailer_size;
  img->count = count;
  img->begin = ann_header_size;
  *fields = ann_fields{};
  if (!read_all(fd, img->data, size, why)) {
  } else if (!check_crc(img->data + img->end,
                        crc_bytes(crc_bytes(0, nullptr, 0), img->data, img->end))) {
    *why = "damaged annotation file (checksum mismatch)";
  } else if (has_fields(img->data) &&
             (*why = decode_fields(img->data, img->end, &img->begin, fields))) {
  } else if (!(img->marks =
                   (ann_mark*)alloc_large(count / mark_every + 1, sizeof(ann_mark), "marks")) ||
             !(img->eligible = (uint64_t*)alloc_zeroed(count / 64 + 1, 8, "marks")) ||
             !(img->joins = (uint64_t*)alloc_zeroed(count / 64 + 1, 8, "marks"))) {
    *why = "out of memory";
    system_failed = true;
  } else {
    set_bits(img->eligible, count);
    set_bits(img->joins, count);
    *why = scan_image(img);
  }
  if (*why) {
    release_image(img);
    return system_failed ? -2 : -1;
  }
  return 0;
}

namespace {

// Walks records of buf, the file's bytes from `base` on, from *pos up to
// `stop` (both counted in the file) or until *records is count; only their
// lengths and times matter here. Returns null, or why a record is malformed.
const char* walk_piece(const unsigned char* buf, size_t base, size_t have, size_t stop,
                       uint64_t count, size_t* pos, uint64_t* records, ann_codec* c) {
  size_t p = *pos - base;
  stop -= base;
  // The tight loop stops where a record may lack the bytes it reads ahead.
  size_t fast_stop = have < walk_slack ? 0 : have - walk_slack < stop ? have - walk_slack : stop;
  const char* why = nullptr;
  while (p < stop && *records < count) {
    // The time and type in plain values, which the loop keeps in registers;
    // the usual records take it.
    int64_t time = c->time;
    int8_t type = c->type;
    uint64_t n = *records;
    for (; p < fast_stop && n < count; n++) {
      uint64_t w = load_word(buf + p);
      // Four at a time where no time on the way can leave the 32-bit range:
      // a step of two bytes is below 2^13 either way.
      if (n + 3 < count && time > INT32_MIN + (1 << 15) && time < INT32_MAX - (1 << 15)) {
        uint64_t w1 = load_word(buf + p + 8);
        if (four_usual_untyped(w, w1)) {
          time += usual_step(w) + usual_step(w >> 24) + usual_step(w >> 48 | w1 << 16) +
                  usual_step(w1 >> 8);
          p += usual_lengths[12];
          n += 3;
          continue;
        }
      }
      if (n + 1 < count && are_usual_untyped(w)) {
        int64_t one = time + usual_step(w), two = one + usual_step(w >> 24);
        if (one < INT32_MIN || one > INT32_MAX || two < INT32_MIN || two > INT32_MAX) break;
        time = two;
        p += usual_lengths[6];
        n++;
        continue;
      }
      int64_t next = time + usual_step(w);
      if (!is_usual(w) || next < INT32_MIN || next > INT32_MAX) break;
      time = next;
      if (w & has_type) {
        type = (int8_t)(w >> 24);
        p += usual_lengths[4];
      } else {
        p += usual_lengths[3];
      }
    }
    *records = n;
    *c = {(int32_t)time, type};
    if (p >= stop || n == count) break;
    ann_record r;
    if (walk_record(c, buf, have, &p, &r) != 0) {
      why = "damaged annotation file (bad record)";
      break;
    }
    ++*records;
  }
  *pos = base + p;
  return why;
}

}  // namespace

// What it finds, it finds in the order a check of the whole image does: the
// ends, the checksum, the header's fields, the records, their count.
const char* check_file(int fd, size_t size) {
  uint64_t count;
  if (const char* why = check_file_ends(fd, size, &count)) return why;
  size_t end = size - ann_trailer_size;
  unsigned char trailer[ann_trailer_size];
  if (pread(fd, trailer, ann_trailer_size, (off_t)end) != ann_trailer_size)
    return "truncated annotation file";

  // A piece at a time: a record is at most ann_record_max bytes, so the
  // records that start that far before a piece's end lie whole in it.
  const size_t piece = 1 << 20;
  unsigned char* buf = (unsigned char*)alloc_zeroed(piece + ann_record_max, 1, "annotation file");
  if (!buf) return "out of memory";
  uint32_t crc = crc_bytes(0, nullptr, 0);
  size_t base = 0, have = 0;  // buf holds the file's bytes [base, base + have)
  size_t pos = ann_header_size;
  uint64_t records = 0;
  ann_codec c;
  init_codec(&c);
  const char* failed = nullptr;  // a call that failed
  const char* bad = nullptr;     // the first fault of the fields or the records
  while (!failed && base + have < end) {
    // What is read but not yet taken as records moves to the front.
    size_t keep = pos < base + have ? pos : base + have;
    memmove(buf, buf + (keep - base), base + have - keep);
    have = base + have - keep;
    base = keep;
    size_t want = piece + ann_record_max - have;
    if (want > end - (base + have)) want = end - (base + have);
    if (!read_all(fd, buf + have, want, &failed, (off_t)(base + have))) break;
    crc = crc_bytes(crc, buf + have, want);
    have += want;
    if (bad) continue;
    // The fields lie whole in the first piece, which holds far more than them.
    if (base == 0 && pos == ann_header_size && has_fields(buf)) {
      static ann_fields fields;
      if ((bad = decode_fields(buf, have, &pos, &fields))) continue;
    }
    size_t stop = base + have == end ? end : base + have - ann_record_max;
    bad = walk_piece(buf, base, have, stop, count, &pos, &records, &c);
  }
  free(buf);
  if (failed) return failed;
  if (!check_crc(trailer, crc)) return "damaged annotation file (checksum mismatch)";
  if (bad) return bad;
  if (records != count) return "damaged annotation file (bad record)";
  if (pos != end) return "damaged annotation file (bad count)";
  return nullptr;
}
