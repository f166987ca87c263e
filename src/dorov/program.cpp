/*
 * Main ignores its arguments, prints one line to stderr and returns 1.
 */
#include "dorov/program.h"

#include <cstdio>

namespace dorov {

int Main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fputs("dorov: the program driver is not built yet\n", stderr);
  return 1;
}

}  // namespace dorov
