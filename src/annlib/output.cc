// Writing an annotator: into a temporary file beside its target, which takes
// the target's place only when it is complete, on disk, and the target is
// still what the open found there. No exit, failure or ordinary signal
// leaves the temporary file behind.
#include "output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "annlib.h"
#include "format.h"
#include "image.h"
#include "fail.h"

namespace {

struct output {
  bool open;
  bool failed;
  bool create;  // a new annotator, which never takes the place of a file
  bool plain;   // plain bytes, a text file: no header, no trailer
  const char* why;
  int fd;  // -1 until the temporary file is made
  mode_t mode;
  file_id target;  // what stood at the target when the output was opened
  char* path;
  char* temp;  // the temporary file's name; a pattern until it is made
  uint32_t crc;
  uint64_t count;
  ann_codec codec;
  size_t used;
  unsigned char buf[1 << 16];
  static_assert(ann_header_size + ann_fields_max <= 1 << 16, "a header fits the buffer");
};

output out;
bool cleanup_registered;

// Signals whose default action ends the process. While a temporary file
// exists, their handler removes it and then ends the process by the same
// signal. A signal that is ignored, or that the program handles itself,
// is left as it is.
const int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM,
                              SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

// The handler may read only these: a copy of the name and a flag.
char live_temp[PATH_MAX];
volatile sig_atomic_t temp_live;

void remove_and_reraise(int sig) {
  if (temp_live) unlink(live_temp);
  temp_live = 0;
  // SA_RESETHAND has restored the default, and SA_NODEFER lets it act now.
  raise(sig);
}

void install_handlers() {
  static bool installed;
  if (installed) return;
  installed = true;
  for (int sig : ending_signals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa = {};
    sa.sa_handler = remove_and_reraise;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(sig, &sa, nullptr);
  }
}

// The temporary file's name and the flag change together: no signal may
// come between the file's making or removal and the flag's.
sigset_t block_signals() {
  sigset_t set, old;
  sigemptyset(&set);
  for (int sig : ending_signals) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, &old);
  return old;
}

void restore_signals(const sigset_t* old) {
  sigprocmask(SIG_SETMASK, old, nullptr);
}

void remove_temp() {
  sigset_t old = block_signals();
  unlink(out.temp);
  temp_live = 0;
  restore_signals(&old);
}

void fail_write(int e) {
  out.failed = true;
  out.why = strerror(e);
}

// Makes the temporary file, with the mode the target will have.
void make_temp() {
  sigset_t old = block_signals();
  int fd = mkostemp(out.temp, O_CLOEXEC);
  int e = errno;
  size_t len = strlen(out.temp);
  if (fd >= 0 && len < sizeof live_temp) {
    memcpy(live_temp, out.temp, len + 1);
    temp_live = 1;
  }
  restore_signals(&old);
  if (fd < 0) return fail_write(e);
  out.fd = fd;
  if (fchmod(fd, out.mode) != 0) fail_write(errno);
}

// Writes n bytes at the output's end, the checksum taken as they go.
void write_bytes(const unsigned char* p, size_t n) {
  if (!out.failed && out.fd < 0) make_temp();
  if (out.failed) return;
  if (!out.plain) out.crc = crc_bytes(out.crc, p, n);
  for (size_t done = 0; done < n;) {
    ssize_t w = write(out.fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fail_write(errno);
    done += (size_t)w;
  }
}

void flush_output() {
  write_bytes(out.buf, out.used);
  out.used = 0;
}

void release_output() {
  free(out.path);
  free(out.temp);
  out.open = false;
  out.path = out.temp = nullptr;
}

bool same_file(const struct stat* st, const file_id* t) {
  return st->st_dev == t->dev && st->st_ino == t->ino && st->st_size == t->size &&
         st->st_mtim.tv_sec == t->mtime.tv_sec && st->st_mtim.tv_nsec == t->mtime.tv_nsec &&
         st->st_ctim.tv_sec == t->ctime.tv_sec && st->st_ctim.tv_nsec == t->ctime.tv_nsec;
}

const char appeared[] = "appeared while the output was written, so it is not replaced";
const char changed[] = "changed while the output was written, so it is not replaced";

// Renames from to `to` where no file stands, never over one.
const char* rename_new(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return nullptr;
  if (errno == EEXIST) return appeared;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return strerror(errno);
  // A file system without that rename: a link is never made over a file either.
  if (link(from, to) != 0) return errno == EEXIST ? appeared : strerror(errno);
  unlink(from);
  return nullptr;
}

// Puts the complete temporary file where no file stands: one step, which
// fails when a file got there first.
const char* place_new() {
  sigset_t old = block_signals();
  const char* why = rename_new(out.temp, out.path);
  if (!why) temp_live = 0;
  restore_signals(&old);
  return why;
}

// Renames the temporary file over the target, which is open as fd, when the
// target is still the file the open found and the name still names it.
const char* replace_held(int fd) {
  struct stat held, named;
  if (fstat(fd, &held) != 0) return strerror(errno);
  if (!same_file(&held, &out.target)) return changed;
  if (stat(out.path, &named) != 0)
    return errno == ENOENT ? rename_new(out.temp, out.path) : strerror(errno);
  if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) return changed;
  return rename(out.temp, out.path) == 0 ? nullptr : strerror(errno);
}

