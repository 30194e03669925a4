// Dumping and loading an annotator in any of the forms, and the check of
// standard output that every listing makes before it claims success.
#include "forms.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "annlib/annlib.h"

// Standard output is checked before success is claimed: a full disk or a
// closed pipe must not pass for a complete listing.
int finish_stdout(const char* prog) {
  if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
  fprintf(stderr, "%s: can't write standard output: %s\n", prog, strerror(errno));
  return 1;
}

int dump_annotations(const char* prog, const form_options& o, const char* record,
                     const char* annotator) {
  neskquiet();
  annotator_info ai = {annotator, ann_read};
  if (annopen(record, &ai, 1) != 0) {
    fprintf(stderr, "%s: can't read %s\n", prog, nesk_reason());
    return 1;
  }
  // Seconds at any other frequency than the stored one would be wrong.
  double frequency = ann_frequency();
  if (o.frequency > 0 && frequency > 0 && o.frequency != frequency) {
    char stored[frequency_text_max], given[frequency_text_max];
    format_frequency(frequency, stored);
    format_frequency(o.frequency, given);
    fprintf(stderr, "%s: %s.%s counts %s samples a second, not %s; annfile set --sps changes it\n",
            prog, record, annotator, stored, given);
    neskquit();
    return 1;
  }
  if (frequency == 0) frequency = o.frequency;
  if (o.csv) write_csv_header(stdout, frequency > 0);
  nesk_ann a;
  while (getann(0, &a) == 0)
    if ((o.csv ? write_csv_row(stdout, &a, frequency) : write_ann_line(stdout, &a)) != 0) break;
  neskquit();
  return finish_stdout(prog);
}

int load_annotations(const char* prog, const form_options& o, const char* record,
                     const char* annotator) {
  neskquiet();
  // The annotator keeps the own codes and the frequency it had, unless they
  // are given; the text may use its mnemonics, and its seconds count at that
  // frequency. Only an annotator that does not exist has none: one that
  // could not be read would lose them. A file refused for what it holds is
  // refused again, as the file in the way, by the write.
  static ann_codes table;
  table = o.codes ? *o.codes : ann_codes{};
  double frequency = o.frequency;
  annotator_info ai = {annotator, ann_read};
  if (!o.codes || frequency == 0) {
    if (annopen(record, &ai, 1) == 0) {
      if (!o.codes) table = *own_codes();
      if (frequency == 0) frequency = ann_frequency();
    } else if (nesk_unreadable()) {
      fprintf(stderr, "%s: can't read %s\n", prog, nesk_reason());
      return 1;
    }
  }
  set_own_codes(&table);
  set_ann_frequency(frequency);
  ai.mode = ann_write;
  if (annopen(record, &ai, 1) != 0) {
    fprintf(stderr, "%s: can't write %s\n", prog, nesk_reason());
    return 1;
  }
  static text_input in;
  init_text_input(&in, 0);
  // A bad line or a failed read ends the run before neskquit, so the new
  // file is never completed and the old one stays as it was.
  if ((o.csv ? load_csv_rows(prog, &in, frequency) : load_tsv_lines(prog, &in)) != 0) return 1;
  if (neskquit() != 0) {
    fprintf(stderr, "%s: can't write %s\n", prog, nesk_reason());
    return 1;
  }
  return 0;
}
