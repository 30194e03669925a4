// The report room: pages that a person opens from disk in a browser, one
// HTML file per review question (what changed, what a log does, what a merge
// takes, where two annotators disagree), written from the plain records below.
// It lays out what review finds and finds nothing itself; nothing includes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "review/review.h"

// Times on a page are sample numbers. Where a frequency is known (its text, a
// positive decimal such as "360" or "128.5"; empty for none) the page prints
// the elapsed time after each: "250211 (0:11:35.031)".

// An annotation as a timeline holds it. Each is held once, with the set of
// the timeline's tracks that hold it, so what the sides share costs once.
struct page_ann {
  int32_t time;
  int8_t type;
  int8_t subtype;
  uint8_t channel;
  int8_t number;
  uint32_t aux;   // 0: none; k: the timeline's auxes[k - 1], which may be empty
  uint32_t held;  // bit t: track t holds it
};

// A type as tooltips and entries name it.
struct page_type {
  int code;
  std::string mnemonic;  // empty: the code has none, and shows as its number
  std::string description;
};

// A timeline: one track per side, drawn one above the other over the whole
// record, which runs from the earliest to the latest annotation on any track.
struct page_timeline {
  std::string name;                 // shown above it (text from files)
  std::string frequency;            // its times' frequency, or empty
  std::vector<std::string> tracks;  // the sides, top to bottom; at most 24
  std::vector<page_ann> anns;       // ascending time, file order within a time
  std::vector<std::string> auxes;   // each distinct aux as its bytes, once
  std::vector<page_type> types;     // every type its annotations use
  // Above 0: the annotations are stage marks scored in epochs of this many
  // samples, drawn as a hypnogram with `stages` (type codes) top to bottom.
  int64_t epoch = 0;
  std::vector<int> stages;
};

// One piece of a line of text. In a list's templates, pieces refer to a
// row's arguments by their position `arg`.
struct page_piece {
  // 'x' the text itself; 'v' the time `value`; in a row's cells and tips also:
  // 'T' the row's time; 't' the time of annotation argument arg; 'e' annotation
  // argument arg as an edit log entry (with "-" when del); 'f' the fields
  // that differ from annotation argument arg to arg2 ("type N → V"); 'n'
  // number argument arg; 'u' number argument arg shown as a time; 's' string
  // argument arg.
  char kind = 'x';
  std::string text;
  int64_t value = 0;
  int arg = 0, arg2 = 0;
  bool del = false;
};
using page_line = std::vector<page_piece>;

page_piece text_piece(std::string text);
page_piece time_piece(int64_t sample);
page_piece arg_piece(char kind, int arg, int arg2 = 0, bool del = false);
// A line of plain text.
page_line line_of(std::string text);

// What a kind of row says: its cells, one per column of the list, and for
// each annotation it names, what happened to it (for that mark's tooltip).
struct page_row_kind {
  std::string name;
  // One letter per argument of its rows: 'a' an annotation of the list's
  // timeline (its index in anns), 'n' a number, 's' a string of the list's.
  std::string args;
  bool linked = true;  // its rows have a time, and a click centres the timeline on it
  std::vector<page_line> cells;
  std::vector<page_line> tips;  // one per 'a' argument, in their order
};

struct page_row {
  int kind;
  int64_t time;               // where a click centres the timeline (linked kinds)
  std::vector<int64_t> args;  // as the kind's letters say
};

// A list of listed items, one row each, in the order given. Its rows' times
// and annotations are the listed items of its timeline.
struct page_list {
  std::string title;
  int timeline = -1;  // the timeline its rows centre and mark; -1: none
  std::vector<std::string> columns;
  std::vector<page_row_kind> kinds;
  std::vector<page_row> rows;
  std::vector<std::string> strings;  // texts that rows name by number
};

// Adds s to l's strings, for rows to name; returns its number.
int add_string(page_list* l, std::string s);

// n and the noun that fits it: "1 change", "3 changes".
std::string count_of(size_t n, const char* one, const char* many);

