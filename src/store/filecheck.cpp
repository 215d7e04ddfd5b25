#include "store/filecheck.h"

#include <cstring>
#include <vector>

#include "base/log.h"
#include "base/state.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "store/connection.h"
#include "store/legacy.h"
#include "store/params.h"
#include "store/recordfile.h"

using namespace store;

namespace {

constexpr int kLotLength = sizeof(LotRec);
constexpr int kPrdLength = sizeof(PrdRec);

// True when the thread's slot has no database connection (the legacy back
// end answers for it).
bool UsesLegacyStore(unsigned dwThread) {
  SlotLock lock(dwThread);
  return lock.db() == nullptr;
}

// Runs one statement of the trim with the busy retry (file < 0: a statement
// without a value); its SQLite result.
int Exec(unsigned dwThread, const char* sql, int file) {
  SlotLock lock(dwThread);
  if (!lock.db()) return SQLITE_MISUSE;
  Stmt st(lock, sql);
  if (file >= 0) st.Bind(file);
  auto log = [&](int rc) { Log(dwThread, "CheckFileSize: ERRO %d em sql_exec, query:%s", rc, st.Text().c_str()); };
  int rc = RetryBusy(25, [&] { return st.Run(); }, log);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) log(rc);
  return rc;
}

// Removes the oldest records of a file until `limit` remain, renumbering the
// rest from 0. False when a statement failed (reported).
bool Trim(unsigned dwThread, int file, int limit) {
  int count = POS_iFileRecords(dwThread, file, 0);
  while (count > limit) {
    if (Exec(dwThread, "delete from files_pos where file_num = ? and recno=0;", file) != SQLITE_OK ||
        Exec(dwThread, "update files_pos set recno = recno-1 where file_num = ?;", file) != SQLITE_OK) {
      ErrorReport(dwThread, "Erro Gravação Transação");
      return false;
    }
    count = POS_iFileRecords(dwThread, file, 0);
    // A record another thread read under its old number while the rows
    // moved must not stay in the cache under that number.
    POS_CacheEvictFile(file);
  }
  return true;
}

void EvictAll(int file, int count) {
  for (int i = 0; i < count; ++i) POS_CacheEvict(file, i);
}

// Size of a file for the checks: false when it cannot be read, or when,
// without a database, the legacy file fails its consistency check.
bool CheckedSize(unsigned dwThread, int file, long* size) {
  if (UsesLegacyStore(dwThread) && LegacyFileCheck(file) != 0) return false;
  return POS_iFileSize(dwThread, file, size) == 0;
}

// NSU of a fresh operation record, from the time of day and the day.
std::uint32_t NsuFrom(const Date6& d) {
  return static_cast<std::uint32_t>((d.day * 86400 + d.hour * 3600 + d.minute * 60 + d.second) / 3);
}

void StampOper(unsigned dwThread) {
  EditOper()->OPER_DHINIT = Date6Now();
  if (Date6Check(Oper().OPER_DHINIT) != 0) ErrorReport(dwThread, "Erro na gravação da data");
  EditOper()->OPER_NSU = NsuFrom(Oper().OPER_DHINIT);
}

}  // namespace

void CheckFileSize(unsigned dwThread) {
  Log(dwThread, "CheckFileSize: Verificando File System");
  const int lots = POS_iFileRecords(dwThread, FILE_LOT, 0);
  Log(dwThread, "CheckFileSize: Usando %lu Registros", static_cast<unsigned long>(lots));
  if (lots <= LOT_LIMIT) return;

  Log(dwThread, "CheckFileSize: Ultrapassou Limite, limpando %d registros", lots - LOT_LIMIT);
  // CargaThread reads these records into the cache; the trim waits until it
  // has ended.
  WaitUntil([] { return !gbEmCarga; }, -1);
  EvictAll(FILE_LOT, lots);
  if (!Trim(dwThread, FILE_LOT, LOT_LIMIT)) return;
  ReadEveryRecord(dwThread, FILE_LOT, kLotLength);  // back into the cache

  const int prds = POS_iFileRecords(dwThread, FILE_PRD, 0);
  EvictAll(FILE_PRD, prds);
  if (!Trim(dwThread, FILE_PRD, PRD_LIMIT)) return;
  ReadEveryRecord(dwThread, FILE_PRD, kPrdLength);  // back into the cache

  Exec(dwThread, "VACUUM;", -1);
  Log(dwThread, "CheckFileSize: Finalizou compactacao");
}

