#include "core/update.h"

#include <fcntl.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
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
#include "core/startup.h"
#include "core/terminal.h"
#include "platform/clock.h"
#include "platform/filereplace.h"
#include "platform/fs.h"
#include "platform/spawn.h"
#include "store/settings.h"

#ifndef ZOLT_UPDATE_PUBKEY
#define ZOLT_UPDATE_PUBKEY ""
#endif

namespace {

constexpr const char* kPackageQuery = "dpkg-query";
constexpr std::int64_t kPackageQueryMs = 10000;
constexpr const char* kDescriptorName = "versao.dat";
constexpr const char* kSignatureSuffix = ".minisig";
constexpr std::size_t kDescriptorMax = 1024;
// Longest bodies accepted: versao.dat is a few lines and a signature file
// four; an executable is a few megabytes (the target's limit). Anything far
// beyond is a server to refuse, not to fill the disk or the memory.
constexpr std::int64_t kDescriptorBodyMax = 64 * 1024;
constexpr std::int64_t kSignatureBodyMax = 8 * 1024;
constexpr std::size_t kFileNameMax = 255;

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

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (!IsBlank(c)) {
      word.push_back(c);
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// A file name of the update server as a name in a directory: no path, no
// hidden name, nothing a URL or a log line would take another way.
bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name.size() > kFileNameMax || name[0] == '.') return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-' && c != '+') return false;
  return true;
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

// Start of the names of the executable's download in progress.
std::string DownloadTempPrefix(const std::string& executable) {
  return "." + platform::BaseName(executable) + "_new-";
}

// One update run: what it fetched, and how it ends. Every way out that
// installs nothing removes what was downloaded.
class UpdateRun {
 public:
  UpdateRun(unsigned dwThread, bool operatorStarted, const UpdateTarget& target, std::string* summary)
      : t_(dwThread), operator_(operatorStarted), target_(target), summary_(summary) {
    const std::string& exe = target_.executable;
    fresh_ = exe + "_new";
    descriptor_path_ = gszWorkingDir + kDescriptorName;
  }

  int Run();

 private:
  void Say(const std::string& text) {
    if (summary_) *summary_ = text;
  }

  void Discard() {
    platform::RemovePath(fresh_);
    platform::RemovePath(descriptor_path_);
  }

  // A refusal: nothing replaced, nothing kept, one log line and, when the
  // operator asked for the update, one message.
  int Refuse(const std::string& why, int result = UPDATE_REFUSED) {
    Discard();
    if (result != UPDATE_CHECKSUM) Log(t_, "Update: atualização recusada: %s, saindo", why.c_str());
    Say("Atualização recusada: " + why);
    if (operator_)
      GetUi().MessageBox("Sistema Quorvian\nAtualização recusada: " + why, "ATENÇÃO", MB_OK | MB_ICONWARNING);
    return result;
  }

  int DownloadFailed(int rc, const DownloadError& error, const std::string& what) {
    if (!error.refusal.empty()) return Refuse(error.refusal + " (" + platform::BaseName(what) + ")");
    Discard();
    Log(t_, "Update: falha %d baixando arquivo %s, saindo", rc, what.c_str());
    Say(Fmt("Atualização falhou: erro %d baixando %s", rc, platform::BaseName(what).c_str()));
    return rc;
  }

  DownloadOptions Options(int deadline_ms, std::int64_t max_body) const {
    DownloadOptions o;
    o.idleTimeoutMs = target_.idle_timeout_ms;
    o.deadlineMs = deadline_ms;
    o.maxBody = max_body;
    o.cancel = &gbUpdateCancel;
    o.extraCaFile = target_.extra_ca_file;
    o.tempPrefix = DownloadTempPrefix(target_.executable);
    return o;
  }

