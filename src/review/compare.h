// Agreement of two annotators of a record: beat by beat within a window, or
// epoch by epoch for sleep stages, per record and over a study. Each record
// gives a plain result (its annotations, pairs, unpaired ones, epochs and
// counts), computed apart from the text that prints it, so that a page can
// list and draw it without matching again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "span.h"

// A class is a number of the study's class table; these two are none.
constexpr uint16_t no_class = 0xffff;   // "-": the other side of an unpaired one
constexpr uint16_t end_class = 0xfffe;  // epochs: an interval's end mark, no stage
constexpr size_t classes_max = 0xfff0;

// What a compare is asked, the same for every record.
struct compare_settings {
  const char* ref = nullptr;      // the reference annotator
  const char* test = nullptr;     // the annotator tested against it
  bool epochs = false;            // epoch by epoch; else event by event
  span_value window;              // events: how far apart a pair may lie
  bool window_given = false;      // else 150ms
  span_value epoch;               // epochs: their length
  span_value skip;                // what starts before it takes no part
  double sps = 0;                 // the frequency of records whose annotators store none
  const char* classes = nullptr;  // the classes file, or null: every type, its mnemonic
};

// The classes of a study, numbered as first met; with a classes file, its
// classes in the order it first names them, and its rows.
struct class_table {
  std::vector<std::string> labels;  // by number
  std::unordered_map<std::string, uint16_t> numbers;
  bool given = false;  // from a file, whose order they keep
  struct row {
    std::string type;  // a mnemonic, or a code in decimal
    uint16_t label;
    long line;
  };
  std::vector<row> rows;
  std::string file;  // as the user named it
};

// One cell of a matrix: reference class by test class (no_class: unpaired).
struct matrix_cell {
  uint16_t ref, test;
  int64_t count;
};

// What every figure of a record is computed from: what --tsv carries of it
// and --combine reads back.
struct record_counts {
  std::string name;
  int64_t tp = 0, fn = 0, fp = 0;   // events: pairs, unpaired reference, unpaired test
  int64_t epochs = 0;               // epochs: those compared
  std::vector<matrix_cell> matrix;  // counts above 0, in order of (ref, test) number
};

// A study: its settings, classes and each record's counts, in order.
struct compare_study {
  bool epochs = false;
  std::string ref, test;  // the annotators' names as the settings write them
  std::string span;       // the window or the epoch, as format_span writes it
  std::string skip;
  class_table classes;
  std::vector<record_counts> records;
};

// An annotation that takes part: its time, its class, and its number in its
// file (0 for the first), so that a page can show the whole annotation.
struct compared_ann {
  int32_t time;
  uint16_t cls;  // end_class: an end mark (epochs only)
  uint32_t at;
};

struct ann_pair {
  uint32_t ref, test;  // indices into record_result's ref and test
};

// Epochs first .. first + count - 1 (epoch k starts at sample k x epoch),
// all scored ref / test by the two.
struct epoch_run {
  int64_t first, count;
  uint16_t ref, test;
};

// One record compared.
struct record_result {
  double frequency = 0;  // samples a second; 0: none
  int64_t window = 0;    // events, in samples
  int64_t epoch = 0;     // epochs, in samples
  int64_t skip = 0;      // in samples
  // Events: those that take part. Epochs: the stage marks and end marks.
  // Each in ascending time, file order within a time.
  std::vector<compared_ann> ref, test;
  std::vector<ann_pair> pairs;          // events, in ascending order of ref
  std::vector<uint32_t> missed, extra;  // events: unpaired ref, unpaired test, ascending
  std::vector<epoch_run> runs;          // epochs: those both score, ascending
  record_counts counts;
};

// Pairs two annotators' events, each in ascending time, file order within a
// time: candidates at most `window` apart taken in order of increasing
// distance, equal distances by the reference's time, the test's time, then
// file order, each one that finds both sides free a pair. Fills r's pairs,
// missed and extra; the work's memory is that of the densest cluster.
void match_events(const std::vector<compared_ann>& ref, const std::vector<compared_ann>& test,
                  int64_t window, record_result* r);

