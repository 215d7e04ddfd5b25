#include "base/carddata.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

// A noted value and what of it stays readable: the first `keepHead` and last
// `keepTail` characters (a track keeps nothing).
struct Noted {
  std::string value;
  std::size_t keepHead = 0;
  std::size_t keepTail = 0;
};

constexpr std::size_t kNotedMax = 24;
// Shorter values could be any number of a log line (an NSU, an amount).
constexpr std::size_t kCardMin = 11;
constexpr std::size_t kTrackMin = 8;

std::mutex g_lock;
std::array<Noted, kNotedMax> g_noted;  // guarded by g_lock; a ring, oldest replaced
std::size_t g_next = 0;
std::atomic<bool> g_any{false};

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// Called with g_lock.
void Add(std::string_view value, std::size_t keepHead, std::size_t keepTail) {
  for (const Noted& n : g_noted)
    if (n.value == value) return;
  // Longer values first when masking: a track holds the card number.
  g_noted[g_next] = Noted{std::string(value), keepHead, keepTail};
  g_next = (g_next + 1) % kNotedMax;
  g_any = true;
}

// The nibble of a character in packed BCD: digits, and '=' (D) of track 2.
int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c == '=') return 0xD;
  return -1;
}

int NibbleAt(const std::string& b, std::size_t i) {
  const unsigned char byte = static_cast<unsigned char>(b[i / 2]);
  return (i % 2 == 0) ? (byte >> 4) : (byte & 0xF);
}

void SetNibble(std::string& b, std::size_t i, int v) {
  unsigned char byte = static_cast<unsigned char>(b[i / 2]);
  byte = (i % 2 == 0) ? static_cast<unsigned char>((byte & 0x0F) | (v << 4))
                      : static_cast<unsigned char>((byte & 0xF0) | v);
  b[i / 2] = static_cast<char>(byte);
}

void MaskText(std::string& bytes, const Noted& n) {
  const std::size_t len = n.value.size();
  for (std::size_t at = bytes.find(n.value); at != std::string::npos; at = bytes.find(n.value, at + len)) {
    for (std::size_t i = n.keepHead; i + n.keepTail < len; ++i) bytes[at + i] = '*';
  }
}

void MaskBcd(std::string& bytes, const Noted& n) {
  std::vector<int> nibbles;
  for (char c : n.value) {
    const int v = Nibble(c);
    if (v < 0) return;  // not a digit string: it has no packed form
    nibbles.push_back(v);
  }
  const std::size_t total = bytes.size() * 2;
  const std::size_t len = nibbles.size();
  if (len == 0 || total < len) return;
  for (std::size_t at = 0; at + len <= total;) {
    std::size_t i = 0;
    while (i < len && NibbleAt(bytes, at + i) == nibbles[i]) ++i;
    if (i < len) {
      ++at;
      continue;
    }
    for (std::size_t k = n.keepHead; k + n.keepTail < len; ++k) SetNibble(bytes, at + k, 0xF);
    at += len;
  }
}

}  // namespace

void NoteCardData(std::string_view card, std::string_view track2, std::string_view track1) {
  card = Trimmed(card);
  track2 = Trimmed(track2);
  track1 = Trimmed(track1);
  std::lock_guard<std::mutex> lock(g_lock);
  if (card.size() >= kCardMin) Add(card, 6, 4);
  if (track2.size() >= kTrackMin) Add(track2, 0, 0);
  if (track1.size() >= kTrackMin) Add(track1, 0, 0);
}

void ForgetCardData() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_noted = {};
  g_next = 0;
  g_any = false;
}

bool CardDataNoted() { return g_any.load(std::memory_order_relaxed); }

void MaskCardData(std::string& bytes) {
  if (!CardDataNoted() || bytes.empty()) return;
  std::lock_guard<std::mutex> lock(g_lock);
  // Tracks before card numbers (a track holds the card's digits), longest
  // first.
  std::vector<const Noted*> order;
  for (const Noted& n : g_noted)
    if (!n.value.empty()) order.push_back(&n);
  std::stable_sort(order.begin(), order.end(),
                   [](const Noted* a, const Noted* b) { return a->value.size() > b->value.size(); });
  for (const Noted* n : order) {
    MaskText(bytes, *n);
    MaskBcd(bytes, *n);
  }
}

std::string MaskedCardData(std::string_view bytes) {
  std::string s(bytes);
  MaskCardData(s);
  return s;
}

std::string MaskedCardNumber(std::string_view card) {
  std::string shown(card);
  for (std::size_t i = 0; i < shown.size(); ++i)
    if (shown.size() <= 10 || (i >= 6 && i + 4 < shown.size())) shown[i] = '*';
  return shown;
}

std::string TrackForLog(std::string_view track) {
  return "(" + std::to_string(track.size()) + " bytes)";
}
