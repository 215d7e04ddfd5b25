/*
 * Drives the terminal's start-up inside this process. StartupStore opens and checks the stored
 * files, Startup runs the whole start through replaceable hooks, Shutdown stops it, and
 * SetOwnFileModes adjusts the modes of the terminal's files. Before each test the fixture makes a
 * temporary working directory current, zeroes the in-memory PFIX, INIT and OPER records and clears
 * the hooks; after each test it closes the database. Tests write a ZOLT.INI, run a start, alter
 * the stored files between starts through Between, and then check records, settings, registry
 * values and the log lines that one start added.
 */
#include "core/startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "core/identity.h"
#include "hostlink/dialup.h"
#include "iso8583/codec.h"
#include "base/log.h"
#include "base/state.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "store/database.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "store/settings.h"
#include "support/tempstore.h"
#include "support/testing.h"

using namespace testing_support;

namespace {

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.UseAsWorkingDir();
    // The records are shared by the whole process, so each test starts from zeroed copies instead
    // of whatever an earlier test loaded.
    std::memset(&*EditPfix(), 0, sizeof(PfixRec));
    std::memset(&*EditInit(), 0, sizeof(InitRec));
    std::memset(&*EditOper(), 0, sizeof(OperRec));
    Settings().gszCNPJ = "";
    // Empty hooks, so fakes installed by one test do not carry over into the next.
    SetStartupHooks({});
  }
  void TearDown() override {
    POS_DBClose(-1);
    SetStartupHooks({});
  }
  // One start of the store steps, closed again afterwards; the log written
  // by it.
  std::string Start() {
    // The log file keeps growing across starts. Measuring it first means the return value holds
    // only this start's lines.
    std::size_t before = ReadAll(LogFilePath()).size();
    EXPECT_EQ(StartupStore(0), 0);
    std::string log = ReadAll(LogFilePath()).substr(before);
    return log;
  }
  // A ZOLT.INI in the working directory is what a first start imports.
  void Ini(const std::string& text) { ASSERT_TRUE(platform::WriteFile(dir.File("ZOLT.INI"), text)); }
  long Size(int file) {
    long size = -1;
    // The size comes back through the out-parameter. It stays -1 only if the call fails, and the
    // expectation flags that case too.
    EXPECT_EQ(POS_iFileSize(0, file, &size), 0);
    return size;
  }
  std::string Setting(const char* section, const char* key) {
    return GetProfileString(0, section, key, "<absent>");
  }
  // Writes records straight into the stored files between two starts.
  void Between(void (*change)(StartupTest&)) {
    // Reopens the store that the previous Start left closed, so the change writes through the same
    // file calls. Closing it afterwards makes the next Start open it fresh.
    ASSERT_TRUE(testing_support::ReopenStore());
    change(*this);
    POS_DBClose(-1);
  }

  TempDir dir;
};

