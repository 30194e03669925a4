// The log page stands here until its own code replaces this file: a kind
// that is named, but not yet built in this tree.
#include <cstdio>

#include "report.h"

int report_log(const char* prog, const char*, int, char**) {
  fprintf(stderr, "%s: report: the log page is not built yet\n", prog);
  return 2;
}
