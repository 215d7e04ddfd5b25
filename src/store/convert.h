// Conversion of older installations into the database: creates the record
// and settings tables when the version row is (re)built.
#pragma once

// Creates files_pos and files_ini with their indexes (an existing table is
// left as it is).
void ConvertFilesV1(unsigned dwThread);
