// The forms annotations take as text outside our files: lines of TSV and
// CSV rows, each form's reader and writer in one file, and the bounded line
// reader they share. Not for what a log would do or what changed (review),
// nor for the program's options (annfile).
#pragma once

#include "annlib/annlib.h"
#include "csv.h"
#include "lines.h"
#include "tsv.h"

// What dump and load are asked for besides the record and the annotator:
// one record for both, so that a new form or option is a field of it.
struct form_options {
  bool csv = false;                  // CSV instead of lines of text
  double frequency = 0;              // --sps F; 0 when not given
  const ann_codes* codes = nullptr;  // load --codes: the new file's own codes
};

// Prints the annotations of RECORD.ANNOTATOR as lines of text, or as CSV,
// with the time in seconds as well when the annotator has a frequency or
// o.frequency gives one. An o.frequency other than the annotator's own is
// refused. 0, or 1 after a message, with nothing on standard output.
int dump_annotations(const char* prog, const form_options& o, const char* record,
                     const char* annotator);

// Writes RECORD.ANNOTATOR from annotation text, or CSV, on standard input.
// The new file has the own codes o.codes and the frequency o.frequency, or
// where they are not given those of the annotator it replaces (none when
// there is none); CSV seconds are counted at that frequency. 0, or 1 after a
// message, with nothing written.
int load_annotations(const char* prog, const form_options& o, const char* record,
                     const char* annotator);

// Checks that everything written to standard output got there; returns 0, or
// 1 after a message naming the error.
int finish_stdout(const char* prog);
