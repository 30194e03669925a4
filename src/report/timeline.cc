// Filling a timeline: each distinct aux once, the types named.
#include "timeline.h"

uint32_t aux_id(aux_pool* pool, const unsigned char* aux) {
  if (!aux) return 0;
  auto [it, added] = pool->ids.emplace(std::string((const char*)aux + 1, aux[0]), 0);
  if (added) {
    pool->t->auxes.push_back(it->first);
    it->second = (uint32_t)pool->t->auxes.size();
  }
  return it->second;
}

page_ann page_ann_of(aux_pool* pool, const nesk_ann& a, uint32_t held) {
  return {a.time, a.type, a.subtype, a.channel, a.number, aux_id(pool, a.aux), held};
}

void name_types(page_timeline* t, const ann_codes* codes, const ann_codes* more) {
  bool used[256] = {};
  for (const page_ann& a : t->anns) used[(uint8_t)a.type] = true;
  for (int code = -128; code < 128; code++) {
    if (!used[(uint8_t)code]) continue;
    page_type y = {code, "", ""};
    for (const ann_code& c : list_ann_codes())
      if (c.code == code) y = {code, c.mnemonic, c.description};
    for (const ann_codes* table : {more, codes})
      for (int i = 0; table && i < table->count; i++)
        if (table->rows[i].code == code)
          y = {code, table->rows[i].mnemonic, table->rows[i].description};
    t->types.push_back(y);
  }
}
