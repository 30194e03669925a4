// A study's figures as text: --tsv for programs and for --combine, and the
// readable tables. Both print figures computed from the counts.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "study.h"

namespace {

std::string count_text(int64_t n) {
  return std::to_string(n);
}

const std::string& label_of(const compare_study& st, uint16_t k) {
  static const std::string none = "-";
  return k == no_class ? none : st.classes.labels[k];
}

// Each class's place in the printed order, "-" last.
std::vector<uint32_t> rank_classes(const compare_study& st) {
  std::vector<uint32_t> rank(st.classes.labels.size());
  std::vector<uint16_t> order = order_classes(st.classes);
  for (size_t i = 0; i < order.size(); i++) rank[order[i]] = (uint32_t)i;
  return rank;
}

// A matrix's cells in the printed order.
std::vector<matrix_cell> order_cells(const std::vector<matrix_cell>& m,
                                     const std::vector<uint32_t>& rank) {
  auto at = [&](uint16_t k) { return k == no_class ? UINT32_MAX : rank[k]; };
  std::vector<matrix_cell> cells = m;
  std::sort(cells.begin(), cells.end(), [&](const matrix_cell& a, const matrix_cell& b) {
    return at(a.ref) != at(b.ref) ? at(a.ref) < at(b.ref) : at(a.test) < at(b.test);
  });
  return cells;
}

void add_row(std::string* out, const std::string& record, const std::string& measure,
             const std::string& value) {
  *out += record + "\t" + measure + "\t" + value + "\n";
}

void add_figure_rows(std::string* out, const compare_study& st, const record_counts& c) {
  record_figures f = figures_of(st, c);
  if (st.epochs) {
    add_row(out, c.name, "epochs", count_text(c.epochs));
    add_row(out, c.name, "agreement", format_fraction(f.agreement));
    add_row(out, c.name, "kappa", format_fraction(f.kappa));
  } else {
    add_row(out, c.name, "tp", count_text(c.tp));
    add_row(out, c.name, "fn", count_text(c.fn));
    add_row(out, c.name, "fp", count_text(c.fp));
    add_row(out, c.name, "se", format_fraction(f.se));
    add_row(out, c.name, "ppv", format_fraction(f.ppv));
    add_row(out, c.name, "f1", format_fraction(f.f1));
  }
  for (size_t i = 0; i < f.classes.size(); i++) {
    const std::string& label = st.classes.labels[f.classes[i]];
    add_row(out, c.name, "se:" + label, format_fraction(f.class_se[i]));
    add_row(out, c.name, "ppv:" + label, format_fraction(f.class_ppv[i]));
  }
}

void add_matrix_rows(std::string* out, const compare_study& st, const record_counts& c,
                     const std::vector<uint32_t>& rank) {
  for (const matrix_cell& m : order_cells(c.matrix, rank))
    *out += c.name + "\t" + label_of(st, m.ref) + "\t" + label_of(st, m.test) + "\t" +
            count_text(m.count) + "\n";
}

// A table of text cells: the first column left-aligned, the others right,
// two spaces apart.
std::string format_table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> width;
  for (const auto& r : rows)
    for (size_t i = 0; i < r.size(); i++) {
      if (width.size() <= i) width.push_back(0);
      width[i] = std::max(width[i], r[i].size());
    }
  std::string out;
  for (const auto& r : rows) {
    std::string line;
    for (size_t i = 0; i < r.size(); i++) {
      std::string pad(width[i] - r[i].size(), ' ');
      line += i == 0 ? r[i] + pad : "  " + pad + r[i];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

std::string percent(const figure& f) {
  return format_fraction(f.defined ? figure{true, f.value * 100} : f, 2);
}

}  // namespace

std::vector<std::string> figure_columns(const compare_study& st) {
  if (st.epochs) return {"record", "epochs", "agreement%", "kappa"};
  return {"record", "TP", "FN", "FP", "Se%", "+P%", "F1%"};
}

std::vector<std::string> figure_cells(const compare_study& st, const record_counts& c,
                                      const record_figures& f, bool counts) {
  if (st.epochs)
    return {c.name, counts ? count_text(c.epochs) : "", percent(f.agreement),
            format_fraction(f.kappa, 3)};
  return {c.name,
          counts ? count_text(c.tp) : "",
          counts ? count_text(c.fn) : "",
          counts ? count_text(c.fp) : "",
          percent(f.se),
          percent(f.ppv),
          percent(f.f1)};
}

// The same classes both ways, so that agreement lies on the diagonal, "-"
// last where one is unpaired.
std::vector<std::vector<std::string>> matrix_table(const compare_study& st,
                                                   const record_counts& c) {
  record_figures f = figures_of(st, c);
  if (f.classes.empty()) return {};
  bool unpaired_ref = false, unpaired_test = false;
  for (const matrix_cell& m : c.matrix) {
    unpaired_ref |= m.test == no_class;
    unpaired_test |= m.ref == no_class;
  }
  std::vector<uint16_t> cols = f.classes, rows = f.classes;
  if (unpaired_ref) cols.push_back(no_class);
  if (unpaired_test) rows.push_back(no_class);
  std::unordered_map<uint32_t, int64_t> cells;
  for (const matrix_cell& m : c.matrix) cells[(uint32_t)m.ref << 16 | m.test] = m.count;
  auto count_at = [&](uint16_t r, uint16_t t) {
    auto it = cells.find((uint32_t)r << 16 | t);
    return it == cells.end() ? (int64_t)0 : it->second;
  };
  std::vector<std::vector<std::string>> table;
  std::vector<std::string> head = {""};
  for (uint16_t t : cols) head.push_back(label_of(st, t));
  head.push_back("Se%");
  table.push_back(head);
  for (size_t i = 0; i < rows.size(); i++) {
    std::vector<std::string> row = {label_of(st, rows[i])};
    for (uint16_t t : cols)
      row.push_back(rows[i] == no_class && t == no_class ? "" : count_text(count_at(rows[i], t)));
    row.push_back(rows[i] == no_class ? "" : percent(f.class_se[i]));
    table.push_back(row);
  }
  std::vector<std::string> foot = {"+P%"};
  for (size_t i = 0; i < f.classes.size(); i++) foot.push_back(percent(f.class_ppv[i]));
  table.push_back(foot);
  return table;
}

std::string format_study_tsv(const compare_study& st) {
  std::string out = "# " + settings_line(st) + "\nrecord\tmeasure\tvalue\n";
  for (const record_counts& c : st.records) add_figure_rows(&out, st, c);
  record_counts gross = add_counts(st);
  add_figure_rows(&out, st, gross);
  record_figures a = average_figures(st);
  if (st.epochs) {
    add_row(&out, "average", "agreement", format_fraction(a.agreement));
    add_row(&out, "average", "kappa", format_fraction(a.kappa));
  } else {
    add_row(&out, "average", "se", format_fraction(a.se));
    add_row(&out, "average", "ppv", format_fraction(a.ppv));
    add_row(&out, "average", "f1", format_fraction(a.f1));
  }
  out += "\nrecord\treference\ttest\tcount\n";
  std::vector<uint32_t> rank = rank_classes(st);
  for (const record_counts& c : st.records) add_matrix_rows(&out, st, c, rank);
  add_matrix_rows(&out, st, gross, rank);
  return out;
}

std::string format_study_text(const compare_study& st) {
  size_t n = st.records.size();
  std::string out = "reference " + st.ref + ", test " + st.test + ": " +
                    (st.epochs ? "epoch " : "window ") + st.span + ", skip " + st.skip + ", " +
                    std::to_string(n) + (n == 1 ? " record\n" : " records\n");
  std::vector<std::vector<std::string>> table = {figure_columns(st)};
  for (const record_counts& c : st.records)
    table.push_back(figure_cells(st, c, figures_of(st, c), true));
  record_counts gross = add_counts(st);
  table.push_back(figure_cells(st, gross, figures_of(st, gross), true));
  record_counts average;
  average.name = "average";
  table.push_back(figure_cells(st, average, average_figures(st), false));
  out += format_table(table);
  // The gross matrix: reference classes by test classes, Se% per reference
  // class and +P% per test class.
  std::vector<std::vector<std::string>> matrix = matrix_table(st, gross);
  const char* what = st.epochs ? "stages" : "classes";
  if (matrix.empty()) return out + "\n" + what + ": none\n";
  return out + "\n" + what + " (gross): reference in rows, test in columns\n" +
         format_table(matrix);
}
