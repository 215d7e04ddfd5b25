/*
 * Compresses and decompresses messages into a byte format that mixes packed digits, plain
 * characters and runs of one byte. Both directions start in digit mode and keep a mode flag that
 * the decoder must switch exactly where the encoder did. Output goes through Writer, which stops
 * storing at capacity and turns the result into -2, and both loops stop as soon as it overflows. A
 * run byte is recognized in either mode, because no packed digit byte and no escaped character can
 * reach 0xB0.
 */
#include "hostlink/compiso.h"

namespace {

constexpr unsigned char kSwitch = 0xAA;   // change mode without a digit
constexpr unsigned char kLiteral = 0xAB;  // character mode: next byte as it is
constexpr unsigned char kRun = 0xB0;      // 0xB0 + count, then the byte
constexpr unsigned char kDigitBack = 0xA0; // character mode: 0xA0 + digit, back to digit mode
constexpr int kMinRun = 4;
// The count is added to 0xB0 and must fit one byte: 0xB0 + 79 = 0xFF.
constexpr int kMaxRun = 0xFF - kRun;      // 79

class Writer {
 public:
  Writer(unsigned char* out, int capacity) : out_(out), capacity_(capacity) {}
  void Put(int byte) {
    if (n_ >= capacity_) {
      overflow_ = true;
      return;
    }
    out_[n_++] = static_cast<unsigned char>(byte);
  }
  int Result() const { return overflow_ ? -2 : n_; }
  bool overflow() const { return overflow_; }

 private:
  unsigned char* out_;
  int capacity_;
  int n_ = 0;
  bool overflow_ = false;
};

bool IsDigit(unsigned char b) { return b >= '0' && b <= '9'; }

// Counts the equal bytes starting at from, at least 1 and capped at kMaxRun, so 100 equal bytes
// are coded as a run of 79 and then a run of 21.
int RunLength(const unsigned char* in, int length, int from) {
  int n = 1;
  while (from + n < length && in[from + n] == in[from] && n < kMaxRun) ++n;
  return n;
}

}  // namespace

int CompressMessage(const unsigned char* in, int length, unsigned char* out, int capacity) {
  if (length <= 0) return -1;
  Writer w(out, capacity);
  bool digitMode = true;
  int pending = -1;  // high digit of a half-filled byte
  for (int i = 0; i < length && !w.overflow();) {
    unsigned char b = in[i];
    int run = RunLength(in, length, i);
    if (run >= kMinRun) {
      // A half-filled digit byte is closed with low nibble 0xF, which the decoder reads as a
      // single digit, before the run is written.
      if (pending >= 0) w.Put((pending << 4) | 0xF);
      pending = -1;
      w.Put(kRun + run);
      w.Put(b);
      i += run;
      continue;
    }
    if (IsDigit(b)) {
      int d = b - '0';
      if (!digitMode) {
        // In character mode a digit costs one byte, 0xA0 plus the digit, which also returns to
        // digit mode.
        w.Put(kDigitBack + d);
        digitMode = true;
      } else if (pending >= 0) {
        w.Put((pending << 4) | d);
        pending = -1;
      } else {
        pending = d;
      }
    } else {
      if (digitMode) {
        // A pending digit carries the switch in its low nibble: "1A" becomes 0x1A then 'A', so the
        // decoder writes '1' and leaves digit mode.
        w.Put(pending >= 0 ? ((pending << 4) | 0xA) : kSwitch);
        pending = -1;
        digitMode = false;
      }
      // Characters from 0xA0 up are prefixed with 0xAB so they are not read as a run, a switch or
      // a digit return.
      if (b >= kDigitBack) w.Put(kLiteral);
      w.Put(b);
    }
    ++i;
  }
  if (pending >= 0) w.Put((pending << 4) | 0xF);
  return w.Result();
}

int DecompressMessage(const unsigned char* in, int length, unsigned char* out, int capacity) {
  if (length <= 0) return -1;
  Writer w(out, capacity);
  bool digitMode = true;
  for (int i = 0; i < length && !w.overflow(); ++i) {
    unsigned char b = in[i];
    if (b >= kRun) {
      if (i + 1 >= length) return -1;
      for (int k = 0; k < b - kRun; ++k) w.Put(in[i + 1]);
      ++i;
    } else if (digitMode) {
      if (b == kSwitch) {
        digitMode = false;
        continue;
      }
      // A packed byte always yields its high digit; a low nibble of 0xF adds nothing more, 0xA
      // leaves digit mode, and any other value is the second digit.
      int low = b & 0xF;
      w.Put('0' + (b >> 4));
      if (low == 0xA) {
        digitMode = false;
      } else if (low != 0xF) {
        w.Put('0' + low);
      }
    } else if (b == kLiteral) {
      if (i + 1 >= length) return -1;
      w.Put(in[++i]);
    } else if (b == kSwitch) {
      digitMode = true;
    } else if (b >= kDigitBack && b <= kDigitBack + 9) {
      w.Put('0' + (b & 0xF));
      digitMode = true;
    } else {
      w.Put(b);
    }
  }
  return w.Result();
}
