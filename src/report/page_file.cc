// Writing a page: the page's markup, style and script, built into the
// program, with the data put inside; then the file, written as a temporary
// file beside its target and renamed into place only when complete and on
// disk. No failure, exit or ordinary signal leaves the temporary file behind,
// and an annotation file never gives way to a page.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "annlib/annlib.h"
#include "annlib/format.h"
#include "page_text.h"
#include "report.h"

namespace {

// Signals whose default action ends the process: while the temporary file
// exists, their handler removes it and ends the process by the same signal.
// A signal that is ignored or that the program handles itself is left alone.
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

void remove_at_exit() {
  if (temp_live) unlink(live_temp);
  temp_live = 0;
}

void install_handlers() {
  static bool installed;
  if (installed) return;
  installed = true;
  atexit(remove_at_exit);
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

// The temporary file's name and the flag change together: no signal may come
// between the file's making or removal and the flag's.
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

int fail_page(const char* prog, const char* path, const char* why) {
  fprintf(stderr, "%s: can't write %s: %s\n", prog, path, why);
  return 2;
}

// Whether the file open at fd begins as every annotation file does: a page
// never takes the place of one, valid or damaged.
bool is_annotation_file(int fd) {
  unsigned char head[ann_header_size + ann_codes_max], mine[ann_header_size];
  ssize_t n;
  do n = pread(fd, mine, sizeof mine, 0);
  while (n < 0 && errno == EINTR);
  encode_header(head);
  // Its signature is what comes before the version byte.
  return n >= (ssize_t)ann_header_size - 1 && memcmp(head, mine, ann_header_size - 1) == 0;
}

// What stands at path: null when a page may take its place, else why not;
// *mode gets the mode the page will have (the file's, or the default).
const char* check_target(const char* path, mode_t* mode) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) return strerror(errno);
  if (fd < 0) {
    mode_t mask = umask(0);
    umask(mask);
    *mode = 0666 & ~mask;
    return nullptr;
  }
  struct stat st;
  const char* why = nullptr;
  if (fstat(fd, &st) != 0)
    why = strerror(errno);
  else if (S_ISDIR(st.st_mode))
    why = strerror(EISDIR);
  else if (!S_ISREG(st.st_mode))
    why = "is not a regular file, so it is not replaced";
  else if (is_annotation_file(fd))
    why = "is an annotation file, so it is not replaced";
  *mode = st.st_mode & 0777;
  close(fd);
  return why;
}

// The folder of path: "." for a bare name, "/" right below the root.
std::string folder_of(const char* path) {
  const char* slash = strrchr(path, '/');
  if (!slash) return ".";
  if (slash == path) return "/";
  return std::string(path, (size_t)(slash - path));
}

// The temporary file's name pattern: path and ".XXXXXX", or, where the
// folder takes no name that long, path with its last 7 bytes so replaced.
std::string temp_pattern(const char* path) {
  std::string p = path;
  const char* last = strrchr(path, '/');
  size_t base = last ? strlen(last + 1) : p.size();
  long name_max = pathconf(folder_of(path).c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = NAME_MAX;
  if (base + 7 > (size_t)name_max && base >= 7) p.resize(p.size() - 7);
  return p + ".XXXXXX";
}

const char* write_all(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return strerror(errno);
    done += (size_t)w;
  }
  if (fsync(fd) != 0) return strerror(errno);
  return nullptr;
}

// Makes, fills and places the temporary file; returns null or why it failed.
// Whatever happens, no temporary file is left.
const char* write_beside(const char* path, const std::string& text, mode_t mode) {
  std::string temp = temp_pattern(path);
  if (temp.size() >= sizeof live_temp) return strerror(ENAMETOOLONG);
  install_handlers();
  // Under a file-size limit the write must fail with EFBIG, not end the process.
  signal(SIGXFSZ, SIG_IGN);
  sigset_t old = block_signals();
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  int e = errno;
  if (fd >= 0) {
    memcpy(live_temp, temp.c_str(), temp.size() + 1);
    temp_live = 1;
  }
  restore_signals(&old);
  if (fd < 0) return strerror(e);
  const char* why = fchmod(fd, mode) != 0 ? strerror(errno) : write_all(fd, text);
  if (close(fd) != 0 && !why) why = strerror(errno);
  mode_t unused;
  // A file that came to stand at path while the page was written is looked
  // at again: an annotation file stays.
  if (!why) why = check_target(path, &unused);
  old = block_signals();
  if (!why && rename(temp.c_str(), path) != 0) why = strerror(errno);
  if (why) unlink(temp.c_str());
  temp_live = 0;
  restore_signals(&old);
  if (why) return why;
  // The rename is durable once the folder is; a folder that cannot be synced
  // still holds the complete page, so that is no failure.
  int dir = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return nullptr;
}

// Appends to out the template's text from `from` up to the marker line
// `marker`, and returns where the text after that line begins.
size_t copy_until(std::string& out, std::string_view html, size_t from, std::string_view marker) {
  size_t at = html.find(marker, from);
  if (at == std::string_view::npos) at = html.size();
  out.append(html.substr(from, at - from));
  return at + marker.size() < html.size() ? at + marker.size() : html.size();
}

}  // namespace

std::string format_page(const page& p) {
  std::string data = encode_page_data(p);
  std::string_view html = page_html, css = page_css, js = page_js;
  std::string out;
  out.reserve(html.size() + css.size() + js.size() + data.size());
  size_t at = copy_until(out, html, 0, "@style@");
  out.append(css);
  at = copy_until(out, html, at, "@data@");
  out.append(data);
  at = copy_until(out, html, at, "@script@");
  out.append(js);
  copy_until(out, html, at, "@end@");
  return out;
}

int check_page_file(const char* prog, const char* path) {
  mode_t mode;
  if (const char* why = check_target(path, &mode)) return fail_page(prog, path, why);
  if (faccessat(AT_FDCWD, folder_of(path).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return fail_page(prog, path, strerror(errno));
  return 0;
}

int write_page_file(const char* prog, const char* path, const std::string& text) {
  mode_t mode;
  const char* why = check_target(path, &mode);
  if (!why) why = write_beside(path, text, mode);
  return why ? fail_page(prog, path, why) : 0;
}
