// An annotator read place by place: its annotations in ascending order of
// time, channel and number, all those at one place together, whatever their
// order in the file. What two annotators hold alike in stretches is passed
// over as bytes, so comparing them costs little where they agree. Merge
// keeps here what it holds of each log: BASE read once, and the log's changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "annlib/annlib.h"

struct ann_node;

// What a delete entry must match of an annotation: its type, subtype and
// aux, as bytes (type, subtype, 1 and the aux's bytes, or type, subtype, 0).
std::string value_of(const nesk_ann* a, bool empty_aux_is_none);

// Fills *a from a place and a value (its aux into auxbuf, 257 bytes).
void annotation_of(int64_t place, const std::string& value, nesk_ann* a, unsigned char* auxbuf);

// An annotator read once and held: its stretches as they lie in the
// library's image, and each other annotation by its place and where its
// record lies, 16 bytes, read from the image again when its place comes. So
// a file out of order is put in order at little more than its image's cost.
struct reading {
  struct single {
    int64_t place;
    uint64_t at;  // the record's position in the image, shifted left by 8,
                  // and in the low byte the type of the record before it
  };
  std::vector<ann_stretch> stretches;  // in ascending order of place
  std::vector<single> singles;         // in ascending order of place, file order within one
  const ann_image* image = nullptr;    // where the singles lie
  // Whether the file holds its annotations in ascending order, and when not,
  // the first that is out of it and the place it came after.
  bool sorted = true;
  nesk_ann out_of_order = {};
  int64_t came_after = 0;
};

// Reads input annotator 0, just opened, into *r; the library keeps its image
// until neskquit.
void read_annotator(reading* r);

// Loads the list, just created, from reading r as load_annlist loads it from
// the file r was read from: its stretches linked whole, every other
// annotation inserted. Returns how many annotations it loaded, or -1 when
// memory ran out.
long load_reading(const reading* r);

// Where a walk place by place stands, in a reading or in the list. A walk
// copies nothing; what it walks must not change until it ends.
struct place_walk {
  const reading* from = nullptr;  // null for the list
  size_t next_stretch = 0, next_single = 0;
  const ann_node* node = nullptr;  // in the list: the next node not yet taken
  ann_stretch cur = {};            // the stretch being read; none when its count is 0
};

// Starts *w at the first place of reading r, or of the list as it stands.
void walk_reading(place_walk* w, const reading* r);
void walk_list(place_walk* w);

// The place of w's next annotation, INT64_MAX when there is none.
int64_t next_place(const place_walk* w);

// Takes every annotation at `place` out of w, appending their values to *out:
// in file order for a reading, in list order for the list.
void take_place(place_walk* w, int64_t place, bool empty_aux_is_none, std::vector<std::string>* out);

// Passes over what a and b hold alike from where both stand: places where
// each holds one annotation, the same, in a stretch. Returns how many.
uint64_t skip_shared(place_walk* a, place_walk* b);

using values = std::vector<std::string>;  // sorted: a multiset of values

// One place a log changed: what BASE holds there, and what the log makes of it.
struct change {
  int64_t place;
  values base, made;
};

// All a merge keeps of one log, while BASE is held once as a reading: the
// places where the log's result differs from BASE, in order, and each line
// that took effect, by place and number.
struct log_changes {
  std::vector<change> changes;
  std::vector<std::pair<int64_t, long>> lines;
};

// A place some log changed, and what BASE holds there (the same in every
// log's change there).
struct changed_place {
  int64_t place;
  const values* base;
};

// Notes in c->changes where the list, BASE with one log applied, differs
// from `base`, the annotations at a place taken as a multiset; puts c->lines
// in order of place.
void note_changes(const reading* base, log_changes* c);
