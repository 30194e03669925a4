// annfile, the program: its command table, options, usage and help, and the
// commands that only read or set one annotator's properties (codes). A
// command's work lives in its room (forms, review); the program parses the
// command line, calls, and turns results into statuses.
#pragma once

#include "annlib/annlib.h"

// Prints the built-in mnemonic table, or with a record and annotator (both
// or neither), that annotator's whole table, its own codes marked.
int print_codes(const char* prog, const char* record, const char* annotator);

// Gives annotator `annotator` of `record` the own codes listed in file
// `file`, its annotations unchanged; refuses a table that drops a code
// still in use.
int set_codes(const char* prog, const char* file, const char* record, const char* annotator);

// Reads a table of own codes from file `path` into *t: code TAB mnemonic TAB
// description a line, "#" lines and empty ones skipped, a built-in row
// accepted when it is the built-in one. Returns 0, or 1 after a message that
// names the file and the line.
int read_codes(const char* prog, const char* path, ann_codes* t);
