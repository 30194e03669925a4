// What the pages share in filling a timeline: each distinct aux held once,
// and the names of the types its annotations use.
#pragma once

#include <string>
#include <unordered_map>

#include "annlib/annlib.h"
#include "report.h"

// The auxes of one timeline, each distinct one once, by its bytes.
struct aux_pool {
  page_timeline* t;
  std::unordered_map<std::string, uint32_t> ids;
};

// The page's number of an aux as the library holds it (a length byte, then
// the bytes; null: none): 0 for none, else k for the timeline's auxes[k - 1].
uint32_t aux_id(aux_pool* pool, const unsigned char* aux);

// An annotation as the timeline holds it, held by the tracks of `held`.
page_ann page_ann_of(aux_pool* pool, const nesk_ann& a, uint32_t held);

// Names every type t's annotations use, by the built-in table, then by the
// own codes `more` and `codes` (null: none), the later winning.
void name_types(page_timeline* t, const ann_codes* codes, const ann_codes* more = nullptr);
