// Review: what an edit log would do to its record and what changed between
// annotators: check, diff (with its fewest-entry search, and the changes its
// entries group into), merge of several reviewers' logs with the settling of
// what they disagree on, the place-by-place walk of an annotator they share,
// and how well two annotators agree (compare, with the spans it takes). Each
// hands what it finds over as data, which its text and the report's pages
// both format.
// Not for the forms of text (forms) nor for the program's options (annfile).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "compare.h"
#include "places.h"
#include "span.h"

// Reports what each edit log in files `logs` (standard input when there are
// none, or for "-") would do to its record, and where two of them would
// write the same file. The worst status of the logs': 0: every entry takes
// full effect; 1: findings; 2: annapply could not do its job, or the check
// itself failed.
int check_logs(const char* prog, int count, char** logs);

// A finding of check, in check's words: its text lies in its result's
// texts at [at, at + size), without its line end.
struct check_finding {
  long line;
  size_t at, size;
  bool timed = false;  // about an entry's time: an unmatched delete, a warning on an entry
  int32_t time = 0;    // the time that entry names
};

// An entry line that took effect: an insert, or a delete that found its
// annotation.
struct check_effect {
  long line;
  int64_t place;
  std::string value;  // as value_of gives it
  bool del;
};

// What check finds of one log, for its text and for the report's page alike.
struct check_result {
  int status = 2;  // the log's: 0, 1, or 2 after a message (then nothing below)
  std::string name, record, annotator, target;  // the log as findings name it; its header's
  // The stored annotator's frequency, else the log header's, else 0.
  double frequency = 0;
  ann_codes codes = {};                 // the stored annotator's own codes
  std::string texts;                 // the findings as check prints them, line 1's first
  std::vector<std::string> summary;  // check's summary lines, without line ends
  // Asked for: each finding apart, those of line 1 first, then by line; the
  // entry lines that took effect, in order of line; the stored annotations
  // as annapply loads them (an empty aux is none) and what annapply would
  // write, each in order of place, as places and values.
  std::vector<check_finding> findings;
  std::vector<check_effect> effects;
  std::vector<std::pair<int64_t, std::string>> stored, written;
};

// Checks the logs as check_logs does, into *out (one result a log, in
// order; findings, effects, stored and written filled when `annotations`),
// printing nothing but trouble. Returns check's status.
int find_checks(const char* prog, int count, char** logs, bool annotations,
                std::vector<check_result>* out);

// What merge is asked for, as the command line gives it.
struct merge_options {
  // Places at most this far apart form a group; null: 150 ms at the stored
  // annotator's frequency, 0 without one.
  const span_value* window = nullptr;
  bool majority = false;            // every log votes; more than half decides
  const char* prefer = nullptr;     // a log as given among the logs: its result wins
  const char* conflicts = nullptr;  // the adjudicator's sheet to write
  const char* decisions = nullptr;  // a marked sheet to take the choices of
};

// Merges the edit logs in files `logs`, all of one record and annotator: on
// standard output one log against the stored annotator with every change
// the logs agree on, or that a rule or the sheet settles; groups of places
// at most o.window apart taken together. Findings on standard error. 0: no
// conflict left; 1: conflicts left as stored; 2: trouble (a window in time
// without a stored frequency, a refusal of the options or the sheet), and
// then nothing on standard output and no sheet written.
int merge_logs(const char* prog, const merge_options& o, int count, char** logs);

// How a group that some log changed ended.
enum merge_ending : uint8_t {
  merge_agreed,     // every log that changed it made the same: taken
  merge_majority,   // more than half of all the logs hold the result taken
  merge_preferred,  // the preferred log's result taken
  merge_chosen,     // the sheet's mark chose the result
  merge_left,       // a conflict left: the stored annotations stay
};

// A log that changed a group, and which of the group's results it makes.
struct merge_voice {
  uint32_t log;     // its number among the logs, in command-line order
  uint32_t result;  // 1, 2, ...: numbered in the order of the first log making each
};

// A group of changed places and how it ended. Result 0 is the stored
// annotations; result r > 0 holds at the group's place k what
// made[made_at + (r - 1) * places + k] points to.
struct merge_group {
  uint32_t place_at, places;  // its places: merge_result::places[place_at, + places)
  uint32_t voice_at, voices;  // the logs that changed it: merge_result::voices[voice_at, + voices)
  uint32_t made_at;
  uint32_t results;   // the distinct results the logs that changed it make
  uint32_t taken;     // the result the merged log gives it; 0 when left
  uint32_t conflict;  // its number on the sheet, 1, 2, ...; 0 when it is none
  merge_ending ending;
};

// A line of a log that merge reports: skipped or unmatched (a text of its
// own), or a conflict or an overruled change in a group.
struct merge_finding {
  uint32_t log;
  uint32_t group;  // the group it is about; no_group for a text of its own
  size_t text;     // where its text begins in merge_result::texts, closed by a zero byte
  long line;
};
constexpr uint32_t no_group = UINT32_MAX;

