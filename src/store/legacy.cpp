/*
 * Implements the legacy record back end, with one disk file per record file. When scrambling is
 * off, every operation goes straight to the plain disk file. When it is on, file bytes pass
 * through a keyed feedback stream in 8-byte blocks whose tweak is the block's offset mod 256. A
 * directory file then holds each file's logical size and a CRC-16 of its stored bytes: reads check
 * bounds against that size, and writes rescramble whole blocks and then update size and checksum.
 * The INI helpers use the same stream, with tweaks taken from section and key names, and store
 * names and values as hex.
 */
#include "store/legacy.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/fs.h"
#include "platform/registry.h"
#include "store/recordfile.h"

namespace {

// Off until POS_SetScrambling(true), so until then the legacy files are plain bytes and the
// directory file is never touched.
std::atomic<bool> g_scrambling{false};

// ---------------------------------------------------------------------------
// Scrambling. All arithmetic is that of 32-bit two's-complement integers:
// products and sums wrap, division truncates toward zero and the remainder
// takes the dividend's sign. Products and sums go through unsigned values so
// that the wrap is defined.

using i32 = std::int32_t;
using u32 = std::uint32_t;

constexpr i32 kInitialState = 0x5A3C9E17;
constexpr std::uint8_t kKey[8] = {'Q', 'X', '4', '/', 'r', 'T', '/', '&'};

i32 Mul(i32 a, i32 b) { return static_cast<i32>(static_cast<u32>(a) * static_cast<u32>(b)); }
i32 Add(i32 a, i32 b) { return static_cast<i32>(static_cast<u32>(a) + static_cast<u32>(b)); }

// Splits each factor into a remainder and a quotient by kM and combines the cross terms reduced by
// kM; the high-times-high term is not used. The result keeps the dividend's sign, so it can be
// negative.
i32 MulMod(i32 p, i32 q) {
  constexpr i32 kM = 200000000;
  const i32 p_lo = p % kM, p_hi = p / kM, q_lo = q % kM, q_hi = q / kM;
  const i32 cross = Add(Mul(p_lo, q_hi), Mul(p_hi, q_lo)) % kM;
  return Add(Mul(cross, kM), Mul(p_lo, q_lo)) % 100000000;
}

// Next state from the current state and one byte, as the XOR of two independently reduced terms;
// either term can be negative, so states can be too.
i32 Mix(i32 s, std::uint8_t b) {
  constexpr i32 kFeed = static_cast<i32>(0x79151987u);
  return (Add(MulMod(s, 64083392), 1) % 100000000) ^ (Add(MulMod(b, kFeed), 1) % 999999999);
}

// Uses only the low 16 bits of the state; for s = 0, t = 2 and 2 * 3 = 6, shifted right by 8 gives
// key byte 0.
std::uint8_t KeyByte(i32 s) {
  const u32 t = (static_cast<u32>(s) & 0xFFFFu) | 2u;
  return static_cast<std::uint8_t>(((t * (t ^ 1u)) >> 8) & 0xFFu);
}

// The state after the set-up of every tweak 0..255. Set-up for tweak w runs
// rounds 0..w, each round feeding the 8 key bytes and then rotating the key
// left by i + 7 bytes, so the states of all tweaks come from one pass.
const std::array<i32, 256>& SetupStates() {
  // Built once, on the first call; initialization of a function-local static runs once even with
  // several threads.
  static const std::array<i32, 256> states = [] {
    std::array<i32, 256> out{};
    std::uint8_t k[8];
    std::memcpy(k, kKey, sizeof k);
    i32 s = kInitialState;
    for (int i = 0; i < 256; ++i) {
      for (std::uint8_t c : k) s = Mix(s, c);
      // Round 0 rotates by 7, round 1 by 0 (key unchanged), round 2 by 1, and so on.
      const int r = (i + 7) % 8;
      std::uint8_t rotated[8];
      for (int j = 0; j < 8; ++j) rotated[j] = k[(j + r) % 8];
      std::memcpy(k, rotated, sizeof k);
      out[static_cast<std::size_t>(i)] = s;
    }
    return out;
  }();
  return states;
}

// Any int maps into the table: -1 & 0xFF is 255, and 256 shares the state of 0.
i32 StateFor(int tweak) { return SetupStates()[static_cast<std::size_t>(tweak & 0xFF)]; }

// ---------------------------------------------------------------------------
// Directory file: for file n a 2-byte checksum at 2n and a 4-byte logical
// size at 200 + 4n, little-endian, each scrambled with tweak n.

constexpr int kDirFile = 100;
// 600 bytes, with checksums at 0..199 and sizes at 200..599; the slots of n = 0 are never used.
constexpr std::int64_t kDirSize = 200 + 4 * 100;

std::int64_t ChecksumOffset(int n) { return 2 * n; }
std::int64_t SizeOffset(int n) { return 200 + 4 * n; }

// Fails when the directory is shorter than offset + width. Bytes are unscrambled with tweak n and
// joined little-endian, so a 2-byte checksum fills only the low 16 bits.
bool ReadDirValue(int n, std::int64_t offset, std::size_t width, u32* value) {
  std::string raw;
  if (!platform::ReadFileAt(LegacyPath(kDirFile), offset, width, &raw) || raw.size() != width) return false;
  std::uint8_t plain[4] = {};
  PosUnscramble(n, reinterpret_cast<const std::uint8_t*>(raw.data()), plain, width);
  u32 v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<u32>(plain[i]) << (8 * i);
  *value = v;
  return true;
}

// Only the low `width` bytes of the value are scrambled.
std::string ScrambledValue(int n, u32 value, std::size_t width) {
  std::uint8_t plain[4];
  for (std::size_t i = 0; i < 4; ++i) plain[i] = static_cast<std::uint8_t>(value >> (8 * i));
  std::string out(width, '\0');
  PosScramble(n, plain, reinterpret_cast<std::uint8_t*>(out.data()), width);
  return out;
}

// A directory file shorter than its full size gets its missing entries as
// scrambled zeros, so that an entry never written reads as 0.
bool CompleteDirectory() {
  const std::string path = LegacyPath(kDirFile);
  // A missing file, reported as a negative size, is grown from empty.
  std::int64_t have = platform::FileSize(path);
  if (have < 0) have = 0;
  if (have >= kDirSize) return true;
  std::string image;
  if (have > 0 && !platform::ReadFileAt(path, 0, static_cast<std::size_t>(have), &image)) return false;
  image.resize(static_cast<std::size_t>(kDirSize), '\0');
  // The entry of n = 0 stays as zero bytes, since the loop starts at 1.
  for (int n = 1; n < kDirFile; ++n) {
    if (ChecksumOffset(n) + 2 > have) image.replace(static_cast<std::size_t>(ChecksumOffset(n)), 2, ScrambledValue(n, 0, 2));
    if (SizeOffset(n) + 4 > have) image.replace(static_cast<std::size_t>(SizeOffset(n)), 4, ScrambledValue(n, 0, 4));
  }
  // Only the bytes from `have` on are written, so an entry that straddles the old end keeps its
  // existing bytes before `have`.
  return platform::WriteFileAt(path, have, std::string_view(image).substr(static_cast<std::size_t>(have)));
}

bool WriteDirValue(int n, std::int64_t offset, std::size_t width, u32 value) {
  // Makes sure the file reaches its full size before a single entry is written inside it.
  if (!CompleteDirectory()) return false;
  return platform::WriteFileAt(LegacyPath(kDirFile), offset, ScrambledValue(n, value, width));
}

u32 DirSize(int n) {
  u32 v = 0;
  return ReadDirValue(n, SizeOffset(n), 4, &v) ? v : 0;
}

u32 DirChecksum(int n) {
  u32 v = 0;
  return ReadDirValue(n, ChecksumOffset(n), 2, &v) ? v : 0;
}

// Checksum of the first `size` bytes of the disk file as stored.
std::uint16_t DiskChecksum(const std::string& path, std::int64_t size) {
  std::uint16_t crc = 0;
  std::string piece;
  // Reads in 256-byte pieces and stops at the first short or failed read. A disk file shorter than
  // `size` yields the checksum of what is there.
  for (std::int64_t at = 0; at < size; at += 256) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(256, size - at));
    if (!platform::ReadFileAt(path, at, want, &piece) || piece.empty()) break;
    crc = PosCrc16(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(), crc);
    if (piece.size() < want) break;
  }
  return crc;
}