  // Fetches name + ".minisig" and checks all of it that needs no file: a
  // trusted key made it, its trusted comment is signed with it and names the
  // file. 0, or the run's result after the refusal or failure.
  int FetchSignature(const std::string& base, const std::string& name, UpdateSignature* sig,
                     const UpdateKey** key) {
    const std::string sig_name = name + kSignatureSuffix;
    std::string text;
    DownloadError error;
    const int rc = iDownloadText(t_, base + sig_name, &text, Options(target_.small_file_deadline_ms,
                                                                      kSignatureBodyMax), &error);
    if (rc == SOCKET_ERR_HTTP && error.refusal.empty()) return Refuse("sem assinatura (" + sig_name + ")");
    if (rc != 0) return DownloadFailed(rc, error, sig_name);
    std::string why;
    if (!bParseUpdateSignature(text, sig, &why)) return Refuse(sig_name + ": " + why);
    *key = FindUpdateKey(*sig, keys_);
    if (!*key) return Refuse(name + " assinado por chave desconhecida " + KeyIdText(sig->key_id));
    if (!bCommentSigned(*sig, **key)) return Refuse("comentário confiável de " + sig_name + " adulterado");
    const std::vector<std::string> words = Words(sig->trusted_comment);
    if (words.empty() || words[0] != name)
      return Refuse("comentário confiável de " + sig_name + " não nomeia " + name + ": " + sig->trusted_comment);
    return 0;
  }

  // True when the trusted comment names the version after the file.
  static bool NamesVersion(const UpdateSignature& sig, const std::string& version) {
    const std::vector<std::string> words = Words(sig.trusted_comment);
    return words.size() >= 2 && words[1] == version;
  }

