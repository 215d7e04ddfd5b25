#include "core/startup.h"

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "base/dailycheck.h"
#include "core/config.h"
#include "core/identity.h"
#include "core/update.h"
#include "base/checkdigit.h"
#include "base/log.h"
#include "base/state.h"
#include "base/textformat.h"
#include "base/ui.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/identity.h"
#include "platform/ownership.h"
#include "platform/registry.h"
#include "printing/reports.h"
#include "iso8583/response.h"
#include "store/database.h"
#include "store/filecheck.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "store/settings.h"
#include "store/stats.h"

namespace {

constexpr const char* kCaption = "Zoltara - Sistema PDV";

StartupHooks gHooks;
std::thread gCarga;
bool gPollStarted = false;

void ClearModeFields() {
  EditPfix()->PFIX_OPMODE = OPMODE_AUTONOMOUS;
  EditPfix()->PFIX_CONS_PREC = 0;
  EditPfix()->PFIX_PRESENTATION = 0;
  EditPfix()->PFIX_LAYOUT_CMD = 0;
}

// Table files whose records the version in INIT stands for (the versions
// are unaligned fields of the packed record: reached by offset).
struct TableFile {
  int file;
  int length;
  std::size_t version;
};
constexpr TableFile kTables[] = {
    {FILE_UFS, 2, offsetof(InitRec, INIT_UF_VERSAO)},
    {FILE_CONV, 69, offsetof(InitRec, INIT_CONV_VERSAO)},
    {FILE_MOT, 38, offsetof(InitRec, INIT_MOT_VERSAO)},
    {FILE_PRES, 21, offsetof(InitRec, INIT_PRES_VERSAO)},
};

// The terminal's own files in its directory: the database and its
// companions, the logs, the modem log, the registry file, the lock and the
// legacy record files.
bool OwnFile(const std::string& name) {
  auto ends = [&](const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
  };
  const std::string db = POS_DB_NAME;
  if (name == db || name == db + "-wal" || name == db + "-shm" || name == db + "-journal") return true;
  if (name.size() > 4 && name[name.size() - 4] == '.' && name[name.size() - 3] == 'F' &&
      std::isdigit(static_cast<unsigned char>(name[name.size() - 2])) &&
      std::isdigit(static_cast<unsigned char>(name.back())))
    return true;  // the daily logs, "YYYY-MM-DD.F00"
  if (name == "modem.log" || name == "modem.log.1" || name == "quorvian_pos.reg" || name == "zolt_pdv.lck") return true;
  return name.rfind("file", 0) == 0 && ends(".pos");
}

}  // namespace

namespace {

// In a directory of the terminal's own: a file others may get at.
bool OthersMayAccess(unsigned current, unsigned) { return (current & 0007) != 0; }
// In a directory shared with its group: anything but read and write for the
// owner and the group (an older version's 0644, or 0640 left by SQLite).
bool NotShared(unsigned current, unsigned mode) { return current != mode; }

}  // namespace

void SetOwnFileModes(unsigned dwThread) {
  const bool shared = platform::GroupSharedDirectory(WorkingDir());
  const unsigned mode = shared ? 0660 : 0600;
  std::string narrowed, widened;
  for (const std::string& name : platform::ListDir(WorkingDir())) {
    unsigned was = 0;
    if (!OwnFile(name) || !platform::ChangeFileMode(WorkingDir() + name, mode, shared ? NotShared : OthersMayAccess,
                                                    &was))
      continue;
    char text[16];
    std::snprintf(text, sizeof text, " (%04o)", was);
    std::string& list = (was & ~mode & 0777) != 0 ? narrowed : widened;
    list += (list.empty() ? "" : ", ") + name + text;
  }
  if (!narrowed.empty()) Log(dwThread, "Permissoes restringidas a %04o: %s", mode, narrowed.c_str());
  if (!widened.empty()) Log(dwThread, "Permissoes ampliadas a %04o para o grupo: %s", mode, widened.c_str());
}

bool StoreWritable(unsigned dwThread) {
  const std::string db = WorkingDir() + POS_DB_NAME;
  for (const std::string& path : {WorkingDir(), db, db + "-wal", db + "-shm", db + "-journal"}) {
    int err = 0;
    if (platform::MayWrite(path, &err) || err == ENOENT) continue;
    platform::Ownership owner;
    std::string text = "Sem permissão de escrita em " + path;
    if (platform::GetOwnership(path, &owner))
      text += Fmt(" (dono %u, grupo %u, modo %04o)", owner.uid, owner.gid, owner.mode);
    ErrorReport(dwThread, text.c_str());
    return false;
  }
  return true;
}

void SetStartupHooks(const StartupHooks& hooks) { gHooks = hooks; }
const StartupHooks& GetStartupHooks() { return gHooks; }

std::string FirstRunIniPath() { return WorkingDir() + "ZOLT.INI"; }

