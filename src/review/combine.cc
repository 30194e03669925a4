// annfile compare --combine: the parts of a study, each the output of
// compare --tsv, read back into one study. Only each record's counts and
// matrix rows are taken; everything else is computed again, and each part
// must be exactly what its own counts print, so that a part edited or cut
// short is never added up.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "forms/forms.h"
#include "review.h"
#include "study.h"

namespace {

const char settings_start[] = "# annfile compare ";

struct combiner {
  const char* prog;
  compare_study study;
  bool started = false;
  std::string first_file;  // where the study's settings were first read
  long first_line = 0;
  std::unordered_map<std::string, std::string> where;  // record: FILE:LINE of its part
};

std::vector<std::string> split(const std::string& line, char by) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t end; (end = line.find(by, at)) != std::string::npos; at = end + 1)
    out.push_back(line.substr(at, end - at));
  out.push_back(line.substr(at));
  return out;
}

// A span word "NAME=SPAN" in its one text.
bool take_span(const std::string& word, const char* name, std::string* text) {
  size_t n = strlen(name);
  span_value s;
  char canonical[span_text_max];
  if (word.compare(0, n, name) != 0 || read_span(word.c_str() + n, &s) != 0) return false;
  format_span(&s, canonical);
  *text = canonical;
  return *text == word.substr(n);
}

bool is_label(const std::string& l) {
  if (l.empty() || l.size() > 16 || l == "-") return false;
  for (char c : l)
    if (c <= ' ' || c > '~') return false;
  return true;
}

// Reads a settings line into *st (its classes into st->classes). False when
// it is not one compare writes.
bool parse_settings(const std::string& line, compare_study* st) {
  std::vector<std::string> w = split(line, ' ');
  if (w.size() < 7 || w[0] != "#" || w[1] != "annfile" || w[2] != "compare") return false;
  st->ref = w[3];
  st->test = w[4];
  st->epochs = w[5].compare(0, 6, "epoch=") == 0;
  if (!take_span(w[5], st->epochs ? "epoch=" : "window=", &st->span)) return false;
  if (!take_span(w[6], "skip=", &st->skip)) return false;
  class_table& t = st->classes;
  t.given = w.size() > 7;
  for (size_t i = 7; i < w.size(); i++) {
    size_t comma = w[i].find(',');
    if (w[i].compare(0, 6, "class=") != 0 || comma == std::string::npos || comma == 6) return false;
    std::string label = w[i].substr(comma + 1);
    int k = is_label(label) ? intern_class(&t, label) : -1;
    if (k < 0) return false;
    t.rows.push_back({w[i].substr(6, comma - 6), (uint16_t)k, 0});
  }
  return "# " + settings_line(*st) == line;
}

// One output of compare --tsv: lines [b, e) of a part.
struct output {
  const char* file;
  const std::vector<std::string>* lines;
  size_t b, e;
};

int read_counts(combiner* c, const output& o, compare_study* part);

// A count as compare writes one: digits, at most 18.
bool parse_count(const std::string& text, long long* v) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *v = std::stoll(text);
  return true;
}

// Each record's counts must be its matrix's: pairs, and either side unpaired.
int check_matrices(combiner* c, const output& o, compare_study* part,
                   const std::vector<long>& first_lines) {
  for (size_t i = 0; i < part->records.size(); i++) {
    record_counts& r = part->records[i];
    std::sort(r.matrix.begin(), r.matrix.end(), [](const matrix_cell& a, const matrix_cell& b) {
      return a.ref != b.ref ? a.ref < b.ref : a.test < b.test;
    });
    int64_t tp = 0, fn = 0, fp = 0, all = 0;
    bool none_none = false;
    for (size_t k = 0; k < r.matrix.size(); k++) {
      const matrix_cell& m = r.matrix[k];
      if (k > 0 && m.ref == r.matrix[k - 1].ref && m.test == r.matrix[k - 1].test)
        none_none = true;  // a cell given twice: the same as a cell that cannot be
      none_none |= m.ref == no_class && m.test == no_class;
      none_none |= part->epochs && (m.ref == no_class || m.test == no_class);
      all += m.count;
      (m.ref == no_class ? fp : m.test == no_class ? fn : tp) += m.count;
    }
    bool agree = part->epochs ? all == r.epochs : tp == r.tp && fn == r.fn && fp == r.fp;
    if (none_none || !agree)
      return fail_at(c->prog, o.file, first_lines[i],
                     "the counts of record '%s' and its matrix rows disagree", r.name.c_str());
  }
  return 0;
}

