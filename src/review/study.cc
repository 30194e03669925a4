// A study's counts and the figures computed from them, always from counts,
// never from a printed figure; and what compare and --combine share.
#include "study.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

namespace {

figure fraction(int64_t num, int64_t den) {
  if (den == 0) return {};
  return {true, (double)num / (double)den};
}

// The matrix of cells, added up by (ref, test).
std::vector<matrix_cell> sum_cells(const std::unordered_map<uint32_t, int64_t>& sums) {
  std::vector<matrix_cell> m;
  m.reserve(sums.size());
  for (const auto& [key, count] : sums) m.push_back({(uint16_t)(key >> 16), (uint16_t)key, count});
  std::sort(m.begin(), m.end(), [](const matrix_cell& a, const matrix_cell& b) {
    return a.ref != b.ref ? a.ref < b.ref : a.test < b.test;
  });
  return m;
}

// The mean of the defined ones, added in ascending order of value.
figure mean_of(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  return {true, sum / (double)v.size()};
}

}  // namespace

void count_result(record_result* r) {
  record_counts& c = r->counts;
  c = record_counts{};
  std::unordered_map<uint32_t, int64_t> sums;
  auto add = [&](uint16_t a, uint16_t b, int64_t n) { sums[(uint32_t)a << 16 | b] += n; };
  if (r->epoch > 0) {
    for (const epoch_run& e : r->runs) {
      add(e.ref, e.test, e.count);
      c.epochs += e.count;
    }
  } else {
    for (const ann_pair& p : r->pairs) add(r->ref[p.ref].cls, r->test[p.test].cls, 1);
    for (uint32_t k : r->missed) add(r->ref[k].cls, no_class, 1);
    for (uint32_t k : r->extra) add(no_class, r->test[k].cls, 1);
    c.tp = (int64_t)r->pairs.size();
    c.fn = (int64_t)r->missed.size();
    c.fp = (int64_t)r->extra.size();
  }
  c.matrix = sum_cells(sums);
}

record_counts add_counts(const compare_study& st) {
  record_counts g;
  g.name = "gross";
  std::unordered_map<uint32_t, int64_t> sums;
  for (const record_counts& c : st.records) {
    g.tp += c.tp;
    g.fn += c.fn;
    g.fp += c.fp;
    g.epochs += c.epochs;
    for (const matrix_cell& m : c.matrix) sums[(uint32_t)m.ref << 16 | m.test] += m.count;
  }
  g.matrix = sum_cells(sums);
  return g;
}