void CheckFiles(unsigned dwThread) {
  CheckFileSize(dwThread);
  Log(dwThread, "Config: Verificando Arquivos");

  struct Rule {
    int file;
    const char* name;
    int length;
    bool exact;   // the size must equal the length (one record)
    bool count;   // the Verificado line gives the record count
    bool any;     // any readable size passes
  };
  static const Rule kRules[] = {
      {FILE_PFIX, "FILE_PFIX ", 74, true, false, false}, {FILE_INIT, "FILE_INIT ", 281, true, false, false},
      {FILE_CONV, "FILE_CONV ", 69, false, true, false}, {FILE_UFS, "FILE_UFS  ", 2, false, true, false},
      {FILE_MOT, "FILE_MOT  ", 38, false, true, false},  {FILE_PRES, "FILE_PRES ", 21, false, true, false},
      {FILE_OPER, "FILE_OPER ", 37, false, true, false}, {FILE_LOT, "FILE_LOT  ", 124, false, true, true},
      {FILE_PRD, "FILE_PRD  ", 107, false, true, true},  {FILE_CATEG, "FILE_CATEG", 28, false, true, false},
  };
  for (const Rule& r : kRules) {
    long size = 0;
    bool ok = CheckedSize(dwThread, r.file, &size);
    if (ok && !r.any) ok = r.exact ? size == r.length : size % r.length == 0;
    if (!ok) {
      POS_iFileDel(dwThread, r.file);
      if (r.file == FILE_PFIX) POS_iFileDel(dwThread, 0);
      Log(dwThread, "Config: %s EXCLUIDO", r.name);
    } else if (r.count) {
      Log(dwThread, "Config: %s Verificado, %ld registros", r.name, size / r.length);
    } else {
      Log(dwThread, "Config: %s Verificado", r.name);
    }
  }

  // Working files: discarded only when their legacy file is damaged, which
  // can happen only without a database.
  static const struct {
    int file;
    const char* line;
  } kWork[] = {{FILE_TLOT, "Config: FILE_TLOT  EXCLUIDO"},
               {FILE_TPRD, "Config: FILE_TPRD  EXCLUIDO"},
               {FILE_VENDAS, "Config: FILE_VENDAS  EXCLUIDO"},
               {FILE_DEP, "Config: FILE_DEP  EXCLUIDO"},
               {FILE_TMP, "Config: FILE_TMP  EXCLUIDO"}};
  if (UsesLegacyStore(dwThread)) {
    for (const auto& w : kWork) {
      if (LegacyFileCheck(w.file) == 0) continue;
      POS_iFileDel(dwThread, w.file);
      Log(dwThread, "%s", w.line);
    }
  }
}

int InitFiles(unsigned dwThread) {
  Log(dwThread, "Config: Inicializando Arquivos");
  // The store is asked until it accepts; a store that keeps refusing is given
  // up after a while rather than holding the terminal for ever.
  for (int attempt = 0; POS_iFileInit(dwThread) != 0; ++attempt) {
    ErrorReport(dwThread, "Erro 2 inicialização");
    if (attempt >= 9) break;
    platform::SleepMs(500);
  }
  std::memset(&*EditPfix(), 0, sizeof(PfixRec));
  std::memset(&*EditInit(), 0, sizeof(InitRec));
  std::memset(&*EditOper(), 0, sizeof(OperRec));
  EditPfix()->PFIX_SENHA = 4817;
  std::memcpy(EditPfix()->PFIX_TEL1, PROG_VERSION, sizeof Pfix().PFIX_TEL1);
  StampOper(dwThread);
  std::uint32_t space = 0;
  iFreeSpace(&space);
  EditPfix()->PFIX_FSPACE = space;
  return 0;
}

int InitPOS(unsigned dwThread) {
  Log(dwThread, "Config: Inicializando POS");
  for (int file : {0, 2, 4, 5, 8, 6, 7, 9, 10, 11, 12, 13, 14, 99}) POS_iFileDel(dwThread, file);
  std::memset(&*EditInit(), 0, sizeof(InitRec));
  std::memset(&*EditOper(), 0, sizeof(OperRec));
  StampOper(dwThread);
  EditOper()->OPER_ESTADO = 0;
  WriteInit(dwThread);
  WriteOper(dwThread);
  return 0;
}

std::uint32_t FreeSpaceOf(std::uint64_t free_blocks, std::uint64_t block_size) {
  return static_cast<std::uint32_t>(free_blocks / 1000) * static_cast<std::uint32_t>(block_size);
}

int iFreeSpace(std::uint32_t* out) {
  platform::VolumeInfo info;
  *out = platform::GetVolumeInfo(WorkingDir(), &info) ? FreeSpaceOf(info.free_blocks, info.block_size) : 0;
  return 0;
}