// Reads one output into the study.
int take_output(combiner* c, const output& o) {
  const std::vector<std::string>& lines = *o.lines;
  compare_study part;
  if (!parse_settings(lines[o.b], &part))
    return fail_at(c->prog, o.file, (long)o.b + 1, "%s",
                   "not the settings line of annfile compare --tsv");
  if (!c->started) {
    c->study = part;
    c->started = true;
    c->first_file = o.file;
    c->first_line = (long)o.b + 1;
  } else if (settings_line(part) != settings_line(c->study)) {
    return fail_at(c->prog, o.file, (long)o.b + 1, "other settings than %s:%ld",
                   c->first_file.c_str(), c->first_line);
  }
  part.classes = c->study.classes;
  if (read_counts(c, o, &part) != 0) return 2;
  // The part must be what its counts print, row for row.
  std::vector<std::string> again = split(format_study_tsv(part), '\n');
  again.pop_back();  // after the last line end
  for (size_t i = 0; i < o.e - o.b || i < again.size(); i++) {
    long line = (long)(o.b + i) + 1;
    if (i == o.e - o.b) return fail_at(c->prog, o.file, line, "%s", "the output ends early");
    if (i == again.size() || lines[o.b + i] != again[i])
      return fail_at(c->prog, o.file, line, "%s",
                     "this row is not what the counts of its output give");
  }
  for (record_counts& r : part.records) c->study.records.push_back(std::move(r));
  c->study.classes = part.classes;
  return 0;
}

// The counts and matrix rows of an output, into part->records.
int read_counts(combiner* c, const output& o, compare_study* part) {
  const std::vector<std::string>& lines = *o.lines;
  const char* prog = c->prog;
  size_t i = o.b + 1;
  if (i == o.e || lines[i] != "record\tmeasure\tvalue")
    return fail_at(prog, o.file, (long)i + 1, "%s", "not the figures' header row");
  std::unordered_map<std::string, size_t> index;  // record: its number in part
  std::vector<long> first_lines;
  bool ended = false;  // gross or average read
  for (i++; i < o.e && !lines[i].empty(); i++) {
    long line = (long)i + 1;
    std::vector<std::string> f = split(lines[i], '\t');
    if (f.size() != 3) return fail_at(prog, o.file, line, "%s", "a figure row has 3 fields");
    if (f[0] == "gross" || f[0] == "average") {
      ended = true;
      continue;
    }
    if (const char* why = refuse_record_name(f[0]))
      return fail_at(prog, o.file, line, "the record '%s' %s", f[0].c_str(), why);
    bool first = part->epochs ? f[1] == "epochs" : f[1] == "tp";
    if (first) {
      if (ended) return fail_at(prog, o.file, line, "%s", "a record after the gross figures");
      std::string at = std::string(o.file) + ":" + std::to_string(line);
      auto [it, added] = c->where.emplace(f[0], at);
      if (!added)
        return fail_at(prog, o.file, line, "the record '%s' is in two parts: also %s", f[0].c_str(),
                       it->second.c_str());
      index[f[0]] = part->records.size();
      first_lines.push_back(line);
      part->records.push_back({});
      part->records.back().name = f[0];
    } else if (part->records.empty() || part->records.back().name != f[0]) {
      return fail_at(prog, o.file, line, "%s", "a row out of its record's place");
    }
    record_counts& r = part->records.back();
    int64_t* count = f[1] == "tp"       ? &r.tp
                     : f[1] == "fn"     ? &r.fn
                     : f[1] == "fp"     ? &r.fp
                     : f[1] == "epochs" ? &r.epochs
                                        : nullptr;
    long long v;
    if (count && !parse_count(f[2], &v))
      return fail_at(prog, o.file, line, "'%s' is no count", f[2].c_str());
    if (count) *count = v;
  }
  if (part->records.empty()) return fail_at(prog, o.file, (long)i + 1, "%s", "no record in it");
  if (i + 1 >= o.e || lines[i + 1] != "record\treference\ttest\tcount")
    return fail_at(prog, o.file, (long)i + 2, "%s", "not the matrix's header row");
  for (i += 2; i < o.e; i++) {
    long line = (long)i + 1;
    std::vector<std::string> f = split(lines[i], '\t');
    long long v;
    if (f.size() != 4 || !parse_count(f[3], &v) || v == 0)
      return fail_at(prog, o.file, line, "%s", "a matrix row is record, two classes and a count");
    if (f[0] == "gross") continue;
    auto it = index.find(f[0]);
    if (it == index.end())
      return fail_at(prog, o.file, line, "the record '%s' has no figures", f[0].c_str());
    uint16_t k[2];
    for (int s = 0; s < 2; s++) {
      const std::string& l = f[1 + s];
      int n = l == "-"       ? no_class
              : !is_label(l) ? -1
              : part->classes.given
                  ? (part->classes.numbers.count(l) ? part->classes.numbers[l] : -1)
                  : intern_class(&part->classes, l);
      if (n < 0)
        return fail_at(prog, o.file, line, "'%s' is no class of these settings", l.c_str());
      k[s] = (uint16_t)n;
    }
    part->records[it->second].matrix.push_back({k[0], k[1], v});
  }
  return check_matrices(c, o, part, first_lines);
}

}  // namespace

