// The annotation library: annotation files of a record, the type mnemonic
// table, the error reporter and the one allocation helper of the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// One annotation as the library reads and writes it.
struct nesk_ann {
  int32_t time;
  int8_t type;
  int8_t subtype;
  uint8_t channel;
  int8_t number;
  // A length byte, that many bytes of any value, then a zero; or null when absent.
  unsigned char* aux;
};

// One annotator to open: its name and its mode (ann_read, ann_write or
// ann_create).
struct annotator_info {
  const char* name;
  int mode;
};

// ann_create writes a new annotator: one that never takes the place of a
// file, whatever the file is.
enum { ann_read = 0, ann_write = 1, ann_create = 2 };

// Opens annotator info[0] of `record`, the file "RECORD.NAME" below the
// working directory; count must be 1. Whatever was open before is closed
// first. A read open validates the whole file. A write open checks what
// stands at "RECORD.NAME" (a valid annotation file, or nothing; for
// ann_create, nothing) and starts a new file that takes its place only when
// neskquit completes it, and only if the place still holds what the open
// found there. A write open right after a read open of the same file takes
// that read for its look: it replaces only the very file that was read, and
// where the read found none, no file at all. Returns 0 on success, non-zero
// on failure (with a diagnostic unless quiet).
int annopen(const char* record, const annotator_info* info, unsigned count);

// Takes the names that annopen and check_annopen are given from now on as
// the user's own, typed on the command line: an absolute record name, or one
// with "..", then opens what the user named. A program that opens names from
// an edit log's header never calls this, so that those stay below the working
// directory. "/" in an annotator name, and "." or ".." as a file's own name,
// are refused either way.
void accept_user_names();

// Non-zero when the last failed annopen was a read open that found no file
// at its name (and nothing else went wrong): the one failure that means the
// annotator does not exist.
int nesk_missing();

// Non-zero when the last failed annopen was a read open that could not open
// or read the file at its name (a call failed: EIO, EACCES and the like, or
// memory ran out), which says nothing of what the file holds. A file refused
// for what it holds or is, and a refused name, are neither this nor missing.
int nesk_unreadable();

// Non-zero when the last failed annopen was a read open that found a file at
// its name that is no valid annotation file (not a regular file, not one of
// ours, or damaged), rather than one it could not open or read.
int nesk_invalid();

// Whether annopen would open info[0] of `record` for writing, found without
// creating or changing anything: the names, a file in the way, and the write
// permission of its folder. Returns 0, or -1 (the reason in nesk_reason).
int check_annopen(const char* record, const annotator_info* info);

// The same, but for the file in the way, which the caller has judged itself
// (by reading it): the names and the write permission of the folder alone.
int check_annfolder(const char* record, const annotator_info* info);

// Makes sure descriptors 0, 1 and 2 are open, so that no file a program
// opens takes their numbers: a closed one is opened on /dev/null the other
// way round (0 for writing, 1 and 2 for reading), so that reads and writes
// through it still fail as they would have. Call first thing in main.
// Returns 0, or -1 when /dev/null could not be opened.
int open_std_streams();

// Fills *a with the next annotation of input annotator `an` (only 0 exists).
// Returns 0, or -1 at the end (or when nothing is open for reading). The aux
// points into the library's memory and stays valid until the next call.
int getann(unsigned an, nesk_ann* a);

struct ann_image;

// A stretch of the input: records that come out exactly as they lie in its
// file. They are in strictly ascending order of time, channel and number,
// each above every record before it in the file, and each but the first
// coded as putann codes it after the one before. The library keeps their
// bytes until neskquit.
struct ann_stretch {
  const ann_image* image;
  uint64_t first, count;  // its records, numbered in file order
  size_t begin, end;      // their bytes
  int32_t before_time;    // the time and type of the record before its first
  int8_t before_type;
  nesk_ann head, tail;    // its first and last annotation, their aux left null
};

// Reads the next piece of input annotator `an` (only 0 exists): a stretch
// into *s when one starts here (returns 1), else one annotation into *a, as
// getann does (returns 0). Returns -1 at the end.
int getstretch(unsigned an, nesk_ann* a, ann_stretch* s);

// Where a record of the input lies in its file's image: its position and the
// type of the record before it. With the record's time, which its place
// gives, that is all a read of it needs, since a record's time step ends at
// its own time.
struct ann_spot {
  const ann_image* image;
  size_t pos;
  int8_t before_type;
};

