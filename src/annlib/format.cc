#include "format.h"

#include <libdeflate.h>

#include <cmath>
#include <cstring>

namespace {

const unsigned char magic[7] = {0x89, 'A', 'N', 'N', '\r', '\n', 0x1a};
// Version 2 is version 1 with a table of codes after the header; a file
// without own codes is written as version 1, byte for byte as before.
const unsigned char version = 1, version_codes = 2, version_fields = 3;
const unsigned char endmark[4] = {0x89, 'E', 'N', 'D'};

void put_le(unsigned char* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) out[i] = (unsigned char)(v >> (8 * i));
}

uint64_t get_le(const unsigned char* in, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v |= (uint64_t)in[i] << (8 * i);
  return v;
}

}  // namespace

uint32_t crc_bytes(uint32_t crc, const unsigned char* p, size_t n) {
  return libdeflate_crc32(crc, p, n);
}

void init_codec(ann_codec* c) {
  c->time = 0;
  c->type = 1;
}

// Writes the table of codes (count, then the rows) at out; returns its size.
size_t encode_codes(unsigned char* out, const ann_codes* codes) {
  size_t n = 0;
  out[n++] = (unsigned char)codes->count;
  for (int i = 0; i < codes->count; i++) {
    const own_code& r = codes->rows[i];
    out[n++] = (unsigned char)r.code;
    for (const char* text : {r.mnemonic, r.description}) {
      size_t len = strlen(text);
      out[n++] = (unsigned char)len;
      memcpy(out + n, text, len);
      n += len;
    }
  }
  return n;
}

// Opens field `tag` at out[n]; its length is written when it is closed.
size_t open_field(unsigned char* out, size_t n, unsigned char tag) {
  out[n] = tag;
  return n + 5;
}

size_t close_field(unsigned char* out, size_t begin, size_t n) {
  put_le(out + begin - 4, n - begin, 4);
  return n;
}

bool has_labels(const ann_labels* labels) {
  if (!labels) return false;
  for (int ch = 1; ch < 256; ch++)
    if (labels->text[ch][0]) return true;
  return false;
}

size_t encode_labels(unsigned char* out, const ann_labels* labels) {
  size_t n = 1;
  int count = 0;
  for (int ch = 1; ch < 256; ch++) {
    size_t len = strlen(labels->text[ch]);
    if (!len) continue;
    count++;
    out[n++] = (unsigned char)ch;
    out[n++] = (unsigned char)len;
    memcpy(out + n, labels->text[ch], len);
    n += len;
  }
  out[0] = (unsigned char)count;
  return n;
}

size_t encode_header(unsigned char* out, const ann_codes* codes, double frequency,
                     const rec_start* start, const ann_labels* labels) {
  memcpy(out, magic, sizeof magic);
  bool table = codes && codes->count > 0;
  bool started = start && start->year != 0, labelled = has_labels(labels);
  bool fields = frequency > 0 || started || labelled;
  out[7] = fields ? version_fields : table ? version_codes : version;
  size_t n = ann_header_size;
  if (out[7] == version_codes) return n + encode_codes(out + n, codes);
  if (out[7] == version) return n;
  if (table) {
    size_t at = open_field(out, n, field_codes);
    n = close_field(out, at, at + encode_codes(out + at, codes));
  }
  if (frequency > 0) {
    size_t at = open_field(out, n, field_frequency);
    uint64_t bits;
    memcpy(&bits, &frequency, 8);
    put_le(out + at, bits, 8);
    n = close_field(out, at, at + 8);
  }
  if (started) {
    size_t at = open_field(out, n, field_start);
    put_le(out + at, (uint64_t)start->year, 2);
    const int parts[] = {start->month, start->day, start->hour, start->minute, start->second};
    for (int i = 0; i < 5; i++) out[at + 2 + i] = (unsigned char)parts[i];
    put_le(out + at + 7, (uint64_t)start->ns, 4);
    n = close_field(out, at, at + ann_start_size);
  }
  if (labelled) {
    size_t at = open_field(out, n, field_labels);
    n = close_field(out, at, at + encode_labels(out + at, labels));
  }
  out[n++] = field_end;
  return n;
}