// A table of figures: cells as text, "-" where a figure is undefined.
struct page_table {
  std::string caption;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::vector<std::string>> foot;  // rows that stay last (gross, average)
  std::vector<int> links;  // per row: the section its first cell links to, or -1
  bool sortable = false;   // a click on a column's header sorts the rows by it
};

// What a section shows, in order.
struct page_block {
  char kind;       // 'p' a paragraph, 't' a table, 'g' a timeline, 'l' a list
  page_line line;  // the paragraph
  int index = 0;   // the table, timeline or list
};

struct page_section {
  std::string heading;    // empty: none
  std::string frequency;  // the frequency of its paragraphs' and rows' times
  std::vector<page_block> blocks;
};

// A whole page: "diff", "log", "merge" or "compare".
struct page {
  std::string kind;
  std::string title;
  std::vector<page_section> sections;  // the first is the head
  std::vector<page_timeline> timelines;
  std::vector<page_table> tables;
  std::vector<page_list> lists;
};

// The page's data as the page's script reads it: JSON whose text from files
// is escaped so that it can neither end the data nor read as markup.
std::string encode_page_data(const page& p);

// The whole page: one HTML file with its style, script and data inside.
std::string format_page(const page& p);

// Text from files as the page shows it: valid UTF-8 as it is, but control
// characters and bytes of no valid UTF-8 sequence as \xHH.
std::string show_name(const std::string& bytes);

// Whether `path` may be written as a page: not an annotation file, and its
// folder takes a new file. Returns 0, or 2 after
// "PROG: can't write PATH: REASON".
int check_page_file(const char* prog, const char* path);

// Writes text as the file at path: into a temporary file beside it, renamed
// into place once complete and on disk. A failure, an exit or an ordinary
// signal removes the temporary file, and an annotation file at path is never
// replaced. Returns 0, or 2 after "PROG: can't write PATH: REASON".
int write_page_file(const char* prog, const char* path, const std::string& text);

// annfile report -o PATH diff: the page of what changed from RECORD.FROM to
// RECORD.TO. Its times count samples at sps (text; null: the frequency FROM
// stores, else none); window is a span as compare takes it (null: 150ms at
// that frequency; without one, moves are not paired). Returns diff's
// status: 0 no entries, 1 entries, 2 trouble, with diff's messages and
// nothing written.
int report_diff(const char* prog, const char* path, const char* sps, const char* window,
                const char* record, const char* from, const char* to);

// annfile report -o PATH log LOG...: the page of what each edit log would
// do, as check finds it (the logs taken as check takes them): per log its
// record and annotator, check's findings and summary, a timeline of the
// stored annotator and what annapply would write, and the entry lines that
// take effect. Times count samples at the stored annotator's frequency,
// else the log header's. Returns check's status; 2 when check would end
// with 2 on any log, after check's messages, with nothing written.
int report_log(const char* prog, const char* path, int count, char** logs);

// annfile report -o PATH merge LOG...: the page of what merge takes and
// leaves of the logs, found by merge's own rules and options (o.conflicts
// must be null). Returns merge's status: 0 no conflict left, 1 conflicts
// left, 2 trouble, with merge's messages and nothing written.
int report_merge(const char* prog, const char* path, const merge_options& o, int count,
                 char** logs);

// The merge page as report_merge writes it, into *p; writes nothing.
// Returns merge's status, 2 after merge's messages.
int merge_page(const char* prog, const merge_options& o, int count, char** logs, page* p);

// annfile report -o PATH compare REF TEST [RECORD...]: the page of how well
// annotator s->test agrees with s->ref on the records named, then those of
// file `records` (null: none), by compare's own rules. Returns compare's
// status: 0, or 2 after compare's messages, with nothing written.
int report_compare(const char* prog, const char* path, const compare_settings* s,
                   const char* records, int count, char** names);

// The compare page as report_compare writes it, into *p; writes nothing.
// Returns 0, or 2 after compare's messages.
int compare_page(const char* prog, const compare_settings* s, const char* records, int count,
                 char** names, page* p);
