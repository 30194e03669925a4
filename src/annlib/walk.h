// The records of a file read in a tight loop: every check of a file walks
// them all, so the walk keeps the processor running ahead of the bytes.
// Each record waits for the one before it to tell where it starts; read a
// byte at a time, that chain sets the pace. Here a record's usual lengths
// are taken by a branch, which the processor guesses and follows at once,
// and whatever else a record needs runs beside the chain, not in it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format.h"

// A walk needs this many bytes after a record's start to read it whole
// words at a time; closer to the end, it reads as read_record does.
constexpr size_t walk_slack = 16;

inline uint64_t load_word(const unsigned char* p) {
  uint64_t w;
  memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// The usual lengths of a record, read where the compiler cannot see them:
// it would otherwise find that pos + 3 is pos + len where len is 3, and
// chain each record to the one before it again.
inline volatile size_t usual_lengths[13] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// pos + len, the usual lengths by a branch (see above).
__attribute__((always_inline)) inline size_t step_over(size_t pos, size_t len) {
  if (len == 3) return pos + usual_lengths[3];
  if (len == 4) return pos + usual_lengths[4];
  if (len == 2) return pos + usual_lengths[2];
  return pos + len;
}

// The usual record: its flags, a time step of two bytes, and perhaps a type.
// Whether w, the 8 bytes at a record's start, holds one.
inline bool is_usual(uint64_t w) {
  return (w & 0x8080fe) == 0x8000;
}

// The time step of the usual record in w.
inline int64_t usual_step(uint64_t w) {
  uint64_t z = (w >> 8 & 0x7f) | (w >> 9 & 0x3f80);
  return (int64_t)(z >> 1) ^ -(int64_t)(z & 1);
}

// Whether w holds a usual record without a type that lies later than the
// record before it, coded as encode_ann codes it: the most common record of
// all, which a scan of a file in order reads in a few steps.
inline bool is_usual_later(uint64_t w) {
  // No flags, an even time step (a positive one), and a last byte of the
  // step that is not 0.
  return (w & 0x8081ff) == 0x8000 && (w & 0x7f0000) != 0;
}

// Its time step.
inline int64_t usual_later_step(uint64_t w) {
  return (int64_t)((w >> 9 & 0x3f) | (w >> 10 & 0x1fc0));
}

// Whether the 8 bytes at a record's start hold two usual records without a
// type, 3 bytes each; the second one's bytes are then w >> 24. Two at a
// time, the tight loops go round half as often.
inline bool are_usual_untyped(uint64_t w) {
  return (w & 0x8080ff8080ff) == 0x8000008000;
}

// Whether the 16 bytes w0, w1 at a record's start hold four such records,
// 12 bytes; the third one's bytes are then w0 >> 48 | w1 << 16, the
// fourth's w1 >> 8.
inline bool four_usual_untyped(uint64_t w0, uint64_t w1) {
  return (w0 & 0x80ff8080ff8080ff) == 0x8000008000008000 && (w1 & 0x8080ff80) == 0x800000;
}

// Reads the record at data[*pos] into *r exactly as read_record does, with
// the same verdict, never reading at or past `end`.
__attribute__((always_inline)) inline int walk_record(ann_codec* c, const unsigned char* data,
                                                      size_t end, size_t* pos, ann_record* r) {
  size_t p = *pos;
  if (end - p < walk_slack) return read_record(c, data, end, pos, r);
  uint64_t w = load_word(data + p);
  if (is_usual(w)) {
    int64_t time = c->time + usual_step(w);
    if (time < INT32_MIN || time > INT32_MAX) return -1;
    bool typed = w & has_type;
    int8_t type = typed ? (int8_t)(w >> 24) : c->type;
    r->ann = {(int32_t)time, type, 0, 0, 0, nullptr};
    r->aux_len = -1;
    r->canonical = (w & 0xff0000) != 0 && typed == (type != c->type);
    *c = {(int32_t)time, type};
    // Each length its own branch (see usual_lengths).
    if (typed)
      *pos = p + usual_lengths[4];
    else
      *pos = p + usual_lengths[3];
    return 0;
  }
  unsigned flags = (unsigned)(w & 0xff);
  if (flags & ~known_flags) return -1;
  uint64_t v = w >> 8;
  uint64_t stops = ~v & 0x8080808080;
  if (!stops) return -1;
  unsigned bits = (unsigned)__builtin_ctzll(stops) + 1;  // 8 times the time step's bytes
  v &= ~(uint64_t)0 >> (64 - bits);
  uint64_t z = (v & 0x7f) | (v >> 1 & 0x3f80) | (v >> 2 & 0x1fc000) | (v >> 3 & 0xfe00000) |
               (v >> 4 & 0x7f0000000);
  size_t steplen = bits >> 3;
  // encode_ann never ends a time step with a byte of nothing but zeros.
  bool shortest = steplen == 1 || (v >> (bits - 8)) != 0;
  int64_t time = c->time + ((int64_t)(z >> 1) ^ -(int64_t)(z & 1));
  if (time < INT32_MIN || time > INT32_MAX) return -1;
  // Most records carry no field but the time: those take no work for them.
  size_t at = p + 1 + steplen;  // then at < p + 6
  unsigned type = (unsigned char)c->type, subtype = 0, channel = 0, number = 0;
  if (flags & (has_type | has_subtype | has_channel | has_number)) {
    // Each field present is a byte, and they all lie within the slack.
    if (flags & has_type) type = data[at++];
    if (flags & has_subtype) subtype = data[at++];
    if (flags & has_channel) channel = data[at++];
    if (flags & has_number) number = data[at++];
  }
  r->aux_len = -1;
  if (flags & has_aux) {
    size_t n = data[at];  // at < p + 10 < end
    if (end - at - 1 < n) return -1;
    r->aux_len = (int)n;
    r->aux_at = at;
    at += 1 + n;
  }
  nesk_ann* a = &r->ann;
  a->time = (int32_t)time;
  a->type = (int8_t)type;
  a->subtype = (int8_t)subtype;
  a->channel = (uint8_t)channel;
  a->number = (int8_t)number;
  a->aux = nullptr;
  // The flags encode_ann would have set: a type only when it changes, the
  // other fields only when they are not 0.
  r->canonical = shortest && !((flags & has_type) && a->type == c->type) &&
                 !((flags & has_subtype) && subtype == 0) &&
                 !((flags & has_channel) && channel == 0) && !((flags & has_number) && number == 0);
  c->time = a->time;
  c->type = a->type;
  *pos = step_over(p, at - p);
  return 0;
}
