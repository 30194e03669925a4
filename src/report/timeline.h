// Two sides of a timeline, as annotators or as review's values: each
// annotation held once with the tracks that hold it, and diff's entries
// found among them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "annlib/annlib.h"
#include "report.h"
#include "review/review.h"

// Each distinct aux of timeline t once, by its bytes; an empty aux is one too.
struct aux_pool {
  page_timeline* t;
  std::unordered_map<std::string, uint32_t> ids;

  // The page's number of an aux as the library holds it (a length byte, then
  // the bytes; null: none): 0 for none, else k for t's auxes[k - 1].
  uint32_t id_of(const unsigned char* aux);
};

// An annotation as the timeline holds it, held by the tracks of `held`.
page_ann page_ann_of(aux_pool* pool, const nesk_ann& a, uint32_t held);

// Reads annotator `name` of record whole into *out, in order of place, file
// order within one. Returns 0, or -1 when it cannot be opened (the reason in
// nesk_reason); its own codes are then the run's.
int read_side(const char* record, const char* name, aux_pool* auxes, std::vector<page_ann>* out);

// The annotation at place that value (as review's value_of gives it) holds.
page_ann ann_of_value(int64_t place, const std::string& value, aux_pool* auxes);

// Puts sides a (track 0) and b (track 1), each in order of place, into t's
// annotations: at each place a's in their order, those b holds alike (every
// field, the aux byte for byte) held by both, then the rest of b's.
void join_sides(const std::vector<page_ann>& a, const std::vector<page_ann>& b, page_timeline* t);

// The annotation of t that an entry (a delete or an insert of value at
// place) names: one that only track 0 holds (del) or only track 1, not yet
// claimed, that the value matches (an empty aux as none). Claims it and
// returns its index, or -1 when there is none.
int64_t claim_ann(const page_timeline& t, std::vector<bool>* claimed, int64_t place,
                  const std::string& value, bool del);

// The mnemonic and description of each type t uses: by table `first`, then
// by `second` for a code `first` lacks, then the built-in ones.
void name_types(page_timeline* t, const ann_codes& first, const ann_codes& second);

// The row kinds of a list of changes, in change_kind's order: a row's time
// or times, its kind, its entries; an annotation's tip says what happened to
// it. With `by_logs` (the merge page), each row has a last argument, a string
// that a last cell shows: the logs its change comes from.
std::vector<page_row_kind> change_kinds(bool by_logs);

// How many changes of each kind: "3 inserted, 2 deleted, 4 moved, 3 changed".
std::string count_kinds(const std::vector<diff_change>& changes);

// The row of change c, whose entries are annotations del and ins of t (as c's
// kind uses them), at the earliest of their times.
page_row change_row(const page_timeline& t, const diff_change& c, int64_t del, int64_t ins);
