// printf-style formatting into a std::string (no length limit).
#pragma once

#include <string>

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