void CheckParameterRecords(unsigned dwThread) {
  long size = 0;
  if (POS_iFileSize(dwThread, FILE_PFIX, &size) != 0 || size != static_cast<long>(sizeof(PfixRec))) {
    InitFiles(dwThread);
    Log(dwThread, "Sistema de Arquivos Inicializado 1");
    ClearModeFields();
  }
  PfixRec pfix;
  if (POS_iFileRead(dwThread, FILE_PFIX, 0, sizeof pfix, &pfix) == 0) {
    *EditPfix() = pfix;
    if (Date6Check(Pfix().PFIX_DATA) != 0) {
      InitFiles(dwThread);
      Log(dwThread, "Sistema de Arquivos Inicializado 2");
      ClearModeFields();
    }
  } else {
    InitFiles(dwThread);
    ClearModeFields();
    Log(dwThread, "Sistema de Arquivos Inicializado 3");
  }

  // A missing INIT record reads as zero bytes; like a record that cannot be
  // read, it makes the terminal initialize itself (fresh INIT and OPER).
  InitRec init;
  long init_size = 0;
  if (POS_iFileRead(dwThread, FILE_INIT, 0, sizeof init, &init) != 0 ||
      POS_iFileSize(dwThread, FILE_INIT, &init_size) != 0 || init_size == 0) {
    InitPOS(dwThread);
    return;
  }
  *EditInit() = init;
  OperRec oper;
  if (POS_iFileRead(dwThread, FILE_OPER, 0, sizeof oper, &oper) == 0) *EditOper() = oper;
  for (const TableFile& t : kTables) {
    long bytes = 0;
    if (POS_iFileSize(dwThread, t.file, &bytes) != 0) bytes = 0;
    bool outdated = false;
    {
      auto image = EditInit();
      char* field = reinterpret_cast<char*>(&*image) + t.version;
      std::int16_t version;
      std::memcpy(&version, field, sizeof version);
      if ((bytes == 0 && version != 0) || bytes % t.length != 0) {
        std::memset(field, 0, sizeof version);  // the next initialization downloads the table again
        outdated = true;
      }
    }
    if (outdated) WriteInit(dwThread);
  }
}

void FirstRunImport(unsigned dwThread) {
  const std::string ini = FirstRunIniPath();
  std::string v;
  if (platform::IniReadString(ini, "quorvian", "numterminal", &v) && !v.empty()) {
    std::string padded = v.size() < 9 ? std::string(9 - v.size(), '0') + v : v;
    std::memcpy(EditPfix()->PFIX_CODPOS, padded.data(), sizeof Pfix().PFIX_CODPOS);
    EditPfix()->PFIX_OPMODE = OPMODE_AUTONOMOUS;
    EditPfix()->PFIX_DATA = Date6Now();
    WritePfix(dwThread);
  }
  if (platform::IniReadString(ini, "quorvian", "cnpj", &v) && !v.empty()) {
    v = CnpjDigits(v);
    Settings().gszCNPJ = v.substr(0, 22);
    POS_WriteProfileString(dwThread, "Misc", "CNPJ", Settings().gszCNPJ.get().c_str(), SettingsFile().c_str());
  }
  if (platform::IniReadString(ini, "quorvian", "ip", &v) && !v.empty()) {
    EditInit()->COM_TIPOCON1 = LINK_TYPE_TCP;
    std::memset(EditInit()->COM_TEL1, ' ', sizeof Init().COM_TEL1);
    std::memcpy(EditInit()->COM_TEL1, v.data(), std::min(v.size(), sizeof Init().COM_TEL1));
    WriteInit(dwThread);
  }
  if (platform::IniReadString(ini, "quorvian", "consultapreco", &v) && !v.empty() && v[0] >= '0' && v[0] <= '7') {
    EditPfix()->PFIX_CONS_PREC = static_cast<std::uint8_t>(v[0] - '0');
    EditPfix()->PFIX_DATA = Date6Now();
    WritePfix(dwThread);
  }
}

void DefaultCommandDirs(unsigned dwThread) {
  if (!TakesCommandFiles()) return;
  if (Settings().gszPathComando.empty()) {
    Settings().gszPathComando = DefaultDir("ENV");
    POS_WriteProfileString(dwThread, "Diretorios", "Comando", Settings().gszPathComando.get().c_str(), SettingsFile().c_str());
  }
  if (Settings().gszPathResposta.empty()) {
    Settings().gszPathResposta = DefaultDir("REC");
    POS_WriteProfileString(dwThread, "Diretorios", "Resposta", Settings().gszPathResposta.get().c_str(), SettingsFile().c_str());
  }
}