// Puts the complete temporary file in the target's place. A target that is
// not what the open found (it appeared or changed since) is never replaced:
// it is another program's, or another run's. The last look and the rename
// are one step for every writer of this library: each holds an exclusive
// lock on the target's file from its look through its rename, so no other
// writer's rename comes between them, however long either pauses. The lock
// goes with the descriptor, so a run that is killed leaves none held and no
// file behind. It is taken before the ending signals are blocked, so that a
// run waiting for it can still be ended, and cleans up as ever.
const char* place_output() {
  if (out.create || !out.target.exists) return place_new();
  int fd = open(out.path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? place_new() : strerror(errno);
  // A file system that takes no such lock (NFS gives no exclusive one on a
  // file open for reading) still gets the look, as close to the rename as
  // it can be.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  sigset_t old = block_signals();
  const char* why = replace_held(fd);
  if (!why) temp_live = 0;
  restore_signals(&old);
  close(fd);
  return why;
}

// A new file never replaces one that is not an annotation file: that may be
// the damaged input of this very run, or something that is not ours at all;
// nor, after a read of path, any file but the one read. The check reads the
// file a piece at a time and builds nothing.
int check_target(const char* path, bool create, const file_id* read, mode_t* mode, file_id* id) {
  *id = file_id{};
  struct stat st;
  if (create) {
    if (lstat(path, &st) == 0)
      return fail_ann(path, "exists, and a new annotator never replaces a file");
    if (errno != ENOENT) return fail_ann(path, strerror(errno));
  }
  int fd = create ? -1 : open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (create || (fd < 0 && errno == ENOENT)) {
    mode_t mask = umask(0);
    umask(mask);
    *mode = 0666 & ~mask;
    return 0;
  }
  if (fd < 0) return fail_ann(path, strerror(errno));
  if (read && !read->exists) {
    close(fd);
    return fail_ann(path, "appeared since a read found none there, so it is not replaced");
  }
  bool valid = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !check_file(fd, (size_t)st.st_size);
  close(fd);
  if (!valid)
    return fail_ann(path, "exists and is not a valid annotation file, so it is not replaced");
  if (read && !same_file(&st, read))
    return fail_ann(path, "changed since it was read, so it is not replaced");
  *mode = st.st_mode & 0777;
  *id = id_of(&st);
  return 0;
}

// Whether a plain file may be written at path: where nothing stands, or,
// with replace, over a regular file that is none of the annotation files,
// valid or damaged (those begin with their signature). *mode gets the mode
// the new file will have, *id what stands there now.
int check_plain(const char* path, bool replace, mode_t* mode, file_id* id) {
  *id = file_id{};
  struct stat st;
  if (!replace) {
    if (lstat(path, &st) == 0) return fail_ann(path, "exists, and a new file never replaces one");
    if (errno != ENOENT) return fail_ann(path, strerror(errno));
  }
  int fd = replace ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (fd < 0 && replace && errno != ENOENT) return fail_ann(path, strerror(errno));
  if (fd < 0) {
    mode_t mask = umask(0);
    umask(mask);
    *mode = 0666 & ~mask;
    return 0;
  }
  const char* why = nullptr;
  unsigned char head[ann_header_size], mine[ann_header_size];
  encode_header(head);
  if (fstat(fd, &st) != 0)
    why = strerror(errno);
  else if (S_ISDIR(st.st_mode))
    why = strerror(EISDIR);
  else if (!S_ISREG(st.st_mode))
    why = "is not a regular file, so it is not replaced";
  else if (pread(fd, mine, sizeof mine, 0) >= (ssize_t)ann_header_size - 1 &&
           memcmp(head, mine, ann_header_size - 1) == 0)
    why = "is an annotation file, so it is not replaced";
  close(fd);
  if (why) return fail_ann(path, why);
  *mode = st.st_mode & 0777;
  *id = id_of(&st);
  return 0;
}

// The folder of path's file: "." for a bare name, "/" for one right below
// the root, else path cut at its last "/", which *slash = '/' puts back.
const char* cut_folder(char* path, char** slash) {
  *slash = strrchr(path, '/');
  if (!*slash) return ".";
  if (*slash == path) {
    *slash = nullptr;
    return "/";
  }
  **slash = 0;
  return path;
}

// Whether a new file can be made in path's folder.
int check_folder(char* path) {
  char* slash;
  int r = faccessat(AT_FDCWD, cut_folder(path, &slash), W_OK | X_OK, AT_EACCESS);
  int e = errno;
  if (slash) *slash = '/';
  return r == 0 ? 0 : fail_ann(path, strerror(e));
}

// The temporary file's name pattern: the target's name and ".XXXXXX", or,
// where the folder takes no name that long, the target's name with its last
// 7 bytes so replaced. It never needs more room than the target's name.
char* temp_pattern(char* path) {
  size_t len = strlen(path);
  const char* last = strrchr(path, '/');
  size_t base = last ? len - (size_t)(last + 1 - path) : len;
  long name_max = NAME_MAX;
  char* slash;
  long limit = pathconf(cut_folder(path, &slash), _PC_NAME_MAX);
  if (slash) *slash = '/';
  if (limit > 0) name_max = limit;
  bool room = base + 7 <= (size_t)name_max && len + 7 < PATH_MAX;
  size_t n = room || base < 7 ? len + 7 : len;
  char* temp = (char*)alloc_zeroed(n + 1, 1, "annotation file name");
  if (!temp) return nullptr;
  memcpy(temp, path, n - 7);
  memcpy(temp + n - 7, ".XXXXXX", 7);
  return temp;
}

void close_all_at_exit() {
  abandon_output();
}

}  // namespace

