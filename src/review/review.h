// Review: what an edit log would do to its record and what changed between
// annotators: check, diff (with its fewest-entry search), merge of several
// reviewers' logs, the place-by-place walk of an annotator they share, and
// how well two annotators agree (compare, with the spans it takes).
// Not for the forms of text (forms) nor for the program's options (annfile).
#pragma once

#include "compare.h"
#include "span.h"

// Reports what each edit log in files `logs` (standard input when there are
// none, or for "-") would do to its record, and where two of them would
// write the same file. The worst status of the logs': 0: every entry takes
// full effect; 1: findings; 2: annapply could not do its job, or the check
// itself failed.
int check_logs(const char* prog, int count, char** logs);

// Merges the edit logs in files `logs`, all of one record and annotator: on
// standard output one log against the stored annotator with every change
// the logs agree on, groups of places at most `window` apart taken together
// (null: 150 ms at the stored annotator's frequency, 0 without one). 0:
// merged; 1: merged, conflicts left as stored; 2: trouble (a window in time
// without a stored frequency), and then nothing on standard output.
int merge_logs(const char* prog, const span_value* window, int count, char** logs);

// The file descriptor of edit log `log`: standard input (0) for null or
// "-", else the file opened, or -1 after a message.
int open_log(const char* prog, const char* log);

// How findings name log `log`: its path, or "<stdin>".
const char* log_name(const char* log);

// Prints an edit log that turns annotator `from` of `record` into `to`, with
// the frequency text sps in its header (when null, FROM's frequency, else
// 360): by default the changes at each place, its annotations taken as a
// multiset; with `exact`, the fewest entries after which annapply writes
// `to` byte for byte. 0: no entries; 1: entries; 2: trouble (FROM and TO
// that count samples at different frequencies among it), and then nothing
// on standard output.
int diff_annotators(const char* prog, const char* sps, bool exact, const char* record,
                    const char* from, const char* to);
