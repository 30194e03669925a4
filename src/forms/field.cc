// Loading and dumping an annotator in the field's forms: the annotator's
// table, frequency, start and labels kept or given, texts and channels
// settled, intervals turned into end marks and back.
#include "field.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "forms.h"

namespace {

const char* const form_names[] = {"tsv", "csv", "edf", "events"};

std::string plural(long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string frequency_text(double f) {
  char text[frequency_text_max];
  format_frequency(f, text);
  return text;
}

// Reads what the load keeps of the annotator it replaces. Returns 0 (also
// when there is none), or 1 after a message.
int read_replaced(const char* prog, const form_options& o, const char* record,
                  const char* annotator, field_load* l, ann_codes* table) {
  annotator_info ai = {annotator, ann_read};
  *table = o.codes ? *o.codes : ann_codes{};
  if (annopen(record, &ai, 1) == 0) {
    if (!o.codes) *table = *own_codes();
    l->kept_frequency = ann_frequency();
    l->start = *ann_start();
    l->labels = *ann_channel_labels();
  } else if (nesk_unreadable()) {
    fprintf(stderr, "%s: can't read %s\n", prog, nesk_reason());
    return 1;
  }
  set_own_codes(table);
  return 0;
}

// The annotations of a load, texts and channels settled, in the order they
// are written: onsets in order of place (the input's among equals), each end
// mark before the onsets at its place, in the order of the onsets it closes.
// Auxes lie in one arena, by offset (none: npos), so that a load of many
// annotations makes few allocations.
// Sorted by place: ends before onsets at one place, then input order.
struct settle_key {
  int64_t place;
  int kind;      // 0 an end mark, 1 an onset
  size_t index;  // into settled's anns
};

struct settled {
  std::vector<nesk_ann> anns;     // onsets, then end marks
  std::vector<size_t> aux_at;     // each one's aux in the arena
  std::vector<settle_key> order;  // as written
  std::string arena;
};

size_t keep_aux(settled* out, const nesk_ann* a) {
  if (!a->aux) return std::string::npos;
  size_t at = out->arena.size();
  out->arena.append((const char*)a->aux, a->aux[0] + 2u);
  return at;
}

void settle(const char* prog, field_load* l, const text_map* map, settled* out) {
  size_t n = l->anns.size();
  // Only the annotations that name a channel go through the book.
  channel_book book = {l->labels, {}};
  std::vector<size_t> named;
  for (size_t i = 0; i < n; i++)
    if (l->anns[i].label_len) named.push_back(i), book.names.emplace_back(label_of(l, l->anns[i]));
  std::vector<uint8_t> channels(n, 0);
  if (!named.empty()) {
    std::vector<int> settled_channels = settle_channels(&book);
    for (size_t k = 0; k < named.size(); k++) channels[named[k]] = (uint8_t)settled_channels[k];
    l->labels = book.labels;
  }
  long cut = 0, unplaced = 0;
  out->anns.resize(n);
  out->aux_at.resize(n);
  for (size_t i = 0; i < n; i++) {
    const field_in& in = l->anns[i];
    std::string text = text_of(l, in);
    if (in.label_len && !channels[i]) text += "@@" + label_of(l, in), unplaced++;
    unsigned char aux[257];
    bool was_cut = false;
    nesk_ann& a = out->anns[i];
    if (in.typed)
      a = {0, in.type, 0, 0, 0, nullptr};
    else
      read_text(map, text, &a, aux, &was_cut);
    cut += was_cut;
    a.time = in.time;
    a.channel = (uint8_t)channels[i];
    out->aux_at[i] = keep_aux(out, &a);
  }
  if (cut)
    fprintf(stderr, "%s: warning: %s longer than 255 bytes; cut to 255\n", prog,
            plural(cut, "text was", "texts were").c_str());
  if (unplaced)
    fprintf(stderr, "%s: warning: %s a channel that could not be given a number; kept whole\n",
            prog, plural(unplaced, "text names", "texts name").c_str());
  using key = settle_key;
  std::vector<key>& keys = out->order;
  keys.reserve(n);
  for (size_t i = 0; i < n; i++) {
    nesk_ann& a = out->anns[i];
    keys.push_back({place_of(a.time, a.channel, a.number), 1, i});
  }
  auto by_place = [](const key& a, const key& b) { return a.place < b.place; };
  if (!std::is_sorted(keys.begin(), keys.end(), by_place))
    std::stable_sort(keys.begin(), keys.end(), by_place);
  for (size_t k = 0; k < n; k++) {
    size_t i = keys[k].index;
    if (l->anns[i].end == no_end || l->anns[i].end <= out->anns[i].time) continue;
    nesk_ann o = out->anns[i], mark;
    if (o.aux) o.aux = (unsigned char*)out->arena.data() + out->aux_at[i];
    unsigned char aux[257];
    make_end_mark(&o, l->anns[i].end - o.time, &mark, aux);
    keys.push_back({place_of(mark.time, mark.channel, mark.number), 0, out->anns.size()});
    out->anns.push_back(mark);
    out->aux_at.push_back(keep_aux(out, &mark));
  }
  auto ends_first = [](const key& a, const key& b) {
    return a.place != b.place ? a.place < b.place : a.kind < b.kind;
  };
  if (!std::is_sorted(keys.begin(), keys.end(), ends_first))
    std::stable_sort(keys.begin(), keys.end(), ends_first);
}

}  // namespace

void add_in(field_load* l, int32_t time, int64_t end, std::string_view text,
            std::string_view label) {
  field_in a = {
      time,  end, (uint32_t)l->texts.size(), (uint32_t)text.size(), (uint32_t)label.size(),
      false, 0};
  l->texts.append(text);
  l->texts.append(label);
  l->anns.push_back(a);
}

std::string text_of(const field_load* l, const field_in& a) {
  return l->texts.substr(a.text_at, a.text_len);
}

std::string label_of(const field_load* l, const field_in& a) {
  return l->texts.substr(a.text_at + a.text_len, a.label_len);
}

int parse_form(const char* name) {
  for (int f = 0; f < 4; f++)
    if (strcmp(name, form_names[f]) == 0) return f;
  return -1;
}

const char* form_name(int form) {
  return form_names[form];
}

double frequency_to_count(field_load* l) {
  double f = l->sps > 0 ? l->sps : l->kept_frequency;
  if (f <= 0)
    fprintf(stderr,
            "%s: no sampling frequency to count seconds in: give --sps F (the annotator it "
            "replaces has none)\n",
            l->prog);
  return f;
}

int sample_of(field_load* l, const ann_decimal* s, bool end, int64_t* sample) {
  bool between = false;
  if (sample_at(s, l->frequency, sample, &between) != 0) return -1;
  if (between) (end ? l->ends_between : l->onsets_between)++;
  return 0;
}

int load_field(const char* prog, const form_options& o, const char* record, const char* annotator) {
  neskquiet();
  static field_load l;
  l = field_load{};
  l.prog = prog;
  l.sps = o.frequency;
  static ann_codes table;
  if (read_replaced(prog, o, record, annotator, &l, &table) != 0) return 1;
  static text_map map;
  map = text_map{};
  if (o.map && read_map(prog, o.map, &map) != 0) return 1;
  if ((o.form == form_edf ? read_edf(&l) : read_events(&l)) != 0) return 1;
  if (l.onsets_between || l.ends_between) {
    std::string what = l.onsets_between ? plural(l.onsets_between, "onset", "onsets") : "";
    if (l.ends_between)
      what += (what.empty() ? "" : " and ") + plural(l.ends_between, "end", "ends");
    fprintf(stderr,
            "%s: warning: %s lay between samples at %s samples a second; rounded to the nearest\n",
            prog, what.c_str(), frequency_text(l.frequency).c_str());
  }
  static settled s;
  s = settled{};
  settle(prog, &l, o.map ? &map : nullptr, &s);
  set_ann_frequency(l.frequency);
  set_ann_start(&l.start);
  set_ann_channel_labels(&l.labels);
  annotator_info ai = {annotator, ann_write};
  if (annopen(record, &ai, 1) != 0) {
    fprintf(stderr, "%s: can't write %s\n", prog, nesk_reason());
    return 1;
  }
  for (const settle_key& k : s.order) {
    size_t i = k.index;
    nesk_ann a = s.anns[i];
    if (a.aux) a.aux = (unsigned char*)s.arena.data() + s.aux_at[i];
    putann(0, &a);
  }
  if (neskquit() != 0) {
    fprintf(stderr, "%s: can't write %s\n", prog, nesk_reason());
    return 1;
  }
  return 0;
}

namespace {

// Reads the annotator whole, and folds each end mark into the onset it
// closes: of several alike, end marks in file order take onsets in file
// order. What the form cannot hold is counted.
struct folded {
  std::vector<nesk_ann> anns;
  std::string arena;              // every aux, one after another
  std::vector<int64_t> duration;  // 0: none; -1: an end mark folded away
  long orphans = 0;
};

void fold_ends(folded* f) {
  size_t n = f->anns.size();
  f->duration.assign(n, 0);
  std::vector<bool> is_end(n);
  bool any = false;
  for (size_t i = 0; i < n; i++) any |= is_end[i] = read_end_mark(&f->anns[i], nullptr);
  if (!any) return;
  // The onsets by place, file order among equals.
  std::vector<std::pair<int64_t, size_t>> onsets;
  for (size_t i = 0; i < n; i++)
    if (!is_end[i])
      onsets.push_back({place_of(f->anns[i].time, f->anns[i].channel, f->anns[i].number), i});
  std::sort(onsets.begin(), onsets.end());
  for (size_t i = 0; i < n; i++) {
    ann_end e;
    if (!is_end[i] || !read_end_mark(&f->anns[i], &e)) continue;
    int64_t place = place_of(e.onset, e.channel, e.number);
    auto k = std::lower_bound(onsets.begin(), onsets.end(), std::make_pair(place, (size_t)0));
    bool found = false;
    for (; k != onsets.end() && k->first == place && !found; ++k) {
      size_t o = k->second;
      if (f->duration[o] != 0 || !closes_onset(&e, &f->anns[o])) continue;
      f->duration[o] = f->anns[i].time - e.onset;
      f->duration[i] = -1;
      found = true;
    }
    f->orphans += !found;
  }
}

void read_all(folded* f) {
  nesk_ann a;
  std::vector<size_t> at;
  while (getann(0, &a) == 0) {
    at.push_back(a.aux ? f->arena.size() : std::string::npos);
    if (a.aux) f->arena.append((const char*)a.aux, a.aux[0] + 2u);
    f->anns.push_back(a);
  }
  // The arena stands still from here on.
  for (size_t i = 0; i < f->anns.size(); i++)
    if (f->anns[i].aux) f->anns[i].aux = (unsigned char*)f->arena.data() + at[i];
}

// The frequency a dump counts in: the stored one, or --sps for an
// annotator without; 0 after a message.
double dump_frequency(const char* prog, double sps, const std::string& name) {
  double f = ann_frequency();
  if (f > 0 && sps > 0 && f != sps) {
    fprintf(stderr, "%s: %s counts %s samples a second, not %s; annfile set --sps changes it\n",
            prog, name.c_str(), frequency_text(f).c_str(), frequency_text(sps).c_str());
    return 0;
  }
  if (f <= 0 && sps <= 0) {
    fprintf(stderr, "%s: %s has no sampling frequency: give --sps F\n", prog, name.c_str());
    return 0;
  }
  return f > 0 ? f : sps;
}

}  // namespace

int dump_field(const char* prog, const form_options& o, const char* record, const char* annotator) {
  neskquiet();
  annotator_info ai = {annotator, ann_read};
  if (annopen(record, &ai, 1) != 0) {
    fprintf(stderr, "%s: can't read %s\n", prog, nesk_reason());
    return 1;
  }
  double frequency = dump_frequency(prog, o.frequency, std::string(record) + "." + annotator);
  if (frequency <= 0) return 1;
  static text_map map;
  map = text_map{};
  if (o.map && read_map(prog, o.map, &map) != 0) return 1;
  static folded f;
  f = folded{};
  read_all(&f);
  fold_ends(&f);
  const ann_labels* labels = ann_channel_labels();
  bool edf = o.form == form_edf;
  std::vector<field_out> out;
  out.reserve(f.anns.size());
  // The texts lie in one arena, by offset.
  std::string texts, text, channel, escaped_text;
  long subtypes = 0, numbers = 0, escaped = 0;
  for (size_t i = 0; i < f.anns.size(); i++) {
    if (f.duration[i] < 0) continue;
    const nesk_ann& a = f.anns[i];
    bool orphan = read_end_mark(&a, nullptr);
    subtypes += a.subtype != 0 && !orphan;
    numbers += a.number != 0;
    text = write_text(o.map ? &map : nullptr, &a);
    channel.clear();
    if (a.channel) channel = channel_name(labels, a.channel);
    if (edf && a.channel) text += "@@" + channel;
    bool e = false;
    uint32_t len[2];
    size_t at = texts.size();
    for (const std::string* field : {&text, &channel}) {
      e |= escape_form_text(*field, edf && field == &text, &escaped_text);
      // A field that begins with a quote is a quoted field to pandas and
      // most readers of tables: the quote is escaped.
      if (!edf && !escaped_text.empty() && escaped_text[0] == '"')
        escaped_text.replace(0, 1, "\\x22"), e = true;
      len[field == &channel] = (uint32_t)escaped_text.size();
      texts += escaped_text;
    }
    escaped += e;
    out.push_back({a.time, a.type, f.duration[i], (uint32_t)at, len[0], len[1]});
  }
  auto by_time = [](const field_out& a, const field_out& b) { return a.time < b.time; };
  if (!std::is_sorted(out.begin(), out.end(), by_time))
    std::stable_sort(out.begin(), out.end(), by_time);
  const char* form = edf ? "an EDF+ file" : "an events table";
  if (f.orphans)
    fprintf(stderr, "%s: warning: %s no onset; written as annotations of their own\n", prog,
            plural(f.orphans, "end mark closes", "end marks close").c_str());
  if (subtypes || numbers) {
    std::string what = subtypes ? plural(subtypes, "subtype", "subtypes") : "";
    if (numbers) what += (what.empty() ? "" : " and ") + plural(numbers, "number", "numbers");
    fprintf(stderr, "%s: warning: %s left out: %s has no place for them\n", prog, what.c_str(),
            form);
  }
  if (escaped)
    fprintf(stderr, "%s: warning: %s bytes %s may not hold; written with escapes\n", prog,
            plural(escaped, "text held", "texts held").c_str(), form);
  int status = edf ? write_edf(prog, out, texts, frequency, ann_start())
                   : write_events(out, texts, frequency);
  neskquit();
  return status ? status : finish_stdout(prog);
}

__int128 ns_of_seconds(int32_t sample, double frequency) {
  char text[seconds_text_max];
  return ns_of_text(text, format_seconds(sample, frequency, 0, text));
}

__int128 ns_of_text(const char* text, size_t len) {
  bool negative = text[0] == '-';
  __int128 whole = 0, frac = 0;
  size_t i = negative;
  for (; i < len && text[i] != '.'; i++) whole = whole * 10 + (text[i] - '0');
  int digits = 0;
  if (i < len)
    for (i++; i < len; i++, digits++) frac = frac * 10 + (text[i] - '0');
  for (; digits < 9; digits++) frac *= 10;
  __int128 ns = whole * 1000000000 + frac;
  return negative ? -ns : ns;
}

std::string ns_text(__int128 ns) {
  // In 64 bits where it fits, as nearly every time does.
  if (ns > -INT64_MAX && ns < INT64_MAX) {
    int64_t v = (int64_t)ns;
    uint64_t m = v < 0 ? (uint64_t)-v : (uint64_t)v;
    char buf[40];
    int n =
        snprintf(buf, sizeof buf, "%s%llu", v < 0 ? "-" : "", (unsigned long long)(m / 1000000000));
    unsigned frac = (unsigned)(m % 1000000000);
    if (frac) {
      n += snprintf(buf + n, sizeof buf - n, ".%09u", frac);
      while (buf[n - 1] == '0') n--;
    }
    return std::string(buf, (size_t)n);
  }
  bool negative = ns < 0;
  unsigned __int128 m = negative ? (unsigned __int128)-ns : (unsigned __int128)ns;
  unsigned __int128 whole = m / 1000000000;
  std::string s;
  do s.insert(s.begin(), (char)('0' + (int)(whole % 10)));
  while (whole /= 10);
  unsigned frac = (unsigned)(m % 1000000000);
  if (frac) {
    char digits[12];
    snprintf(digits, sizeof digits, ".%09u", frac);
    size_t len = 10;
    while (digits[len - 1] == '0') len--;
    s.append(digits, len);
  }
  return negative ? "-" + s : s;
}
