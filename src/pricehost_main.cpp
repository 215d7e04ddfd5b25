// Entry of the helper program that runs the price libraries and the chains'
// components for the terminal (requests on descriptor 3, answers on 4).
#include "price/libhost.h"

int main() { return RunLibraryHost(3, 4); }
