// Writing a page: the page's markup, style and script, built into the
// program, with the data put inside; then the file, as the library writes a
// plain new file: into a temporary file beside its target, renamed into
// place only when complete and on disk. No failure, exit or ordinary signal
// leaves the temporary file behind, and an annotation file never gives way
// to a page.
#include <cstdio>
#include <string_view>

#include "annlib/annlib.h"
#include "page_text.h"
#include "report.h"

namespace {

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
  neskquiet();
  if (check_new_file(path, true) == 0) return 0;
  fprintf(stderr, "%s: can't write %s\n", prog, nesk_reason());
  return 2;
}

int write_page_file(const char* prog, const char* path, const std::string& text) {
  neskquiet();
  // What was open is closed first, so that the page is the one output.
  neskquit();
  bool written = open_new_file(path, true) == 0;
  if (written) put_bytes(text.data(), text.size());
  if (written && neskquit() == 0) return 0;
  fprintf(stderr, "%s: can't write %s\n", prog, nesk_reason());
  return 2;
}