// Reads the next piece of input annotator `an` as getstretch does; for one
// annotation (returns 0), *at tells where its record lies, and the image then
// stays, as a stretch's does, until neskquit.
int getpiece(unsigned an, nesk_ann* a, ann_stretch* s, ann_spot* at);

// Reads the record at *at, whose time is `time`, into *a (its aux lives until
// the next call).
void read_spot(const ann_spot* at, int32_t time, nesk_ann* a);

// Every record of an input as it lies in its file, in file order, whatever
// their order of place: for putrecords alone.
struct ann_records {
  ann_stretch all;  // no stretch as above: its records need not ascend
};

// Takes every record of input annotator `an` (only 0 exists), read or not,
// into *r; its image then stays until neskquit. Returns 0, or -1 when nothing
// is open for reading.
int getrecords(unsigned an, ann_records* r);

// Appends records *r to output annotator `an` as the bytes they are, but the
// first, which is coded anew after the annotation before it, the checksum
// taken as they go. Returns as putann does.
int putrecords(unsigned an, const ann_records* r);

// Cuts *s before its first annotation that is not below *at (time, channel
// and number count); *s keeps what is below and *right gets the rest. *at
// must lie above s's head and not above its tail, so that neither is empty.
void split_stretch(ann_stretch* s, const nesk_ann* at, ann_stretch* right);

// Takes the first annotation out of *s into *a (its aux lives until the
// next call); *s may be left with a count of 0.
void take_stretch_head(ann_stretch* s, nesk_ann* a);

// How many annotations stretches a and b hold alike from their heads on,
// counting only those at places below `limit`: the heads compared as
// annotations, the records after them as bytes, a block at a time.
uint64_t count_shared(const ann_stretch* a, const ann_stretch* b, int64_t limit);

// Drops the first k annotations of *s; *s may be left with a count of 0.
void drop_stretch_head(ann_stretch* s, uint64_t k);

// Appends a stretch's annotations to output annotator `an`: bytes for bytes,
// but the first, which is coded anew after the annotation before it. Returns
// as putann does.
int putstretch(unsigned an, const ann_stretch* s);

// Appends *a to output annotator `an` (only 0 exists), with the aux bytes its
// length byte counts. Returns 0, or -1 when nothing is open for writing or an
// earlier write failed; a failure also makes neskquit fail.
int putann(unsigned an, const nesk_ann* a);

// Closes every annotation file. An output is flushed to disk and renamed over
// its target. Returns 0 when every output was completed, -1 when one failed;
// a failed output leaves the target as it was and its temporary file removed.
// An exit or an ordinary signal before then removes the temporary file too.
int neskquit();

// Starts a new plain file at path, a name the user gave, as the output:
// put_bytes fills it, and neskquit completes it. It is written into a
// temporary file beside path, which takes the name only when complete and on
// disk, and never over a file, whether one stands there now or comes there
// meanwhile; with `replace`, over the regular file that stands there now
// (an older page, say), when it is no annotation file, valid or damaged, and
// is still that file when the new one is complete. No failure, exit or
// ordinary signal before then leaves the temporary file behind. Not while
// an annotator is being written. Returns 0, or -1 with the reason in
// nesk_reason.
int open_new_file(const char* path, bool replace = false);

// Appends n bytes to the new file. Returns 0, or -1 when none is open or a
// write failed; a failure also makes neskquit fail.
int put_bytes(const void* bytes, size_t n);

// Whether open_new_file could write path now: what stands there, and
// whether its folder takes a new file. Changes nothing. Returns 0, or -1 as
// above.
int check_new_file(const char* path, bool replace = false);

// From now on the library prints no diagnostics of its own; failures show
// only in results and in nesk_reason.
void neskquiet();

// Why the last failed call failed: "FILE: reason", or "" before any failure.
const char* nesk_reason();

// Prints a printf-style message (with "%ld" and "%s" conversions) to standard
// error, quiet or not.
void nesk_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Non-zero: an allocation failure ends the program.
int nesk_me_fatal();

// Returns `count` zero-filled elements of `size` bytes, released with free().
// On failure reports "NESK: can't allocate (COUNT*SIZE) bytes for WHAT" and,
// as nesk_me_fatal says, ends the program with the status set_memory_status
// gave (1 unless it was called); returns null otherwise. That ending writes
// nothing more to standard output, whatever the program holds for it, and
// removes an unfinished output's temporary file.
void* alloc_zeroed(size_t count, size_t size, const char* what);

