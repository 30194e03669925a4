// Writes report pages of the kinds that review does not yet fill, from made-up
// data, so that the page's tables, sections, hypnograms and lists of many
// kinds can be tried in the browser: report_samples FOLDER writes
// FOLDER/compare.html, a study of four records (one scored in epochs).
#include <cstdio>
#include <string>
#include <vector>

#include "report/report.h"

namespace {

uint32_t seed = 12345;
int next_random(int n) {
  seed = seed * 1103515245u + 12345u;
  return (int)((seed >> 16) % (uint32_t)n);
}

page_line words(std::string text) {
  return {text_piece(std::move(text))};
}

// Beats of classes N (1) and V (31): REF every 250 to 350 samples, TEST the
// same a little off, some missed, some extra, some of the other class.
// Lists the missed, the extra and the pairs whose classes differ.
void add_beats(page& p, const std::string& name, int section) {
  page_timeline t;
  t.name = name;
  t.frequency = "360";
  t.tracks = {"REF atr", "TEST qrs"};
  t.types = {{1, "N", "normal beat"}, {31, "V", "ventricular premature beat"}};
  page_list missed = {"missed", (int)p.timelines.size(), {"time", "class"}, {}, {}, {}};
  missed.kinds = {{"missed", "a", true, {{arg_piece('t', 0)}, words("N")}, {words("missed")}}};
  page_list extra = missed;
  extra.title = extra.kinds[0].name = "extra";
  extra.kinds[0].tips = {words("extra")};
  page_list pairs = {
      "pairs whose classes differ", missed.timeline, {"time", "classes"}, {}, {}, {}};
  page_line what = {text_piece("REF "), arg_piece('e', 0), text_piece(", TEST "),
                    arg_piece('e', 1)};
  pairs.kinds = {{"pair", "aa", true, {{arg_piece('t', 0)}, what}, {what, what}}};
  for (int32_t time = 100; time < 216000; time += 250 + next_random(100)) {
    int8_t type = next_random(10) ? 1 : 31;
    int r = next_random(100);
    int64_t at = (int64_t)t.anns.size();
    if (r < 3) {
      t.anns.push_back({time, type, 0, 0, 0, 0, 1});
      missed.rows.push_back({0, time, {at}});
    } else if (r < 6) {
      t.anns.push_back({time, type, 0, 0, 0, 0, 3});
      t.anns.push_back({time + 120, 1, 0, 0, 0, 0, 2});
      extra.rows.push_back({0, time + 120, {at + 1}});
    } else if (r < 9) {
      t.anns.push_back({time, type, 0, 0, 0, 0, 1});
      t.anns.push_back({time + 2, (int8_t)(type == 1 ? 31 : 1), 0, 0, 0, 0, 2});
      pairs.rows.push_back({0, time, {at, at + 1}});
    } else {
      t.anns.push_back({time, type, 0, 0, 0, 0, 3});
    }
  }
  p.timelines.push_back(t);
  for (page_list* l : {&missed, &extra, &pairs}) {
    p.sections[(size_t)section].blocks.push_back({'l', {}, (int)p.lists.size()});
    p.lists.push_back(*l);
  }
}

// Stages W R N1 N2 N3 (codes 50 to 54) in 30 s epochs at 100 Hz, REF and
// TEST a little apart; lists each epoch that disagrees.
void add_stages(page& p, int section) {
  page_timeline t;
  t.name = "n07";
  t.frequency = "100";
  t.tracks = {"REF scorer1", "TEST scorer2"};
  t.epoch = 3000;
  t.stages = {50, 51, 52, 53, 54};
  const char* names[] = {"W", "R", "N1", "N2", "N3"};
  for (int s = 0; s < 5; s++) t.types.push_back({50 + s, names[s], "sleep stage"});
  page_list l = {
      "disagreeing epochs", (int)p.timelines.size(), {"epoch", "REF", "TEST"}, {}, {}, {}};
  l.strings.assign(names, names + 5);
  l.kinds = {
      {"epoch", "ss", true, {{arg_piece('T', 0)}, {arg_piece('s', 0)}, {arg_piece('s', 1)}}, {}}};
  int ref = 0, test = 0;
  for (int32_t k = 0; k < 880; k++) {
    if (next_random(8) == 0) ref = next_random(5);
    test = next_random(6) == 0 ? next_random(5) : ref;
    t.anns.push_back({k * 3000, (int8_t)(50 + ref), 0, 0, 0, 0, ref == test ? 3u : 1u});
    if (ref != test) {
      t.anns.push_back({k * 3000, (int8_t)(50 + test), 0, 0, 0, 0, 2});
      l.rows.push_back({0, k * 3000, {ref, test}});
    }
  }
  p.timelines.push_back(t);
  p.sections[(size_t)section].blocks.push_back(
      {'p', words(std::to_string(l.rows.size()) + " of 880 epochs disagree"), 0});
  p.sections[(size_t)section].blocks.push_back({'g', {}, (int)p.timelines.size() - 1});
  p.sections[(size_t)section].blocks.push_back({'l', {}, (int)p.lists.size()});
  p.lists.push_back(l);
}

page compare_page() {
  page p;
  p.kind = "compare";
  p.title = "compare atr qrs";
  page_table study;
  study.caption = "records";
  study.columns = {"record", "TP", "FN", "FP", "Se%", "+P%", "F1%"};
  study.rows = {{"100", "9", "1", "0", "90.00", "100.00", "94.74"},
                {"r<2", "100", "0", "3", "100.00", "97.09", "98.52"},
                {"101", "0", "0", "2", "-", "0.00", "0.00"},
                {"n07", "-", "-", "-", "-", "-", "-"}};
  study.foot = {{"gross", "109", "1", "5", "99.09", "95.61", "97.32"},
                {"average", "", "", "", "95.00", "65.70", "64.42"}};
  study.links = {1, 2, 3, 4};
  study.sortable = true;
  p.tables.push_back(study);
  page_section head = {p.title, "360", {}};
  head.blocks = {{'p', words("REF atr, TEST qrs, window 150ms (54 samples)"), 0}, {'t', {}, 0}};
  p.sections.push_back(head);
  for (const char* name : {"100", "r<2", "101", "n07"}) {
    page_section s = {name, std::string(name) == "n07" ? "100" : "360", {}};
    page_table matrix;
    matrix.caption = "class matrix (reference by test)";
    matrix.columns = {"", "N", "V", "-", "Se%"};
    matrix.rows = {{"N", "90", "3", "1", "95.74"},
                   {"V", "2", "14", "0", "87.50"},
                   {"-", "4", "1", "", ""},
                   {"+P%", "93.75", "77.78", "", ""}};
    s.blocks.push_back({'t', {}, (int)p.tables.size()});
    p.tables.push_back(matrix);
    p.sections.push_back(s);
    int k = (int)p.sections.size() - 1;
    if (std::string(name) == "n07") {
      add_stages(p, k);
    } else {
      p.sections[(size_t)k].blocks.push_back({'g', {}, (int)p.timelines.size()});
      add_beats(p, name, k);
    }
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: report_samples FOLDER\n");
    return 2;
  }
  std::string path = std::string(argv[1]) + "/compare.html";
  return write_page_file("report_samples", path.c_str(), format_page(compare_page()));
}
