// The matching rule, the epochs both score and the figures, as tables; the
// matcher against a plain model of the rule on random annotators.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "compare.h"
#include "study.h"

namespace {

// Annotations at these times, in order, all of class 0 unless given.
std::vector<compared_ann> anns(const std::vector<int32_t>& times,
                               const std::vector<uint16_t>& classes = {}) {
  std::vector<compared_ann> v;
  for (size_t i = 0; i < times.size(); i++)
    v.push_back({times[i], i < classes.size() ? classes[i] : (uint16_t)0, (uint32_t)i});
  return v;
}

// Pairs as "ref-test" times, in ref order.
std::string pairs_text(const std::vector<compared_ann>& ref, const std::vector<compared_ann>& test,
                       const record_result& r) {
  std::string s;
  for (const ann_pair& p : r.pairs)
    s += (s.empty() ? "" : " ") + std::to_string(ref[p.ref].time) + "-" +
         std::to_string(test[p.test].time);
  return s;
}

TEST(Matching, NearestFirstNotTheLargestMatching) {
  struct row {
    const char* what;
    std::vector<int32_t> ref, test;
    int64_t window;
    const char* pairs;
    size_t missed, extra;
  };
  const row rows[] = {
      {"greedy by distance", {500, 590}, {560, 640}, 60, "590-560", 1, 1},
      {"a tie: the test annotation earlier in time", {3000}, {2980, 3020}, 30, "3000-2980", 0, 1},
      {"a tie: the reference annotation earlier in time",
       {4000, 4100},
       {4050},
       60,
       "4000-4050",
       1,
       0},
      {"at the window's edge", {1000}, {1054}, 54, "1000-1054", 0, 0},
      {"one past it", {1000}, {1055}, 54, "", 1, 1},
      {"window 0 pairs equal times only", {10, 20}, {10, 21}, 0, "10-10", 1, 1},
      {"equal times pair in file order", {7, 7}, {7, 7, 7}, 0, "7-7 7-7", 0, 1},
      {"no reference", {}, {5, 6}, 10, "", 0, 2},
      {"no test", {5, 6}, {}, 10, "", 2, 0},
      {"a chain where each takes its nearest",
       {100, 110, 120},
       {105, 115},
       5,
       "100-105 110-115",
       1,
       0},
      {"clusters apart", {0, 1000}, {2, 999}, 5, "0-2 1000-999", 0, 0},
      {"the extremes of time",
       {INT32_MIN, INT32_MAX},
       {INT32_MIN + 1, INT32_MAX},
       1,
       "-2147483648--2147483647 2147483647-2147483647",
       0,
       0},
  };
  for (const row& r : rows) {
    std::vector<compared_ann> ref = anns(r.ref), test = anns(r.test);
    record_result res;
    match_events(ref, test, r.window, &res);
    EXPECT_EQ(pairs_text(ref, test, res), r.pairs) << r.what;
    EXPECT_EQ(res.missed.size(), r.missed) << r.what;
    EXPECT_EQ(res.extra.size(), r.extra) << r.what;
  }
}

// The rule as written: every candidate, sorted, each taken when both are free.
void match_by_model(const std::vector<compared_ann>& ref, const std::vector<compared_ann>& test,
                    int64_t window, std::vector<ann_pair>* pairs) {
  std::vector<std::tuple<int64_t, int32_t, int32_t, uint32_t, uint32_t>> candidates;
  for (uint32_t i = 0; i < ref.size(); i++)
    for (uint32_t j = 0; j < test.size(); j++) {
      int64_t d = std::abs((int64_t)ref[i].time - test[j].time);
      if (d <= window) candidates.emplace_back(d, ref[i].time, test[j].time, ref[i].at, test[j].at);
    }
  std::sort(candidates.begin(), candidates.end());
  std::vector<bool> ref_taken(ref.size()), test_taken(test.size());
  for (const auto& [d, rt, tt, ra, ta] : candidates) {
    // Annotations are numbered in file order, and listed by time, then file order.
    uint32_t i = 0, j = 0;
    while (ref[i].at != ra) i++;
    while (test[j].at != ta) j++;
    if (ref_taken[i] || test_taken[j]) continue;
    ref_taken[i] = test_taken[j] = true;
    pairs->push_back({i, j});
  }
  std::sort(pairs->begin(), pairs->end(),
            [](const ann_pair& a, const ann_pair& b) { return a.ref < b.ref; });
}

// Random times in file order, then listed by time (file order within one).
std::vector<compared_ann> random_side(std::mt19937& rng, int n, int span) {
  std::vector<compared_ann> v;
  for (int i = 0; i < n; i++) v.push_back({(int32_t)(rng() % span), 0, (uint32_t)i});
  std::stable_sort(v.begin(), v.end(),
                   [](const compared_ann& a, const compared_ann& b) { return a.time < b.time; });
  return v;
}

TEST(Matching, AgreesWithTheRuleAsWritten) {
  std::mt19937 rng(25);
  for (int round = 0; round < 20000; round++) {
    // Few distinct times and small windows: many equal distances and times.
    int span = 1 + (int)(rng() % 40);
    std::vector<compared_ann> ref = random_side(rng, (int)(rng() % 12), span),
                              test = random_side(rng, (int)(rng() % 12), span);
    int64_t window = rng() % 8;
    std::vector<ann_pair> model;
    match_by_model(ref, test, window, &model);
    record_result r;
    match_events(ref, test, window, &r);
    ASSERT_EQ(r.pairs.size(), model.size()) << "round " << round;
    for (size_t k = 0; k < model.size(); k++) {
      ASSERT_EQ(r.pairs[k].ref, model[k].ref) << "round " << round;
      ASSERT_EQ(r.pairs[k].test, model[k].test) << "round " << round;
    }
    // The unpaired ones are the rest, each side in order.
    std::vector<bool> paired_ref(ref.size()), paired_test(test.size());
    for (const ann_pair& p : model) paired_ref[p.ref] = paired_test[p.test] = true;
    std::vector<uint32_t> missed, extra;
    for (uint32_t i = 0; i < ref.size(); i++)
      if (!paired_ref[i]) missed.push_back(i);
    for (uint32_t j = 0; j < test.size(); j++)
      if (!paired_test[j]) extra.push_back(j);
    ASSERT_EQ(r.missed, missed) << "round " << round;
    ASSERT_EQ(r.extra, extra) << "round " << round;
  }
}

// Stages as classes 0 (W), 1 (N1), 2 (N2), 3 (N3), 4 (R); runs as
// "first+count:ref/test".
std::string runs_text(const std::vector<epoch_run>& runs) {
  std::string s;
  for (const epoch_run& e : runs)
    s += (s.empty() ? "" : " ") + std::to_string(e.first) + "+" + std::to_string(e.count) + ":" +
         std::to_string(e.ref) + "/" + std::to_string(e.test);
  return s;
}

TEST(Epochs, TheStageInForceAtEachEpochBothScore) {
  const uint16_t E = end_class;
  struct row {
    const char* what;
    std::vector<int32_t> ref_times;
    std::vector<uint16_t> ref_stages;
    std::vector<int32_t> test_times;
    std::vector<uint16_t> test_stages;
    int64_t epoch, skip;
    const char* runs;
  };
  const row rows[] = {
      {"the example: epochs 1 to 5",
       {0, 3000, 9000, 15000},
       {0, 1, 2, 4},
       {3000, 4500, 9000, 12000, 18000},
       {0, 1, 2, 3, 4},
       3000,
       0,
       "1+1:1/0 2+1:1/1 3+1:2/2 4+1:2/3 5+1:4/3"},
      {"a change inside an epoch counts from the next one",
       {0, 3100, 9000},
       {0, 1, 1},
       {0, 9000},
       {0, 0},
       3000,
       0,
       "0+2:0/0 2+2:1/0"},
      {"marks at one time: the later in the file",
       {0, 0, 6000},
       {0, 2, 2},
       {0, 6000},
       {2, 2},
       3000,
       0,
       "0+3:2/2"},
      {"the last mark ends the scoring", {0, 3000}, {0, 0}, {0, 30000}, {0, 0}, 3000, 0, "0+2:0/0"},
      {"an end mark ends the stage in force",
       {0, 4000, 9000},
       {2, E, 2},
       {0, 9000},
       {2, 2},
       3000,
       0,
       "0+2:2/2 3+1:2/2"},
      {"an epoch at a last end mark is unscored",
       {0, 6000},
       {2, E},
       {0, 6000},
       {2, 2},
       3000,
       0,
       "0+2:2/2"},
      {"the skip leaves out epochs, not the stage in force",
       {0, 9000},
       {1, 1},
       {0, 9000},
       {1, 2},
       3000,
       4000,
       "2+1:1/1 3+1:1/2"},
      {"before time 0 there is no epoch",
       {-9000, 3000},
       {3, 3},
       {-9000, 3000},
       {3, 3},
       3000,
       0,
       "0+2:3/3"},
      {"nothing in common", {0, 3000}, {0, 0}, {6000, 9000}, {0, 0}, 3000, 0, ""},
      {"one side empty", {0, 3000}, {0, 0}, {}, {}, 3000, 0, ""},
      {"the extreme of time",
       {0, INT32_MAX},
       {0, 1},
       {0, INT32_MAX},
       {0, 1},
       1 << 30,
       0,
       "0+2:0/0"},
  };
  for (const row& r : rows) {
    std::vector<epoch_run> runs;
    compare_epochs(anns(r.ref_times, r.ref_stages), anns(r.test_times, r.test_stages), r.epoch,
                   r.skip, &runs);
    EXPECT_EQ(runs_text(runs), r.runs) << r.what;
  }
}

// A study of records given by their matrices; classes N, V, W, N1, N2, N3, R.
compare_study study_of(bool epochs, const std::vector<std::vector<matrix_cell>>& matrices) {
  compare_study st;
  st.epochs = epochs;
  for (const char* label : {"N", "V", "W", "N1", "N2", "N3", "R"}) intern_class(&st.classes, label);
  for (size_t i = 0; i < matrices.size(); i++) {
    record_counts c;
    c.name = "r" + std::to_string(i);
    c.matrix = matrices[i];
    std::sort(c.matrix.begin(), c.matrix.end(), [](const matrix_cell& a, const matrix_cell& b) {
      return a.ref != b.ref ? a.ref < b.ref : a.test < b.test;
    });
    for (const matrix_cell& m : c.matrix) {
      (m.ref == no_class ? c.fp : m.test == no_class ? c.fn : c.tp) += m.count;
      c.epochs += m.count;
    }
    st.records.push_back(c);
  }
  return st;
}

TEST(Figures, FromCountsAndUndefinedWhereADenominatorIsZero) {
  const uint16_t N = 0, V = 1, W = 2, N1 = 3, N2 = 4, N3 = 5, R = 6, X = no_class;
  struct row {
    const char* what;
    bool epochs;
    std::vector<matrix_cell> matrix;
    const char* figures;  // se ppv f1, or agreement kappa; then each class, its se and ppv
  };
  const row rows[] = {
      {"the example beats",
       false,
       {{N, N, 1}, {N, V, 1}, {N, X, 1}, {V, N, 1}, {X, N, 1}},
       "0.750000 0.750000 0.750000 N 0.333333 0.333333 V 0.000000 0.000000"},
      {"no reference annotation: no Se", false, {{X, N, 2}}, "- 0.000000 0.000000 N - 0.000000"},
      {"nothing at all", false, {}, "- - -"},
      {"the example epochs: kappa 6/21",
       true,
       {{N1, W, 1}, {N1, N1, 1}, {N2, N2, 1}, {N2, N3, 1}, {R, N3, 1}},
       "0.400000 0.285714 N1 0.500000 1.000000 N2 0.500000 1.000000 N3 - 0.000000 R 0.000000 - "
       "W - 0.000000"},
      {"one stage throughout: no kappa", true, {{W, W, 9}}, "1.000000 - W 1.000000 1.000000"},
      {"no epoch", true, {}, "- -"},
      {"agreement below chance",
       true,
       {{N2, R, 5}, {R, N2, 5}},
       "0.000000 -1.000000 N2 0.000000 0.000000 R 0.000000 0.000000"},
  };
  for (const row& r : rows) {
    compare_study st = study_of(r.epochs, {r.matrix});
    record_figures f = figures_of(st, st.records[0]);
    std::string s = r.epochs ? format_fraction(f.agreement) + " " + format_fraction(f.kappa)
                             : format_fraction(f.se) + " " + format_fraction(f.ppv) + " " +
                                   format_fraction(f.f1);
    for (size_t i = 0; i < f.classes.size(); i++)
      s += " " + st.classes.labels[f.classes[i]] + " " + format_fraction(f.class_se[i]) + " " +
           format_fraction(f.class_ppv[i]);
    EXPECT_EQ(s, r.figures) << r.what;
  }
}

TEST(Figures, TheAverageIsOverTheRecordsWhereAFigureIsDefined) {
  const uint16_t N = 0, X = no_class;
  // Se 1/2, none, 1; +P 1/2, 0, 1/3; F1 1/2, 0, 1/2.
  compare_study st =
      study_of(false, {{{N, N, 1}, {N, X, 1}, {X, N, 1}}, {{X, N, 4}}, {{N, N, 1}, {X, N, 2}}});
  record_figures a = average_figures(st);
  EXPECT_EQ(format_fraction(a.se), "0.750000");
  EXPECT_EQ(format_fraction(a.ppv), "0.277778");
  EXPECT_EQ(format_fraction(a.f1), "0.333333");
  // None defined: none.
  EXPECT_EQ(format_fraction(average_figures(study_of(false, {{{X, N, 1}}})).se), "-");
  // Never a negative zero.
  EXPECT_EQ(format_fraction({true, -1e-9}), "0.000000");
  EXPECT_EQ(format_fraction({true, -0.0000006}), "-0.000001");
}

// compare leaves interval end marks out (events) and lets them end the stage
// in force (epochs), asking the library which annotations they are. Until the
// library says (read_end_mark), compare asks a stand-in that knows none: this
// fails once the library's function is there, so that compare is set to ask
// it (ends_interval in compare.cc).
template <typename A>
concept library_reads_end_marks = requires(const A* a) { read_end_mark(a, nullptr); };

TEST(EndMarks, WaitForTheLibrarysOneFunction) {
  EXPECT_FALSE(library_reads_end_marks<nesk_ann>);
}

}  // namespace