// The exit status of a program that runs out of memory from now on: 1 by
// default; a program for which 1 means a result of its work sets another.
void set_memory_status(int status);

// An annotation's place in the order the library reads and writes them:
// time, then channel, then number (signed), packed so that one signed
// comparison orders two places. The list's sort key is this number.
inline int64_t place_of(int32_t time, uint8_t channel, int8_t number) {
  return ((int64_t)time << 16) + ((int64_t)channel << 8) + (number + 128);
}

// The type code of a mnemonic, 0 when the word is none. The mnemonics are
// the built-in ones and the run's own codes (below).
int strann(const char* word);

// The mnemonic of a type code, built in or the run's own; null when the
// code has none.
const char* annstr(int code);

// One row of the built-in mnemonic table.
struct ann_code {
  int code;
  const char* mnemonic;
  const char* description;
};

// The whole built-in mnemonic table, in ascending order of code.
std::span<const ann_code> list_ann_codes();

// An annotator's own codes: codes that the built-in table does not use, each
// with a mnemonic and a description of its own, in ascending order of code.
// A mnemonic is printable ASCII without white space, "," or "{", at most
// own_mnemonic_max bytes, never a whole number, and unique among the
// built-in and own ones; a description is at most 255 bytes of text without
// control bytes.
constexpr int own_codes_max = 127;
constexpr size_t own_mnemonic_max = 16;

struct own_code {
  int8_t code;  // 1 to 127
  char mnemonic[own_mnemonic_max + 1];
  char description[256];
};

struct ann_codes {
  int count;
  own_code rows[own_codes_max];
};

// The run's own codes, those strann and annstr know besides the built-in
// ones. A read open makes them the annotator's own (none for a file without
// a table, and none when the open fails); a write open writes them into the
// new file. Valid until the next open or set_own_codes.
const ann_codes* own_codes();

// Makes *t the run's own codes; t must hold only rows add_own_code took.
void set_own_codes(const ann_codes* t);

// Adds a row to *t, keeping its order. Returns null, or why the row is
// refused (then *t is unchanged): a code outside 1 to 127 or one the built-in
// table or *t already has, a mnemonic that breaks a rule above or that is
// already taken, a description too long or with a control byte.
const char* add_own_code(ann_codes* t, int code, const char* mnemonic, const char* description);

// The sampling frequency: samples a second, a positive finite number. Its
// one text rule, wherever a frequency is typed: digits with at most one
// decimal point and a value above 0 ("360", "128.5"; never "0", "-360",
// "1e3", "inf" or ""). Returns true and *f, or false.
bool parse_frequency(const char* text, double* f);

// Writes f in the fewest digits that read back as f, without an exponent
// ("128.5", "360"), into out (frequency_text_max bytes).
constexpr size_t frequency_text_max = 400;
void format_frequency(double f, char* out);

// The run's sampling frequency, 0 when it has none. A read open makes it the
// annotator's (0 for a file without one, and after a failed open); a write
// open writes it into the new file.
double ann_frequency();

// Makes f the run's frequency (0: none).
void set_ann_frequency(double f);

// The format version of the file the last read open read (1 to 3), 0 when
// it failed.
int ann_version();

// A decimal number held exactly: (-1 when negative) digits x 10^exponent,
// its digits most significant first, without leading or trailing zeros
// (zero has none). Seconds and spans are read into these, so that times
// are never rounded on their way to samples.
constexpr int decimal_digits_max = 120;
struct ann_decimal {
  bool negative;
  int count;
  int exponent;
  unsigned char digits[decimal_digits_max];
};

// Reads text[0, len): an optional sign, digits with at most one point and
// a digit on at least one side of it, and, when `exponent`, an optional
// exponent ("2.5e-05"). Returns 0, or -1 when it is none of that or holds
// more than decimal_digits_max significant digits.
int parse_decimal(const char* text, size_t len, bool exponent, ann_decimal* d);

// The frequency as a decimal: its shortest text's digits.
int decimal_of_frequency(double f, ann_decimal* d);

// *out = a - b. Returns 0, or -1 when the result needs more digits.
int subtract_decimal(const ann_decimal* a, const ann_decimal* b, ann_decimal* out);

