// Events tables, as annotations sit beside a recording: tab-separated text
// with a header row, one annotation a row, times in seconds from the first
// sample. Reader and writer.
#include <cerrno>
#include <cstring>

#include "field.h"
#include "forms.h"
#include "tsv.h"

namespace {

enum { col_onset, col_duration, col_trial_type, col_value, col_sample, col_channel, col_count };
const char* const column_names[col_count] = {"onset", "duration", "trial_type",
                                             "value", "sample",   "channel"};

std::vector<std::string> split_tabs(const char* line, size_t len) {
  std::vector<std::string> fields;
  for (size_t from = 0;;) {
    const char* tab = (const char*)memchr(line + from, '\t', len - from);
    size_t to = tab ? (size_t)(tab - line) : len;
    fields.emplace_back(line + from, to - from);
    if (!tab) return fields;
    from = to + 1;
  }
}

bool missing(const std::string* f) {
  return !f || f->empty() || *f == "n/a";
}

// A whole number, also as a float writes it ("1234.0"), within [lo, hi].
bool read_whole_number(const std::string& f, long lo, long hi, long* v) {
  size_t len = f.size(), point = f.find('.');
  if (point != std::string::npos) {
    if (point + 1 == len || f.find_first_not_of('0', point + 1) != std::string::npos) return false;
    len = point;
  }
  return parse_int(f.data(), len, lo, hi, v);
}

std::string shown(const std::string& s) {
  std::string out;
  escape_form_text(s.substr(0, 40), false, &out);
  return out;
}

// The columns' places in a row (-1: absent), from the header row.
const char* read_columns(char* line, size_t len, int* at, std::string* why) {
  if (len >= 3 && memcmp(line, "\xef\xbb\xbf", 3) == 0) line += 3, len -= 3;
  std::vector<std::string> names = split_tabs(line, len);
  for (int c = 0; c < col_count; c++) at[c] = -1;
  for (size_t i = 0; i < names.size(); i++)
    for (int c = 0; c < col_count; c++) {
      if (names[i] != column_names[c]) continue;
      if (at[c] >= 0) return *why = "column '" + names[i] + "' is given twice", why->c_str();
      at[c] = (int)i;
    }
  at[col_count] = (int)names.size();
  if (at[col_onset] < 0 && at[col_sample] < 0) return "no column 'onset' or 'sample'";
  if (at[col_trial_type] < 0 && at[col_value] < 0) return "no column 'trial_type' or 'value'";
  return nullptr;
}

// One row into *l. Returns "" or why it is refused.
std::string read_row(field_load* l, const std::vector<std::string>& f, const int* at) {
  if ((int)f.size() != at[col_count])
    return std::to_string(f.size()) + " fields where the header has " +
           std::to_string(at[col_count]);
  const std::string* col[col_count];
  for (int c = 0; c < col_count; c++) col[c] = at[c] >= 0 ? &f[at[c]] : nullptr;
  ann_decimal onset;
  int64_t on_sample = 0, sample = 0;
  long v;
  bool has_onset = !missing(col[col_onset]), has_sample = !missing(col[col_sample]), between;
  if (has_onset && parse_decimal(col[col_onset]->data(), col[col_onset]->size(), true, &onset) != 0)
    return "the onset '" + shown(*col[col_onset]) + "' is no number of seconds";
  if (has_onset && sample_at(&onset, l->frequency, &on_sample, &between) != 0)
    return "the onset " + shown(*col[col_onset]) +
           " lies outside the samples an annotator can hold";
  if (has_sample && !read_whole_number(*col[col_sample], INT32_MIN, INT32_MAX, &v))
    return "the sample '" + shown(*col[col_sample]) + "' is no whole number of 32 bits";
  sample = has_sample ? v : on_sample;
  if (!has_onset && !has_sample) return "no onset and no sample";
  if (has_onset && has_sample && !seconds_match(&onset, l->frequency, sample)) {
    char f_text[frequency_text_max];
    format_frequency(l->frequency, f_text);
    return "the onset " + shown(*col[col_onset]) + " is sample " + std::to_string(on_sample) +
           " at " + f_text + " samples a second, but the sample is " + std::to_string(sample);
  }
  if (has_onset && !has_sample && between) l->onsets_between++;
  int64_t end_at = no_end;
  if (!missing(col[col_duration])) {
    ann_decimal d, end;
    const std::string& t = *col[col_duration];
    if (parse_decimal(t.data(), t.size(), true, &d) != 0 || d.negative)
      return "the duration '" + shown(t) + "' is no number of seconds from 0 up";
    int64_t end_sample;
    // From the onset as written where there is one, so that intervals that
    // touch in the table touch in the annotator.
    ann_decimal minus = d;
    minus.negative = d.count > 0;
    int r = has_onset ? subtract_decimal(&onset, &minus, &end) : 0;
    if (r == 0) r = sample_at(has_onset ? &end : &d, l->frequency, &end_sample, &between);
    if (r == 0 && !has_onset) end_sample += sample;
    if (r != 0 || end_sample > INT32_MAX)
      return "the end lies outside the samples an annotator can hold";
    if (between) l->ends_between++;
    if (end_sample > sample) end_at = end_sample;
  }
  bool channel = !missing(col[col_channel]);
  std::string label = channel ? *col[col_channel] : "";
  if (col[col_trial_type]) {
    if (missing(col[col_trial_type])) return "no trial_type: the annotation would have no text";
    std::string text = *col[col_trial_type], bare, named;
    if (!channel && split_channel(text, &bare, &named)) text = bare, label = named;
    add_in(l, (int32_t)sample, end_at, text, label);
    return "";
  }
  if (missing(col[col_value]) || !read_whole_number(*col[col_value], -128, 127, &v))
    return "the value '" + shown(col[col_value] ? *col[col_value] : "") +
           "' is no type code from -128 to 127";
  add_in(l, (int32_t)sample, end_at, "", label);
  l->anns.back().typed = true;
  l->anns.back().type = (int8_t)v;
  return "";
}

}  // namespace