file_id id_of(const struct stat* st) {
  return {true, st->st_dev, st->st_ino, st->st_size, st->st_mtim, st->st_ctim};
}

namespace {

// Makes path (owned from here on) the output, to be written into temp, its
// pattern, with the mode the target will have; id is what stands there.
void start_output(char* path, char* temp, bool create, mode_t mode, const file_id& id) {
  if (!cleanup_registered) cleanup_registered = atexit(close_all_at_exit) == 0;
  install_handlers();
  // Under a file-size limit the write must fail with EFBIG, not end the process.
  signal(SIGXFSZ, SIG_IGN);
  out.open = true;
  out.failed = false;
  out.create = create;
  out.plain = false;
  out.fd = -1;
  out.mode = mode;
  out.target = id;
  out.path = path;
  out.temp = temp;
  out.crc = crc_bytes(0, nullptr, 0);
  out.count = 0;
  out.used = 0;
}

}  // namespace

int open_output(char* path, bool create, const file_id* read) {
  mode_t mode = 0666;
  file_id id;
  char* temp = nullptr;
  if (check_target(path, create, read, &mode, &id) != 0 || check_folder(path) != 0 ||
      !(temp = temp_pattern(path))) {
    free(path);
    return -1;
  }
  start_output(path, temp, create, mode, id);
  init_codec(&out.codec);
  // The new file carries the run's own codes, frequency, start and labels.
  out.used = encode_header(out.buf, own_codes(), ann_frequency(), ann_start(), ann_channel_labels());
  return 0;
}

int check_output(char* path, bool create) {
  mode_t mode;
  file_id id;
  return check_target(path, create, nullptr, &mode, &id) != 0 || check_folder(path) != 0 ? -1 : 0;
}

int check_output_folder(char* path) {
  return check_folder(path);
}

