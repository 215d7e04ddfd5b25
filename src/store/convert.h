// Conversion of older installations into the database, run when the version
// row is (re)built: creates the record and settings tables, moves the record
// files of version 3.3 (plain file1.pos, file2.pos, ... and zolt.ini) and of
// version 4.1 (the scrambled legacy store: file001.pos ... file099.pos, the
// directory file100.pos and the settings file file000.pos) into them, and
// removes the old files. On a new installation it finds nothing to move.
#pragma once

#include <cstdint>

// Creates files_pos and files_ini with their indexes (an existing table is
// left as it is), then converts and removes whatever old files are found.
void ConvertFilesV1(unsigned dwThread);
// Moves legacy record file `file` (records of `length` bytes) into
// files_pos, then deletes it; a size that is not a whole number of records
// deletes it without conversion.
void ConvertOneFile(unsigned dwThread, int file, int length);
// Deletes legacy file `file` through the legacy back end.
void DeleteOneFile(unsigned dwThread, int file);

// The record layouts of the older versions turned into today's (every field
// not carried over is zero). PFIX of 73 bytes (both versions; price lookup 0
// for 3.3, 1 for 4.1), INIT of version 3.3 (391 bytes, only the link type and
// number) and OPER of version 4.1 (47 bytes).
void ConvertOldPfix(const std::uint8_t* old73, bool version41, void* pfix74);
void ConvertOldInit33(const std::uint8_t* old391, void* init281);
void ConvertOldOper41(const std::uint8_t* old47, void* oper37);
