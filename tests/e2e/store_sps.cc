// Gives annotator ANNOTATOR of RECORD the frequency F, its annotations and
// own codes unchanged, through the library: for the tests of commands that
// read a stored frequency.
//
//   store_sps RECORD ANNOTATOR F
#include <cstdio>
#include <string>
#include <vector>

#include "annlib/annlib.h"

int main(int argc, char** argv) {
  double f;
  if (argc != 4 || !parse_frequency(argv[3], &f))
    return fprintf(stderr, "usage: store_sps RECORD ANNOTATOR F\n"), 2;
  annotator_info ai = {argv[2], ann_read};
  if (annopen(argv[1], &ai, 1) != 0) return 1;
  struct kept {
    nesk_ann a;
    std::string aux;
  };
  std::vector<kept> all;
  for (nesk_ann a; getann(0, &a) == 0;)
    all.push_back({a, a.aux ? std::string((const char*)a.aux, a.aux[0] + 2u) : ""});
  ann_codes codes = *own_codes();
  set_own_codes(&codes);
  set_ann_frequency(f);
  ai.mode = ann_write;
  if (annopen(argv[1], &ai, 1) != 0) return 1;
  for (kept& k : all) {
    k.a.aux = k.a.aux ? (unsigned char*)k.aux.data() : nullptr;
    if (putann(0, &k.a) != 0) return 1;
  }
  return neskquit() == 0 ? 0 : 1;
}
