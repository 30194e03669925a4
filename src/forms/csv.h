// Annotations as CSV (RFC 4180), for spreadsheets and data frames: a header
// row of column names, then one row per annotation. The aux is text that any
// UTF-8 reader takes whole, escaped as in the TSV form where it is not.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "annlib/annlib.h"
#include "lines.h"

// The columns a CSV text may have, in the order dump writes them.
enum csv_column {
  col_time,
  col_seconds,
  col_type,
  col_mnemonic,
  col_subtype,
  col_channel,
  col_number,
  col_aux,
  csv_column_count
};

// Where each column stands in a row, -1 for one the header lacks.
struct csv_columns {
  int at[csv_column_count];
  int count;  // the fields of every row
};

// The length of the valid UTF-8 sequence at p (n bytes left, at least 1),
// 0 when none starts there. Valid as strict decoders take it: no overlong
// form, no surrogate, nothing above U+10FFFF.
size_t utf8_sequence(const unsigned char* p, size_t n);

// Escapes n bytes into out (4 * n bytes) and returns the length written:
// valid UTF-8 stays as it is, but a backslash, a control character (C0, DEL,
// and C1 in its UTF-8 form) and each byte of no valid UTF-8 sequence become
// \\ \t \n \r or \xHH. unescape_aux gives the bytes back.
size_t escape_csv_text(const unsigned char* p, size_t n, char* out);

// Writes the header row; with_seconds adds the column "seconds".
void write_csv_header(FILE* f, bool with_seconds);

// Writes *a as one row, the mnemonic of its type from the run's table (an
// empty field when there is none); sps > 0 adds its time in seconds. Returns
// 0, or -1 when the stream failed.
int write_csv_row(FILE* f, const nesk_ann* a, double sps);

// Reads the next row into out (cap bytes): a line, and the lines after it
// while a quote is open, joined by "\n", with a CR before the row's end
// dropped. *first is the number of its first line. Returns as read_text_line.
int read_csv_row(text_input* in, char* out, size_t cap, size_t* len, long* first);

// Takes the header row (changed in place): every name known, none twice,
// "time" or "seconds" and "type" or "mnemonic" among them. Returns null, or why the row
// is refused, written into why (200 bytes).
const char* parse_csv_header(char* row, size_t len, csv_columns* c, char* why);

// Parses one row (changed in place) into *a, the aux into auxbuf (257 bytes).
// Whole numbers may be written as floats ("1234.0"). The time is the time
// field's, or else the seconds' at `frequency` (0: none), the nearest
// sample; a row that gives both is refused when they lie more than half a
// sample apart at the frequency. Returns null, or why the row is refused,
// written into why (200 bytes).
const char* parse_csv_row(char* row, size_t len, const csv_columns* c, double frequency,
                          nesk_ann* a, unsigned char* auxbuf, char* why);

// Reads CSV text from in to its end and puts each row to output annotator 0,
// seconds counted at `frequency` (0: none). Returns 0, or 1 after a message
// for each bad row (as report_bad_line reports them), or one that stopped
// the reading.
int load_csv_rows(const char* prog, text_input* in, double frequency);

// The seconds column's text: time / sps in the shortest text that reads back
// as that double. Writes at most csv_seconds_max bytes; returns the length.
constexpr size_t csv_seconds_max = 64;
size_t format_csv_seconds(int32_t time, double sps, char* out);

// CSV fields in general, for any table of this form (RFC 4180): a row holds
// at most csv_fields_max fields; more is refused before any is read.
constexpr int csv_fields_max = 32;

struct csv_field {
  char* text;
  size_t len;
  bool quoted;
};

// Appends n bytes of s as one field to *out, without a separator: quoted
// when it holds a comma, a quote or a line end, or, when empty_is_text, when
// it is empty, so that it never reads back as a missing value.
void append_csv_field(std::string* out, const char* s, size_t n, bool empty_is_text);

// Cuts a row that read_csv_row gave (changed in place) into its fields, the
// quoted ones unquoted; fields holds csv_fields_max. Returns null, or why
// the row is refused.
const char* split_csv_row(char* row, size_t len, csv_field* fields, int* n);

// The length of the UTF-8 byte order mark that begins row, which some
// spreadsheets write: 3, or 0 when there is none.
size_t skip_byte_order_mark(const char* row, size_t len);

// Whether n bytes are valid UTF-8 throughout, as escape_csv_text judges it.
bool is_utf8(const unsigned char* p, size_t n);
