// What merge, its rules and its sheet share of a merge's groups: reading a
// group's results, settling a group by a rule or a mark, and the sheet that
// lists the conflicts for an adjudicator and reads back the marks.
#pragma once

#include <span>
#include <string>

#include "review.h"

// The logs that changed g, in command-line order.
inline std::span<const merge_voice> voices_of(const merge_result& m, const merge_group& g) {
  return std::span(m.voices).subspan(g.voice_at, g.voices);
}

// The places of g, in order.
inline std::span<const changed_place> places_of(const merge_result& m, const merge_group& g) {
  return std::span(m.places).subspan(g.place_at, g.places);
}

// What result r of g (0: the stored annotations) holds at g's place k.
inline const values& held(const merge_result& m, const merge_group& g, uint32_t r, size_t k) {
  if (r == 0) return *m.places[g.place_at + k].base;
  return *m.made[g.made_at + (size_t)(r - 1) * g.places + k];
}

// The result log `log` makes of g: its voice's, or 0 when it left g alone.
uint32_t result_of(const merge_result& m, const merge_group& g, uint32_t log);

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
