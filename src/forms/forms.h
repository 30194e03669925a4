// The forms annotations take as text outside our files: lines of TSV and
// CSV rows, each form's reader and writer in one file, and the bounded line
// reader they share. Not for what a log would do or what changed (review),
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

// Checks that everything written to standard output got there; returns 0, or
// 1 after a message naming the error.
int finish_stdout(const char* prog);
