// Annotation files made byte by byte for the tests, records coded as our
// writer codes them or in the other ways a file from elsewhere may code them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format.h"

struct ann {
  int32_t time;
  int8_t type, subtype;
  uint8_t channel;
  int8_t number;
  bool has_aux;
  std::string aux;
};

// How a record is coded another way than our writer codes it.
enum recoding { plain, long_time_step, zero_subtype, same_type };

// The file image of anns, each record coded as `how` says (plain when empty).
inline std::string make_file(const std::vector<ann>& anns, const std::vector<recoding>& how = {}) {
  std::string file(ann_header_size, 0);
  encode_header((unsigned char*)file.data());
  ann_codec c;
  init_codec(&c);
  for (size_t i = 0; i < anns.size(); i++) {
    const ann& a = anns[i];
    std::string counted = std::string(1, (char)a.aux.size()) + a.aux;
    nesk_ann n = {a.time,    a.type,   a.subtype,
                  a.channel, a.number, a.has_aux ? (unsigned char*)counted.data() : nullptr};
    int8_t before = c.type;
    unsigned char rec[ann_record_max];
    std::string r((char*)rec, encode_ann(&c, &n, rec));
    size_t step_end = 1;
    while (r[step_end] & 0x80) step_end++;
    step_end++;
    recoding h = i < how.size() ? how[i] : plain;
    if (h == long_time_step) {
      r[step_end - 1] |= (char)0x80;
      r.insert(step_end, 1, '\0');
    } else if (h == zero_subtype && a.subtype == 0) {
      r[0] |= has_subtype;
      r.insert(step_end + (r[0] & has_type ? 1 : 0), 1, '\0');
    } else if (h == same_type && a.type == before) {
      r[0] |= has_type;
      r.insert(step_end, 1, (char)a.type);
    }
    file += r;
  }
  unsigned char trailer[ann_trailer_size];
  encode_trailer(anns.size(),
                 crc_bytes(crc_bytes(0, nullptr, 0), (unsigned char*)file.data(), file.size()),
                 trailer);
  return file + std::string((char*)trailer, ann_trailer_size);
}
