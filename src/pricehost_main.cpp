// Entry of the helper program that runs the price libraries and the chains'
// components for the terminal (requests on descriptor 3, answers on 4; the
// terminal's process id as the only argument). "--version" prints the
// version it was built as, as the update reads it from the file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/version.h"
#include "price/libhost.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("zolt-pdv-pricehost %s\n", BuildVersion().file_version);
    return 0;
  }
  return RunLibraryHost(3, 4, argc > 1 ? std::atoi(argv[1]) : 0);
}
