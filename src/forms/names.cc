#include "names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "csv.h"
#include "lines.h"

namespace {

// A map line's fault, by its file and line.
int map_fault(const char* prog, const char* path, long line, const char* why) {
  fprintf(stderr, "%s: %s:%ld: %s\n", prog, path, line, why);
  return 1;
}

// Cuts s to at most 255 bytes, back to the start of a UTF-8 character when
// the cut falls inside one.
bool cut_aux(std::string* s) {
  if (s->size() <= 255) return false;
  size_t n = 255;
  while (n > 252 && ((unsigned char)(*s)[n] & 0xc0) == 0x80) n--;
  if (((unsigned char)(*s)[n] & 0xc0) == 0x80) n = 255;
  s->resize(n);
  return true;
}

void put_aux(const std::string& s, unsigned char* auxbuf) {
  auxbuf[0] = (unsigned char)s.size();
  memcpy(auxbuf + 1, s.data(), s.size());
  auxbuf[1 + s.size()] = 0;
}

}  // namespace

int read_map(const char* prog, const char* path, text_map* m) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "%s: can't read %s: %s\n", prog, path, strerror(errno));
    return 1;
  }
  static text_input in;
  init_text_input(&in, fd);
  static char line[text_line_max];
  size_t len;
  int r, status = 0;
  while (status == 0 && (r = read_text_line(&in, line, sizeof line, &len)) != 0) {
    if (r == -1) {
      fprintf(stderr, "%s: can't read %s: %s\n", prog, path, strerror(in.err));
      status = 1;
      break;
    }
    if (r == -2) {
      status = map_fault(prog, path, in.line, "a line longer than 8192 bytes");
      break;
    }
    if (len > 0 && line[len - 1] == '\r') len--;
    if (len == 0 || line[0] == '#') continue;
    std::string whole(line, len);
    size_t tab = whole.rfind('\t');
    if (tab == std::string::npos)
      status = map_fault(prog, path, in.line, "no TAB: a line is TEXT TAB MNEMONIC");
    else if (tab == 0)
      status = map_fault(prog, path, in.line, "the text is empty");
    else if (whole.find('\0') != std::string::npos)
      status = map_fault(prog, path, in.line, "a zero byte in the line");
    if (status) break;
    std::string text = whole.substr(0, tab), word = whole.substr(tab + 1);
    int code = strann(word.c_str());
    char why[300];
    if (code == 0) {
      snprintf(why, sizeof why, "'%.40s' is no mnemonic of the annotator's table", word.c_str());
      status = map_fault(prog, path, in.line, why);
    } else if (code == 22) {
      status = map_fault(prog, path, in.line, "NOTE cannot be mapped: a note's text is its own");
    }
    for (const std::string& t : m->texts)
      if (!status && t == text) {
        snprintf(why, sizeof why, "the text '%.40s' is given twice", text.c_str());
        status = map_fault(prog, path, in.line, why);
      }
    if (status) break;
    m->texts.push_back(text);
    m->codes.push_back(code);
  }
  close(fd);
  return status;
}

namespace {

// The code a whole text stands for by the map or as a mnemonic, 0 for none.
int code_of_text(const text_map* m, const std::string& text) {
  for (size_t i = 0; m && i < m->texts.size(); i++)
    if (m->texts[i] == text) return m->codes[i];
  return text.find('\0') == std::string::npos ? strann(text.c_str()) : 0;
}

}  // namespace

void read_text(const text_map* m, const std::string& text, nesk_ann* a, unsigned char* auxbuf,
               bool* cut) {
  *a = {0, 22, 0, 0, 0, nullptr};
  *cut = false;
  if (int code = code_of_text(m, text)) {
    a->type = (int8_t)code;
    return;
  }
  std::string aux = text;
  for (size_t colon = text.find(':'); colon != std::string::npos;
       colon = text.find(':', colon + 1)) {
    int code = code_of_text(m, text.substr(0, colon));
    if (code && code != 22) {
      a->type = (int8_t)code;
      aux = text.substr(colon + 1);
      break;
    }
  }
  *cut = cut_aux(&aux);
  put_aux(aux, auxbuf);
  a->aux = auxbuf;
}

