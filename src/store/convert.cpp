/*
 * Moves the records and settings of older installations into the database. ConvertFilesV1 drives
 * it: it creates the record tables on the slot's connection, runs the plain-file step of version
 * 3.3, reshapes 4.1 records whose size gives them away, copies each legacy record file row by row
 * into files_pos through ConvertOneFile, deletes the files not kept, and copies the settings last.
 * Legacy calls run inside a PosLegacyScope, which sets the slot aside so that a SlotLock taken
 * meanwhile sees no connection; a SlotLock is therefore only taken after that scope has ended.
 */
#include "store/convert.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "store/connection.h"
#include "store/database.h"
#include "store/legacy.h"
#include "store/recordfile.h"
#include "base/records.h"
#include "store/settings.h"

using namespace store;

namespace {

// Only read back when the password just written cannot be read, so the lowering below then works
// on this text.
constexpr const char* kDefaultRasPassword = "qzx";

// Size of a legacy record file; false when it cannot be taken.
bool LegacySize(unsigned dwThread, int file, long* size) {
  // The scope lasts just for the call: a SlotLock taken while it is alive gets a null db().
  PosLegacyScope legacy(dwThread);
  return POS_iFileSize(dwThread, file, size) == 0;
}

bool LegacyRead(unsigned dwThread, int file, int recno, int length, void* buffer) {
  PosLegacyScope legacy(dwThread);
  return POS_iFileRead(dwThread, file, recno, length, buffer) == 0;
}

// Replaces legacy file `file` with one record of `length` bytes.
void LegacyRewrite(unsigned dwThread, int file, int length, const void* record) {
  // Deleting first leaves the file with this one record at record 0, whatever it held before.
  PosLegacyScope legacy(dwThread);
  POS_iFileDel(dwThread, file);
  POS_iFileWrite(dwThread, file, 0, length, record);
}

// Writes record 0 without deleting, so earlier records of the file stay.
void LegacyWrite(unsigned dwThread, int file, int length, const void* record) {
  PosLegacyScope legacy(dwThread);
  POS_iFileWrite(dwThread, file, 0, length, record);
}

struct SettingKey {
  const char* section;
  const char* key;
};

// Keys copied from the INI file of version 3.3, in this order.
const SettingKey kPlainKeys[] = {
    {"Scanner", "Bits"},         {"Scanner", "Parity"},     {"Scanner", "Port"},       {"Scanner", "Pos"},
    {"Scanner", "Pre"},          {"Scanner", "Speed"},      {"Scanner", "StopBits"},   {"POSKit", "PrnDev"},
    {"Diretorios", "Comando"},   {"Diretorios", "ConvEnv"}, {"Diretorios", "ConvResp"}, {"Diretorios", "DllCiac"},
    {"Diretorios", "Interface"}, {"Diretorios", "Resposta"}, {"POSKit", "ExtPrnCol"},  {"POSKit", "ExtPrnLin"},
    {"POSKit", "ModPort"},       {"POSKit", "UseFF"},
};

// Keys copied from the settings file of version 4.1 after the dial-up
// password, in this order.
const SettingKey kLegacyKeys[] = {
    {"RAS", "RAS"},           {"RAS", "Sound"},          {"RAS", "User"},           {"POSKit", "PrnDev"},
    {"Diretorios", "Comando"}, {"Diretorios", "ConvEnv"}, {"Diretorios", "ConvResp"}, {"Diretorios", "DllCiac"},
    {"Diretorios", "Interface"}, {"Diretorios", "Resposta"}, {"Modem", "AreaCode"}, {"Modem", "Country"},
    {"Modem", "DialAddr"},    {"Modem", "DisplayAddr"},  {"Modem", "Phone"},        {"Scanner", "Bits"},
    {"Scanner", "Parity"},    {"Scanner", "Port"},       {"Scanner", "Pos"},        {"Scanner", "Pre"},
    {"Scanner", "Speed"},     {"Scanner", "StopBits"},   {"POSKit", "ExtPrnCol"},   {"POSKit", "ExtPrnLin"},
    {"POSKit", "ModPort"},    {"POSKit", "UseFF"},       {"Modem", "ContryArea"},   {"Modem", "DeviceID"},
};

// Copies one setting into the store: from a plain INI file when its value
// is not empty, or from the scrambled legacy settings file when the key is
// there. True when a value was written.
bool CopySetting(unsigned dwThread, const std::string& ini, bool legacy, const char* section, const char* key) {
  std::string value;
  // An empty value found in the legacy file still counts as found; from a plain INI file it does
  // not.
  bool found = legacy ? LegacyIniGet(ini, section, key, &value)
                      : platform::IniReadString(ini, section, key, &value) && !value.empty();
  if (!found) return false;
  // Values longer than 2000 bytes are cut to their first 2000.
  if (value.size() > 2000) value.resize(2000);
  return POS_WriteProfileString(dwThread, section, key, value.c_str(), SettingsFile().c_str()) == 0;
}

void ConvertVersion33(unsigned dwThread) {
  const std::string dir = POS_StoreDir();
  const std::string pfix_path = dir + "file1.pos";
  // Any size other than 73 skips the whole 3.3 step, file2.pos and the INI copy included.
  if (platform::FileSize(pfix_path) != 73) return;

  Log(dwThread, "ConvertFilesV1: localizado arquivo da versão 3.3 em %s", pfix_path.c_str());
  std::string old;
  if (platform::ReadFile(pfix_path, &old) && old.size() == 73) {
    PfixRec pfix;
    ConvertOldPfix(reinterpret_cast<const std::uint8_t*>(old.data()), false, &pfix);
    LegacyWrite(dwThread, FILE_PFIX, sizeof pfix, &pfix);
  }
  // Deleted even when the read failed, so a rerun does not try it again.
  platform::POS_iDeleteFile(pfix_path);

  const std::string init_path = dir + "file2.pos";
  if (platform::FileSize(init_path) == 391) {
    Log(dwThread, "ConvertFilesV1: localizado arquivo da versão 3.3 em %s", init_path.c_str());
    if (platform::ReadFile(init_path, &old) && old.size() == 391) {
      InitRec init;
      ConvertOldInit33(reinterpret_cast<const std::uint8_t*>(old.data()), &init);
      LegacyWrite(dwThread, FILE_INIT, sizeof init, &init);
    }
    platform::POS_iDeleteFile(init_path);
  }
  // The remaining plain files of 3.3 are removed without conversion.
  for (int n = 3; n <= 99; ++n) {
    const std::string path = dir + "file" + std::to_string(n) + ".pos";
    if (platform::FileExists(path)) platform::POS_iDeleteFile(path);
  }
  const std::string ini = dir + "zolt.ini";
  for (const auto& k : kPlainKeys) CopySetting(dwThread, ini, false, k.section, k.key);
}

void ConvertLegacySettings(unsigned dwThread) {
  const std::string ini = POS_StoreDir() + "file000.pos";
  CopySetting(dwThread, ini, true, "RAS", "Compress");
  // Older versions kept the dial-up password with every character raised by
  // 4. Only a password brought over is lowered: the default, or a password
  // already converted by an earlier run, is left as it is.
  if (CopySetting(dwThread, ini, true, "RAS", "Password")) {
    // The value is read back from the store rather than taken from CopySetting. Example: a stored
    // "e" (0x65) is lowered to "a" (0x61).
    std::string pw = GetProfileString(dwThread, "RAS", "Password", kDefaultRasPassword, 257);
    for (char& c : pw) c = static_cast<char>(c - 4);
    POS_WriteProfileString(dwThread, "RAS", "Password", pw.c_str(), SettingsFile().c_str());
  }
  for (const auto& k : kLegacyKeys) CopySetting(dwThread, ini, true, k.section, k.key);
}

}  // namespace

