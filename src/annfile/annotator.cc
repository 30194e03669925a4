// annfile info and annfile set: what an annotator carries besides its
// annotations (its frequency, its own codes, its format, its recording's
// start and channel labels), shown and changed.
#include <cstdio>
#include <cstring>

#include "annfile.h"
#include "annlib/annlib.h"
#include "forms/forms.h"

namespace {

// Whether code is in t.
bool has_code(const ann_codes* t, int code) {
  for (int i = 0; i < t->count; i++)
    if (t->rows[i].code == code) return true;
  return false;
}

// The first annotation of the open input whose code `table` drops while
// `old` has it, copied into *a and aux; false when there is none. Each
// record is read once, and nothing kept.
bool find_dropped(const ann_codes* old, const ann_codes* table, nesk_ann* a, unsigned char* aux) {
  while (getann(0, a) == 0) {
    if (!has_code(old, a->type) || has_code(table, a->type)) continue;
    if (a->aux) memcpy(aux, a->aux, a->aux[0] + 1u), a->aux = aux;
    return true;
  }
  return false;
}

}  // namespace

int print_info(const char* prog, const char* record, const char* annotator) {
  neskquiet();
  annotator_info ai = {annotator, ann_read};
  if (annopen(record, &ai, 1) != 0) {
    fprintf(stderr, "%s: can't read %s\n", prog, nesk_reason());
    return 1;
  }
  // The earliest and the latest time, wherever they lie in the file.
  long count = 0;
  int32_t first = 0, last = 0;
  nesk_ann a;
  for (; getann(0, &a) == 0; count++) {
    if (count == 0 || a.time < first) first = a.time;
    if (count == 0 || a.time > last) last = a.time;
  }
  printf("annotations\t%ld\n", count);
  if (count > 0) printf("first\t%ld\nlast\t%ld\n", (long)first, (long)last);
  if (ann_frequency() > 0) {
    char f[frequency_text_max];
    format_frequency(ann_frequency(), f);
    printf("frequency\t%s\n", f);
  }
  printf("own codes\t%d\nversion\t%d\n", own_codes()->count, ann_version());
  // The recording's start, with its fraction where it has one, and the
  // channels' labels.
  if (const rec_start* s = ann_start(); s->year) {
    printf("start\t%04d-%02d-%02d %02d:%02d:%02d", s->year, s->month, s->day, s->hour, s->minute,
           s->second);
    if (s->ns) {
      char frac[16];
      snprintf(frac, sizeof frac, "%09d", (int)s->ns);
      for (size_t n = strlen(frac); n > 1 && frac[n - 1] == '0'; n--) frac[n - 1] = 0;
      printf(".%s", frac);
    }
    putchar('\n');
  }
  const ann_labels* labels = ann_channel_labels();
  for (int ch = 1; ch < 256; ch++)
    if (labels->text[ch][0]) printf("channel %d\t%s\n", ch, labels->text[ch]);
  neskquit();
  return finish_stdout(prog);
}

int set_annotator(const char* prog, const char* file, double frequency, const char* record,
                  const char* annotator) {
  static ann_codes table;
  if (file && read_codes(prog, file, &table) != 0) return 1;
  neskquiet();
  annotator_info ai = {annotator, ann_read};
  if (annopen(record, &ai, 1) != 0) {
    fprintf(stderr, "%s: can't read %s\n", prog, nesk_reason());
    return 1;
  }
  // Only what it carries changes: the records pass as the bytes they are,
  // since each is coded against the one before it from the file's start.
  static ann_codes old;
  old = *own_codes();
  if (!file) table = old;
  if (frequency == 0) frequency = ann_frequency();
  nesk_ann a;
  unsigned char aux[257];
  bool dropped = file && find_dropped(&old, &table, &a, aux);
  ann_records records;
  getrecords(0, &records);
  if (dropped) {
    fprintf(stderr, "%s: %s: the table drops code %d (%s), which %s.%s still uses: ", prog, file,
            a.type, annstr(a.type), record, annotator);
    describe_ann(stderr, &a);
    fputc('\n', stderr);
    neskquit();
    return 1;
  }
  set_own_codes(&table);
  set_ann_frequency(frequency);
  ai.mode = ann_write;
  if (annopen(record, &ai, 1) != 0) {
    fprintf(stderr, "%s: can't write %s\n", prog, nesk_reason());
    return 1;
  }
  putrecords(0, &records);
  if (neskquit() != 0) {
    fprintf(stderr, "%s: can't write %s\n", prog, nesk_reason());
    return 1;
  }
  return 0;
}