// Excludes 100, the directory file itself.
bool ValidFile(int file) { return file >= 1 && file <= 99; }

std::string Hex(const std::uint8_t* data, std::size_t n) {
  std::string out;
  out.reserve(2 * n);
  char pair[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", data[i]);
    out.append(pair, 2);
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::vector<std::uint8_t> Unhex(std::string_view text) {
  std::vector<std::uint8_t> out;
  // A trailing odd digit is ignored, and decoding stops at the first non-hex pair: "0AZ1" gives
  // {0x0A}.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

// Returns 2 * strlen(text) hex characters.
std::string ScrambledName(const char* text, int tweak) {
  const std::size_t n = std::strlen(text);
  std::vector<std::uint8_t> out(n);
  PosScramble(tweak, reinterpret_cast<const std::uint8_t*>(text), out.data(), n);
  return Hex(out.data(), n);
}

}  // namespace

void POS_SetScrambling(bool on) { g_scrambling.store(on); }
bool PosScrambling() { return g_scrambling.load(); }

// The state is advanced by the output byte, the ciphertext, so unscrambling can rebuild the same
// key stream from its input. Each call restarts from StateFor(tweak).
void PosScramble(int tweak, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  i32 s = StateFor(tweak);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t y = in[i] ^ KeyByte(s);
    out[i] = y;
    s = Mix(s, y);
  }
}

void PosUnscramble(int tweak, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  i32 s = StateFor(tweak);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t x = in[i];
    out[i] = x ^ KeyByte(s);
    // Feeds the ciphertext byte x, as scrambling does, not the plaintext.
    s = Mix(s, x);
  }
}