std::vector<uint16_t> order_classes(const class_table& t) {
  std::vector<uint16_t> order(t.labels.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = (uint16_t)i;
  if (!t.given)
    std::sort(order.begin(), order.end(),
              [&](uint16_t a, uint16_t b) { return t.labels[a] < t.labels[b]; });
  return order;
}

record_figures figures_of(const compare_study& st, const record_counts& c) {
  record_figures f;
  std::map<uint16_t, int64_t> rows, cols, diagonal;
  for (const matrix_cell& m : c.matrix) {
    rows[m.ref] += m.count;
    cols[m.test] += m.count;
    if (m.ref == m.test) diagonal[m.ref] += m.count;
  }
  if (st.epochs) {
    // Cohen's kappa in integers up to the one division: n may pass 2^32.
    __int128 n = c.epochs, a = 0, chance = 0;
    for (const auto& [k, d] : diagonal) a += d;
    for (const auto& [k, r] : rows)
      if (cols.count(k)) chance += (__int128)r * cols[k];
    f.agreement = fraction((int64_t)a, c.epochs);
    __int128 num = n * a - chance, den = n * n - chance;
    if (n > 0 && den != 0) f.kappa = {true, (double)((long double)num / (long double)den)};
  } else {
    f.se = fraction(c.tp, c.tp + c.fn);
    f.ppv = fraction(c.tp, c.tp + c.fp);
    f.f1 = fraction(2 * c.tp, 2 * c.tp + c.fn + c.fp);
  }
  for (uint16_t k : order_classes(st.classes)) {
    if (!rows.count(k) && !cols.count(k)) continue;
    f.classes.push_back(k);
    int64_t d = diagonal.count(k) ? diagonal[k] : 0;
    f.class_se.push_back(fraction(d, rows.count(k) ? rows[k] : 0));
    f.class_ppv.push_back(fraction(d, cols.count(k) ? cols[k] : 0));
  }
  return f;
}

record_figures average_figures(const compare_study& st) {
  std::vector<double> se, ppv, f1, agreement, kappa;
  for (const record_counts& c : st.records) {
    record_figures f = figures_of(st, c);
    auto keep = [](const figure& x, std::vector<double>* into) {
      if (x.defined) into->push_back(x.value);
    };
    keep(f.se, &se);
    keep(f.ppv, &ppv);
    keep(f.f1, &f1);
    keep(f.agreement, &agreement);
    keep(f.kappa, &kappa);
  }
  record_figures a;
  a.se = mean_of(se);
  a.ppv = mean_of(ppv);
  a.f1 = mean_of(f1);
  a.agreement = mean_of(agreement);
  a.kappa = mean_of(kappa);
  return a;
}

std::string format_fraction(const figure& f, int decimals) {
  if (!f.defined) return "-";
  char text[64];
  snprintf(text, sizeof text, "%.*f", decimals, f.value);
  // A negative value that rounds to zero is zero.
  if (text[0] == '-' && strspn(text + 1, "0.") == strlen(text + 1))
    memmove(text, text + 1, strlen(text));
  return text;
}

std::string escape_name(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c > ' ' && c < 0x7f) {
      out += (char)c;
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

std::string settings_line(const compare_study& st) {
  std::string s = "annfile compare " + st.ref + " " + st.test;
  s += st.epochs ? " epoch=" : " window=";
  s += st.span + " skip=" + st.skip;
  if (st.classes.given)
    for (const class_table::row& r : st.classes.rows)
      s += " class=" + r.type + "," + st.classes.labels[r.label];
  return s;
}

int intern_class(class_table* t, const std::string& label) {
  auto it = t->numbers.find(label);
  if (it != t->numbers.end()) return it->second;
  if (t->labels.size() >= classes_max) return -1;
  t->labels.push_back(label);
  t->numbers.emplace(label, (uint16_t)(t->labels.size() - 1));
  return (int)t->labels.size() - 1;
}

const char* refuse_record_name(std::string_view name) {
  if (name.empty()) return "is empty";
  if (name == "gross" || name == "average") return "is a name the figures' own rows take";
  if (name.find_first_of("\t\r\n") != std::string_view::npos)
    return "holds a TAB, CR or LF, which the figures' rows could not tell apart";
  return nullptr;
}

int read_lines(const char* prog, const char* path, std::vector<std::string>* lines) {
  bool in = strcmp(path, "-") == 0;
  int fd = in ? 0 : open(path, O_RDONLY | O_CLOEXEC);
  std::string text;
  int err = fd < 0 ? errno : 0;
  char buf[1 << 16];
  for (ssize_t n; !err;) {
    n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    text.append(buf, (size_t)n);
  }
  if (fd > 0) close(fd);
  if (err) {
    fprintf(stderr, "%s: can't read %s: %s\n", prog, in ? "standard input" : path, strerror(err));
    return 2;
  }
  lines->clear();
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    size_t len = end - at;
    if (len > 0 && text[end - 1] == '\r') len--;
    lines->emplace_back(text, at, len);
    at = end + 1;
  }
  return 0;
}

int read_record_names(const char* prog, const char* path, std::vector<std::string>* names) {
  std::vector<std::string> lines;
  if (read_lines(prog, path, &lines) != 0) return 2;
  for (std::string& l : lines)
    if (!l.empty() && l[0] != '#') names->push_back(std::move(l));
  return 0;
}