  unsigned t_;
  bool operator_;
  const UpdateTarget& target_;
  std::string* summary_;
  std::string fresh_;
  std::string descriptor_path_;
  std::vector<UpdateKey> keys_;
};

int UpdateRun::Run() {
  Log(t_, "Update: iniciando");
  gttLastUpdateCheck = static_cast<long long>(platform::NowSeconds());
  const std::string& executable = target_.executable;
  RemoveDownloadLeftovers(t_, executable);

  keys_ = LoadUpdateKeys(t_, target_.keys);
  if (keys_.empty()) {
    Log(t_, "%s", MSG_UPDATE_NO_KEY);
    Say(MSG_UPDATE_NO_KEY);
    if (operator_) GetUi().MessageBox(MSG_UPDATE_NO_KEY, "ATENÇÃO", MB_OK | MB_ICONINFORMATION);
    return UPDATE_NO_KEY;
  }
  const std::string base = GetURLDownload();
  if (base.empty()) {
    Say("Atualização falhou: nenhum servidor de atualização configurado");
    return UPDATE_NO_URL;
  }

  // versao.dat and its signature, checked before a line of it is read.
  Log(t_, "Update: Baixando arquivo %s", descriptor_path_.c_str());
  std::string text;
  DownloadError error;
  int rc = iDownloadText(t_, base + kDescriptorName, &text,
                         Options(target_.small_file_deadline_ms, kDescriptorBodyMax), &error);
  if (rc != 0) return DownloadFailed(rc, error, descriptor_path_);
  UpdateSignature descriptor_sig;
  const UpdateKey* key = nullptr;
  if ((rc = FetchSignature(base, kDescriptorName, &descriptor_sig, &key)) != 0) return rc;
  if (!bDataSigned(descriptor_sig, *key, text)) return Refuse(std::string("assinatura de ") + kDescriptorName +
                                                              " não confere");
  if (!platform::WriteFileAtomic(descriptor_path_, text)) {
    Log(t_, "Update: erro %d gravando arquivo %s, saindo", errno, descriptor_path_.c_str());
    Say("Atualização falhou: erro gravando " + descriptor_path_);
    return UPDATE_BAD_DESCRIPTOR;
  }

  VersionDescriptor d;
  if (!ReadDescriptor(t_, descriptor_path_, &d)) {
    Say("Atualização falhou: erro lendo " + descriptor_path_);
    return UPDATE_BAD_DESCRIPTOR;
  }
  Log(t_, "Update: dados de versao recuperados: %s", d.first_line.c_str());
  std::array<std::uint32_t, 4> theirs{}, ours{};
  const char* current = BuildVersion().file_version;
  if (!bParseVersion(d.version, &theirs) || !bParseVersion(current, &ours))
    return Refuse("versão inválida: " + d.version);
  if (theirs == ours) {
    Log(t_, "Update: versao igual à atual detectada, saindo");
    Say(std::string("Nenhuma versão nova: ") + current + " é a atual");
    return UPDATE_SAME_VERSION;
  }
  if (theirs < ours) return Refuse("versão " + d.version + " anterior à atual " + current);
  if (!NamesVersion(descriptor_sig, d.version))
    return Refuse(std::string("comentário confiável de ") + kDescriptorName + " não nomeia a versão " + d.version +
                  ": " + descriptor_sig.trusted_comment);
  const std::string file = d.file.empty() ? platform::BaseName(executable) : d.file;
  if (!IsPlainFileName(file)) return Refuse("nome de arquivo inválido: " + file);

  const std::string dir = executable.substr(0, executable.find_last_of('/') + 1);
  const bool packaged = bInstalledByPackage(executable, target_.package_query);
  if (packaged || !platform::DirectoryWritable(dir)) {
    Log(t_, "Update: versao %s disponivel; %s %s, atualizacao deixada ao gerenciador de pacotes, saindo",
        d.version.c_str(), executable.c_str(), packaged ? "foi instalado pelo pacote" : "sem permissao de escrita");
    TellOperator("Sistema Quorvian\nNova versão disponível: " + d.version +
                 "\nA atualização é feita pelo gerenciador de pacotes");
    Say("Nova versão disponível: " + d.version + "; a atualização é feita pelo gerenciador de pacotes");
    return UPDATE_PACKAGE;
  }

  // The executable's signature must name this version before the executable
  // is fetched.
  UpdateSignature exe_sig;
  if ((rc = FetchSignature(base, file, &exe_sig, &key)) != 0) return rc;
  if (!NamesVersion(exe_sig, d.version))
    return Refuse("comentário confiável de " + file + kSignatureSuffix + " não nomeia a versão " + d.version + ": " +
                  exe_sig.trusted_comment);

  {
    // Closed before any message about what arrived.
    DownloadWindow window(operator_);
    platform::RemovePath(fresh_);
    Log(t_, "Update: Baixando arquivo %s", fresh_.c_str());
    DownloadOptions options = Options(target_.executable_deadline_ms, target_.executable_max);
    options.progress = [&window](std::int64_t received, std::int64_t total) { window.Progress(received, total); };
    rc = iDownloadFile(t_, base + file, fresh_, options, &error);
  }
  if (rc != 0) return DownloadFailed(rc, error, fresh_);

  const std::string checksum = Fmt("%llX", static_cast<unsigned long long>(ExecutableChecksum(fresh_)));
  if (checksum != d.checksum) {
    Log(t_, "Update: checksum não confere, saindo");
    Log(t_, "Update: checksum %s, esperado %s", checksum.c_str(), d.checksum.c_str());
    return Refuse("checksum de " + file + " não confere", UPDATE_CHECKSUM);
  }
  if (!bFileSigned(exe_sig, *key, fresh_)) return Refuse("assinatura de " + file + " não confere");
  if (iSwapExecutable(t_, executable) != 0) {
    platform::RemovePath(fresh_);
    Say("Atualização falhou: erro renomeando " + fresh_ + " para " + executable);
    return UPDATE_RENAME;
  }
  gbAtualizado = true;
  Log(t_, "Update: atualização bem sucedida, saindo");
  Say("Versão " + d.version + " instalada; reinicie o programa para usá-la");
  return UPDATE_DONE;
}

}  // namespace