// Adds the lowercased characters as signed values to 255: "ab" gives 255 + 97 + 98 = 450, and 450
// % 32 = 2. Bytes of 0x80 and above count as negative, so the sum and the tweak can be negative.
int PosNameTweak(const char* name) {
  int h = 255;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    h += static_cast<signed char>(c);
  }
  return h % 32;
}

// Processes each byte most significant bit first, shifting one bit at a time.
std::uint16_t PosCrc16(const std::uint8_t* data, std::size_t n, std::uint16_t crc) {
  for (std::size_t i = 0; i < n; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ (static_cast<unsigned>(data[i]) << 8));
    for (int b = 0; b < 8; ++b)
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
  }
  return crc;
}

std::string LegacyPath(int file) {
  char name[32];
  // Pads to three digits: file 7 becomes "file007.pos".
  std::snprintf(name, sizeof name, "file%03d.pos", file);
  return POS_StoreDir() + name;
}

int LegacyFileSize(int file, long* bytes) {
  if (!ValidFile(file)) return POS_BADPARAM;
  const std::string path = LegacyPath(file);
  const std::int64_t disk = platform::FileSize(path);
  if (!PosScrambling()) {
    *bytes = disk > 0 ? static_cast<long>(disk) : 0;
    return 0;
  }
  u32 size = DirSize(file);
  // A directory size that outlives its disk file is reset to 0. A failed reset is ignored, and 0
  // is reported either way.
  if (disk <= 0 && size != 0) {
    WriteDirValue(file, SizeOffset(file), 4, 0);
    size = 0;
  }
  *bytes = static_cast<long>(size);
  return 0;
}

int LegacyFileRead(int file, long long offset, int length, void* buffer) {
  if (!ValidFile(file) || offset < 0 || length < 0) return POS_BADPARAM;
  const std::string path = LegacyPath(file);
  std::string raw;
  if (!PosScrambling()) {
    if (!platform::ReadFileAt(path, offset, static_cast<std::size_t>(length), &raw) ||
        raw.size() != static_cast<std::size_t>(length))
      return POS_LEGACY_IO;
    std::memcpy(buffer, raw.data(), raw.size());
    return 0;
  }
  long size = 0;
  LegacyFileSize(file, &size);
  // Bounds are checked against the logical size, not the disk size, which includes block padding.
  if (offset + length > size) return POS_LEGACY_IO;
  // For offset 13 and length 5: first = 8 and end = 24, so 16 bytes are read as blocks tweaked 8
  // and 16, and the copy starts at index 5.
  const long long first = offset & ~7LL;
  const long long end = (offset + length + 7) & ~7LL;
  // A short final block is accepted as long as the requested bytes are present.
  if (!platform::ReadFileAt(path, first, static_cast<std::size_t>(end - first), &raw) ||
      static_cast<long long>(raw.size()) < offset + length - first)
    return POS_LEGACY_IO;
  std::vector<std::uint8_t> plain(raw.size());
  for (std::size_t at = 0; at < raw.size(); at += 8) {
    const std::size_t n = std::min<std::size_t>(8, raw.size() - at);
    // The tweak is the block's file offset mod 256, so the blocks at 0 and 256 share a tweak.
    PosUnscramble(static_cast<int>((first + static_cast<long long>(at)) % 256),
                  reinterpret_cast<const std::uint8_t*>(raw.data()) + at, plain.data() + at, n);
  }
  std::memcpy(buffer, plain.data() + (offset - first), static_cast<std::size_t>(length));
  return 0;
}