const char* decode_codes(const unsigned char* data, size_t end, size_t* pos, ann_codes* t) {
  static const char bad[] = "damaged annotation file (bad table of codes)";
  size_t p = *pos;
  *t = ann_codes{};
  if (p >= end || data[p] == 0 || data[p] > own_codes_max) return bad;
  int count = data[p++];
  for (int i = 0; i < count; i++) {
    if (p >= end) return bad;
    int code = data[p++];
    char text[2][256];
    for (char* field : text) {
      if (p >= end || end - p - 1 < data[p]) return bad;
      size_t len = data[p++];
      memcpy(field, data + p, len);
      field[len] = 0;
      // A zero byte would cut the text short of its counted length.
      if (memchr(field, 0, len)) return bad;
      p += len;
    }
    // Rows in ascending order of code, each one add_own_code takes.
    if ((i > 0 && code <= t->rows[i - 1].code) || add_own_code(t, code, text[0], text[1]))
      return bad;
  }
  *pos = p;
  return nullptr;
}

namespace {

const char* decode_start(const unsigned char* p, size_t len, rec_start* s) {
  if (len != ann_start_size) return "damaged annotation file (bad start)";
  *s = {(int)get_le(p, 2), p[2], p[3], p[4], p[5], p[6], (int32_t)get_le(p + 7, 4)};
  if (s->year == 0 || !check_start(s)) return "damaged annotation file (bad start)";
  return nullptr;
}

const char* decode_labels(const unsigned char* p, size_t len, ann_labels* l) {
  static const char bad[] = "damaged annotation file (bad channel labels)";
  size_t i = 0;
  if (len < 1 || p[0] == 0) return bad;
  int count = p[i++], last = 0;
  for (int k = 0; k < count; k++) {
    if (len - i < 2 || p[i] <= last || p[i + 1] > label_max || len - i - 2 < p[i + 1]) return bad;
    int ch = p[i];
    size_t n = p[i + 1];
    memcpy(l->text[ch], p + i + 2, n);
    l->text[ch][n] = 0;
    if (memchr(p + i + 2, 0, n) || check_label(l->text[ch])) return bad;
    for (int other = 1; other < ch; other++)
      if (strcmp(l->text[other], l->text[ch]) == 0) return bad;
    last = ch;
    i += 2 + n;
  }
  return i == len ? nullptr : bad;
}

}  // namespace

const char* decode_fields(const unsigned char* data, size_t end, size_t* pos, ann_fields* f) {
  *f = ann_fields{};
  if (data[7] == version_codes) return decode_codes(data, end, pos, &f->codes);
  static const char bad[] = "damaged annotation file (bad header field)";
  size_t p = *pos;
  int last = 0;
  for (;;) {
    if (p >= end) return bad;
    int tag = data[p++];
    if (tag == field_end) break;
    if (tag <= last) return bad;
    last = tag;
    if (tag > field_labels) return "unsupported annotation file (a header field of a later version)";
    if (end - p < 4 || end - p - 4 < get_le(data + p, 4)) return bad;
    size_t len = (size_t)get_le(data + p, 4), at = p + 4;
    p = at + len;
    const char* why = nullptr;
    if (tag == field_codes) {
      if ((why = decode_codes(data, p, &at, &f->codes))) return why;
      if (at != p) return bad;
    } else if (tag == field_frequency) {
      if (len != 8) return bad;
      uint64_t bits = get_le(data + at, 8);
      memcpy(&f->frequency, &bits, 8);
      if (!(f->frequency > 0) || !std::isfinite(f->frequency))
        return "damaged annotation file (bad sampling frequency)";
    } else if (tag == field_start) {
      if ((why = decode_start(data + at, len, &f->start))) return why;
    } else if ((why = decode_labels(data + at, len, &f->labels))) {
      return why;
    }
  }
  *pos = p;
  return nullptr;
}

