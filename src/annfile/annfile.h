// annfile, the program: its command table, options, usage and help, and the
// commands that only read or set one annotator's properties (codes, info,
// set). A
// command's work lives in its room (forms, review); the program parses the
// command line, calls, and turns results into statuses.
#pragma once

#include "annlib/annlib.h"

// Prints the built-in mnemonic table, or with a record and annotator (both
// or neither), that annotator's whole table, its own codes marked.
int print_codes(const char* prog, const char* record, const char* annotator);

// Prints what annotator `annotator` of `record` holds and carries, a "key
// TAB value" line each: annotations, first and last (the earliest and the
// latest time; none when empty), frequency (none without one), own codes
// and version. 0, or 1 after a message, with nothing on standard output.
int print_info(const char* prog, const char* record, const char* annotator);

// Gives annotator `annotator` of `record` the own codes listed in file
// `file` (when not null) and the frequency `frequency` (when not 0), its
// annotations unchanged byte for byte; refuses a table that drops a code
// still in use. 0, or 1 after a message, with nothing written.
int set_annotator(const char* prog, const char* file, double frequency, const char* record,
                  const char* annotator);

// Reads a table of own codes from file `path` into *t: code TAB mnemonic TAB
// description a line, "#" lines and empty ones skipped, a built-in row
// accepted when it is the built-in one. Returns 0, or 1 after a message that
// names the file and the line.
int read_codes(const char* prog, const char* path, ann_codes* t);
