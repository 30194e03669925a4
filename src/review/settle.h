// What merge, its rules and its sheet share of a merge's groups: reading a
// group's results, settling a group by a rule or a mark, and the sheet that
// lists the conflicts for an adjudicator and reads back the marks.
#pragma once

#include <span>
#include <string>

#include "review.h"

// Settles g by the rules of o (the changes all alike, the vote, the
// preferred log): sets g->taken and g->ending, merge_left when no rule does.
void settle_by_rules(const merge_result& m, const merge_options& o, merge_group* g);

// Settles g, a conflict, by the sheet's mark on the row of result r.
void settle_by_choice(merge_group* g, uint32_t r);

// Appends names joined as prose: "a", "a and b", "a, b and c".
void append_prose(std::string* out, std::span<const char* const> names);

// Writes the sheet of m's conflicts as a new file at path. Returns 0, or 2
// after a message; then no file is left.
int write_sheet(const char* prog, const char* path, const merge_result& m);

// Reads the sheet open at fd (named path) and settles each conflict of m that
// it marks. Returns 0, or 2 after a message for each problem (at most 20),
// having settled nothing.
int read_sheet(const char* prog, const char* path, int fd, merge_result* m);
