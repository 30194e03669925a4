// Intervals: an onset, and an end mark that names it. The mark alone says
// where its onset lies, so every room finds it the same way, and an edit
// that removes the onset leaves a mark that closes nothing rather than one
// that closes another.
#include <cstring>

#include "annlib.h"

bool read_end_mark(const nesk_ann* a, ann_end* e) {
  constexpr int off = 5;
  if (a->type != off || !a->aux) return false;
  const unsigned char* p = a->aux + 1;
  size_t len = a->aux[0], i = 0;
  int64_t d = 0;
  // Digits without a leading zero: one text for each duration.
  while (i < len && p[i] >= '0' && p[i] <= '9' && i < 10) d = d * 10 + (p[i++] - '0');
  if (i == 0 || p[0] == '0' || (i < len && p[i] != ':')) return false;
  if (a->time - d < INT32_MIN) return false;
  if (!e) return true;
  e->onset = (int32_t)(a->time - d);
  e->type = a->subtype;
  e->channel = a->channel;
  e->number = a->number;
  e->has_aux = i < len;
  e->aux = e->has_aux ? p + i + 1 : nullptr;
  e->aux_len = e->has_aux ? len - i - 1 : 0;
  e->cut = e->has_aux && len == 255;
  return true;
}

bool closes_onset(const ann_end* e, const nesk_ann* onset) {
  if (onset->time != e->onset || onset->type != e->type || onset->channel != e->channel ||
      onset->number != e->number || (onset->aux != nullptr) != e->has_aux)
    return false;
  if (read_end_mark(onset, nullptr)) return false;
  if (!onset->aux) return true;
  size_t len = onset->aux[0];
  if (e->cut ? len < e->aux_len : len != e->aux_len) return false;
  return memcmp(onset->aux + 1, e->aux, e->aux_len) == 0;
}

int make_end_mark(const nesk_ann* onset, int64_t duration, nesk_ann* mark, unsigned char* auxbuf) {
  int64_t end = onset->time + duration;
  if (duration < 1 || end > INT32_MAX) return -1;
  char digits[24];
  int n = 0;
  for (int64_t d = duration; d; d /= 10) digits[n++] = (char)('0' + d % 10);
  size_t len = 0;
  for (int k = n - 1; k >= 0; k--) auxbuf[1 + len++] = (unsigned char)digits[k];
  if (onset->aux) {
    auxbuf[1 + len++] = ':';
    size_t take = onset->aux[0] < 255 - len ? onset->aux[0] : 255 - len;
    memcpy(auxbuf + 1 + len, onset->aux + 1, take);
    len += take;
  }
  auxbuf[0] = (unsigned char)len;
  auxbuf[1 + len] = 0;
  *mark = {(int32_t)end, 5, onset->type, onset->channel, onset->number, auxbuf};
  return 0;
}
