// The page's data: JSON that the page's script reads with JSON.parse. Text
// from files is escaped so that only letters, digits, space and ".,_-" stand
// as themselves: no file's text can end the data, or read as markup, a URL or
// a call. Annotations and rows, which the page holds by the hundred thousand,
// go as compact strings of numbers (see put_anns and put_rows).
#include <cstdio>
#include <cstring>

#include "forms/forms.h"
#include "report.h"

namespace {

// Numbers in the compact strings: 5 bits a digit, the lowest first; a digit
// from the alphabet's second half says that another follows.
const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";

void put_uint(std::string& out, uint64_t v) {
  while (v >= 32) {
    out += digits[32 + (v & 31)];
    v >>= 5;
  }
  out += digits[v];
}

// Signed numbers zigzag: 0, -1, 1, -2, ... as 0, 1, 2, 3, ...
void put_int(std::string& out, int64_t v) {
  put_uint(out, v < 0 ? ((uint64_t)(-(v + 1)) << 1) | 1 : (uint64_t)v << 1);
}

bool plain_char(uint32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '.' || c == ',' || c == '_' || c == '-';
}

void put_unit(std::string& out, uint32_t u) {
  char esc[16];
  snprintf(esc, sizeof esc, "\\u%04x", u);
  out += esc;
}

// The code point of the UTF-8 sequence at p (n bytes left) and its length;
// U+FFFD and 1 for a byte that starts no valid sequence.
uint32_t decode_utf8(const unsigned char* p, size_t n, size_t* len) {
  unsigned char c = p[0];
  *len = 1;
  if (c < 0x80) return c;
  size_t need = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
  if (need == 0 || need > n || c > 0xf4) return 0xfffd;
  uint32_t v = c & (0x7f >> need);
  for (size_t i = 1; i < need; i++) {
    if ((p[i] & 0xc0) != 0x80) return 0xfffd;
    v = v << 6 | (p[i] & 0x3f);
  }
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < least[need] || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return 0xfffd;
  *len = need;
  return v;
}

void put_text(std::string& out, const std::string& text) {
  out += '"';
  const unsigned char* p = (const unsigned char*)text.data();
  for (size_t i = 0, len; i < text.size(); i += len) {
    uint32_t c = decode_utf8(p + i, text.size() - i, &len);
    if (plain_char(c)) {
      out += (char)c;
    } else if (c < 0x10000) {
      put_unit(out, c);
    } else {
      put_unit(out, 0xd800 + ((c - 0x10000) >> 10));
      put_unit(out, 0xdc00 + ((c - 0x10000) & 0x3ff));
    }
  }
  out += '"';
}

void put_number(std::string& out, int64_t v) {
  out += std::to_string(v);
}

template <class T, class F>
void put_array(std::string& out, const std::vector<T>& items, F put_item) {
  out += '[';
  for (size_t i = 0; i < items.size(); i++) {
    if (i) out += ',';
    put_item(items[i]);
  }
  out += ']';
}

void put_texts(std::string& out, const std::vector<std::string>& texts) {
  put_array(out, texts, [&](const std::string& t) { put_text(out, t); });
}

// A piece is its text, or a short array: ["v",250211], ["t",0], ["e",1,1],
// ["f",0,1], and so on (see page_piece).
void put_piece(std::string& out, const page_piece& p) {
  if (p.kind == 'x') return put_text(out, p.text);
  out += "[\"";
  out += p.kind;
  out += '"';
  if (p.kind == 'v') {
    out += ',';
    put_number(out, p.value);
  } else if (p.kind != 'T') {
    out += ',';
    put_number(out, p.arg);
    if (p.kind == 'f' || p.kind == 'e') {
      out += ',';
      put_number(out, p.kind == 'f' ? p.arg2 : p.del);
    }
  }
  out += ']';
}

void put_line(std::string& out, const page_line& line) {
  put_array(out, line, [&](const page_piece& p) { put_piece(out, p); });
}

void put_lines(std::string& out, const std::vector<page_line>& lines) {
  put_array(out, lines, [&](const page_line& l) { put_line(out, l); });
}

// Which of an annotation's fields the compact string gives after its time:
// the flags say, and a base copies every field from 2, 3 or 4 annotations
// back before they apply, so that the same annotation on two sides a little
// apart costs a time and a flag.
constexpr unsigned f_type = 1, f_held = 2, f_base = 4, f_more = 16;
constexpr unsigned g_subtype = 1, g_channel = 2, g_number = 4, g_aux = 8;

unsigned fields_differing(const page_ann& a, const page_ann& b) {
  return (a.type != b.type) + (a.held != b.held) + (a.subtype != b.subtype) +
         (a.channel != b.channel) + (a.number != b.number) + (a.aux != b.aux);
}

// Each annotation: its time (the first as it is, each later one as its
// distance from the one before), a flag number, then the fields the flags
// name, each as it is (a varint, signed where the field is).
void put_anns(std::string& out, const std::vector<page_ann>& anns) {
  out += '"';
  page_ann prev = {0, 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < anns.size(); i++) {
    const page_ann& a = anns[i];
    if (i == 0)
      put_int(out, a.time);
    else
      put_uint(out, (uint64_t)((int64_t)a.time - anns[i - 1].time));
    unsigned base = 0;
    page_ann from = prev;
    for (unsigned k = 2; k <= 4 && k <= i; k++)
      if (fields_differing(a, anns[i - k]) < fields_differing(a, from))
        base = k - 1, from = anns[i - k];
    unsigned more = (a.subtype != from.subtype ? g_subtype : 0) |
                    (a.channel != from.channel ? g_channel : 0) |
                    (a.number != from.number ? g_number : 0) | (a.aux != from.aux ? g_aux : 0);
    unsigned flags = (a.type != from.type ? f_type : 0) | (a.held != from.held ? f_held : 0) |
                     base * f_base | (more ? f_more : 0);
    put_uint(out, flags);
    if (flags & f_type) put_int(out, a.type);
    if (flags & f_held) put_uint(out, a.held);
    if (more) {
      put_uint(out, more);
      if (more & g_subtype) put_int(out, a.subtype);
      if (more & g_channel) put_uint(out, a.channel);
      if (more & g_number) put_int(out, a.number);
      if (more & g_aux) put_uint(out, a.aux);
    }
    prev = a;
  }
  out += '"';
}

void put_timeline(std::string& out, const page_timeline& t) {
  out += "{\"name\":";
  put_text(out, t.name);
  out += ",\"freq\":";
  put_text(out, t.frequency);
  out += ",\"tracks\":";
  put_texts(out, t.tracks);
  out += ",\"types\":";
  put_array(out, t.types, [&](const page_type& y) {
    out += '[';
    put_number(out, y.code);
    out += ',';
    put_text(out, y.mnemonic);
    out += ',';
    put_text(out, y.description);
    out += ']';
  });
  // An aux shows as dump --csv writes it: valid UTF-8 as it is, other bytes
  // and control characters escaped.
  out += ",\"auxes\":";
  put_array(out, t.auxes, [&](const std::string& aux) {
    char text[4 * 255];
    size_t n = aux.size() < 255 ? aux.size() : 255;
    put_text(out, std::string(text, escape_csv_text((const unsigned char*)aux.data(), n, text)));
  });
  out += ",\"epoch\":";
  put_number(out, t.epoch);
  out += ",\"stages\":";
  put_array(out, t.stages, [&](int s) { put_number(out, s); });
  out += ",\"count\":";
  put_number(out, (int64_t)t.anns.size());
  out += ",\"anns\":";
  put_anns(out, t.anns);
  out += '}';
}

// Each row: its kind, its time when the kind is linked (as its distance from
// the last linked row's), then its arguments as the kind's letters say: an
// annotation as its distance from the row's last annotation before it, a
// number as it is, a string's index.
void put_rows(std::string& out, const page_list& l) {
  out += '"';
  int64_t time = 0, ann = 0;
  for (const page_row& r : l.rows) {
    const page_row_kind& k = l.kinds[(size_t)r.kind];
    put_uint(out, (uint64_t)r.kind);
    if (k.linked) put_int(out, r.time - time), time = r.time;
    for (size_t i = 0; i < k.args.size(); i++) {
      int64_t v = r.args[i];
      if (k.args[i] == 'a')
        put_int(out, v - ann), ann = v;
      else if (k.args[i] == 'n')
        put_int(out, v);
      else
        put_uint(out, (uint64_t)v);
    }
  }
  out += '"';
}

void put_list(std::string& out, const page_list& l) {
  out += "{\"title\":";
  put_text(out, l.title);
  out += ",\"timeline\":";
  put_number(out, l.timeline);
  out += ",\"cols\":";
  put_texts(out, l.columns);
  out += ",\"kinds\":";
  put_array(out, l.kinds, [&](const page_row_kind& k) {
    out += "{\"name\":";
    put_text(out, k.name);
    out += ",\"args\":";
    put_text(out, k.args);
    out += ",\"linked\":";
    out += k.linked ? "true" : "false";
    out += ",\"cells\":";
    put_lines(out, k.cells);
    out += ",\"tips\":";
    put_lines(out, k.tips);
    out += '}';
  });
  out += ",\"strings\":";
  put_texts(out, l.strings);
  out += ",\"count\":";
  put_number(out, (int64_t)l.rows.size());
  out += ",\"rows\":";
  put_rows(out, l);
  out += '}';
}

void put_table(std::string& out, const page_table& t) {
  auto put_rows_of = [&](const std::vector<std::vector<std::string>>& rows) {
    put_array(out, rows, [&](const std::vector<std::string>& r) { put_texts(out, r); });
  };
  out += "{\"caption\":";
  put_text(out, t.caption);
  out += ",\"cols\":";
  put_texts(out, t.columns);
  out += ",\"rows\":";
  put_rows_of(t.rows);
  out += ",\"foot\":";
  put_rows_of(t.foot);
  out += ",\"links\":";
  put_array(out, t.links, [&](int s) { put_number(out, s); });
  out += ",\"sortable\":";
  out += t.sortable ? "true" : "false";
  out += '}';
}

void put_section(std::string& out, const page_section& s) {
  out += "{\"heading\":";
  put_text(out, s.heading);
  out += ",\"freq\":";
  put_text(out, s.frequency);
  out += ",\"blocks\":";
  put_array(out, s.blocks, [&](const page_block& b) {
    out += "[\"";
    out += b.kind;
    out += "\",";
    if (b.kind == 'p')
      put_line(out, b.line);
    else
      put_number(out, b.index);
    out += ']';
  });
  out += '}';
}

}  // namespace

