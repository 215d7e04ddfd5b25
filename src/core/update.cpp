#include "core/update.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/crc64.h"
#include "base/dailycheck.h"
#include "base/log.h"
#include "base/state.h"
#include "base/version.h"
#include "base/textformat.h"
#include "base/ui.h"
#include "platform/clock.h"
#include "platform/filereplace.h"
#include "platform/fs.h"
#include "store/settings.h"

namespace {

constexpr const char* kPackageList = "/var/lib/dpkg/info/zolt-pdv.list";
constexpr std::size_t kDescriptorMax = 1024;
// Longest body accepted: versao.dat is a few lines; an executable is a few
// megabytes. Anything far beyond is a server to refuse, not to fill the disk.
constexpr std::int64_t kDescriptorBodyMax = 64 * 1024;
constexpr std::int64_t kExecutableBodyMax = 512LL * 1024 * 1024;

std::atomic<bool> gbUpdateRunning{false};
std::atomic<bool> gbUpdateCancel{false};
std::atomic<bool> gbUpdateOperator{false};
std::atomic<const UpdateTarget*> gUpdateTarget{nullptr};
std::mutex gUpdateLock;  // StartUpdate and StopUpdate, which own the thread object
std::thread gUpdateThread;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string CollapseBlanks(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (!IsBlank(c)) {
      out.push_back(c);
    } else if (out.empty() || out.back() != ' ') {
      out.push_back(' ');
    }
  }
  return out;
}

// The download window while the executable arrives, when the operator asked
// for the update; closed however the run ends.
class DownloadWindow {
 public:
  explicit DownloadWindow(bool shown) : shown_(shown) {
    if (shown_) GetUi().DownloadOpen();
  }
  ~DownloadWindow() {
    if (shown_) GetUi().DownloadClose();
  }
  void Progress(std::int64_t received, std::int64_t total) {
    if (!shown_) return;
    GetUi().DownloadProgress(static_cast<int>(received * 100 / total),
                             Fmt("Baixados %lld de %lld", static_cast<long long>(received),
                                 static_cast<long long>(total)),
                             "Baixando aplicativo");
    // A pause after each step, so that the window is repainted while the
    // bytes come in.
    platform::SleepMs(10);
  }

 private:
  bool shown_;
};

// Not in PDV mode (the checkout software drives the terminal) and not while
// quiet, as the other reminders.
void TellOperator(const std::string& text) {
  if (gstPfix.PFIX_OPMODE == 1 || gbSilencioso) return;
  GetUi().MessageBox(text, "ATENÇÃO", MB_OK | MB_ICONINFORMATION);
}

// Reads versao.dat (its first 1 024 bytes); false after the log line.
bool ReadDescriptor(unsigned dwThread, const std::string& path, VersionDescriptor* out) {
  platform::FileStat st;
  int err = 0;
  if (!platform::StatPath(path, &st, &err) || !st.regular) {
    Log(dwThread, "Update: erro %d abrindo arquivo %s, saindo", err ? err : EINVAL, path.c_str());
    return false;
  }
  std::string text;
  errno = 0;
  if (!platform::ReadFileAt(path, 0, kDescriptorMax, &text)) {
    Log(dwThread, "Update: erro %d lendo arquivo %s, saindo", errno, path.c_str());
    return false;
  }
  *out = ParseVersionDescriptor(text);
  return true;
}

}  // namespace

UpdateTarget DefaultUpdateTarget() {
  UpdateTarget target;
  target.executable = platform::ExecutablePath();
  target.package_list = kPackageList;
  return target;
}

void SetUpdateTarget(const UpdateTarget* target) { gUpdateTarget = target; }

VersionDescriptor ParseVersionDescriptor(std::string_view text) {
  text = text.substr(0, std::min(text.size(), kDescriptorMax));
  std::string lines[3];
  for (int i = 0; i < 3 && !text.empty(); ++i) {
    std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines[i] = std::string(line);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
  }
  VersionDescriptor d;
  d.first_line = lines[0];
  d.version = CollapseBlanks(Trim(lines[0]));
  d.file = Trim(lines[1]);
  d.checksum = Trim(lines[2]);
  return d;
}

