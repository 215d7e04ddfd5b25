// The legacy back end of the record files: each file a separate disk file
// "file%03d.pos" in the store directory, scrambled in 8-byte blocks, with the
// directory file "file100.pos" holding each file's logical size and checksum;
// the store's scrambling itself; and the scrambled INI settings file
// "file000.pos". Used when a thread has no database connection and by the
// conversion of older installations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Scrambling: a ciphertext-feedback stream set up from the built-in key and
// a tweak (only its low 8 bits count). Unscrambling inverts scrambling.
void PosScramble(int tweak, const std::uint8_t* in, std::uint8_t* out, std::size_t n);
void PosUnscramble(int tweak, const std::uint8_t* in, std::uint8_t* out, std::size_t n);
// Tweak of a section or key name of the legacy settings file.
int PosNameTweak(const char* name);
// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final XOR).
std::uint16_t PosCrc16(const std::uint8_t* data, std::size_t n, std::uint16_t crc = 0);

bool PosScrambling();

// Path of legacy file n ("file%03d.pos" in the store directory).
std::string LegacyPath(int file);

// Record operations of the legacy back end; the results are those of the
// record-file operations (0, -8, -212).
int LegacyFileSize(int file, long* bytes);
int LegacyFileRead(int file, long long offset, int length, void* buffer);
int LegacyFileWrite(int file, long long offset, int length, const void* buffer);
int LegacyFileDel(int file);
int LegacyFileInit();
// Consistency check of legacy file n: 0 when its checksum matches the
// directory's (or the file does not exist), -212 when it differs.
int LegacyFileCheck(int file);

// Legacy settings file: a plain INI file (platform/registry.h) whose names
// and values are scrambled and written as uppercase hexadecimal pairs (plain
// text when scrambling is off). Get answers false when the key is not there.
bool LegacyIniGet(const std::string& path, const char* section, const char* key, std::string* value);
bool LegacyIniPut(const std::string& path, const char* section, const char* key, std::string_view value);