int read_events(field_load* l) {
  if ((l->frequency = frequency_to_count(l)) <= 0) return 1;
  static text_input in;
  init_text_input(&in, 0);
  static char line[text_line_max];
  int at[col_count + 1];
  bool header = true;
  bad_lines bad = {l->prog, "rows", 0};
  for (;;) {
    size_t len;
    int r = read_text_line(&in, line, sizeof line, &len);
    if (r == -1) {
      fprintf(stderr, "%s: can't read standard input: %s\n", l->prog, strerror(in.err));
      return 1;
    }
    if (r == -2) {
      fprintf(stderr, "%s: line %ld: longer than %zu bytes\n", l->prog, in.line, sizeof line);
      return 1;
    }
    if (r == 0 && header) {
      fprintf(stderr, "%s: the table is empty, without even a header row\n", l->prog);
      return 1;
    }
    if (r == 0) break;
    if (len > 0 && line[len - 1] == '\r') len--;
    if (header) {
      std::string why;
      if (const char* bad_header = read_columns(line, len, at, &why)) {
        fprintf(stderr, "%s: line 1: %s\n", l->prog, bad_header);
        return 1;
      }
      header = false;
      continue;
    }
    if (len == 0) continue;
    std::string why = read_row(l, split_tabs(line, len), at);
    if (why.empty()) continue;
    if (!report_bad_line(&bad, in.line, why.c_str())) return 1;
  }
  return bad.count ? 1 : 0;
}

int write_events(const std::vector<field_out>& anns, const std::string& texts, double frequency) {
  fputs("onset\tduration\ttrial_type\tvalue\tsample\tchannel\n", stdout);
  for (const field_out& a : anns) {
    __int128 onset = ns_of_seconds(a.time, frequency);
    std::string duration = "n/a";
    // The end's time less the onset's, each as written: their sum reads
    // back as the end's sample.
    if (a.duration > 0)
      duration = ns_text(ns_of_seconds((int32_t)(a.time + a.duration), frequency) - onset);
    std::string_view text = std::string_view(texts).substr(a.text_at, a.text_len);
    std::string_view channel =
        std::string_view(texts).substr(a.text_at + a.text_len, a.channel_len);
    if (channel.empty()) channel = "n/a";
    fprintf(stdout, "%s\t%s\t%.*s\t%d\t%ld\t%.*s\n", ns_text(onset).c_str(), duration.c_str(),
            (int)text.size(), text.data(), a.type, (long)a.time, (int)channel.size(),
            channel.data());
    if (ferror(stdout)) break;
  }
  return 0;
}