int StartupStore(unsigned dwThread) {
  unsigned major = 0, minor = 0;
  platform::GetOsVersion(&major, &minor);

  // An older installation made its files readable by every user of the
  // machine (card numbers and passwords are in them); SQLite made the
  // database readable only by the group, which locked out the other users of
  // a shared directory.
  SetOwnFileModes(dwThread);
  POS_SetScrambling(true);
  // A directory the store refuses (too long) must not leave the store
  // pointing elsewhere: the database would be made in the current directory.
  const bool store_dir = POS_iSetStoreDir(WorkingDir()) == 0;
  if (!store_dir) Log(dwThread, "POS_iSetStoreDir: diretorio recusado (%zu caracteres): %s", WorkingDir().size(),
                      WorkingDir().c_str());
  if (!store_dir || POS_iDBOpen(dwThread, nullptr) != 0) {
    GetUi().MessageBox("Erro ao arquivo de dados local ! Finalizando ...", kCaption, MB_TASKMODAL | MB_ICONERROR);
    return 1;
  }
  // SQLite opens a database it may not write read-only, and every write
  // then fails: said once here, with the file's owner and mode.
  StoreWritable(dwThread);
  if (gHooks.printer_setup) gHooks.printer_setup(dwThread);

  std::string serial;
  POS_iSerialNumber(20, &serial);
  Log(dwThread, "System Serial Number: %s", serial.c_str());
  POS_WriteProfileString(dwThread, "Info", "ID", serial.c_str(), SettingsFile().c_str());

  EstCheckTables(dwThread);
  EstLoad(dwThread);
  if (gHooks.create_frame) gHooks.create_frame(dwThread);

  ReadRegistry(dwThread);
  CheckFiles(dwThread);
  CheckParameterRecords(dwThread);
  if (POS_bFirstRun()) FirstRunImport(dwThread);
  LoadSettings(dwThread);
  LogConfiguration(dwThread);

  giEncerrando = 0;
  gbConfigurado = Init().COM_TIPOCON1 >= '0' && Init().COM_TIPOCON1 <= '9';
  // Before any thread reads them.
  DefaultCommandDirs(dwThread);
  MakeConfiguredDirectories(dwThread);
  return 0;
}

int Startup(unsigned dwThread) {
  if (StartupStore(dwThread) != 0) return 1;
  // "Última Venda" is offered while the last sale's receipt text is kept.
  SetLastSaleReceiptProbe([] { return !LastSaleMade().receipt.empty(); });
  StartCargaThread();
  gPollStarted = false;
  if (gHooks.start_poll_thread) {
    if (!gHooks.start_poll_thread()) {
      GetUi().MessageBox("Erro ao criar o processo PollThread !", kCaption, MB_TASKMODAL | MB_ICONERROR);
      StopReached();
      return 2;
    }
    gPollStarted = true;
  }
  if (gHooks.load_dialup && !gHooks.load_dialup()) Log(dwThread, "Falha na carga da DLL RAS");
  if (gHooks.check_init) gHooks.check_init(dwThread, false);
  if (gHooks.show_frame) gHooks.show_frame(dwThread);
  SaveCurrentStatus(dwThread, STATUS_START);
  return 0;
}

void Shutdown(unsigned dwThread) {
  RequestStop();
  StopUpdate();
  SaveLastUpdateCheck(dwThread);
  if (gPollStarted) {
    // The poll thread answers as soon as it sees the request (its pauses end
    // at once), after a transaction under way has ended.
    WaitUntil([] { return giEncerrando.load() >= 2; }, -1);
    if (gHooks.join_poll_thread) gHooks.join_poll_thread();
    gPollStarted = false;
  } else {
    StopReached();
  }
  Log(dwThread, "Session terminated.");
  for (int i = 0; i < 4; ++i) Log(dwThread, "%s", "");
  if (gHooks.drop_host) gHooks.drop_host();
  JoinCargaThread();
  EstSave(dwThread);
  POS_DBClose(-1);
  SaveCurrentStatus(dwThread, STATUS_STOP);
}

void ServiceReset(unsigned dwThread) {
  if (gPollStarted && gHooks.join_poll_thread) gHooks.join_poll_thread();
  gPollStarted = false;
  JoinCargaThread();
  InitFiles(dwThread);
  Log(dwThread, "Sistema de Arquivos Inicializado 4");
  EstSave(dwThread);
  POS_DBClose(-1);
}

void StartupCloseStore(unsigned dwThread) {
  (void)dwThread;
  POS_DBClose(-1);
}

void CargaThread() {
  // The table reports in their load mode read every record into the cache.
  PrintConv(THREAD_UPDATE, REPORT_LOAD);
  PrintProd(THREAD_UPDATE, REPORT_LOAD, FILE_PRD);
  PrintTrans(THREAD_UPDATE, REPORT_LOAD);
  PrintMot(THREAD_UPDATE, REPORT_LOAD);
  if (!ReadEveryRecord(THREAD_LOAD, FILE_UFS, REC_LEN_UFS)) ErrorReport(THREAD_LOAD, "Erro Leitura Estados");
  gbEmCarga = false;
}

void StartCargaThread() {
  JoinCargaThread();
  gbEmCarga = true;  // set before the thread runs, so that a trim started now waits for it
  gCarga = std::thread(CargaThread);
}

void JoinCargaThread() {
  if (gCarga.joinable()) gCarga.join();
}
