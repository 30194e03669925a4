// The forms annotations take outside our files: lines of TSV and CSV rows,
// the field's EDF+ files and events tables, each form's reader and writer in
// one file, the texts and channels of the field's forms, and the bounded
// line reader they share. Not for what a log would do or what changed (review),
// nor for the program's options (annfile).
#pragma once

#include "annlib/annlib.h"
#include "csv.h"
#include "lines.h"
#include "tsv.h"

// The forms by name: tsv, csv, edf, events.
enum ann_form { form_tsv, form_csv, form_edf, form_events };

// The form a name names, -1 for none; and a form's name.
int parse_form(const char* name);
const char* form_name(int form);

// What dump and load are asked for besides the record and the annotator:
// one record for both, so that a new form or option is a field of it.
struct form_options {
  bool csv = false;                  // CSV instead of lines of text
  double frequency = 0;              // --sps F; 0 when not given
  const ann_codes* codes = nullptr;  // load --codes: the new file's own codes
  int form = form_tsv;               // --format: edf and events are the field's forms
  const char* map = nullptr;         // --map FILE, for edf and events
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

// A dump in one of the field's forms, edf or events: RECORD.ANNOTATOR on
// standard output, counted at its frequency (or o.frequency for one
// without), intervals folded into durations. 0, or 1 after a message, with
// nothing on standard output.
int dump_field(const char* prog, const form_options& o, const char* record,
               const char* annotator);

// A load from one of the field's forms on standard input, keeping the
// table, frequency, start and labels of the annotator it replaces where
// neither the options nor the input give them. 0, or 1 after a message,
// with nothing written.
int load_field(const char* prog, const form_options& o, const char* record,
               const char* annotator);

// Checks that everything written to standard output got there; returns 0, or
// 1 after a message naming the error.
int finish_stdout(const char* prog);
