// Entry of the helper program that runs the price libraries and the chains'
// components for the terminal (requests on descriptor 3, answers on 4; the
// terminal's process id as the only argument).
#include <cstdlib>

#include "price/libhost.h"

int main(int argc, char** argv) { return RunLibraryHost(3, 4, argc > 1 ? std::atoi(argv[1]) : 0); }