void ConvertOldPfix(const std::uint8_t* o, bool version41, void* out) {
  PfixRec p;
  std::memset(&p, 0, sizeof p);
  // Offsets follow the 73-byte layout: bytes 58 to 61 are not carried, and byte 62 is the
  // operating mode.
  std::memcpy(p.PFIX_CODPOS, o + 0, 8);
  std::memcpy(p.PFIX_TEL1, o + 8, 20);
  std::memcpy(p.PFIX_PREF, o + 28, 9);
  p.PFIX_DIAL = o[37];
  std::memcpy(&p.PFIX_TOUTDT, o + 38, 2);
  p.PFIX_LINHA = o[40];
  std::memcpy(p.PFIX_NIURPAC, o + 41, 15);
  std::memcpy(&p.PFIX_SENHA, o + 56, 2);
  p.PFIX_OPMODE = o[62];
  p.PFIX_CONS_PREC = version41 ? 1 : 0;
  std::memcpy(&p.PFIX_DATA, o + 63, 6);
  // Built in a local and copied out whole, since out is untyped and may point at any byte buffer.
  std::memcpy(out, &p, sizeof p);
}

void ConvertOldInit33(const std::uint8_t* o, void* out) {
  InitRec i;
  std::memset(&i, 0, sizeof i);
  // Only byte 4 and the number from byte 5 on are carried; the rest of the new record stays zero.
  i.COM_TIPOCON1 = static_cast<char>(o[4]);
  std::memcpy(i.COM_TEL1, o + 5, sizeof i.COM_TEL1);
  std::memcpy(out, &i, sizeof i);
}

