// The merge page.
#include <cstdio>

#include "report.h"

int report_merge(const char* prog, const char*, const merge_options&, int, char**) {
  fprintf(stderr, "%s: report: the merge page is not built yet\n", prog);
  return 2;
}
