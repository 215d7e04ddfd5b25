#include "base/secrets.h"

#include <array>
#include <cctype>

namespace {

constexpr std::array<std::string_view, 3> kWords = {"password", "passwd", "senha"};

// ASCII lower case: the words are ASCII, and every log line passes here, so
// no locale look-up per byte.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A secret word (lower case) at position i of the text, in any case.
bool WordAt(std::string_view text, std::size_t i, std::string_view word) {
  if (text.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (Lower(text[i + k]) != word[k]) return false;
  return true;
}

// Length of the secret word at i, 0 when none starts there.
std::size_t SecretWordAt(std::string_view text, std::size_t i) {
  const char first = Lower(text[i]);
  if (first != 'p' && first != 's') return 0;  // the words' first letters
  for (std::string_view w : kWords)
    if (WordAt(text, i, w)) return w.size();
  return 0;
}

bool KeyChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }

bool Blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool SecretKey(std::string_view key) {
  // Every log line is asked: the words' first letters are looked for
  // before any word is compared.
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if ((c == 'p' || c == 's' || c == 'P' || c == 'S') && SecretWordAt(key, i) != 0) return true;
  }
  return false;
}

std::string SecretShown(std::string_view key, std::string_view value) {
  return SecretKey(key) ? std::string(SECRET_MASK) : std::string(value);
}

bool MaskSecrets(std::string& text, bool spaced) {
  bool masked = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t word = SecretWordAt(text, i);
    if (word == 0) continue;
    // The rest of the key ("PFIX_SENHA", "Password2"), then the separator.
    std::size_t p = i + word;
    while (p < text.size() && KeyChar(text[p])) ++p;
    const std::size_t keyEnd = p;
    while (p < text.size() && Blank(text[p])) ++p;
    if (p < text.size() && (text[p] == '=' || text[p] == ':')) {
      ++p;
      while (p < text.size() && Blank(text[p])) ++p;
    } else if (!(spaced && p > keyEnd)) {
      i = keyEnd - 1;
      continue;
    }
    std::size_t end = p;
    if (p < text.size() && (text[p] == '"' || text[p] == '\'')) {
      const char quote = text[p++];
      end = p;
      while (end < text.size() && text[end] != quote && text[end] != '\r' && text[end] != '\n') {
        if (text[end] == '\\' && end + 1 < text.size()) ++end;
        ++end;
      }
    } else {
      while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    }
    if (end > p) {
      text.replace(p, end - p, SECRET_MASK);
      masked = true;
      end = p + std::string_view(SECRET_MASK).size();
    }
    i = end - 1;
  }
  return masked;
}
