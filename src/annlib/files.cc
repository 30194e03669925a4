// Opening the annotation files of a record, and reading the input annotator.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "annlib.h"
#include "format.h"
#include "image.h"
#include "output.h"
#include "fail.h"

namespace {

struct input {
  bool open;
  bool lent;        // stretches of img are out, so it outlives the input
  ann_image* img;
  size_t pos;       // where record `next` starts
  uint64_t next;
  ann_codec codec;  // the codec state before record `next`
  unsigned char aux[257];
};

// An image whose stretches are out, kept until neskquit.
struct kept_image {
  kept_image* older;
  ann_image* img;
};
kept_image* kept;

input in;
// Whether the last read open failed because no file stands at its name, or
// because it could not open or read the file that stands there, or because
// the file there is no valid annotation file.
bool missing, unreadable, invalid;
// What the last annopen, when it was a read open, found at its file: a write
// open of the same file right after it replaces only that.
char* read_path;
file_id read_found;
// Whether the names are the user's own, which may lead anywhere.
bool user_names;
// The format version of the file the last read open read; 0 when it failed.
int read_version;

// A name from a log must not lead out of the working directory; no name may
// name a directory.
const char* check_names(const char* record, const char* name, const char* path) {
  if (!user_names && record[0] == '/') return "absolute record names are refused";
  for (const char* p = record; !user_names && *p;) {
    size_t len = strcspn(p, "/");
    if (len == 2 && p[0] == '.' && p[1] == '.') return "\"..\" in a record name is refused";
    p += len;
    if (*p == '/') p++;
  }
  if (strchr(name, '/')) return "\"/\" in an annotator name is refused";
  const char* base = strrchr(path, '/');
  base = base ? base + 1 : path;
  if (strcmp(base, ".") == 0 || strcmp(base, "..") == 0) return "\".\" and \"..\" are no file names";
  return nullptr;
}

char* join_path(const char* record, const char* name) {
  size_t rlen = strlen(record), nlen = strlen(name);
  char* path = (char*)alloc_zeroed(rlen + nlen + 2, 1, "annotation file name");
  if (!path) return nullptr;
  memcpy(path, record, rlen);
  path[rlen] = '.';
  memcpy(path + rlen + 1, name, nlen);
  return path;
}

void close_input() {
  if (in.img && in.lent) {
    kept_image* k = (kept_image*)alloc_zeroed(1, sizeof(kept_image), "annotation file");
    if (k) *k = {kept, in.img}, kept = k, in.img = nullptr;
  }
  if (in.img) release_image(in.img);
  free(in.img);
  in = input{};
}

void release_kept() {
  while (kept) {
    kept_image* k = kept;
    kept = k->older;
    release_image(k->img);
    free(k->img);
    free(k);
  }
}

// O_NONBLOCK: a FIFO in a file's place must be refused, not waited on for a
// writer that may never come; load_image refuses all but regular files.
int open_input(char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    // Only a name at which nothing stands is missing: an open that says so
    // of a file that is there (a link to nothing, a file being replaced)
    // failed to read it, and a review must not take it for absent.
    struct stat st;
    missing = e == ENOENT && lstat(path, &st) != 0 && errno == ENOENT;
    unreadable = !missing;
    if (missing) read_path = path, read_found = file_id{};
    return fail_ann(path, strerror(e));
  }
  const char* why = nullptr;
  static ann_fields fields;
  struct stat st;
  in.img = (ann_image*)alloc_zeroed(1, sizeof(ann_image), "annotation file");
  int r = in.img ? load_image(fd, in.img, &fields, &st, &why) : -2;
  close(fd);
  // A file refused for what it holds is still the file this read found.
  if (r != -2) read_path = path, read_found = id_of(&st);
  if (r != 0) {
    unreadable = r == -2;
    invalid = r == -1;
    free(in.img);
    in.img = nullptr;
    return fail_ann(path, why ? why : "out of memory");
  }
  set_own_codes(&fields.codes);
  set_ann_frequency(fields.frequency);
  read_version = in.img->data[7];
  in.open = true;
  in.pos = in.img->begin;
  init_codec(&in.codec);
  return 0;
}