TEST_F(StartupTest, NewDatabaseWithoutFirstRunFile) {
  std::string log = Start();
  // Both file-system initialization steps must appear, the first before the second, and no third
  // step may appear.
  std::size_t one = log.find("Sistema de Arquivos Inicializado 1");
  std::size_t two = log.find("Sistema de Arquivos Inicializado 2");
  ASSERT_NE(one, std::string::npos);
  ASSERT_NE(two, std::string::npos);
  EXPECT_LT(one, two);
  EXPECT_EQ(log.find("Sistema de Arquivos Inicializado 3"), std::string::npos);
  EXPECT_NE(log.find("Config: Inicializando POS"), std::string::npos) << "no INIT record yet";

  // Without an INI there is no link type, so the terminal is not marked as configured.
  EXPECT_FALSE(gbConfigurado) << "link type not configured";
  EXPECT_EQ(+Pfix().PFIX_SENHA, 4817);
  EXPECT_EQ(Size(FILE_INIT), 281);
  EXPECT_EQ(Size(FILE_OPER), 37);
  EXPECT_NE(+Oper().OPER_NSU, 0u) << "a fresh NSU is drawn from the clock";
  // PFIX stays empty on disk because nothing was imported; its defaults exist only in memory.
  EXPECT_EQ(Size(FILE_PFIX), 0) << "nothing imported, nothing written";

  EXPECT_EQ(Setting("POSKit", "PrnDev"), "nenhuma");
  EXPECT_EQ(Setting("POSKit", "UseFF"), "1");
  EXPECT_EQ(Setting("POSKit", "ExtPrnCol"), "40");
  EXPECT_EQ(Setting("POSKit", "ExtPrnLin"), "8");
  std::string serial;
  // Read directly so it can be compared with both the ID stored in the settings and the serial
  // written to the log.
  ASSERT_EQ(POS_iSerialNumber(20, &serial), 0);
  EXPECT_EQ(Setting("Info", "ID"), serial);
  EXPECT_NE(log.find("System Serial Number: " + serial), std::string::npos);
  EXPECT_EQ(Settings().gszPathComando.get(), dir.path() + "ENV");
  EXPECT_EQ(Settings().gszPathDllCiac.get(), "/usr/lib");
  // The update client takes only an address that names its port.
  EXPECT_TRUE(std::regex_match(Settings().gszURLDownload.get(), std::regex("http://[^/:]+:[0-9]{1,5}/(.*/)?atualiza/")))
      << Settings().gszURLDownload.get();
  // A completed start leaves no stop request pending.
  EXPECT_EQ(giEncerrando.load(), 0);
  // The password field appears in the log only masked.
  for (const char* line : {"gszWorkingDir = ", "db_version = POS-DB Versao 1.0", "PFIX_SENHA        = ****",
                           "FILES_INI   = POSKit: PrnDev=nenhuma"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(StartupTest, FirstRunImport) {
  // Each case pairs an INI with what the first start should take from it: the eight-byte terminal
  // code, the CNPJ, the link type byte, the address and the price lookup mode.
  struct Case {
    const char* ini;
    const char* codpos;
    const char* cnpj;
    char link;
    const char* tel;
    int cons_prec;
  } cases[] = {
      {"[quorvian]\r\nnumterminal=12345\r\ncnpj=11.222.333/0001-81\r\nip=10.0.0.5:3001\r\nconsultapreco=6\r\n",
       "00001234", "11222333000181", '2', "10.0.0.5:3001", 6},
      {"[QUORVIAN]\r\nNumTerminal=123456789\r\ncnpj=11222333000181\r\nconsultapreco=9\r\n", "12345678",
       "11222333000181", '\0', "", 0},
      {"[outra]\r\nnumterminal=1\r\n", "", "", '\0', "", 0},
  };
  // Each case gets a fresh directory, so its first start really is a first run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    TempDir fresh;
    fresh.UseAsWorkingDir();
    ASSERT_TRUE(platform::WriteFile(fresh.File("ZOLT.INI"), c.ini));
    ASSERT_EQ(StartupStore(0), 0);
    // The code is not always NUL-terminated, so at most eight bytes are read. The expected codes
    // are the number zero-padded to nine digits with the first eight kept: 12345 becomes
    // 000012345, then 00001234.
    EXPECT_EQ(std::string(Pfix().PFIX_CODPOS, strnlen(Pfix().PFIX_CODPOS, 8)), c.codpos);
    // The first case's "11.222.333/0001-81" is stored with its punctuation dropped. The second
    // case shows that the section and key names match regardless of case. The third case's section
    // does not match, so nothing is imported.
    EXPECT_EQ(Settings().gszCNPJ.get(), c.cnpj);
    // Only an ip line sets the link type, here '2', together with the address. Without it the byte
    // stays zero and gbConfigurado stays false.
    EXPECT_EQ(Init().COM_TIPOCON1, c.link);
    EXPECT_EQ(std::string(Init().COM_TEL1, std::strlen(c.tel)), c.tel);
    EXPECT_EQ(Pfix().PFIX_CONS_PREC, c.cons_prec);
    EXPECT_EQ(gbConfigurado.load(), c.link != '\0');
    POS_DBClose(-1);

    // The next start loads what was imported and does not import again.
    ASSERT_TRUE(platform::WriteFile(fresh.File("ZOLT.INI"), "[quorvian]\r\nnumterminal=99999\r\nip=1.1.1.1\r\n"));
    std::size_t before = ReadAll(LogFilePath()).size();
    ASSERT_EQ(StartupStore(0), 0);
    std::string log = ReadAll(LogFilePath()).substr(before);
    EXPECT_EQ(std::string(Pfix().PFIX_CODPOS, strnlen(Pfix().PFIX_CODPOS, 8)), c.codpos);
    EXPECT_EQ(Settings().gszCNPJ.get(), c.cnpj);
    EXPECT_EQ(Init().COM_TIPOCON1, c.link);
    // A start that finds a stored PFIX with a code skips reinitialization. The third case imported
    // no code, so its second start initializes the files again.
    EXPECT_EQ(log.find("Sistema de Arquivos Inicializado") == std::string::npos, *c.codpos != '\0')
        << "a stored PFIX is kept";
    POS_DBClose(-1);
  }
}

TEST_F(StartupTest, ShortParameterRecordReinitializesTheFiles) {
  Ini("[quorvian]\r\nnumterminal=123456789\r\nip=10.0.0.5:3001\r\n");
  Start();
  Between([](StartupTest& t) {
    // A PFIX only 73 bytes long, holding a terminal code and the four mode bytes set. The next
    // start must discard it rather than take its mode fields.
    std::string old(73, '\0');
    old.replace(0, 8, "12345678");
    old[62] = 1, old[63] = 5, old[64] = 1, old[65] = 3;  // the four mode fields set
    // The existing PFIX is deleted first, so the write leaves exactly these 73 bytes in the file.
    ASSERT_EQ(POS_iFileDel(0, FILE_PFIX), 0);
    ASSERT_EQ(POS_iFileWrite(0, FILE_PFIX, 0, 73, old.data()), 0);
    // A LOT record is added so the test can see whether the record files get emptied.
    ASSERT_EQ(POS_iFileWrite(0, FILE_LOT, 0, 124, std::string(124, 'L').data()), 0);
    (void)t;
  });
  std::string log = Start();
  EXPECT_NE(log.find("Config: FILE_PFIX  EXCLUIDO"), std::string::npos);
  EXPECT_NE(log.find("Sistema de Arquivos Inicializado 1"), std::string::npos);
  // After reinitialization the mode fields are back at their defaults, not the values the short
  // record carried.
  EXPECT_EQ(Pfix().PFIX_OPMODE, OPMODE_AUTONOMOUS);
  EXPECT_EQ(Pfix().PFIX_CONS_PREC, 0);
  EXPECT_EQ(Pfix().PFIX_PRESENTATION, 0);
  EXPECT_EQ(Pfix().PFIX_LAYOUT_CMD, 0);
  EXPECT_EQ(Size(FILE_LOT), 0) << "the record files were emptied";
}

TEST_F(StartupTest, LongInitRecordInitializesTheTerminal) {
  Ini("[quorvian]\r\nnumterminal=123456789\r\nip=10.0.0.5:3001\r\n");
  Start();
  Between([](StartupTest&) {
    ASSERT_EQ(POS_iFileDel(0, FILE_INIT), 0);
    // An INIT of 283 bytes, where a fresh start writes 281. The start deletes and rebuilds it.
    ASSERT_EQ(POS_iFileWrite(0, FILE_INIT, 0, 283, std::string(283, '7').data()), 0);
    ASSERT_EQ(POS_iFileWrite(0, FILE_LOT, 0, 124, std::string(124, 'L').data()), 0);
  });
  std::string log = Start();
  EXPECT_NE(log.find("Config: FILE_INIT  EXCLUIDO"), std::string::npos);
  EXPECT_NE(log.find("Config: Inicializando POS"), std::string::npos);
  // Only INIT is rebuilt. PFIX is accepted, so its code survives.
  EXPECT_EQ(log.find("Sistema de Arquivos Inicializado"), std::string::npos) << "PFIX was sound";
  EXPECT_EQ(Size(FILE_INIT), 281);
  EXPECT_EQ(Size(FILE_LOT), 0);
  EXPECT_EQ(std::string(Pfix().PFIX_CODPOS, 8), "12345678");
  // Rebuilding INIT drops the link type, so the terminal stays unconfigured until its next
  // initialization.
  EXPECT_FALSE(gbConfigurado) << "the link comes back with the next initialization";
}

TEST_F(StartupTest, TableVersionsFollowTheirFiles) {
  Ini("[quorvian]\r\nnumterminal=123456789\r\nip=10.0.0.5:3001\r\n");
  Start();
  Between([](StartupTest&) {
    // Each table version in INIT is checked against its file. Version 5 with a damaged 70-byte
    // CONV file and version 3 with an empty UF file are reset to 0. Version 4 with one 21-byte
    // PRES record is kept.
    InitRec init;
    ASSERT_EQ(POS_iFileRead(0, FILE_INIT, 0, sizeof init, &init), 0);
    init.INIT_CONV_VERSAO = 5;  // file of 70 bytes: damaged
    init.INIT_UF_VERSAO = 3;    // empty file
    init.INIT_PRES_VERSAO = 4;  // one good record
    init.INIT_MOT_VERSAO = 0;
    ASSERT_EQ(POS_iFileWrite(0, FILE_INIT, 0, sizeof init, &init), 0);
    ASSERT_EQ(POS_iFileWrite(0, FILE_CONV, 0, 70, std::string(70, 'C').data()), 0);
    ASSERT_EQ(POS_iFileWrite(0, FILE_PRES, 0, 21, std::string(21, 'P').data()), 0);
  });
  Start();
  EXPECT_EQ(+Init().INIT_CONV_VERSAO, 0);
  EXPECT_EQ(+Init().INIT_UF_VERSAO, 0);
  EXPECT_EQ(+Init().INIT_PRES_VERSAO, 4);
  EXPECT_EQ(+Init().INIT_MOT_VERSAO, 0);
  InitRec stored;
  ASSERT_EQ(POS_iFileRead(0, FILE_INIT, 0, sizeof stored, &stored), 0);
  // The reset versions are written back to the stored INIT as well, not only to the in-memory
  // copy.
  EXPECT_EQ(+stored.INIT_CONV_VERSAO, 0) << "INIT rewritten";
  EXPECT_EQ(+stored.INIT_PRES_VERSAO, 4);
  // The link type imported from the ip line at the first start survives the rewrite.
  EXPECT_EQ(stored.COM_TIPOCON1, LINK_TYPE_TCP);
}

// A poll thread that answers the stop request as the real one does.
std::atomic<bool> gPollRunning{false};
// The join_poll_thread hook joins this thread. A std::thread destroyed while still joinable would
// terminate the process.
std::thread gPoll;
// Counts silent init checks. Only this test touches it.
std::atomic<int> gChecks{0};

TEST_F(StartupTest, WholeStartAndOrderlyStop) {
  RecordingUi ui;
  ScopedUi scoped(&ui);
  StartupHooks hooks;
  // The fake thread waits until giEncerrando becomes nonzero, sets it to 2 as its acknowledgement,
  // and then clears gPollRunning.
  hooks.start_poll_thread = [] {
    gPollRunning = true;
    gPoll = std::thread([] {
      while (giEncerrando.load() == 0) platform::SleepMs(10);
      giEncerrando = 2;
      gPollRunning = false;
    });
    return true;
  };
  hooks.join_poll_thread = [] { gPoll.join(); };
  hooks.check_init = [](unsigned, bool show) {
    // Only calls with show false are counted, and the start must make exactly one of them.
    if (!show) ++gChecks;
    return 1;
  };
  SetStartupHooks(hooks);
  ASSERT_EQ(Startup(0), 0);
  EXPECT_TRUE(gPollRunning);
  EXPECT_EQ(gChecks.load(), 1);
  platform::RegistryKey key;
  std::string v;
  ASSERT_TRUE(key.Open(RegistryPath()));
  ASSERT_TRUE(key.Get("Stopped", &v));
  // Stopped "0" in the registry marks a running terminal.
  EXPECT_EQ(v, "0");

  // Shutdown must raise the stop request and wait for the fake thread's acknowledgement through
  // the join hook. It must also stamp Stopped and LastStop and log the end of the session.
  Shutdown(0);
  EXPECT_EQ(giEncerrando.load(), 2);
  EXPECT_FALSE(gPollRunning);
  EXPECT_FALSE(gbEmCarga) << "the table load has ended";
  ASSERT_TRUE(key.Open(RegistryPath()));
  ASSERT_TRUE(key.Get("Stopped", &v));
  EXPECT_EQ(v, "1");
  EXPECT_TRUE(key.Has("LastStop"));
  EXPECT_NE(ReadAll(LogFilePath()).find("Session terminated."), std::string::npos);
  // An orderly start and stop never shows a message box.
  EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(StartupTest, StartFailures) {
  RecordingUi ui;
  ScopedUi scoped(&ui);
  StartupHooks hooks;
  // A poll thread that cannot be created makes Startup return 2, leave giEncerrando at 2 and show
  // exactly one box.
  hooks.start_poll_thread = [] { return false; };
  SetStartupHooks(hooks);
  EXPECT_EQ(Startup(0), 2);
  EXPECT_EQ(giEncerrando.load(), 2);
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "Erro ao criar o processo PollThread !");
  EXPECT_EQ(ui.boxes()[0].caption, "Zoltara - Sistema PDV");
  // The load thread that started before the failure is joined, and the database closed, before the
  // second start is tried.
  JoinCargaThread();
  POS_DBClose(-1);

  // A working directory that does not exist makes the data file unusable. Startup returns 1 and
  // shows a task-modal error box.
  UseWorkingDir(dir.path() + "missing/");
  EXPECT_EQ(Startup(0), 1);
  ASSERT_EQ(ui.boxes().size(), 2u);
  EXPECT_EQ(ui.boxes()[1].text, "Erro ao arquivo de dados local ! Finalizando ...");
  EXPECT_EQ(ui.boxes()[1].style, static_cast<unsigned>(MB_TASKMODAL | MB_ICONERROR));
}

TEST_F(StartupTest, TerminalStartsWithOrWithoutPppd) {
  RecordingUi ui;
  ScopedUi scoped(&ui);
  // Saved so the program path that each case changes can be put back at the end.
  const DialUpPaths saved = CurrentDialUpPaths();
  struct Case {
    std::string program;
    bool available;
  } cases[] = {
      {dir.File("sem-ppp/pppd"), false},
      {ZOLT_SOURCE_DIR "/tests/fakes/pppd", true},
  };
  StartupHooks hooks;
  // The real loader is used, so whether the program exists decides the outcome.
  hooks.load_dialup = LoadDialUp;
  SetStartupHooks(hooks);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    CurrentDialUpPaths().program = c.program;
    // Clears the dial-up set by the previous case, so each start loads its own.
    SetDialUp(nullptr);
    std::size_t before = ReadAll(LogFilePath()).size();
    ASSERT_EQ(Startup(0), 0);
    std::string log = ReadAll(LogFilePath()).substr(before);
    // The load failure is logged only when the program is missing.
    EXPECT_EQ(log.find("Falha na carga da DLL RAS") == std::string::npos, c.available);
    // Without pppd a dial-up call is a hardware error; with it, the entry
    // ("nenhuma" by default) is asked for.
    EXPECT_EQ(GetDialUp().Dial(0), c.available ? ISO8583_BADPARAM : ISO8583_HWERR);
    Shutdown(0);
  }
  SetDialUp(nullptr);
  // Restores the saved paths, so later tests see the usual dial-up program.
  CurrentDialUpPaths() = saved;
  EXPECT_TRUE(ui.boxes().empty());
}

}  // namespace