void ConvertOldOper41(const std::uint8_t* o, void* out) {
  OperRec r;
  std::memset(&r, 0, sizeof r);
  r.OPER_ESTADO = o[0];
  // Bytes 5 to 12 of the old record are not carried over.
  std::memcpy(&r.OPER_NSU, o + 1, 4);
  std::memcpy(&r.OPER_CC_PBM, o + 13, 2);
  std::memcpy(&r.OPER_CC_CON, o + 15, 2);
  std::memcpy(&r.OPER_DHINIT, o + 17, 6);
  std::memcpy(&r.OPER_DHTRAN, o + 23, 6);
  std::memcpy(&r.OPER_TRINIT, o + 29, 6);
  std::memcpy(&r.OPER_TRFECH, o + 35, 6);
  std::memcpy(&r.OPER_LASTCHECK, o + 41, 4);
  std::memcpy(out, &r, sizeof r);
}

void DeleteOneFile(unsigned dwThread, int file) {
  {
    // Only the delete runs with the slot set aside; the log line comes after the scope has ended.
    PosLegacyScope legacy(dwThread);
    POS_iFileDel(dwThread, file);
  }
  Log(dwThread, "DeleteOneFile : %d EXCLUIDO", file);
}

void ConvertOneFile(unsigned dwThread, int file, int length) {
  long size = 0;
  // Example: size 138 and length 69 give count 2, rows with recno 0 and 1; size 140 converts
  // nothing and the file is still deleted.
  if (length > 0 && LegacySize(dwThread, file, &size) && size % length == 0) {
    std::vector<char> buf(static_cast<std::size_t>(length));
    const long count = size / length;
    long done = 0;
    for (; done < count; ++done) {
      if (!LegacyRead(dwThread, file, static_cast<int>(done), length, buf.data())) break;
      // NUL, quote and backslash become two-character escapes, so the bytes can be stored as text;
      // PosUnescape reverses it.
      const std::string data = PosEscape(buf.data(), buf.size());
      // Taken per record after LegacyRead's scope has closed, so db() is not hidden by the aside
      // flag.
      SlotLock lock(dwThread);
      // Null when no database path is set or the connection could not be opened.
      if (!lock.db()) break;
      Stmt st(lock, "INSERT INTO files_pos VALUES(?, ?, ?, ?)");
      st.Bind(file).Bind(static_cast<long long>(done)).Bind(data).Bind(length);
      auto log = [&](int rc) {
        Log(dwThread, "ConvertOneFile: ERRO %d em sql_exec, query:%s", rc, st.Text().c_str());
      };
      // Every busy answer is logged by the callback, so after the busy limit a final SQLITE_BUSY
      // is not logged a second time below.
      int rc = RetryBusy(25, [&] { return st.Run(); }, log);
      if (rc != SQLITE_OK) {
        if (rc != SQLITE_BUSY) log(rc);
        break;
      }
    }
    // A stop partway leaves the rows already inserted and skips this line; the file is deleted
    // below all the same.
    if (done == count) Log(dwThread, "ConvertOneFile: %d Convertido %d registros", file, static_cast<int>(count));
  }
  DeleteOneFile(dwThread, file);
}

