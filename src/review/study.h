// What compare, its writers and --combine share inside the review room: the
// settings line, the classes, record names and whole files of lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compare.h"

// The settings as the first line of --tsv writes them, without "# ":
// "annfile compare REF TEST window=150ms skip=0", or epoch=E, then a word
// class=TYPE,CLASS per row of a classes file. The names' bytes other than
// printable ASCII, and a backslash, are written as \xHH and \\.
std::string settings_line(const compare_study& st);

// A name as the settings line writes it.
std::string escape_name(std::string_view name);

// The number of class `label`, a new one when it is new. Returns -1 when
// the study already holds classes_max classes.
int intern_class(class_table* t, const std::string& label);

// Why record name `name` cannot be one, or null: the output could not tell
// it apart ("gross", "average", a TAB, CR or LF), or it is empty.
const char* refuse_record_name(std::string_view name);

// Reads file `path` whole ("-": standard input) into lines, a CR before a
// line's end dropped. Returns 0, or 2 after "PROG: can't read PATH: REASON".
int read_lines(const char* prog, const char* path, std::vector<std::string>* lines);

// Reads a file of record names, one a line, empty lines and those that begin
// with "#" skipped, into *names. Returns 0, or 2 after a message.
int read_record_names(const char* prog, const char* path, std::vector<std::string>* names);

// A fraction as --tsv writes it: %.6f, never "-0.000000"; "-" when undefined.
std::string format_fraction(const figure& f, int decimals = 6);
