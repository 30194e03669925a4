// What an annotator knows of its recording besides the frequency: when it
// started, and the labels of its channels. A read open sets them from the
// file, a write open writes them, as it does the frequency.
#include <cstring>

#include "annlib.h"

namespace {

rec_start run_start;
ann_labels run_labels;

bool leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

bool check_start(const rec_start* s) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (s->year == 0)
    return s->month == 0 && s->day == 0 && s->hour == 0 && s->minute == 0 && s->second == 0 &&
           s->ns == 0;
  if (s->year < 1 || s->year > 9999 || s->month < 1 || s->month > 12) return false;
  int last = days[s->month - 1] + (s->month == 2 && leap(s->year));
  return s->day >= 1 && s->day <= last && s->hour >= 0 && s->hour < 24 && s->minute >= 0 &&
         s->minute < 60 && s->second >= 0 && s->second < 60 && s->ns >= 0 && s->ns < 1000000000;
}

const rec_start* ann_start() {
  return &run_start;
}

void set_ann_start(const rec_start* s) {
  run_start = *s;
}

const char* check_label(const char* label) {
  size_t len = strlen(label);
  if (len == 0) return "a channel label is never empty";
  if (len > label_max) return "a channel label is at most 64 bytes long";
  for (const char* p = label; *p; p++)
    if ((unsigned char)*p < ' ' || *p == 0x7f) return "a channel label holds no control byte";
  if (strstr(label, "@@")) return "a channel label holds no \"@@\"";
  return nullptr;
}

const ann_labels* ann_channel_labels() {
  return &run_labels;
}

void set_ann_channel_labels(const ann_labels* l) {
  if (l != &run_labels) run_labels = *l;
}