std::string write_text(const text_map* m, const nesk_ann* a) {
  std::string aux = a->aux ? std::string((const char*)a->aux + 1, a->aux[0]) : "";
  if (a->type == 22) return a->aux ? aux : "NOTE";
  std::string name;
  for (size_t i = 0; m && i < m->texts.size() && name.empty(); i++)
    if (m->codes[i] == a->type) name = m->texts[i];
  if (name.empty()) {
    const char* mnemonic = annstr(a->type);
    name = mnemonic ? mnemonic : std::to_string(a->type);
  }
  return a->aux ? name + ":" + aux : name;
}

bool split_channel(const std::string& whole, std::string* text, std::string* label) {
  size_t at = whole.rfind("@@");
  if (at == std::string::npos || at + 2 == whole.size()) return false;
  *text = whole.substr(0, at);
  *label = whole.substr(at + 2);
  return true;
}

namespace {

// A canonical channel number: 1 to 255, no sign, no leading zero.
int channel_number(const std::string& s) {
  if (s.empty() || s.size() > 3 || s[0] == '0' || s.find_first_not_of("0123456789") != s.npos)
    return 0;
  int n = std::stoi(s);
  return n <= 255 ? n : 0;
}

int labelled_channel(const ann_labels* l, const std::string& s) {
  if (s.size() > label_max) return 0;
  for (int ch = 1; ch < 256; ch++)
    if (l->text[ch][0] && s == l->text[ch]) return ch;
  return 0;
}

}  // namespace

std::vector<int> settle_channels(channel_book* book) {
  ann_labels* l = &book->labels;
  // Numbers first, so that no new label takes a channel a number names.
  bool named[256] = {};
  for (const std::string& s : book->names) {
    int n = channel_number(s);
    if (n && !labelled_channel(l, s) && !l->text[n][0]) named[n] = true;
  }
  std::vector<int> out;
  out.reserve(book->names.size());
  for (const std::string& s : book->names) {
    int ch = s.empty() ? 0 : labelled_channel(l, s);
    if (!ch && !s.empty()) {
      int n = channel_number(s);
      if (n && named[n]) {
        ch = n;
      } else if (s.find('\0') == s.npos && !check_label(s.c_str())) {
        for (int c = 1; c < 256 && !ch; c++)
          if (!l->text[c][0] && !named[c]) ch = c;
        if (ch) memcpy(l->text[ch], s.c_str(), s.size() + 1);
      }
    }
    out.push_back(ch);
  }
  return out;
}

std::string channel_name(const ann_labels* l, int ch) {
  if (ch == 0) return "";
  return l->text[ch][0] ? l->text[ch] : std::to_string(ch);
}

bool escape_form_text(const std::string& text, bool tab_cr, std::string* out) {
  const unsigned char* p = (const unsigned char*)text.data();
  size_t n = text.size();
  bool any = false;
  out->clear();
  for (size_t i = 0; i < n;) {
    size_t len = utf8_sequence(p + i, n - i);
    unsigned char c = p[i];
    bool control = c < 0x20 || c == 0x7f || (c == 0xc2 && len == 2 && p[i + 1] < 0xa0);
    if (tab_cr && (c == '\t' || c == '\r')) control = false;
    if (len && !control) {
      out->append((const char*)p + i, len);
      i += len;
      continue;
    }
    // Each byte of a control character or of no UTF-8 sequence alone.
    size_t take = len ? len : 1;
    for (size_t k = 0; k < take; k++) {
      char buf[8];
      size_t w = escape_csv_text(p + i + k, 1, buf);
      out->append(buf, w);
    }
    i += take;
    any = true;
  }
  return any;
}
