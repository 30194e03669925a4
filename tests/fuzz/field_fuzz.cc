// The readers of the field's forms over arbitrary bytes on standard input:
// EDF+ (or EDF) and an events table each end in 0 or 1, never crash, hand
// over only texts that lie within what they read, and read the same bytes
// the same way twice.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "forms/field.h"
#include "fuzz_support.h"

namespace {

// Makes data the whole of standard input, from its start. One memory file
// serves every input.
void feed_stdin(const uint8_t* data, size_t size) {
  static int fd = memfd_create("fuzz-field", 0);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  FUZZ_CHECK(size == 0 || pwrite(fd, data, size, 0) == (ssize_t)size);
  FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
  FUZZ_CHECK(dup2(fd, 0) == 0);
}

// Reads data in one form as a load with no annotator to replace, counting
// an events table at 360 samples a second. Returns the reader's status.
int read_form(const uint8_t* data, size_t size, bool edf, field_load* l) {
  feed_stdin(data, size);
  *l = field_load{};
  l->prog = "fuzz";
  l->sps = edf ? 0 : 360;
  int status = edf ? read_edf(l) : read_events(l);
  FUZZ_CHECK(status == 0 || status == 1);
  if (status == 0) {
    FUZZ_CHECK(!edf || l->frequency > 0);
    for (const field_in& a : l->anns)
      FUZZ_CHECK((uint64_t)a.text_at + a.text_len + a.label_len <= l->texts.size());
  }
  return status;
}

bool same_load(const field_load& a, const field_load& b) {
  if (a.anns.size() != b.anns.size() || a.texts != b.texts || a.frequency != b.frequency)
    return false;
  for (size_t i = 0; i < a.anns.size(); i++)
    if (a.anns[i].time != b.anns[i].time || a.anns[i].end != b.anns[i].end ||
        a.anns[i].text_at != b.anns[i].text_at || a.anns[i].type != b.anns[i].type)
      return false;
  return true;
}

}  // namespace

// A refusal says why on stderr, which would drown the fuzzer's own output:
// stdio's stderr alone is sent away.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FILE* null = fopen("/dev/null", "w");
  FUZZ_CHECK(null);
  stderr = null;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static field_load first, again;
  for (bool edf : {true, false}) {
    int status = read_form(data, size, edf, &first);
    FUZZ_CHECK(read_form(data, size, edf, &again) == status);
    FUZZ_CHECK(status != 0 || same_load(first, again));
  }
  return 0;
}
