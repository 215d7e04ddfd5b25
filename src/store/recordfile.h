// Record files: numbered files of fixed-length records addressed by file and
// record number, kept as rows of table files_pos, with a process-wide cache
// of recent records and the legacy back end of scrambled disk files
// (file%03d.pos) used when a thread has no database connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int POS_BADPARAM = -8;    // file number or offset out of range
constexpr int POS_LEGACY_IO = -212; // legacy file I/O failure or inconsistent legacy file

int POS_iFileLastRecno(unsigned dwThread, int file, int* next);
int POS_iFileSize(unsigned dwThread, int file, long* bytes);
int POS_iFileDel(unsigned dwThread, int file);
int POS_iFileInit(unsigned dwThread);
int POS_iFileRead(unsigned dwThread, int file, int recno, int length, void* buffer);
int POS_iFileWrite(unsigned dwThread, int file, int recno, int length, const void* buffer);
// Record count of a file (16 bits); record_length 0 takes the file's own length.
std::uint16_t POS_iFileRecords(unsigned dwThread, int file, int record_length);

// Reads every record of a file once (which puts them in the cache); false at
// the first that cannot be read.
bool ReadEveryRecord(unsigned dwThread, int file, int length);

// Every record of a record file, in order; reading stops at the first record
// that cannot be read.
template <typename Rec>
std::vector<Rec> ReadAllRecords(unsigned dwThread, int file) {
  std::vector<Rec> out;
  const int count = POS_iFileRecords(dwThread, file, static_cast<int>(sizeof(Rec)));
  for (int i = 0; i < count; ++i) {
    Rec r{};
    if (POS_iFileRead(dwThread, file, i, static_cast<int>(sizeof(Rec)), &r) != 0) break;
    out.push_back(r);
  }
  return out;
}

// Removes one record from the cache (used when records are renumbered).
void POS_CacheEvict(int file, int recno);
// Removes every cached record of a file.
void POS_CacheEvictFile(int file);
void POS_CacheClear();

// Directory of the database and of the legacy files (trailing '/'); -8 when
// longer than 246 characters.
int POS_iSetStoreDir(const std::string& dir);
const std::string& POS_StoreDir();
// Legacy-file scrambling (switched on at start-up).
void POS_SetScrambling(bool on);
