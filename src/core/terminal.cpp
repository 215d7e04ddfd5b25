#include "core/terminal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/crc64.h"
#include "base/log.h"
#include "base/version.h"
#include "base/state.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/signals.h"
#include "platform/spawn.h"
#include "platform/sysinfo.h"
#include "core/startup.h"
#include "base/dailycheck.h"
#include "core/pollthread.h"
#include "core/update.h"
#include "transactions/workers.h"
#include "hostlink/connection.h"
#include "hostlink/dialup.h"
#include "printing/printer.h"
#include "store/settings.h"
#include "platform/service.h"

bool TakeWorkdirOption(const std::vector<std::string>& args, std::size_t* i, std::string* workdir) {
  const std::string& a = args[*i];
  if (a == "--workdir" && *i + 1 < args.size()) {
    *workdir = args[++*i];
    return true;
  }
  if (a.rfind("--workdir=", 0) == 0) {
    *workdir = a.substr(10);
    return true;
  }
  return false;
}

bool ParseTerminalOptions(const std::vector<std::string>& args, TerminalOptions* out, std::string* error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (TakeWorkdirOption(args, &i, &out->workdir)) continue;
    const std::string& a = args[i];
    if (a == "--headless") {
      out->headless = true;
    } else if (a == "--help" || a == "-h") {
      out->help = true;
    } else if (a == "--version") {
      out->version = true;
    } else if (a == "--workdir") {
      *error = "--workdir precisa de um diretório";
      return false;
    } else {
      *error = "opção desconhecida: " + a;
      return false;
    }
  }
  return true;
}

std::string TerminalUsage() {
  return "uso: zolt-pdv [--workdir DIR] [--headless]\n"
         "       zolt-pdv config [--workdir DIR] [NOME=VALOR ...]\n"
         "       zolt-pdv update [--workdir DIR]\n"
         "       zolt-pdv status [--workdir DIR] [--json]\n"
         "       zolt-pdv --help | --version\n";
}

std::string TerminalHelp() {
  return TerminalUsage() +
         "\n"
         "Terminal PDV do Sistema Quorvian: autorizações, vendas, cancelamentos, consultas de saldo,\n"
         "inicialização e fechamento junto ao autorizador, pelas telas do operador ou pelos arquivos\n"
         "de comando da automação comercial. Com uma tela (DISPLAY, WAYLAND_DISPLAY ou\n"
         "QT_QPA_PLATFORM) abre as telas (zolt-pdv-gui); sem ela, ou com --headless, roda sem tela\n"
         "até SIGTERM.\n"
         "\n"
         "  --workdir DIR   diretório de trabalho (padrão: " +
         DefaultWorkingDir() +
         ")\n"
         "  --headless      sem tela, mesmo havendo uma\n"
         "  -h, --help      este texto\n"
         "  --version       a versão\n"
         "\n"
         "  config          mostra a configuração ou, com NOME=VALOR, altera-a (terminal, cnpj, link,\n"
         "                  host, opmode, layout, command-dir, response-dir, interface-dir, price,\n"
         "                  line, password)\n"
         "  update          verifica agora se há uma nova versão\n"
         "  status          diz se um terminal roda no diretório e o que aguarda (--json: em JSON)\n"
         "\n"
         "Mais em zolt-pdv(1).\n";
}

std::string VersionLine(const char* program) {
  return std::string(program) + " " + BuildVersion().file_version + " (" + PROG_VERSION + ")\n";
}

namespace {

// The directory itself when it exists, else the nearest one above it.
std::string ExistingAncestor(std::string dir) {
  while (!dir.empty() && !platform::IsDirectory(dir)) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const std::size_t slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  }
  return dir;
}

}  // namespace

// Where the package puts the executable, and the working directory it makes
// (the build defines them from the package's layout).
#ifndef ZOLT_PACKAGE_BINDIR
#define ZOLT_PACKAGE_BINDIR "/usr/bin/"
#endif
#ifndef ZOLT_PACKAGE_WORKDIR
#define ZOLT_PACKAGE_WORKDIR "/var/lib/zolt-pdv/"
#endif