page_piece text_piece(std::string text) {
  page_piece p;
  p.text = std::move(text);
  return p;
}

page_line line_of(std::string text) {
  return {text_piece(std::move(text))};
}

int add_string(page_list* l, std::string s) {
  l->strings.push_back(std::move(s));
  return (int)l->strings.size() - 1;
}

std::string count_of(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

page_piece time_piece(int64_t sample) {
  page_piece p;
  p.kind = 'v';
  p.value = sample;
  return p;
}

page_piece arg_piece(char kind, int arg, int arg2, bool del) {
  page_piece p;
  p.kind = kind;
  p.arg = arg;
  p.arg2 = arg2;
  p.del = del;
  return p;
}

std::string show_name(const std::string& bytes) {
  std::string out;
  const unsigned char* p = (const unsigned char*)bytes.data();
  for (size_t i = 0, len; i < bytes.size(); i += len) {
    uint32_t c = decode_utf8(p + i, bytes.size() - i, &len);
    bool control = c < 0x20 || (c >= 0x7f && c < 0xa0);
    if ((c == 0xfffd && len == 1) || control) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%02x", p[i]);
      out += esc;
      len = 1;
    } else {
      out.append(bytes, i, len);
    }
  }
  return out;
}

std::string encode_page_data(const page& p) {
  std::string out = "{\"version\":1,\"kind\":";
  put_text(out, p.kind);
  out += ",\"title\":";
  put_text(out, p.title);
  out += ",\"timelines\":";
  put_array(out, p.timelines, [&](const page_timeline& t) { put_timeline(out, t); });
  out += ",\"tables\":";
  put_array(out, p.tables, [&](const page_table& t) { put_table(out, t); });
  out += ",\"lists\":";
  put_array(out, p.lists, [&](const page_list& l) { put_list(out, l); });
  out += ",\"sections\":";
  put_array(out, p.sections, [&](const page_section& s) { put_section(out, s); });
  out += '}';
  return out;
}