size_t encode_ann(ann_codec* c, const nesk_ann* a, unsigned char* out) {
  unsigned char flags = 0;
  if (a->type != c->type) flags |= has_type;
  if (a->subtype) flags |= has_subtype;
  if (a->channel) flags |= has_channel;
  if (a->number) flags |= has_number;
  if (a->aux) flags |= has_aux;
  size_t n = 0;
  out[n++] = flags;
  // Times usually ascend, so the signed difference is small; zigzag folds
  // its sign into the low bit and the varint spends a byte per 7 bits.
  int64_t delta = (int64_t)a->time - c->time;
  uint64_t z = ((uint64_t)delta << 1) ^ (uint64_t)(delta >> 63);
  do {
    unsigned char b = z & 0x7f;
    z >>= 7;
    out[n++] = z ? (unsigned char)(b | 0x80) : b;
  } while (z);
  if (flags & has_type) out[n++] = (unsigned char)a->type;
  if (flags & has_subtype) out[n++] = (unsigned char)a->subtype;
  if (flags & has_channel) out[n++] = a->channel;
  if (flags & has_number) out[n++] = (unsigned char)a->number;
  if (flags & has_aux) {
    unsigned len = a->aux[0];
    out[n++] = (unsigned char)len;
    memcpy(out + n, a->aux + 1, len);
    n += len;
  }
  c->time = a->time;
  c->type = a->type;
  return n;
}

void encode_trailer(uint64_t count, uint32_t crc, unsigned char* out) {
  put_le(out, count, 8);
  put_le(out + 8, crc_bytes(crc, out, 8), 4);
  memcpy(out + 12, endmark, sizeof endmark);
}

int decode_ann(ann_codec* c, const unsigned char* data, size_t end, size_t* pos, nesk_ann* a,
               unsigned char* auxbuf) {
  ann_record r;
  if (read_record(c, data, end, pos, &r) != 0) return -1;
  *a = r.ann;
  if (r.aux_len >= 0) {
    memcpy(auxbuf, data + r.aux_at, (size_t)r.aux_len + 1);
    auxbuf[r.aux_len + 1] = 0;
    a->aux = auxbuf;
  }
  return 0;
}

const char* check_ends(const unsigned char* head, const unsigned char* trailer, size_t size,
                       uint64_t* count) {
  size_t n = size < sizeof magic ? size : sizeof magic;
  if (memcmp(head, magic, n) != 0) return "not an annotation file";
  if (size < ann_header_size + ann_trailer_size) return "truncated annotation file";
  if (head[7] < version || head[7] > version_fields) return "unsupported annotation file version";
  if (memcmp(trailer + 12, endmark, sizeof endmark) != 0) return "truncated or damaged annotation file";
  *count = get_le(trailer, 8);
  // Every record takes at least two bytes, its flags and its time, and at
  // most ann_record_max; the header's fields at most ann_fields_max.
  size_t body = size - ann_header_size - ann_trailer_size;
  size_t table = has_fields(head) ? ann_fields_max : 0;
  if (*count > body / 2 || (body > table && (body - table) / ann_record_max > *count))
    return "damaged annotation file (bad count)";
  return nullptr;
}

bool check_crc(const unsigned char* trailer, uint32_t crc) {
  return crc_bytes(crc, trailer, 8) == get_le(trailer + 8, 4);
}

const char* check_annfile(const unsigned char* data, size_t size) {
  uint64_t count;
  bool whole = size >= ann_header_size + ann_trailer_size;
  const char* why = check_ends(data, whole ? data + size - ann_trailer_size : data, size, &count);
  if (why) return why;
  size_t end = size - ann_trailer_size;
  if (!check_crc(data + end, crc_bytes(crc_bytes(0, nullptr, 0), data, end)))
    return "damaged annotation file (checksum mismatch)";
  size_t pos = ann_header_size;
  static ann_fields fields;
  if (has_fields(data) && (why = decode_fields(data, end, &pos, &fields))) return why;
  ann_codec c;
  init_codec(&c);
  ann_record r;
  for (uint64_t i = 0; i < count; i++)
    if (read_record(&c, data, end, &pos, &r) != 0) return "damaged annotation file (bad record)";
  if (pos != end) return "damaged annotation file (bad count)";
  return nullptr;
}
