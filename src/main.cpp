// Entry of the terminal executable.
#include <cstdio>
#include <string>
#include <vector>

#include "core/terminal.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  TerminalOptions options;
  std::string error;
  if (!ParseTerminalOptions(args, &options, &error)) {
    std::fprintf(stderr, "zolt-pdv: %s\nuso: zolt-pdv [--workdir DIR] [--headless]\n", error.c_str());
    return 2;
  }
  // Only the headless terminal exists in this build.
  return RunHeadless(options);
}