std::string DefaultWorkingDirFor(const std::string& exeDir) {
  // The packaged executable's directory is the system's: the terminal's
  // database, log and lock belong in the directory the package made.
  if (platform::WithTrailingSlash(exeDir) == ZOLT_PACKAGE_BINDIR) return ZOLT_PACKAGE_WORKDIR;
  return platform::WithTrailingSlash(exeDir);
}

std::string DefaultWorkingDir() { return DefaultWorkingDirFor(platform::ExecutableDir()); }

bool SetWorkingDir(const std::string& workdir, std::string* error) {
  std::string dir = workdir.empty() ? DefaultWorkingDir() : workdir;
  // Everything the terminal keeps (database, log, registry key) lives there:
  // a directory it cannot write to is refused here, with the reason, rather
  // than failing later with a message that does not name it.
  auto refuse = [&](const char* what, int err) {
    if (error) *error = "diretório de trabalho " + std::string(what) + ": " + dir + " (" + std::strerror(err) + ")";
    return false;
  };
  // Card numbers and passwords live there: what the terminal makes is its
  // user's alone (files 0600, directories 0700), or also its group's where
  // the directory is shared with a group as the package makes it (set-group-
  // ID: files 0660, directories 2770). A directory still to be made follows
  // the one it is made in.
  platform::SetCreationMask(platform::GroupSharedDirectory(ExistingAncestor(dir)) ? 0007 : 0077);
  if (!platform::IsDirectory(dir)) {
    if (platform::FileExists(dir)) return refuse("inválido", ENOTDIR);
    errno = 0;
    if (!platform::MakeDirs(dir)) return refuse("inválido", errno ? errno : ENOTDIR);
  }
  int err = 0;
  if (!platform::DirectoryWritable(dir, &err)) return refuse("sem permissão de escrita", err);
  UseWorkingDir(platform::WithTrailingSlash(platform::ResolvedPath(dir)));
  return true;
}

bool LockWorkingDir(platform::FileLock* lock, bool* running, std::string* error) {
  int err = 0;
  *running = false;
  if (lock->Acquire(WorkingDir() + "zolt_pdv.lck", &err)) {
    // "PID EPOCH": who holds the directory and since when, for `zolt-pdv
    // status`, which looks without taking the lock.
    lock->Note(std::to_string(platform::ProcessId()) + " " + std::to_string(platform::NowSeconds()) + "\n");
    return true;
  }
  *running = err == EWOULDBLOCK;
  if (!*running) {
    *error = "não foi possível reservar o diretório de trabalho " + WorkingDir() + " (" + std::strerror(err) + ")";
    return false;
  }
  *error = "o terminal já está em execução em " + WorkingDir();
  // The holder's note names it, for whoever has to find it.
  std::string note;
  int pid = 0;
  long long since = 0;
  if (platform::ReadSharedFile(WorkingDir() + "zolt_pdv.lck", &note) && note.size() < 64 &&
      std::sscanf(note.c_str(), "%d %lld", &pid, &since) == 2 && pid > 0)
    *error += " (pid " + std::to_string(pid) + ")";
  return false;
}

int OpenForCommand(const std::string& workdir, const char* busyHint, const char* title, platform::FileLock* lock,
                    std::string* err) {
  std::string error;
  if (!SetWorkingDir(workdir, &error)) {
    *err = "zolt-pdv: " + error + "\n";
    return 1;
  }
  bool running = false;
  if (!LockWorkingDir(lock, &running, &error)) {
    *err = "zolt-pdv: " + error + (running ? std::string("; ") + busyHint : std::string()) + "\n";
    return 1;
  }
  LogSeparator(THREAD_GUI, title);
  if (StartupStore(THREAD_GUI) != 0) {
    *err = "Erro ao arquivo de dados local ! Finalizando ...\n";
    return 1;
  }
  return 0;
}

void LogBanner(unsigned dwThread) {
  LogSeparator(dwThread, "Launching...");
  Log(dwThread, "%s - %s %s", PROG_VERSION, BuildVersion().build_date, BuildVersion().build_time);
  std::string name = platform::ComputerName();
  if (!name.empty()) Log(dwThread, "Computer Name: %s", name.c_str());
  Log(dwThread, "Checksum Exec: %llX",
      static_cast<unsigned long long>(ExecutableChecksum(platform::ExecutablePath())));
  Log(dwThread, "FileVersion : %s", BuildVersion().file_version);
}