// The epochs of `epoch` samples that both hypnograms score and that start at
// or after `skip`, as runs of equal stages.
void compare_epochs(const std::vector<compared_ann>& ref, const std::vector<compared_ann>& test,
                    int64_t epoch, int64_t skip, std::vector<epoch_run>* runs);

// Starts a study: its settings' text and the classes file, read whole.
// Returns 0, or 2 after a message naming the file and the line.
int start_study(const char* prog, const compare_settings* s, compare_study* st);

// Compares annotators s->ref and s->test of `record` into *r, and appends
// its counts to the study. Returns 0, or 2 after a message (a file that
// cannot be read, a frequency that is missing or disagrees, a classes row
// that names a type neither annotator knows).
int compare_record(const char* prog, const compare_settings* s, compare_study* st,
                   const char* record, record_result* r);

// Fills r->counts (but its name) from r's pairs, unpaired ones and runs.
void count_result(record_result* r);

// A figure: a fraction, or none where its denominator is 0.
struct figure {
  bool defined = false;
  double value = 0;
};

// A record's figures, or the gross figures of summed counts.
struct record_figures {
  figure se, ppv, f1;             // events
  figure agreement, kappa;        // epochs
  std::vector<uint16_t> classes;  // those of its matrix, in the study's order
  std::vector<figure> class_se, class_ppv;
};
record_figures figures_of(const compare_study& st, const record_counts& c);

// The counts of every record added up, as one record named "gross".
record_counts add_counts(const compare_study& st);

// The mean of each figure over the records where it is defined, added in
// ascending order of value, so that no split of a study changes a digit.
record_figures average_figures(const compare_study& st);

// The classes numbers in the order they are printed: a file's order, else
// the byte order of their labels.
std::vector<uint16_t> order_classes(const class_table& t);

// The readable table's head, and a record's row of it: its counts (when
// `counts`) and its figures as percentages with two decimals, kappa with
// three, "-" where one is undefined.
std::vector<std::string> figure_columns(const compare_study& st);
std::vector<std::string> figure_cells(const compare_study& st, const record_counts& c,
                                      const record_figures& f, bool counts);

// The class matrix of counts c as the readable output prints it: a head row
// ("", a label per test class, "-" for an unpaired reference one, "Se%"), a
// row per reference class ("-" last for an unpaired test one, with its
// count per test class and its Se%), and a foot row of +P% per test class.
// Empty when there are no classes.
std::vector<std::vector<std::string>> matrix_table(const compare_study& st,
                                                   const record_counts& c);

// The study as compare --tsv prints it, and as it prints it to be read.
std::string format_study_tsv(const compare_study& st);
std::string format_study_text(const compare_study& st);

// The records named, then those of file `records` (null: none; "-":
// standard input), into *all, each name looked at before any file is read:
// none may be "gross" or "average", hold a TAB, CR or LF, or come twice, and
// there must be one. Returns 0, or 2 after a message.
int gather_records(const char* prog, const char* records, int count, char** names,
                   std::vector<std::string>* all);

// annfile compare: REF against TEST for the records named, then those of
// file `records` (one a line; "-" standard input). Prints the study once
// every record is read. 0: printed; 2: trouble, nothing printed.
int compare_annotators(const char* prog, const compare_settings* s, bool tsv, const char* records,
                       int count, char** names);

// annfile compare --combine: the outputs of compare --tsv in files `parts`
// ("-" standard input), printed as one run over their records would print
// them; with `records`, they must hold exactly its records. 0 or 2.
int combine_parts(const char* prog, bool tsv, const char* records, int count, char** parts);

// "PROG: FILE:LINE: " and the message, for a fault in a file compare reads
// (a classes table, a part to combine). Returns 2.
int fail_at(const char* prog, const char* file, long line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