int LegacyFileWrite(int file, long long offset, int length, const void* buffer) {
  if (!ValidFile(file) || offset < 0 || length < 0) return POS_BADPARAM;
  const std::string path = LegacyPath(file);
  const std::string_view data(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
  if (!PosScrambling()) return platform::WriteFileAt(path, offset, data) ? 0 : POS_LEGACY_IO;

  // No write goes ahead while the stored bytes disagree with the directory's checksum.
  if (LegacyFileCheck(file) != 0) return POS_LEGACY_IO;
  long size = 0;
  LegacyFileSize(file, &size);
  // A write past the end also covers the blocks between the end and the
  // offset, so that the gap reads back as zero bytes.
  const long long first = std::min<long long>(offset, size) & ~7LL;
  const long long end = (offset + length + 7) & ~7LL;
  std::vector<std::uint8_t> plain(static_cast<std::size_t>(end - first), 0);
  // Blocks that hold bytes of the current file are read and unscrambled so
  // that the bytes around the new ones are kept.
  if (first < size) {
    std::string raw;
    if (!platform::ReadFileAt(path, first, static_cast<std::size_t>(end - first), &raw)) return POS_LEGACY_IO;
    // Only blocks that start before the logical size are unscrambled; the rest stay zero. For size
    // 20, offset 30 and length 4: first = 16 and end = 40, block 16 is decoded, blocks 24 and 32
    // stay zero, and the data lands at index 14.
    for (std::size_t at = 0; at < raw.size() && first + static_cast<long long>(at) < size; at += 8) {
      const std::size_t n = std::min<std::size_t>(8, raw.size() - at);
      PosUnscramble(static_cast<int>((first + static_cast<long long>(at)) % 256),
                    reinterpret_cast<const std::uint8_t*>(raw.data()) + at, plain.data() + at, n);
    }
  }
  std::memcpy(plain.data() + (offset - first), buffer, static_cast<std::size_t>(length));
  std::string out(plain.size(), '\0');
  // Every block is scrambled as a full 8 bytes, so the disk file ends on a block boundary and the
  // true length lives only in the directory.
  for (std::size_t at = 0; at < plain.size(); at += 8)
    PosScramble(static_cast<int>((first + static_cast<long long>(at)) % 256), plain.data() + at,
                reinterpret_cast<std::uint8_t*>(out.data()) + at, 8);
  if (!platform::WriteFileAt(path, first, out)) return POS_LEGACY_IO;
  long long new_size = size;
  // The size only grows, and it is stored before the checksum, which covers exactly new_size
  // bytes.
  if (offset + length > size) {
    new_size = offset + length;
    if (!WriteDirValue(file, SizeOffset(file), 4, static_cast<u32>(new_size))) return POS_LEGACY_IO;
  }
  if (!WriteDirValue(file, ChecksumOffset(file), 2, DiskChecksum(path, new_size))) return POS_LEGACY_IO;
  return 0;
}

int LegacyFileDel(int file) {
  // Files 0 and 100 are accepted and their disk files deleted, but directory entries are reset
  // only for 1..99. The result of the deletion is not checked, and 0 is always returned.
  if (file < 0 || file > 100) return POS_BADPARAM;
  platform::POS_iDeleteFile(LegacyPath(file));
  if (ValidFile(file) && PosScrambling()) {
    WriteDirValue(file, SizeOffset(file), 4, 0);
    WriteDirValue(file, ChecksumOffset(file), 2, 0);
  }
  return 0;
}

int LegacyFileInit() {
  // Clears files 1..99 only; file 000 and the directory file stay.
  for (int n = 1; n <= 99; ++n) LegacyFileDel(n);
  return 0;
}

int LegacyFileCheck(int file) {
  if (!ValidFile(file)) return POS_BADPARAM;
  if (!PosScrambling()) return 0;
  const std::string path = LegacyPath(file);
  // A missing file counts as consistent, and its checksum entry is zeroed.
  if (!platform::FileExists(path)) {
    WriteDirValue(file, ChecksumOffset(file), 2, 0);
    return 0;
  }
  // Only the first DirSize bytes are checked, so the padding in the last block is not covered.
  return DiskChecksum(path, DirSize(file)) == DirChecksum(file) ? 0 : POS_LEGACY_IO;
}

bool LegacyIniGet(const std::string& path, const char* section, const char* key, std::string* value) {
  if (!PosScrambling()) return platform::IniReadString(path, section, key, value);
  // The key's tweak scrambles both the key name and the value; the section name uses its own
  // tweak.
  const int key_tweak = PosNameTweak(key);
  std::string hex;
  if (!platform::IniReadString(path, ScrambledName(section, PosNameTweak(section)), ScrambledName(key, key_tweak), &hex))
    return false;
  // A value with a non-hex pair decodes only up to that pair.
  std::vector<std::uint8_t> raw = Unhex(hex);
  std::string plain(raw.size(), '\0');
  PosUnscramble(key_tweak, raw.data(), reinterpret_cast<std::uint8_t*>(plain.data()), raw.size());
  *value = std::move(plain);
  return true;
}

bool LegacyIniPut(const std::string& path, const char* section, const char* key, std::string_view value) {
  if (!PosScrambling()) return platform::IniWriteString(path, section, key, value);
  const int key_tweak = PosNameTweak(key);
  std::vector<std::uint8_t> out(value.size());
  PosScramble(key_tweak, reinterpret_cast<const std::uint8_t*>(value.data()), out.data(), value.size());
  return platform::IniWriteString(path, ScrambledName(section, PosNameTweak(section)), ScrambledName(key, key_tweak),
                                  Hex(out.data(), out.size()));
}
