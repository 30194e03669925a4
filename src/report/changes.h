// What review hands the diff page: diff's entries and the changes they group
// into. Until review's own code is in place, both are made here, by the rules
// annfile diff and the page follow; review's will take their place.
#pragma once

#include <cstdint>
#include <vector>

#include "report.h"

// One entry of diff's log: a delete of an annotation only FROM holds, or an
// insert of one only TO holds, as an index into the timeline's annotations.
struct diff_entry {
  uint32_t ann;
  bool del;
};

enum change_kind { change_inserted, change_deleted, change_moved, change_changed };

// A change: one entry (inserted, deleted), or a delete and an insert (moved,
// changed), as indices into the entries.
struct diff_change {
  change_kind kind;
  uint32_t del, ins;  // for inserted only ins counts, for deleted only del
};

// Reads RECORD.FROM and RECORD.TO into *t (track 0 FROM, track 1 TO; their
// annotations alike at a place held once) and diff's entries, in diff's
// order. Returns 0, or 2 after the messages annfile diff gives.
int read_diff(const char* prog, const char* record, const char* from, const char* to,
              page_timeline* t, std::vector<diff_entry>* entries);

// Groups entries into changes, each entry in exactly one, in time order:
// changed (a delete and an insert at one time, most fields alike first),
// moved (alike but for the time, at most `window` samples apart, the nearest
// first; no moves when window is -1), and the rest inserted and deleted.
std::vector<diff_change> group_changes(const page_timeline& t,
                                       const std::vector<diff_entry>& entries, int64_t window);
