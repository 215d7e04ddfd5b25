/*
 * Converts between Windows-1252 and UTF-8. Decoding maps bytes 0x80-0x9F through kHigh and every
 * other byte to the same code point. Encoding decodes each UTF-8 sequence and maps its code point
 * back through EncodeCodePoint, keeping bytes that do not form a sequence.
 */
#include "base/cp1252.h"

#include <cstdint>

namespace {

// Code points of the bytes 0x80-0x9F; 0 where Windows-1252 leaves a hole
// (those bytes map to the C1 control of the same value).
constexpr std::uint16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(std::string* out, std::uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char EncodeCodePoint(std::uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (int i = 0; i < 32; ++i) {
    // A hole in kHigh maps back from the C1 code point equal to its byte, so 0x81 round-trips.
    if (kHigh[i] == cp || (kHigh[i] == 0 && cp == 0x80u + i)) return static_cast<char>(0x80 + i);
  }
  // Code points above 0xFF that are not in kHigh, and C1 controls at filled slots such as 0x80,
  // become '?'.
  return '?';
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size() + in.size() / 4);
  for (unsigned char c : in) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0xA0) {
      AppendUtf8(&out, kHigh[c - 0x80] ? kHigh[c - 0x80] : c);
    } else {
      AppendUtf8(&out, c);
    }
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    std::uint32_t cp;
    std::size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      // Not UTF-8: a Windows-1252 byte already; keep it.
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // For a truncated sequence or a bad continuation byte, only the lead byte is kept as it is and
    // decoding resumes at the next byte.
    bool ok = i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Example: C3 A7 decodes to 0xE7 and is written as the single byte 0xE7.
    out.push_back(EncodeCodePoint(cp));
    i += len;
  }
  return out;
}
