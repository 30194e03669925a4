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

int dump_annotations(const char* prog, bool csv, double sps, const char* record,
                     const char* annotator) {
  neskquiet();
  annotator_info ai = {annotator, ann_read};
  if (annopen(record, &ai, 1) != 0) {
    fprintf(stderr, "%s: can't read %s\n", prog, nesk_reason());
    return 1;
  }
  if (csv) write_csv_header(stdout, sps > 0);
  nesk_ann a;
  while (getann(0, &a) == 0)
    if ((csv ? write_csv_row(stdout, &a, sps) : write_ann_line(stdout, &a)) != 0) break;
  neskquit();
  return finish_stdout(prog);
}

int load_annotations(const char* prog, const ann_codes* codes, bool csv, const char* record,
                     const char* annotator) {
  neskquiet();
  // The annotator keeps the own codes it had, unless a table is given; the
  // text may use their mnemonics. Only an annotator that does not exist has
  // none: one that could not be read would lose them. A file refused for
  // what it holds is refused again, as the file in the way, by the write.
  static ann_codes table;
  if (codes) table = *codes;
  annotator_info ai = {annotator, ann_read};
  if (!codes && annopen(record, &ai, 1) == 0) {
    table = *own_codes();
  } else if (!codes && nesk_unreadable()) {
    fprintf(stderr, "%s: can't read %s\n", prog, nesk_reason());
    return 1;
  }
  set_own_codes(&table);
  ai.mode = ann_write;
  if (annopen(record, &ai, 1) != 0) {
    fprintf(stderr, "%s: can't write %s\n", prog, nesk_reason());
    return 1;
  }
  static text_input in;
  init_text_input(&in, 0);
  // A bad line or a failed read ends the run before neskquit, so the new
  // file is never completed and the old one stays as it was.
  if ((csv ? load_csv_rows(prog, &in) : load_tsv_lines(prog, &in)) != 0) return 1;
  if (neskquit() != 0) {
    fprintf(stderr, "%s: can't write %s\n", prog, nesk_reason());
    return 1;
  }
  return 0;
}