// The modes the terminal gives its own files at start-up: in a directory of
// its own, only those others may read are narrowed; in one shared with its
// group every one becomes 0660, narrowed or widened (SQLite left a database
// 0640 that the group's other users could not write). Files that are not
// the terminal's are left alone.
TEST_F(StartupTest, OwnFilesGetTheModeOfTheirDirectory) {
  // Each case gives a directory mode, the files with their modes before and after, the log line
  // expected for narrowed files, and the one for widened files (nullptr when none may be widened).
  const struct {
    unsigned dir;
    std::vector<std::pair<const char*, std::pair<unsigned, unsigned>>> files;  // name, mode before and after
    const char* narrowed;
    const char* widened;
  } cases[] = {
      {0700,
       {{"zolt_pdv.pos-wal", {0640, 0640}}, {"modem.log", {0644, 0600}}, {"outro.txt", {0644, 0644}}},
       "Permissoes restringidas a 0600: modem.log (0644)",
       nullptr},
      {02770,
       {{"zolt_pdv.pos-wal", {0640, 0660}},
        {"quorvian_pos.reg", {0600, 0660}},
        {"modem.log", {0644, 0660}},
        {"2026-01-02.F00", {0660, 0660}},
        {"outro.txt", {0640, 0640}}},
       "Permissoes restringidas a 0660: modem.log (0644)",
       "Permissoes ampliadas a 0660 para o grupo: quorvian_pos.reg (0600), zolt_pdv.pos-wal (0640)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    TempDir work;
    work.UseAsWorkingDir();
    // The directory mode is set before any file is made. 02770 is set-group-ID with full access
    // for owner and group.
    ASSERT_EQ(::chmod(work.path().c_str(), c.dir), 0);
    for (const auto& [name, modes] : c.files) {
      ASSERT_TRUE(platform::WriteFile(work.File(name), "x"));
      ASSERT_EQ(::chmod(work.File(name).c_str(), modes.first), 0);
    }
    // Called on its own, so only the mode rules run, without a whole start.
    SetOwnFileModes(0);
    for (const auto& [name, modes] : c.files) {
      struct stat st;
      ASSERT_EQ(::stat(work.File(name).c_str(), &st), 0);
      // Only permission and special bits are compared; the file-type bits are masked off.
      EXPECT_EQ(st.st_mode & 07777, modes.second) << name;
    }
    const std::string log = JoinedLog();
    EXPECT_NE(log.find(c.narrowed), std::string::npos) << log;
    if (c.widened) {
      EXPECT_NE(log.find(c.widened), std::string::npos) << log;
    } else {
      // When no widened files are expected, no "ampliadas" line may appear at all.
      EXPECT_EQ(log.find("ampliadas"), std::string::npos) << log;
    }
  }
  // The loop made each case's own TempDir current, and those have gone out of scope. The fixture's
  // directory is made current again before TearDown runs.
  dir.UseAsWorkingDir();
}