void ConvertFilesV1(unsigned dwThread) {
  static const char* const kCreate[] = {
      "CREATE TABLE files_pos(file_num INTEGER, recno INTEGER, file_data CHAR, rec_len INTEGER)",
      "CREATE INDEX files_pos_idx ON files_pos ( file_num, recno )",
      "CREATE TABLE files_ini(ini_app CHAR, ini_key CHAR, ini_str CHAR, rec_len INTEGER)",
      "CREATE INDEX files_ini_idx ON files_ini ( ini_app, ini_key )",
  };
  {
    // Scoped so the slot lock is released before any legacy call below.
    SlotLock lock(dwThread);
    if (!lock.db()) return;
    // Their results are ignored: on a rebuilt version row the tables exist.
    for (const char* sql : kCreate) sqlite3_exec(lock.db(), sql, nullptr, nullptr, nullptr);
  }

  ConvertVersion33(dwThread);

  long size = 0;
  // A 73-byte PFIX in the legacy store is the 4.1 layout, reshaped and rewritten before the copy.
  if (LegacySize(dwThread, FILE_PFIX, &size) && size == 73) {
    Log(dwThread, "ConvertFilesV1: localizado arquivo FILE_PFIX da versão 4.1");
    std::uint8_t old[73];
    if (LegacyRead(dwThread, FILE_PFIX, 0, sizeof old, old)) {
      PfixRec pfix;
      ConvertOldPfix(old, true, &pfix);
      LegacyRewrite(dwThread, FILE_PFIX, sizeof pfix, &pfix);
    }
  }
  ConvertOneFile(dwThread, FILE_PFIX, sizeof(PfixRec));

  // Only the first sizeof(InitRec) bytes of a 283-byte file are kept, rewritten as the single
  // record.
  if (LegacySize(dwThread, FILE_INIT, &size) && size == 283) {
    Log(dwThread, "ConvertFilesV1: localizado arquivo FILE_INIT da versão 4.1");
    InitRec init;
    if (LegacyRead(dwThread, FILE_INIT, 0, sizeof init, &init)) LegacyRewrite(dwThread, FILE_INIT, sizeof init, &init);
  }
  ConvertOneFile(dwThread, FILE_INIT, sizeof(InitRec));

  // The whole file becomes one record; a size outside 1 to 32767 leaves the file in place.
  if (LegacySize(dwThread, FILE_TAPI, &size) && size > 0 && size <= 32767)
    ConvertOneFile(dwThread, FILE_TAPI, static_cast<int>(size));

  ConvertOneFile(dwThread, FILE_CONV, 69);
  ConvertOneFile(dwThread, FILE_UFS, 2);
  ConvertOneFile(dwThread, FILE_MOT, 38);
  ConvertOneFile(dwThread, FILE_PRES, 21);

  if (LegacySize(dwThread, FILE_OPER, &size) && size == 47) {
    Log(dwThread, "ConvertFilesV1: localizado arquivo FILE_OPER da versão 4.1");
    std::uint8_t old[47];
    if (LegacyRead(dwThread, FILE_OPER, 0, sizeof old, old)) {
      OperRec oper;
      ConvertOldOper41(old, &oper);
      LegacyRewrite(dwThread, FILE_OPER, sizeof oper, &oper);
    }
  }
  ConvertOneFile(dwThread, FILE_OPER, sizeof(OperRec));

  ConvertOneFile(dwThread, FILE_LOT, sizeof(LotRec));
  ConvertOneFile(dwThread, FILE_PRD, sizeof(PrdRec));
  ConvertOneFile(dwThread, FILE_CATEG, 28);
  // These files are deleted without conversion.
  for (int file : {FILE_TLOT, FILE_TPRD, FILE_VENDAS, FILE_DEP, FILE_TMP, 100}) DeleteOneFile(dwThread, file);

  ConvertLegacySettings(dwThread);
  // Runs last, after ConvertLegacySettings has taken what it needs from the legacy store.
  DeleteOneFile(dwThread, 0);
}