// annopen, once what was open is closed; was_read is the path the read open
// before it read, if it was one. The path this makes is kept as read_path
// when a read open finds its file (or none), else released.
int open_annotator(const char* record, const annotator_info* info, unsigned count,
                   const char* was_read) {
  if (count != 1) return fail_ann(record, "exactly one annotator must be opened");
  int mode = info->mode;
  if (mode != ann_read && mode != ann_write && mode != ann_create)
    return fail_ann(record, "unknown annotator mode");
  char* path = join_path(record, info->name);
  if (!path) return -1;
  if (const char* why = check_names(record, info->name, path)) {
    fail_ann(path, why);
    free(path);
    return -1;
  }
  if (mode != ann_read) {
    bool after_read = was_read && strcmp(was_read, path) == 0;
    return open_output(path, mode == ann_create, after_read ? &read_found : nullptr);
  }
  // Until an annotator is read, only the built-in codes apply, and no
  // frequency.
  static const ann_codes none = {};
  set_own_codes(&none);
  set_ann_frequency(0);
  read_version = 0;
  int r = open_input(path);
  if (read_path != path) free(path);
  return r;
}

}  // namespace

int annopen(const char* record, const annotator_info* info, unsigned count) {
  close_input();
  if (output_open()) complete_output();
  missing = unreadable = invalid = false;
  // Only the open right after a read may take that read for its look.
  char* was_read = read_path;
  read_path = nullptr;
  int r = open_annotator(record, info, count, was_read);
  free(was_read);
  return r;
}

void accept_user_names() {
  user_names = true;
}

int ann_version() {
  return read_version;
}

int nesk_missing() {
  return missing;
}

int nesk_unreadable() {
  return unreadable;
}

int nesk_invalid() {
  return invalid;
}

int check_annopen(const char* record, const annotator_info* info) {
  char* path = join_path(record, info->name);
  if (!path) return -1;
  const char* why = check_names(record, info->name, path);
  int r = why ? fail_ann(path, why) : check_output(path, info->mode == ann_create);
  free(path);
  return r;
}

int check_annfolder(const char* record, const annotator_info* info) {
  char* path = join_path(record, info->name);
  if (!path) return -1;
  const char* why = check_names(record, info->name, path);
  int r = why ? fail_ann(path, why) : check_output_folder(path);
  free(path);
  return r;
}

int getann(unsigned an, nesk_ann* a) {
  if (an != 0 || !in.open || in.next == in.img->count) return -1;
  if (decode_ann(&in.codec, in.img->data, in.img->end, &in.pos, a, in.aux) != 0) return -1;
  in.next++;
  return 0;
}

int getstretch(unsigned an, nesk_ann* a, ann_stretch* s) {
  return getpiece(an, a, s, nullptr);
}

int getpiece(unsigned an, nesk_ann* a, ann_stretch* s, ann_spot* at) {
  if (an != 0 || !in.open || in.next == in.img->count) return -1;
  const ann_image* img = in.img;
  uint64_t first = in.next;
  if (!test_bit(img->eligible, first)) {
    if (at) *at = {img, in.pos, in.codec.type}, in.lent = true;
    return getann(an, a) == 0 ? 0 : -1;
  }
  // The stretch runs to the first record that does not join it; words of
  // bits at a time, since a stretch is often the whole file.
  uint64_t end = first + 1;
  while (end < img->count && test_bit(img->joins, end)) {
    uint64_t word = ~img->joins[end / 64] >> (end % 64);
    end = word ? end + (uint64_t)__builtin_ctzll(word) : (end / 64 + 1) * 64;
  }
  if (end > img->count) end = img->count;
  describe_stretch(img, first, end, in.pos, in.codec, s);
  in.next = end;
  in.pos = s->end;
  in.codec = {s->tail.time, s->tail.type};
  in.lent = true;
  return 1;
}

int getrecords(unsigned an, ann_records* r) {
  if (an != 0 || !in.open) return -1;
  *r = {};
  if (in.img->count > 0) {
    ann_codec start;
    init_codec(&start);
    describe_stretch(in.img, 0, in.img->count, in.img->begin, start, &r->all);
  }
  in.lent = true;
  return 0;
}

int putrecords(unsigned an, const ann_records* r) {
  // Records coded one after another pass as bytes, in whatever order of
  // place they lie: putstretch needs no more of a stretch than that.
  return r->all.count == 0 ? 0 : putstretch(an, &r->all);
}

int neskquit() {
  close_input();
  free(read_path);
  read_path = nullptr;
  int r = output_open() ? complete_output() : 0;
  release_kept();
  return r;
}

int open_std_streams() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself, since those below it are open.
    int got = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (got != fd) {
      if (got >= 0) close(got);
      return -1;
    }
  }
  return 0;
}