bool output_open() {
  return out.open;
}

void abandon_output() {
  if (!out.open) return;
  if (out.fd >= 0) {
    close(out.fd);
    remove_temp();
  }
  release_output();
}

int complete_output() {
  unsigned char trailer[ann_trailer_size];
  flush_output();
  if (!out.plain) {
    encode_trailer(out.count, out.crc, trailer);
    memcpy(out.buf, trailer, sizeof trailer);
    out.used = sizeof trailer;
    flush_output();
  }
  if (!out.failed && fsync(out.fd) != 0) fail_write(errno);
  if (out.fd >= 0 && close(out.fd) != 0 && !out.failed) fail_write(errno);
  if (!out.failed) {
    if (const char* why = place_output()) out.failed = true, out.why = why;
  }
  if (out.failed) {
    if (out.fd >= 0) remove_temp();
    fail_ann(out.path, out.why);
    release_output();
    return -1;
  }
  // The rename is durable once the directory is; a directory that cannot be
  // synced still holds the complete new file, so that is no failure.
  char* slash;
  int dir = open(cut_folder(out.path, &slash), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  release_output();
  return 0;
}

int putann(unsigned an, const nesk_ann* a) {
  if (an != 0 || !out.open || out.failed) return -1;
  if (sizeof out.buf - out.used < ann_record_max) flush_output();
  if (out.failed) return -1;
  out.used += encode_ann(&out.codec, a, out.buf + out.used);
  out.count++;
  return 0;
}

int putstretch(unsigned an, const ann_stretch* s) {
  if (an != 0 || !out.open || out.failed) return -1;
  // The first record is coded anew against the record before it in the
  // output; the others follow their own in the file, so their bytes pass.
  const ann_image* img = s->image;
  ann_codec c = {s->before_time, s->before_type};
  size_t pos = s->begin;
  nesk_ann a;
  unsigned char aux[257];
  if (decode_ann(&c, img->data, img->end, &pos, &a, aux) != 0) return -1;
  putann(an, &a);
  const unsigned char* from = img->data + pos;
  size_t left = s->end - pos;
  while (!out.failed && left > 0) {
    if (out.used == sizeof out.buf) flush_output();
    // Large stretches go out straight from the image, past the buffer.
    if (out.used == 0 && left >= sizeof out.buf) {
      write_bytes(from, left);
      break;
    }
    size_t n = left < sizeof out.buf - out.used ? left : sizeof out.buf - out.used;
    memcpy(out.buf + out.used, from, n);
    out.used += n;
    from += n;
    left -= n;
  }
  out.count += s->count - 1;
  out.codec = {s->tail.time, s->tail.type};
  return out.failed ? -1 : 0;
}

int check_new_file(const char* path, bool replace) {
  size_t len = strlen(path);
  char* p = (char*)alloc_zeroed(len + 1, 1, "file name");
  if (!p) return -1;
  memcpy(p, path, len);
  mode_t mode;
  file_id id;
  int r = check_plain(p, replace, &mode, &id) != 0 || check_folder(p) != 0 ? -1 : 0;
  free(p);
  return r;
}

int open_new_file(const char* path, bool replace) {
  if (out.open) return fail_ann(path, "an annotator is being written");
  size_t len = strlen(path);
  char* p = (char*)alloc_zeroed(len + 1, 1, "file name");
  if (!p) return -1;
  memcpy(p, path, len);
  mode_t mode;
  file_id id;
  char* temp = nullptr;
  if (check_plain(p, replace, &mode, &id) != 0 || check_folder(p) != 0 ||
      !(temp = temp_pattern(p))) {
    free(p);
    return -1;
  }
  // Where nothing stood, nothing that comes meanwhile is replaced either.
  start_output(p, temp, !id.exists, mode, id);
  out.plain = true;
  return 0;
}

int put_bytes(const void* bytes, size_t n) {
  if (!out.open || !out.plain || out.failed) return -1;
  for (const unsigned char* p = (const unsigned char*)bytes; n > 0 && !out.failed;) {
    if (out.used == sizeof out.buf) flush_output();
    size_t k = std::min(n, sizeof out.buf - out.used);
    memcpy(out.buf + out.used, p, k);
    out.used += k;
    p += k;
    n -= k;
  }
  return out.failed ? -1 : 0;
}