UpdateTarget DefaultUpdateTarget() {
  UpdateTarget target;
  target.executable = platform::ExecutablePath();
  target.package_query = kPackageQuery;
  target.keys.built_in = ZOLT_UPDATE_PUBKEY;
  target.keys.system_dir = UPDATE_KEY_DIR;
  // Set by whoever starts the terminal, as its executable is: a publisher's
  // staging, or the tests. Neither the host nor the update server reaches
  // them, and an authority added here never replaces the system's.
  if (const char* dir = std::getenv(UPDATE_KEYS_ENV)) target.keys.staging_dir = dir;
  if (const char* ca = std::getenv(UPDATE_CA_ENV)) target.extra_ca_file = ca;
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

namespace {

// Asks the package manager whether a package owns `path`: its exit status 0
// says so. Its answer on the standard output is not wanted.
bool bPackageOwns(const std::string& query, const std::string& path) {
  // The query takes a pattern; a path with pattern characters could match
  // another file.
  if (path.empty() || path[0] != '/' || path.find_first_of("*?[\\") != std::string::npos) return false;
  platform::UniqueFd devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!devnull.valid()) return false;
  platform::SpawnOptions options;
  options.fds = {{1, devnull.get()}, {2, devnull.get()}};
  pid_t pid = -1;
  if (platform::SpawnDetached(query, {"-S", "--", path}, options, &pid) != 0) return false;
  const std::int64_t deadline = platform::MonotonicMs() + kPackageQueryMs;
  int status = -1;
  while (!platform::ReapChild(pid, &status)) {
    if (platform::MonotonicMs() >= deadline) {
      platform::SignalProcess(pid, SIGKILL);
      while (!platform::ReapChild(pid, &status)) platform::SleepMs(10);
      return false;
    }
    platform::SleepMs(20);
  }
  return status == 0;
}

}  // namespace

bool bInstalledByPackage(const std::string& executable, const std::string& query) {
  if (query.empty()) return false;
  if (bPackageOwns(query, executable)) return true;
  // The executable may be reached through a link (/bin and /usr/bin on a
  // merged system); the package names it as it installed it.
  const std::string resolved = platform::ResolvedPath(executable);
  return resolved != executable && bPackageOwns(query, resolved);
}

bool bParseVersion(std::string_view text, std::array<std::uint32_t, 4>* out) {
  std::array<std::uint32_t, 4> v{};
  std::size_t field = 0;
  std::size_t digits = 0;
  for (char c : text) {
    if (c == '.') {
      if (digits == 0 || ++field == v.size()) return false;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 9) {
      v[field] = v[field] * 10 + static_cast<std::uint32_t>(c - '0');
      ++digits;
    } else {
      return false;
    }
  }
  if (digits == 0 || field != v.size() - 1) return false;
  *out = v;
  return true;
}

void RemoveDownloadLeftovers(unsigned dwThread, const std::string& executable) {
  const std::string dir = executable.substr(0, executable.find_last_of('/') + 1);
  const std::string prefix = DownloadTempPrefix(executable);
  for (const std::string& name : platform::ListDir(dir.empty() ? "." : dir)) {
    if (name.size() != prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos) continue;
    if (platform::RemovePath(dir + name)) Log(dwThread, "Update: removido arquivo temporario %s", (dir + name).c_str());
  }
  // A "_new" is only ever put in place by the run that checked it.
  if (platform::FileExists(executable + "_new") && platform::RemovePath(executable + "_new"))
    Log(dwThread, "Update: removido arquivo %s_new", executable.c_str());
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


int iUpdate(unsigned dwThread, bool operatorStarted, const UpdateTarget& target, std::string* summary) {
  UpdateRun run(dwThread, operatorStarted, target, summary);
  const int rc = run.Run();
  // A Cancel belongs to the run it stopped.
  gbUpdateCancel = false;
  return rc;
}

int UpdateCommand(const std::vector<std::string>& args, std::string* out, std::string* err) {
  const char* usage = "uso: zolt-pdv update [--workdir DIR]\n";
  std::string workdir;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!bTakeWorkdirOption(args, &i, &workdir)) {
      *err = "zolt-pdv update: parâmetro inválido: " + args[i] + "\n" + usage;
      return 2;
    }
  }
  // A terminal running on the directory makes its own checks (and
  // "A&tualiza"); two runs at once would fetch and swap over each other.
  platform::FileLock lock;
  if (iOpenForCommand(workdir, "use \"Atualiza\" no terminal", "Update: linha de comando", &lock, err) != 0) return 1;
  std::string summary;
  const int rc = iUpdate(THREAD_UPDATE, false, DefaultUpdateTarget(), &summary);
  StartupCloseStore(THREAD_GUI);
  *out = summary + "\n";
  return rc == UPDATE_DONE || rc == UPDATE_SAME_VERSION || rc == UPDATE_PACKAGE ? 0 : 1;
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