void ShowScreensWhenPossible(const TerminalOptions& options, const std::vector<std::string>& args) {
  if (options.headless || !platform::DisplayAvailable()) return;
  const std::string gui = platform::ExecutableDir() + GUI_EXECUTABLE;
  if (std::getenv(SCREENS_HANDOVER_ENV) != nullptr) {
    platform::UnsetEnvironmentVariable(SCREENS_HANDOVER_ENV);
    std::fprintf(stderr, "zolt-pdv: %s não é o terminal com telas; executando sem tela\n", gui.c_str());
    return;
  }
  if (!platform::FileExists(gui)) {
    std::fprintf(stderr, "zolt-pdv: %s não encontrado; executando sem tela\n", gui.c_str());
    return;
  }
  platform::SetEnvironmentVariable(SCREENS_HANDOVER_ENV, "1");
  const int err = platform::ReplaceProcess(gui, args);
  platform::UnsetEnvironmentVariable(SCREENS_HANDOVER_ENV);
  std::fprintf(stderr, "zolt-pdv: %s: %s; executando sem tela\n", gui.c_str(), std::strerror(err));
}

StartupHooks TerminalStartupHooks() {
  StartupHooks hooks;
  hooks.printer_setup = [](unsigned dwThread) { LoadPrinterSettings(dwThread, SettingsFile().c_str()); };
  hooks.start_poll_thread = StartPollThread;
  // The transaction workers the poll thread started end with it.
  hooks.join_poll_thread = [] {
    JoinPollThread();
    JoinWorkers();
  };
  hooks.drop_host = [] { CloseHost(THREAD_WORKER); };
  hooks.load_dialup = LoadDialUp;
  hooks.check_init = bCheckInit;
  return hooks;
}

int RunHeadless(const TerminalOptions& options) {
  // Stop signals are taken by this thread only; every thread started later
  // inherits the block. Signals that come while the stop runs stay blocked
  // and change nothing.
  platform::BlockStopSignals();

  // A start that fails says why on standard error and to a service manager,
  // and ends with a failure status.
  auto fail = [](const std::string& why, int err) {
    platform::WriteStandardError(platform::PRIORITY_ERROR, why);
    platform::ServiceStartFailed(why, err);
    return 1;
  };
  std::string error;
  if (!SetWorkingDir(options.workdir, &error)) return fail(error, 0);
  // Single instance: a second terminal on the same directory leaves at once,
  // before it writes anything.
  platform::FileLock instance;
  bool running = false;
  if (!LockWorkingDir(&instance, &running, &error)) return fail(error, running ? EWOULDBLOCK : 0);
  LogCleanup(0, 30);
  LogBanner(THREAD_GUI);

  SetStartupHooks(TerminalStartupHooks());

  switch (Startup(THREAD_GUI)) {
    case 0:
      break;
    case 1:
      return fail("Erro ao arquivo de dados local ! Finalizando ...", 0);
    default:  // a thread of the terminal could not be created
      Shutdown(THREAD_GUI);
      return fail("Erro ao criar o processo PollThread !", 0);
  }

  // Under a service manager: started, with the poll thread turning.
  platform::ServiceReady(gbConfigurado ? "Ocioso" : "Erro na Configuração");

  // The housekeeping of the window's timer: closing reminder and update
  // check, every five minutes.
  std::int64_t housekeeping = platform::MonotonicMs() + HOUSEKEEPING_INTERVAL_MS;
  while (giEncerrando.load() == 0) {
    const int sig = platform::WaitStopSignal(500);
    if (sig != 0) {
      Log(THREAD_GUI, "Sinal %d recebido: encerrando", sig);
      platform::ServiceStopping();
      RequestStop();
    } else if (platform::MonotonicMs() >= housekeeping) {
      housekeeping = platform::MonotonicMs() + HOUSEKEEPING_INTERVAL_MS;
      Housekeeping(THREAD_GUI);
    }
  }
  Shutdown(THREAD_GUI);
  return 0;
}