int combine_parts(const char* prog, bool tsv, const char* records, int count, char** parts) {
  combiner c;
  c.prog = prog;
  std::vector<std::string> wanted;
  if (records) {
    for (int i = 0; i < count; i++)
      if (strcmp(records, "-") == 0 && strcmp(parts[i], "-") == 0) {
        fprintf(stderr, "%s: standard input can be read once: the records file or a part\n", prog);
        return 2;
      }
    if (read_record_names(prog, records, &wanted) != 0) return 2;
    std::unordered_set<std::string> seen;
    for (const std::string& name : wanted)
      if (!seen.insert(name).second) {
        fprintf(stderr, "%s: the record '%s' is named twice in %s\n", prog, name.c_str(), records);
        return 2;
      }
  }
  for (int p = 0; p < count; p++) {
    std::vector<std::string> lines;
    if (read_lines(prog, parts[p], &lines) != 0) return 2;
    const char* file = log_name(parts[p]);
    if (lines.empty()) {
      fprintf(stderr, "%s: %s is empty: the run that wrote it failed, or never ran\n", prog, file);
      return 2;
    }
    // Outputs one after another, each from its settings line on.
    for (size_t b = 0; b < lines.size();) {
      size_t e = b + 1;
      while (e < lines.size() &&
             lines[e].compare(0, sizeof settings_start - 1, settings_start) != 0)
        e++;
      if (take_output(&c, {file, &lines, b, e}) != 0) return 2;
      b = e;
    }
  }
  if (records) {
    for (const std::string& name : wanted)
      if (!c.where.count(name)) {
        fprintf(stderr, "%s: the record '%s' of %s is in no part\n", prog, name.c_str(), records);
        return 2;
      }
    std::unordered_set<std::string> named(wanted.begin(), wanted.end());
    for (const record_counts& r : c.study.records)
      if (!named.count(r.name)) {
        fprintf(stderr, "%s: %s: the record '%s' is not in %s\n", prog, c.where[r.name].c_str(),
                r.name.c_str(), records);
        return 2;
      }
  }
  std::string text = tsv ? format_study_tsv(c.study) : format_study_text(c.study);
  fwrite(text.data(), 1, text.size(), stdout);
  return finish_stdout(prog) != 0 ? 2 : 0;
}