bool bInstalledByPackage(const std::string& executable, const std::string& package_list) {
  std::string list;
  if (package_list.empty() || !platform::ReadFile(package_list, &list)) return false;
  const std::string resolved = platform::ResolvedPath(executable);
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t eol = list.find('\n', at);
    std::string line = list.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    at = eol == std::string::npos ? list.size() : eol + 1;
    if (line.empty()) continue;
    // The list names files as installed; the running executable may be
    // reached through a link (/bin and /usr/bin on a merged system).
    if (line == executable || platform::ResolvedPath(line) == resolved) return true;
  }
  return false;
}

int iSwapExecutable(unsigned dwThread, const std::string& executable,
                    const std::function<void(int step)>& after_step) {
  const std::string fresh = executable + "_new";
  const std::string old = executable + "_old";
  auto step = [&](int n) {
    if (after_step) after_step(n);
  };
  auto failed = [&](int err, const std::string& from, const std::string& to) {
    Log(dwThread, "Update: erro %d renomeando arquivo %s para %s, saindo", err, from.c_str(), to.c_str());
    return err ? err : EIO;
  };
  int err = 0;
  int mode = platform::FileMode(executable);
  if (!platform::SetFileMode(fresh, mode > 0 ? static_cast<unsigned>(mode) & 0777u : 0755u, &err))
    return failed(err, fresh, executable);
  step(1);
  if (!platform::RemovePath(old, &err)) return failed(err, executable, old);
  step(2);
  // A second name, not a rename: the running name keeps the old executable
  // until the new one replaces it in one rename.
  if (!platform::LinkPath(executable, old, &err)) return failed(err, executable, old);
  step(3);
  if (!platform::RenamePath(fresh, executable)) return failed(errno, fresh, executable);
  step(4);
  platform::SyncDirectory(executable.substr(0, executable.find_last_of('/') + 1));
  step(5);
  return 0;
}

int iUpdate(unsigned dwThread, bool operatorStarted, const UpdateTarget& target) {
  Log(dwThread, "Update: iniciando");
  gttLastUpdateCheck = static_cast<long long>(platform::NowSeconds());
  const std::string base = GetURLDownload();
  if (base.empty()) return UPDATE_NO_URL;

  HttpGetOptions options;
  options.idleTimeoutMs = target.idle_timeout_ms;
  options.cancel = &gbUpdateCancel;
  options.maxBody = kDescriptorBodyMax;
  const std::string descriptor_path = gszWorkingDir + "versao.dat";
  Log(dwThread, "Update: Baixando arquivo %s", descriptor_path.c_str());
  int rc = iHttpGet(dwThread, base + "versao.dat", descriptor_path, options);
  if (rc != 0) {
    Log(dwThread, "Update: falha %d baixando arquivo %s, saindo", rc, descriptor_path.c_str());
    return rc;
  }
  VersionDescriptor d;
  if (!ReadDescriptor(dwThread, descriptor_path, &d)) return UPDATE_BAD_DESCRIPTOR;
  Log(dwThread, "Update: dados de versao recuperados: %s", d.first_line.c_str());
  if (d.version == BuildVersion().file_version) {
    Log(dwThread, "Update: versao igual à atual detectada, saindo");
    return UPDATE_SAME_VERSION;
  }

  const std::string& executable = target.executable;
  const std::string dir = executable.substr(0, executable.find_last_of('/') + 1);
  const bool packaged = bInstalledByPackage(executable, target.package_list);
  if (packaged || !platform::DirectoryWritable(dir)) {
    Log(dwThread, "Update: versao %s disponivel; %s %s, atualizacao deixada ao gerenciador de pacotes, saindo",
        d.version.c_str(), executable.c_str(), packaged ? "foi instalado pelo pacote" : "sem permissao de escrita");
    TellOperator("Sistema Quorvian\nNova versão disponível: " + d.version +
                 "\nA atualização é feita pelo gerenciador de pacotes");
    return UPDATE_PACKAGE;
  }

  const std::string url = base + (d.file.empty() ? platform::BaseName(executable) : d.file);
  const std::string fresh = executable + "_new";
  DownloadWindow window(operatorStarted);
  platform::RemovePath(fresh);
  Log(dwThread, "Update: Baixando arquivo %s", fresh.c_str());
  options.maxBody = kExecutableBodyMax;
  options.progress = [&window](std::int64_t received, std::int64_t total) { window.Progress(received, total); };
  rc = iHttpGet(dwThread, url, fresh, options);
  if (rc != 0) {
    Log(dwThread, "Update: falha %d baixando arquivo %s, saindo", rc, fresh.c_str());
    return rc;
  }

  const std::string checksum = Fmt("%llX", static_cast<unsigned long long>(ExecutableChecksum(fresh)));
  if (checksum != d.checksum) {
    Log(dwThread, "Update: checksum não confere, saindo");
    Log(dwThread, "Update: checksum %s, esperado %s", checksum.c_str(), d.checksum.c_str());
    // A download that is not what was announced is not kept beside the
    // executable, where it could be taken for the next version.
    platform::RemovePath(fresh);
    return UPDATE_CHECKSUM;
  }
  if (iSwapExecutable(dwThread, executable) != 0) return UPDATE_RENAME;
  gbAtualizado = true;
  Log(dwThread, "Update: atualização bem sucedida, saindo");
  return UPDATE_DONE;
}

