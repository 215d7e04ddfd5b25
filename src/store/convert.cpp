#include "store/convert.h"

#include "store/connection.h"

using namespace store;

void ConvertFilesV1(unsigned dwThread) {
  static const char* const kCreate[] = {
      "CREATE TABLE files_pos(file_num INTEGER, recno INTEGER, file_data CHAR, rec_len INTEGER)",
      "CREATE INDEX files_pos_idx ON files_pos ( file_num, recno )",
      "CREATE TABLE files_ini(ini_app CHAR, ini_key CHAR, ini_str CHAR, rec_len INTEGER)",
      "CREATE INDEX files_ini_idx ON files_ini ( ini_app, ini_key )",
  };
  SlotLock lock(dwThread);
  if (!lock.db()) return;
  // Their results are ignored: on a rebuilt version row the tables exist.
  for (const char* sql : kCreate) sqlite3_exec(lock.db(), sql, nullptr, nullptr, nullptr);
}
