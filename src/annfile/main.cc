// annfile: creates, lists and inspects annotation files as text. Every
// command's options are read here, in one way: before or after the names,
// as --opt=value or --opt value.
#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "annfile.h"
#include "annlib/annlib.h"
#include "forms/forms.h"
#include "review/review.h"
#include "report/report.h"

namespace {

// What the command line asked for, options and names.
struct request {
  const char* prog;
  const char* codes = nullptr;  // load --codes FILE, codes --set FILE, set --codes FILE
  const char* sps = nullptr;    // --sps F as typed: diff, report, dump --csv, load, set
  double frequency = 0;         // and its value
  bool csv = false;             // dump --csv, load --csv
  bool exact = false;           // diff --exact
  merge_options merge = {};     // merge --majority --prefer --conflicts --decisions
  const char* output = nullptr;  // report -o FILE
  const char* span = nullptr;    // --window W of merge, report and compare: a span
  // compare: spans, files and forms.
  const char* skip = nullptr;
  const char* epoch = nullptr;
  const char* classes = nullptr;
  const char* records = nullptr;
  bool tsv = false;
  bool combine = false;
  const char* format = nullptr;  // dump, load --format FORM
  const char* map = nullptr;     // dump, load --map FILE
  int count = 0;                // names after the options
  char** names = nullptr;
  bool given[128] = {};         // report: the options given, by their letters
};

struct command {
  const char* name;
  const char* usage;  // its lines of the usage text
  const char* help;   // its paragraph of the help text
  const option* options;
  int min_names, max_names;
  int (*run)(const request& r);
  // A review (check, diff, merge): 1 is its findings, so that running out of
  // memory is trouble, status 2, as every failure of a review is.
  bool review = false;
};

const option no_options[] = {{nullptr, 0, nullptr, 0}};
const option dump_options[] = {{"csv", no_argument, nullptr, 'C'},
                               {"sps", required_argument, nullptr, 's'},
                               {"format", required_argument, nullptr, 'F'},
                               {"map", required_argument, nullptr, 'm'},
                               {nullptr, 0, nullptr, 0}};
const option load_options[] = {{"codes", required_argument, nullptr, 'c'},
                               {"csv", no_argument, nullptr, 'C'},
                               {"sps", required_argument, nullptr, 's'},
                               {"format", required_argument, nullptr, 'F'},
                               {"map", required_argument, nullptr, 'm'},
                               {nullptr, 0, nullptr, 0}};
const option set_options[] = {{"codes", required_argument, nullptr, 'c'},
                              {"sps", required_argument, nullptr, 's'},
                              {nullptr, 0, nullptr, 0}};
const option diff_options[] = {{"sps", required_argument, nullptr, 's'},
                               {"exact", no_argument, nullptr, 'x'},
                               {nullptr, 0, nullptr, 0}};
const option merge_options[] = {{"window", required_argument, nullptr, 'W'},
                                {"majority", no_argument, nullptr, 'J'},
                                {"prefer", required_argument, nullptr, 'P'},
                                {"conflicts", required_argument, nullptr, 'K'},
                                {"decisions", required_argument, nullptr, 'D'},
                                {nullptr, 0, nullptr, 0}};
// report takes every kind's options, and those that only print other than
// a page, so that it can name them in refusing them.
const option report_options[] = {{"output", required_argument, nullptr, 'o'},
                                 {"sps", required_argument, nullptr, 's'},
                                 {"window", required_argument, nullptr, 'W'},
                                 {"majority", no_argument, nullptr, 'J'},
                                 {"prefer", required_argument, nullptr, 'P'},
                                 {"decisions", required_argument, nullptr, 'D'},
                                 {"epoch", required_argument, nullptr, 'e'},
                                 {"skip", required_argument, nullptr, 'k'},
                                 {"classes", required_argument, nullptr, 'L'},
                                 {"records", required_argument, nullptr, 'r'},
                                 {"tsv", no_argument, nullptr, 't'},
                                 {"combine", no_argument, nullptr, 'M'},
                                 {"exact", no_argument, nullptr, 'x'},
                                 {"conflicts", required_argument, nullptr, 'K'},
                                 {nullptr, 0, nullptr, 0}};
const option compare_options[] = {{"window", required_argument, nullptr, 'W'},
                                  {"skip", required_argument, nullptr, 'k'},
                                  {"epoch", required_argument, nullptr, 'e'},
                                  {"classes", required_argument, nullptr, 'L'},
                                  {"records", required_argument, nullptr, 'r'},
                                  {"sps", required_argument, nullptr, 's'},
                                  {"tsv", no_argument, nullptr, 't'},
                                  {"combine", no_argument, nullptr, 'M'},
                                  {nullptr, 0, nullptr, 0}};
const option codes_options[] = {{"set", required_argument, nullptr, 'c'},
                                {nullptr, 0, nullptr, 0}};

int fail_usage(const char* prog, const command* c, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
const command* find_command(const char* name);

// The form of a dump or load: --format FORM, --csv alone meaning csv; -1
// after a usage message. --map goes with the field's forms only.
int choose_form(const request& r, const command* c) {
  int form = r.csv ? form_csv : form_tsv;
  if (r.format && (form = parse_form(r.format)) < 0)
    return fail_usage(r.prog, c, "unknown form '%s' (tsv, csv, edf or events)", r.format), -1;
  if (r.csv && form != form_csv)
    return fail_usage(r.prog, c, "--csv goes with no other form than csv"), -1;
  if (r.map && form != form_edf && form != form_events)
    return fail_usage(r.prog, c, "--map goes with --format=edf or --format=events"), -1;
  return form;
}

// The names of dump, load, diff and codes are the user's own, as typed; those
// of check come from a log's header and stay within the working directory.
int run_dump(const request& r) {
  const command* c = find_command("dump");
  int form = choose_form(r, c);
  if (form < 0) return 2;
  if (r.sps && form == form_tsv) return fail_usage(r.prog, c, "--sps goes with --csv");
  accept_user_names();
  form_options o;
  o.csv = form == form_csv;
  o.form = form;
  o.frequency = r.frequency;
  o.map = r.map;
  return dump_annotations(r.prog, o, r.names[0], r.names[1]);
}

// A table of codes is read before anything of the annotator is.
int run_load(const request& r) {
  int form = choose_form(r, find_command("load"));
  if (form < 0) return 2;
  static ann_codes table;
  if (r.codes && read_codes(r.prog, r.codes, &table) != 0) return 1;
  accept_user_names();
  form_options o;
  o.csv = form == form_csv;
  o.form = form;
  o.frequency = r.frequency;
  o.codes = r.codes ? &table : nullptr;
  o.map = r.map;
  return load_annotations(r.prog, o, r.names[0], r.names[1]);
}

// set changes what an annotator carries: at least one thing must be given.
int run_set(const request& r) {
  if (!r.codes && !r.sps)
    return fail_usage(r.prog, find_command("set"), "%s", "give --sps F, --codes FILE or both");
  accept_user_names();
  return set_annotator(r.prog, r.codes, r.frequency, r.names[0], r.names[1]);
}

int run_info(const request& r) {
  accept_user_names();
  return print_info(r.prog, r.names[0], r.names[1]);
}

int run_check(const request& r) { return check_logs(r.prog, r.count, r.names); }

// merge's options as the record merge takes: --window W a span, read once
// already when the options were, into *window. Returns 0, or 2 after a
// usage message.
int merge_options_of(const request& r, const command* c, span_value* window, ::merge_options* o) {
  if (r.merge.conflicts && r.merge.decisions)
    return fail_usage(r.prog, c, "%s", "--conflicts and --decisions exclude each other");
  if (r.span) read_span(r.span, window);
  *o = r.merge;  // the record, not the table of the options above
  o->window = r.span ? window : nullptr;
  return 0;
}

int run_merge(const request& r) {
  span_value window;
  ::merge_options o;
  if (merge_options_of(r, find_command("merge"), &window, &o) != 0) return 2;
  return merge_logs(r.prog, o, r.count, r.names);
}

int run_diff(const request& r) {
  accept_user_names();
  return diff_annotators(r.prog, r.sps, r.exact, r.names[0], r.names[1], r.names[2]);
}

int run_codes(const request& r) {
  if (r.codes && r.count != 2) return -1;
  if (r.count == 1) return -1;
  accept_user_names();
  if (r.codes) return set_annotator(r.prog, r.codes, 0, r.names[0], r.names[1]);
  return print_codes(r.prog, r.count ? r.names[0] : nullptr, r.count ? r.names[1] : nullptr);
}

// compare's settings from its options and its names REF TEST [RECORD...]:
// -1 for a wrong number of names, 2 after a usage message, else 0.
int compare_settings_of(const request& r, const command* c, int count, char** names,
                        compare_settings* s) {
  if (count < 2) return -1;
  if (count == 2 && !r.records)
    return fail_usage(r.prog, c, "%s", "no record: name one, or give --records FILE");
  if (r.epoch && r.span) return fail_usage(r.prog, c, "%s", "--window is for events, not --epoch");
  s->ref = names[0];
  s->test = names[1];
  s->epochs = r.epoch != nullptr;
  s->window_given = r.span != nullptr;
  // The spans were read once already, when the options were.
  if (r.span) read_span(r.span, &s->window);
  if (r.epoch) read_span(r.epoch, &s->epoch);
  if (r.epoch && !s->epoch.time && s->epoch.samples == 0)
    return fail_usage(r.prog, c, "%s", "--epoch 0 is no epoch");
  if (r.skip) read_span(r.skip, &s->skip);
  s->sps = r.frequency;
  s->classes = r.classes;
  return 0;
}

// compare REF TEST [RECORD...], or compare --combine FILE...: the names
// are the user's own.
int run_compare(const request& r) {
  const command* c = find_command("compare");
  if (r.combine) {
    if (r.span || r.skip || r.epoch || r.classes || r.sps)
      return fail_usage(r.prog, c, "%s", "--combine takes --records and --tsv alone");
    return combine_parts(r.prog, r.tsv, r.records, r.count, r.names);
  }
  compare_settings s;
  if (int status = compare_settings_of(r, c, r.count, r.names, &s)) return status;
  accept_user_names();
  return compare_annotators(r.prog, &s, r.tsv, r.records, r.count - 2, r.names + 2);
}

// The kinds of report, and the letters of the options each takes: those of
// the command of its name that choose what is found.
struct report_kind {
  const char* name;
  const char* takes;
};
const report_kind report_kinds[] = {
    {"diff", "sW"}, {"log", ""}, {"merge", "WJPD"}, {"compare", "WekLrs"}};

// The first option given that report or its kind does not take, as a usage
// message; 0 when there is none.
int refuse_report_options(const request& r, const command* c, const report_kind& k) {
  for (const option* o = report_options; o->name; o++) {
    if (!r.given[o->val] || o->val == 'o') continue;
    if (strchr("tMxK", o->val))
      return fail_usage(r.prog, c, "--%s is not for report, which writes its page and nothing else",
                        o->name);
    if (!strchr(k.takes, o->val))
      return fail_usage(r.prog, c, "%s takes no --%s", k.name, o->name);
  }
  return 0;
}

// report -o FILE KIND ...: the kind is the first name, the rest are its.
int run_report(const request& r) {
  const command* c = find_command("report");
  const report_kind* k = nullptr;
  for (const report_kind& kind : report_kinds)
    if (strcmp(r.names[0], kind.name) == 0) k = &kind;
  if (!k) return fail_usage(r.prog, c, "unknown kind '%s'", r.names[0]);
  if (int status = refuse_report_options(r, c, *k)) return status;
  if (!r.output) return fail_usage(r.prog, c, "%s", "-o FILE is needed");
  int count = r.count - 1;
  char** names = r.names + 1;
  if (k->name[0] == 'd') {
    if (count != 3) return -1;
    accept_user_names();
    return report_diff(r.prog, r.output, r.sps, r.span, names[0], names[1], names[2]);
  }
  if (k->name[0] == 'l') return report_log(r.prog, r.output, count, names);
  if (k->name[0] == 'm') {
    span_value window;
    ::merge_options o;
    if (count < 1) return -1;
    if (merge_options_of(r, c, &window, &o) != 0) return 2;
    return report_merge(r.prog, r.output, o, count, names);
  }
  compare_settings s;
  if (int status = compare_settings_of(r, c, count, names, &s)) return status;
  accept_user_names();
  return report_compare(r.prog, r.output, &s, r.records, count - 2, names + 2);
}

int run_help(const request& r);

const command commands[] = {
    {"dump", "annfile dump [--format=FORM | --csv] [--sps F] [--map FILE] RECORD ANNOTATOR",
     "dump   prints the annotations of file RECORD.ANNOTATOR, one line each, in file\n"
     "       order: time, type, subtype, channel, number and, when present, the aux,\n"
     "       separated by TAB. In the aux, \\\\ \\t \\n \\r and \\xHH stand for a\n"
     "       backslash, TAB, LF, CR and any other control byte. --csv prints CSV\n"
     "       instead, with a header row time,type,mnemonic,subtype,channel,number,aux;\n"
     "       its aux is UTF-8 text, with the same escapes for control characters\n"
     "       and for bytes that are not UTF-8. An annotator with a frequency adds\n"
     "       seconds (time / frequency); --sps F gives one that has none.\n"
     "       --format=FORM: tsv (the default), csv (as --csv), edf (an annotation-only\n"
     "       EDF+C file) or events (an events table: onset, duration, trial_type,\n"
     "       value, sample, channel); these two count seconds at the stored frequency\n"
     "       (--sps F for an annotator without) and write texts by the map FILE.\n",
     dump_options, 2, 2, run_dump},
    {"load",
     "annfile load [--format=FORM | --csv] [--codes FILE] [--sps F] [--map FILE] RECORD "
     "ANNOTATOR < TEXT",
     "load   writes RECORD.ANNOTATOR from lines of that form on standard input, in\n"
     "       their order; the type may be a mnemonic. Empty lines and lines that\n"
     "       start with # are skipped. Bad lines write nothing (up to 20 are named).\n"
     "       The annotator keeps the own codes and the frequency it had, or takes\n"
     "       those FILE lists (code TAB mnemonic TAB description a line), whose\n"
     "       mnemonics the text may use, and F samples a second. --csv reads CSV\n"
     "       as dump --csv writes it: columns by name, in any order; time or\n"
     "       seconds (counted at the frequency) and type or mnemonic needed (where\n"
     "       both are given they must agree), the rest optional.\n"
     "       --format=edf reads EDF+ or EDF, --format=events an events table; texts\n"
     "       become types by the map FILE (TEXT TAB MNEMONIC a line) or mnemonics, or\n"
     "       notes; an annotation with a duration is its onset and an end mark (OFF).\n"
     "       Seconds count at --sps F, a recording's rate, or the stored frequency.\n",
     load_options, 2, 2, run_load},
    {"check", "annfile check [LOG...]",
     "check  reads each edit log LOG (standard input without one, or for -) and\n"
     "       tells, line by line, what annapply would do with it, writing nothing:\n"
     "       lines it skips, deletes that match nothing, and warnings, as NAME:LINE:\n"
     "       KIND: DETAIL, then a summary and the file annapply would write; and\n"
     "       warns when two logs write one file, or the file a log's result replaces\n"
     "       holds what the result does not. Exit status, the worst of the logs':\n"
     "       0: every entry takes full effect; 1: findings; 2: annapply would fail.\n",
     no_options, 0, 1 << 20, run_check, true},
    {"diff", "annfile diff [--exact] [--sps F] RECORD FROM TO",
     "diff   prints an edit log of what changed from RECORD.FROM to RECORD.TO: at\n"
     "       each time, channel and number, a delete for each annotation FROM holds\n"
     "       more often than TO, an insert for each TO holds more often, their order\n"
     "       there not counted. With --exact, the shortest log after which annapply\n"
     "       writes RECORD.FROM_ byte for byte as RECORD.TO. F is the frequency in\n"
     "       its header (default FROM's, else 360). Exit status 0: no entries;\n"
     "       1: entries; 2: trouble.\n",
     diff_options, 3, 3, run_diff, true},
    {"merge",
     "annfile merge [--window W] [--majority] [--prefer LOG] [--conflicts SHEET | --decisions "
     "SHEET] LOG...",
     "merge  applies each edit log LOG, all of one record and annotator, to the\n"
     "       stored annotator, and prints one log that makes every change they agree\n"
     "       on: in each group of times, channels and numbers at most W apart (samples,\n"
     "       or a time: 150ms, 0.15s; by default 150ms at the stored annotator's\n"
     "       frequency, 0 without one) a change one log made, or that all that changed\n"
     "       it made alike, is taken; where they differ, the stored annotations stay\n"
     "       and each log that changed it is told once, at its first line there:\n"
     "       LOG:LINE: conflict. --majority: every LOG votes (one that left a group\n"
     "       alone for the stored annotations) and a result more than half hold is\n"
     "       taken. --prefer LOG: LOG's result is taken in every conflict it changed\n"
     "       (with --majority, it breaks ties). A change not taken is named as\n"
     "       LOG:LINE: overruled. --conflicts SHEET writes a new CSV file, a row per\n"
     "       result of each conflict left and one for the stored annotations\n"
     "       (conflict,time,seconds,log,entries,choose); put x in choose on one row\n"
     "       of a conflict and give it back with --decisions SHEET and the same logs\n"
     "       and options: each marked result is taken.\n"
     "       Exit status 0: no conflict left; 1: conflicts left; 2: trouble.\n",
     merge_options, 1, 1 << 20, run_merge, true},
    {"report",
     "annfile report -o FILE diff [--sps F] [--window W] RECORD FROM TO\n"
     "       annfile report -o FILE log [LOG...]\n"
     "       annfile report -o FILE merge [--window W] [--majority] [--prefer LOG]\n"
     "               [--decisions SHEET] LOG...\n"
     "       annfile report -o FILE compare [--window W | --epoch E] [--skip S]\n"
     "               [--classes FILE] [--sps F] [--records FILE] REF TEST [RECORD...]",
     "report writes FILE (-o, --output), one HTML page to open from disk in a\n"
     "       browser, of what the command of the kind's name finds, with that\n"
     "       command's options and rules; options go anywhere after report.\n"
     "       diff: a row per change from RECORD.FROM to RECORD.TO: inserted, deleted,\n"
     "       moved (alike but for the time, at most W apart: samples, or 150ms,\n"
     "       0.15s; by default 150ms) and changed (one time, other fields); times\n"
     "       count samples at F, else at the frequency FROM stores.\n"
     "       log: per LOG, as check takes them, check's findings and summary, the\n"
     "       entry lines that take effect, and a timeline of the stored annotator\n"
     "       beside what annapply would write.\n"
     "       merge: merge's conflicts, settled or left, the changes taken, and the\n"
     "       lines overruled, skipped or unmatched.\n"
     "       compare: compare's figures a record a row, and per record its class\n"
     "       matrix, timeline and the annotations missed, extra or differing.\n"
     "       A timeline: wheel: zoom; drag or arrow keys: pan; Home, End, 0: start,\n"
     "       end, whole; n, p: next, previous listed item; a click on a row centres\n"
     "       it. --tsv, --combine, --exact and --conflicts are refused. The page asks\n"
     "       for nothing from elsewhere. Exit status: the command's (log: check's;\n"
     "       compare: 0); 2 on trouble, and then nothing is written.\n",
     report_options, 1, 1 << 20, run_report, true},
    {"compare",
     "annfile compare [--window W | --epoch E] [--skip S] [--classes FILE] [--sps F]\n"
     "               [--tsv] [--records FILE] REF TEST [RECORD...]\n"
     "       annfile compare --combine [--records FILE] [--tsv] FILE...",
     "compare sets annotator TEST of each RECORD (and of each line of --records FILE)\n"
     "       beside REF, the reference. Events pair within --window W (default 150ms),\n"
     "       nearest first: TP, FN, FP, Se, +P, F1 and the class matrix. With --epoch E,\n"
     "       stage marks are compared epoch by epoch: agreement and Cohen's kappa.\n"
     "       Spans are samples (54) or a time at the record's frequency (150ms, 0.15s,\n"
     "       30s, 5min, 2h); --sps F gives one to records that store none. --skip S\n"
     "       leaves out what starts before S; --classes FILE (TYPE TAB CLASS a line)\n"
     "       picks the types that take part and their classes. Per record, gross and\n"
     "       average; --tsv for programs. --combine prints what one run over the\n"
     "       records of several --tsv outputs prints. Exit status 0: figures; 2: trouble.\n",
     compare_options, 1, 1 << 20, run_compare, true},
    {"codes",
     "annfile codes [RECORD ANNOTATOR]\n"
     "       annfile codes --set FILE RECORD ANNOTATOR",
     "codes  prints the mnemonic table: code, mnemonic and description; with RECORD\n"
     "       ANNOTATOR, that annotator's whole table, its own codes marked \"own\" in a\n"
     "       fourth column. --set FILE gives the annotator the own codes FILE lists,\n"
     "       its annotations and its frequency unchanged (as set --codes does).\n",
     codes_options, 0, 2, run_codes},
    {"info", "annfile info RECORD ANNOTATOR",
     "info   prints what RECORD.ANNOTATOR holds, a line each, key TAB value: its\n"
     "       annotations, first and last (the earliest and the latest time), its\n"
     "       frequency, its own codes and its file format's version; then its\n"
     "       recording's start and a line per channel label, where it has them.\n",
     no_options, 2, 2, run_info},
    {"set", "annfile set [--sps F] [--codes FILE] RECORD ANNOTATOR",
     "set    gives RECORD.ANNOTATOR the frequency F (samples a second), the own\n"
     "       codes FILE lists, or both, its annotations unchanged byte for byte.\n",
     set_options, 2, 2, run_set},
    {"help", "annfile help [COMMAND]",
     "help   prints this text, or what COMMAND does. annfile --help and -h print\n"
     "       this text too; annfile --version and -V print the version.\n",
     no_options, 0, 1, run_help},
};

const command* find_command(const char* name) {
  for (const command& c : commands)
    if (strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

void print_usage(FILE* f, const command* only) {
  const char* lead = "usage: ";
  for (const command& c : commands) {
    if (only && &c != only) continue;
    fprintf(f, "%s%s\n", lead, c.usage);
    lead = "       ";
  }
  if (!only) fprintf(f, "%sannfile --help\n%sannfile --version\n", lead, lead);
}

int run_help(const request& r) {
  const command* only = r.count ? find_command(r.names[0]) : nullptr;
  if (r.count && !only) {
    fprintf(stderr, "%s: help: unknown command '%s'\n", r.prog, r.names[0]);
    print_usage(stderr, nullptr);
    return 2;
  }
  print_usage(stdout, only);
  putchar('\n');
  for (const command& c : commands)
    if (!only || &c == only) fputs(c.help, stdout);
  return finish_stdout(r.prog);
}

// Says what is wrong with the command line, then how it is used.
int fail_usage(const char* prog, const command* c, const char* fmt, ...) {
  fprintf(stderr, "%s: ", prog);
  if (c) fprintf(stderr, "%s: ", c->name);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fputc('\n', stderr);
  print_usage(stderr, c);
  return 2;
}

int run_command(const command* c, int argc, char** argv, request& r) {
  if (c->review) set_memory_status(2);
  // Short options: none but -h; the long ones stand alone.
  opterr = 0;
  optind = 1;
  const option help_option = {"help", no_argument, nullptr, 'h'};
  option longs[20];
  int n = 0;
  for (const option* o = c->options; o->name; o++) longs[n++] = *o;
  longs[n++] = help_option;
  longs[n] = {nullptr, 0, nullptr, 0};
  // report alone has a short option: -o FILE, the page it writes.
  const char* shorts = c->run == run_report ? ":ho:" : ":h";
  for (int opt; (opt = getopt_long(argc, argv, shorts, longs, nullptr)) != -1;) {
    const char* word = argv[optind - 1];
    if (opt > 0 && opt < 128) r.given[opt] = true;
    if (opt == 'h') {
      request h = {r.prog};
      char* name = const_cast<char*>(c->name);
      h.count = 1;
      h.names = &name;
      return run_help(h);
    }
    if (opt == '?') {
      // A long option that takes no value has its letter in optopt too.
      if (optopt && word[1] == '-')
        return fail_usage(r.prog, c, "option '%s' takes no value", word);
      if (optopt) return fail_usage(r.prog, c, "unknown option '-%c'", optopt);
      return fail_usage(r.prog, c, "unknown option '%s'", word);
    }
    if (opt == ':') return fail_usage(r.prog, c, "option '%s' needs a value", word);
    if (opt == 'c') r.codes = optarg;
    if (opt == 'C') r.csv = true;
    if (opt == 'x') r.exact = true;
    if (opt == 'o') r.output = optarg;
    if (opt == 'F') r.format = optarg;
    if (opt == 'm') r.map = optarg;
    if (opt == 'W' || opt == 'k' || opt == 'e') {
      span_value span;
      if (read_span(optarg, &span) != 0)
        return fail_usage(r.prog, c, "%s needs samples or a time such as %s, not '%s'",
                          opt == 'W' ? "--window" : opt == 'k' ? "--skip" : "--epoch",
                          opt == 'e' ? "30s" : "150ms", optarg);
      (opt == 'W' ? r.span : opt == 'k' ? r.skip : r.epoch) = optarg;
    }
    if (opt == 'L') r.classes = optarg;
    if (opt == 'r') r.records = optarg;
    if (opt == 't') r.tsv = true;
    if (opt == 'M') r.combine = true;
    if (opt == 'J') r.merge.majority = true;
    if (opt == 'P') r.merge.prefer = optarg;
    if (opt == 'K') r.merge.conflicts = optarg;
    if (opt == 'D') r.merge.decisions = optarg;
    if (opt == 's') {
      if (!parse_frequency(optarg, &r.frequency))
        return fail_usage(r.prog, c, "--sps needs a positive decimal number, not '%s'", optarg);
      r.sps = optarg;
    }
  }
  r.count = argc - optind;
  r.names = argv + optind;
  if (r.count < c->min_names || r.count > c->max_names)
    return fail_usage(r.prog, c, "%s", "wrong number of arguments");
  int status = c->run(r);
  if (status < 0) return fail_usage(r.prog, c, "%s", "wrong number of arguments");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const char* prog = argc > 0 && argv[0] ? argv[0] : "annfile";
  // No file of this run may take the number of a closed standard stream.
  if (open_std_streams() != 0) return 2;
  request r = {prog};
  if (argc < 2) return fail_usage(prog, nullptr, "%s", "missing command");
  const char* word = argv[1];
  bool help = strcmp(word, "--help") == 0 || strcmp(word, "-h") == 0;
  bool version = strcmp(word, "--version") == 0 || strcmp(word, "-V") == 0;
  if (help && argc <= 3) {
    r.count = argc - 2;
    r.names = argv + 2;
    return run_help(r);
  }
  if (version && argc == 2) {
    fputs("annfile " ANNAPPLY_VERSION "\n", stdout);
    return finish_stdout(prog);
  }
  if (help || version) return fail_usage(prog, nullptr, "%s", "wrong number of arguments");
  if (word[0] == '-') return fail_usage(prog, nullptr, "unknown option '%s'", word);
  const command* c = find_command(word);
  if (!c) return fail_usage(prog, nullptr, "unknown command '%s'", word);
  // The command's own arguments, its name standing in for the program's.
  return run_command(c, argc - 1, argv + 1, r);
}
