// The compare page.
#include <cstdio>

#include "report.h"

int report_compare(const char* prog, const char*, const compare_settings*, const char*, int,
                   char**) {
  fprintf(stderr, "%s: report: the compare page is not built yet\n", prog);
  return 2;
}