// One log, as findings name it, and what its result changed.
struct merge_log {
  const char* name;
  log_changes changes;
};

// Everything a merge found, for its text and for the report's page alike.
struct merge_result {
  std::string record, annotator, freq;  // as the logs' headers name them
  // The stored annotator's frequency, else the first log header's, else 0.
  double frequency = 0;
  int64_t window = 0;  // in samples
  std::vector<merge_log> logs;
  std::vector<changed_place> places;  // every place some log changed, in order
  std::vector<merge_voice> voices;
  std::vector<const values*> made;
  std::vector<merge_group> groups;      // in order of place
  std::vector<merge_finding> findings;  // in order of log, then line
  std::string texts;
  merge_options options;
  int prefer = -1;  // the preferred log's number, -1 for none
};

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
// The logs that hold the result taken (result_of == g.taken) are those it
// names; those of g's voices that do not, when g was settled (its ending
// neither merge_agreed nor merge_left), are the logs it overruled.
uint32_t result_of(const merge_result& m, const merge_group& g, uint32_t log);

// The lines of log `log` that took effect at g's places, in order of line:
// the first is the one its finding names.
void lines_of(const merge_result& m, const merge_group& g, uint32_t log, std::vector<long>* lines);

// Merges as merge_logs does, into *m, writing nothing and printing nothing
// but trouble (a sheet of decisions is read and its choices taken). m must
// be fresh. Returns 0, or 2 after a message.
int find_merge(const char* prog, const merge_options& o, int count, char** logs, merge_result* m);

// The text of finding f, as merge prints it after "LOG:LINE: ".
void format_finding(const merge_result& m, const merge_finding& f, std::string* out);

// Appends what result r of g makes of the stored annotations, as merge's
// findings name it: "-X -Y Z", deletes first at each place, at most six
// entries, then how many more.
void format_made(const merge_result& m, const merge_group& g, uint32_t r, std::string* out);

// Appends how settled group g ended, as an overruled finding says it after
// "; ": "the majority (b.log, c.log) takes their result", "the preferred log
// a.log's result is taken", "the sheet chose a.log's result", and so on.
void format_settling(const merge_result& m, const merge_group& g, std::string* out);

// Puts into *out the log merge prints: against the stored annotator, every
// group given the result taken. Returns 0, or 2 after a message for each
// annotation no entry can carry.
int format_merged_log(const char* prog, const merge_result& m, std::string* out);

// The file descriptor of edit log `log`: standard input (0) for null or
// "-", else the file opened, or -1 after a message.
int open_log(const char* prog, const char* log);

// How findings name log `log`: its path, or "<stdin>".
const char* log_name(const char* log);

// Prints an edit log that turns annotator `from` of `record` into `to`, with
// the frequency text sps in its header (when null, FROM's frequency, else
// 360): by default the changes at each place, its annotations taken as a
// multiset; with `exact`, the fewest entries after which annapply writes
// `to` byte for byte. 0: no entries; 1: entries; 2: trouble (FROM and TO
// that count samples at different frequencies among it), and then nothing
// on standard output.
int diff_annotators(const char* prog, const char* sps, bool exact, const char* record,
                    const char* from, const char* to);

// One entry of diff's log: a delete of a value at a place that FROM holds
// more often than TO, or an insert of one that TO holds more often.
struct diff_entry {
  int64_t place;
  std::string value;  // as value_of gives it
  bool del;
};

// What diff found, for its log and for the report's page alike.
struct diff_result {
  std::string header;               // the log's two header lines
  double frequency = 0;             // the one FROM stores; 0: none
  std::vector<diff_entry> entries;  // in the log's order, unless `each` takes them
  long count = 0;                   // how many entries there are
  // When set, each entry is handed to each(entry, context) as it is found,
  // in the log's order, and none is kept.
  void (*each)(const diff_entry& e, void* context) = nullptr;
  void* context = nullptr;
};

// Finds what diff_annotators prints, into *r (fresh), printing nothing but
// trouble: the names no header carries, a file not read, frequencies that
// differ, annotations no entry can carry. Returns 0, or 2 after a message.
int find_diff(const char* prog, const char* sps, bool exact, const char* record,
              const char* from, const char* to, diff_result* r);

// How diff's entries group into changes, each entry in exactly one:
// changed, a delete and an insert at one time, those with the most fields
// alike (type, subtype, channel, number, aux) first, ties in the entries'
// order; moved, of the rest a delete and an insert alike in every field
// but the time and at most `window` samples apart (none when it is -1),
// paired as compare pairs: by increasing distance, ties by the delete's
// time, then the insert's; the rest inserted and deleted.
enum change_kind { change_inserted, change_deleted, change_moved, change_changed };

struct diff_change {
  change_kind kind;
  uint32_t del, ins;  // entries; for inserted only ins counts, for deleted only del
};

// The changes, in time order: by their earliest entry's time, ties in the
// entries' order.
std::vector<diff_change> group_changes(const std::vector<diff_entry>& entries, int64_t window);
