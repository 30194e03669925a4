// What the field's forms, EDF+ and events tables, share: annotations with a
// text, a channel's name and a duration, on their way in or out of an
// annotator, and the seconds they are counted in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "annlib/annlib.h"
#include "names.h"

// No end: an annotation without a duration.
constexpr int64_t no_end = INT64_MIN;

// One annotation read from a form, before its text and channel are settled:
// its text (without @@LABEL) and the label it names lie in the load's
// texts, one after the other.
struct field_in {
  int32_t time;
  int64_t end;  // its end sample, or no_end
  uint32_t text_at, text_len, label_len;
  bool typed;  // a type code given as a number, not a text
  int8_t type;
};

// A load: what the annotator it replaces gave, and what the input gives.
struct field_load {
  const char* prog;
  double sps;             // --sps, 0 when not given
  double kept_frequency;  // the replaced annotator's, 0 when none
  double frequency;       // what the samples are counted at, once known
  rec_start start;        // the replaced annotator's, until the input gives one
  ann_labels labels;      // the replaced annotator's, until a recording gives its own
  std::vector<field_in> anns;
  std::string texts;
  long onsets_between, ends_between;
};

// Adds an annotation of text (without @@LABEL) on the channel `label` names
// ("" for none) to *l; add_in's result is the one added.
void add_in(field_load* l, int32_t time, int64_t end, std::string_view text,
            std::string_view label);
std::string text_of(const field_load* l, const field_in& a);
std::string label_of(const field_load* l, const field_in& a);

// One annotation on its way out: its time, duration (0: none) and type,
// its text (the map's, a note's or a mnemonic, with "@@" and the channel in
// EDF+) and its channel's label or number ("" for none), each escaped as
// the form needs.
struct field_out {
  int32_t time;
  int8_t type;
  int64_t duration;
  uint32_t text_at, text_len, channel_len;  // in the dump's texts, one after the other
};

// Reads EDF+ (or EDF) on standard input into *l, the frequency, start and
// labels included. Returns 0, or 1 after one message "PROG: byte N: REASON".
int read_edf(field_load* l);

// Reads an events table on standard input into *l. Returns 0, or 1 after a
// message per bad row (at most 20).
int read_events(field_load* l);

// The frequency of a load that counts in seconds but takes no rate of its
// own: --sps, else the replaced annotator's. 0 after a message.
double frequency_to_count(field_load* l);

// The sample of seconds s at l's frequency, counting one more onset (or
// end) between samples. Returns 0, or -1 when the sample lies outside the
// signed 32-bit range.
int sample_of(field_load* l, const ann_decimal* s, bool end, int64_t* sample);

// Writes the annotations, in order of time, as EDF+ or as an events table
// on standard output (which the caller checks with finish_stdout). Returns
// 0, or 1 after a message, with nothing written.
int write_edf(const char* prog, const std::vector<field_out>& anns, const std::string& texts,
              double frequency, const rec_start* start);
int write_events(const std::vector<field_out>& anns, const std::string& texts, double frequency);

// Seconds to the nanosecond, as format_seconds writes them, in nanoseconds;
// and the nanoseconds of such a text.
__int128 ns_of_seconds(int32_t sample, double frequency);
__int128 ns_of_text(const char* text, size_t len);

// Nanoseconds as seconds are written: a sign where negative, no exponent, a
// point only where digits follow, no trailing zeros.
std::string ns_text(__int128 ns);
