#include "base/textformat.h"

#include <cstdarg>
#include <cstdio>

std::string ZeroPadded(std::string_view text, std::size_t width) {
  text = text.substr(0, width);
  return std::string(width - text.size(), '0') + std::string(text);
}

std::string Fmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(args);
  return out;
}
