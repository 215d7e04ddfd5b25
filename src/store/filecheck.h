// File checks and size limits: at start-up and at every initialization the
// record files are examined, damaged parameter and table files are discarded
// so that they are rebuilt, and the transaction files are trimmed to their
// limits. Also the two initializations that bring the record files back to a
// known state, and the free space kept in PFIX.
#pragma once

#include <cstdint>

// Transactions and products kept; the oldest go first.
constexpr int LOT_LIMIT = 500;
constexpr int PRD_LIMIT = 1000;

// CheckFileSize, then every record file against its rule; a damaged file is
// deleted.
void CheckFiles(unsigned dwThread);
// Trims FILE_LOT to 500 records and, after a trim, FILE_PRD to 1 000, then
// compacts the database.
void CheckFileSize(unsigned dwThread);
// Empties every record file and resets the PFIX, INIT and OPER images (only
// the images: they reach the store when next written). Returns 0.
int InitFiles(unsigned dwThread);
// Empties the terminal's data files (PFIX stays) and writes fresh INIT and
// OPER records. Returns 0.
int InitPOS(unsigned dwThread);
// Free space of the terminal's file system in thousands of bytes, as
// (free blocks div 1 000) x block size in 32-bit unsigned arithmetic.
// Always returns 0 (*out is 0 when the file system cannot be read).
int iFreeSpace(std::uint32_t* out);
// The same computation for given figures.
std::uint32_t FreeSpaceOf(std::uint64_t free_blocks, std::uint64_t block_size);