bool StartUpdate(unsigned dwThread, bool operatorStarted) {
  std::lock_guard<std::mutex> lock(gUpdateLock);
  if (gbUpdateRunning) {
    Log(dwThread, "StartUpdate: download ja em andamento, saindo");
    return false;
  }
  if (gUpdateThread.joinable()) gUpdateThread.join();  // the last run has ended
  gbUpdateRunning = true;
  gbUpdateCancel = false;
  gbUpdateOperator = operatorStarted;
  try {
    gUpdateThread = std::thread([] {
      const UpdateTarget* installed = gUpdateTarget.load();
      const UpdateTarget target = installed ? *installed : DefaultUpdateTarget();
      iUpdate(THREAD_UPDATE, gbUpdateOperator, target);
      gbUpdateRunning = false;
    });
  } catch (const std::system_error& e) {
    gbUpdateRunning = false;
    Log(dwThread, "StartUpdate: erro ao criar o processo Update: %d", e.code().value());
    return false;
  }
  return true;
}

bool bUpdateRunning() { return gbUpdateRunning; }

void RequestUpdateCancel() { gbUpdateCancel = true; }

bool bUpdateCancelRequested() { return gbUpdateCancel; }

void StopUpdate() {
  std::lock_guard<std::mutex> lock(gUpdateLock);
  if (!gUpdateThread.joinable()) return;
  gbUpdateCancel = true;
  gUpdateThread.join();
}

bool bUpdateCheckDue(long long now) {
  long long last = gttLastUpdateCheck;
  if (last > now) {
    gttLastUpdateCheck.compare_exchange_strong(last, now);
    return false;
  }
  return now - last >= UPDATE_CHECK_SPACING;
}

void Housekeeping(unsigned dwThread) {
  if (!bBusy() && !gbEmValidacao) bCheckClose(dwThread, true);
  if (bUpdateCheckDue(static_cast<long long>(platform::NowSeconds())) && !bUpdateRunning())
    StartUpdate(dwThread, false);
}

void SaveLastUpdateCheck(unsigned dwThread) {
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(gttLastUpdateCheck.load()));
  POS_WriteProfileInt(dwThread, "Misc", "LastUpdateCheck", low, SettingsFile().c_str());
}