// Multiplies *d by factor and by 10^shift: 150ms is 150 shifted by -3,
// 5min is 5 times 60. Returns 0, or -1 when the result needs more digits.
int scale_decimal(ann_decimal* d, unsigned factor, int shift);

// The one way from seconds to samples: the sample nearest `seconds` x
// `frequency`, computed on the digits (the frequency as its shortest text),
// a half away from zero: at 100 samples a second 0.145 s is sample 15.
// *between, when given, tells whether the product lay more than a thousandth
// of a sample from the nearest. Returns 0, or -1 when the sample lies
// outside the signed 32-bit range.
int sample_at(const ann_decimal* seconds, double frequency, int64_t* sample, bool* between);

// Whether seconds x frequency, computed on the digits as sample_at computes
// it, lies within half a sample of `sample`, a half included: whether a time
// and seconds given together agree.
bool seconds_match(const ann_decimal* seconds, double frequency, int64_t sample);

// Its reverse: sample / frequency seconds, plus plus_ns nanoseconds, to the
// nanosecond (a half away from zero), as a plain decimal: no exponent, a
// point only where digits follow, no trailing zeros ("0.006666667", "4.8",
// "-2"). Read back at the frequency, it gives the sample again. Writes at
// most seconds_text_max bytes with the closing zero; returns the length.
constexpr size_t seconds_text_max = 40;
size_t format_seconds(int32_t sample, double frequency, int64_t plus_ns, char* out);

// The recording's start: its date and time of day in whole seconds, and the
// fraction of a second (in nanoseconds) by which its first sample comes
// after that time. A year of 0 is no known start.
struct rec_start {
  int year;  // 1 to 9999, or 0: none
  int month, day, hour, minute, second;
  int32_t ns;  // 0 to 999,999,999
};

// Whether *s is a start a file may hold: a real day of the calendar, a time
// of day and a fraction below a second (or none at all, year 0).
bool check_start(const rec_start* s);

// The run's start (year 0: none). A read open makes it the annotator's (none
// for a file without one, and after a failed open); a write open writes it.
const rec_start* ann_start();
void set_ann_start(const rec_start* s);

// Labels of channels 1 to 255 (channel 0 is no channel): each at most
// label_max bytes of text, none empty, none holding a control byte or "@@",
// no two alike. An empty label is a channel without one.
constexpr size_t label_max = 64;
struct ann_labels {
  char text[256][label_max + 1];
};

// Null when `label` may be a channel's label, else why not.
const char* check_label(const char* label);

// The run's labels. A read open makes them the annotator's (none for a file
// without them, and after a failed open); a write open writes them.
const ann_labels* ann_channel_labels();
void set_ann_channel_labels(const ann_labels* l);

// Intervals. An annotation that lasts is held as its onset, the annotation
// it would be without a duration, and an end mark at its end: an OFF on the
// onset's channel, with the onset's number, whose subtype is the onset's
// type and whose aux is the duration in samples, in decimal digits without
// a leading zero, then, when the onset has an aux, ":" and that aux. When
// that would pass 255 bytes the onset's aux is cut to fit, and the mark
// holds its first bytes only. An OFF whose aux does not begin that way is an
// ordinary annotation, as are all others.
struct ann_end {
  int32_t onset;       // the time of the onset it closes
  int8_t type;         // the onset's type
  uint8_t channel;     // the onset's channel and number
  int8_t number;
  bool has_aux;        // whether the onset has an aux
  bool cut;            // whether only the first bytes of that aux follow
  const unsigned char* aux;  // the onset's aux (or its first bytes), in a's aux
  size_t aux_len;
};

// Whether *a is an end mark; then *e says whose onset it closes (e may be
// null). An end mark whose onset would lie before the 32-bit range is none.
bool read_end_mark(const nesk_ann* a, ann_end* e);

// Whether *onset is the annotation end mark *e closes: not an end mark
// itself, at the place and of the type *e names, with its aux (or, for a cut
// one, an aux that begins with those bytes). Of several alike, an end mark
// closes the first, in file order, that no earlier end mark closes.
bool closes_onset(const ann_end* e, const nesk_ann* onset);

// Makes *mark the end mark of *onset lasting `duration` samples (at least
// 1), its aux in auxbuf (257 bytes). Returns 0, or -1 when the end lies
// past the 32-bit range.
int make_end_mark(const nesk_ann* onset, int64_t duration, nesk_ann* mark, unsigned char* auxbuf);
