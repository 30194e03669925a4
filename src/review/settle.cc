// Settling a group from its results, a rule a function: the changes all
// alike, the vote of every log (one that left the group alone votes for the
// stored annotations), the preferred log, and the adjudicator's mark.
#include "settle.h"

#include <vector>

namespace {

void take(merge_group* g, uint32_t r, merge_ending how) {
  g->taken = r;
  g->ending = how;
}

// The result more than half of all the logs hold, the stored annotations (0)
// held by each log that left the group alone; -1 when none has that many.
long find_majority(const merge_result& m, const merge_group& g) {
  static std::vector<size_t> votes;  // kept, so that a group seldom needs memory
  votes.assign(g.results + 1, 0);
  votes[0] = m.logs.size() - g.voices;
  for (const merge_voice& v : voices_of(m, g)) votes[v.result]++;
  for (size_t r = 0; r < votes.size(); r++)
    if (2 * votes[r] > m.logs.size()) return (long)r;
  return -1;
}

// The preferred log's result when it has a say: with the vote, always (the
// stored annotations when it left the group alone); else only in a group
// it changed. -1 when it has none.
long find_preferred(const merge_result& m, const merge_options& o, const merge_group& g) {
  if (m.prefer < 0) return -1;
  uint32_t r = result_of(m, g, (uint32_t)m.prefer);
  return r > 0 || o.majority ? (long)r : -1;
}

}  // namespace

uint32_t result_of(const merge_result& m, const merge_group& g, uint32_t log) {
  for (const merge_voice& v : voices_of(m, g))
    if (v.log == log) return v.result;
  return 0;
}

void settle_by_rules(const merge_result& m, const merge_options& o, merge_group* g) {
  // Alike, and with the vote also more than half of the logs: no one is
  // overruled.
  if (g->results == 1 && (!o.majority || 2 * (size_t)g->voices > m.logs.size()))
    return take(g, 1, merge_agreed);
  if (long r = o.majority ? find_majority(m, *g) : -1; r >= 0)
    return take(g, (uint32_t)r, merge_majority);
  if (long r = find_preferred(m, o, *g); r >= 0) return take(g, (uint32_t)r, merge_preferred);
  take(g, 0, merge_left);
}

void settle_by_choice(merge_group* g, uint32_t r) {
  take(g, r, merge_chosen);
}
