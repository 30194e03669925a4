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

// Prints the annotations of RECORD.ANNOTATOR as lines of text, or as CSV
// (with the time in seconds as well when sps > 0). 0, or 1 after a message.
int dump_annotations(const char* prog, bool csv, double sps, const char* record,
                     const char* annotator);

// Writes RECORD.ANNOTATOR from annotation text, or CSV, on standard input.
// The new file has the own codes `codes`, or, when it is null, those of the
// annotator it replaces. 0, or 1 after a message, with nothing written.
int load_annotations(const char* prog, const ann_codes* codes, bool csv, const char* record,
                     const char* annotator);

// The forms by name: tsv, csv, edf, events.
enum ann_form { form_tsv, form_csv, form_edf, form_events };

// The form a name names, -1 for none; and a form's name.
int parse_form(const char* name);
const char* form_name(int form);

// A dump or load in one of the field's forms, edf or events.
struct field_request {
  const char* prog;
  int form;
  double sps;               // --sps F, 0 when not given
  const char* map;          // --map FILE, or null
  const ann_codes* codes;   // load --codes FILE, or null: the replaced annotator's
  const char* record;
  const char* annotator;
};

// Prints RECORD.ANNOTATOR in the form on standard output: counted at its
// frequency (or --sps for one without), intervals folded into durations.
// 0, or 1 after a message, with nothing on standard output.
int dump_field(const field_request& r);

// Writes RECORD.ANNOTATOR from the form on standard input, keeping the
// table, frequency, start and labels of the annotator it replaces where the
// input gives none. 0, or 1 after a message, with nothing written.
int load_field(const field_request& r);

// Checks that everything written to standard output got there; returns 0, or
// 1 after a message naming the error.
int finish_stdout(const char* prog);
