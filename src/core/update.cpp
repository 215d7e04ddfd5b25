#include "core/update.h"

#include <fcntl.h>

#include <algorithm>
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
  if (InPdvMode() || gbSilencioso) return;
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

// Start of the names of an executable's download in progress.
std::string DownloadTempPrefix(const std::string& name) { return "." + name + "_new-"; }

std::string DirOf(const std::string& path) { return path.substr(0, path.find_last_of('/') + 1); }

// The executables of the installation in `dir`: those of the list that are
// there, and the running one.
std::vector<std::string> InstalledExecutables(const std::string& dir, const std::string& running) {
  std::vector<std::string> names;
  for (const char* name : INSTALLATION_EXECUTABLES)
    if (platform::FileExists(dir + name)) names.push_back(name);
  const std::string own = platform::BaseName(running);
  if (std::find(names.begin(), names.end(), own) == names.end()) names.push_back(own);
  return names;
}

// Removes what killed runs left in the installation's directory: their
// temporary files and a "_new" of the terminal's earlier versions. Only
// called with the installation's lock held, so that no run under way loses
// its files.
void RemoveDownloadLeftovers(unsigned dwThread, const std::string& dir, const std::vector<std::string>& names) {
  const std::vector<std::string> entries = platform::ListDir(dir.empty() ? "." : dir);
  for (const std::string& executable : names) {
    const std::string prefix = DownloadTempPrefix(executable);
    for (const std::string& name : entries) {
      if (name.size() != prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0) continue;
      if (name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos) continue;
      if (platform::RemovePath(dir + name)) Log(dwThread, "Update: removido arquivo temporario %s", (dir + name).c_str());
    }
    const std::string fresh = dir + executable + "_new";
    if (platform::IsRegularFile(fresh) && platform::RemovePath(fresh))
      Log(dwThread, "Update: removido arquivo %s", fresh.c_str());
  }
}

// The version the installation holds: the lowest built into its
// executables on disk (an installation a killed update left half replaced
// counts as the older one), or, when none tells, the running build's.
std::string InstalledVersion(const std::string& dir, const std::vector<std::string>& names) {
  std::string lowest;
  std::array<std::uint32_t, 4> low{};
  for (const std::string& name : names) {
    std::string version;
    std::array<std::uint32_t, 4> v{};
    if (!ReadFileVersion(dir + name, &version) || !ParseVersion(version, &v)) continue;
    if (lowest.empty() || v < low) {
      lowest = version;
      low = v;
    }
  }
  return lowest.empty() ? BuildVersion().file_version : lowest;
}

// The executable checksum (the sum of the CRC-64 of each 512-byte block)
// and the signature of a staged file, read back through its descriptor.
struct StagedCheck {
  std::uint64_t checksum = 0;
  bool signed_ok = false;
  bool read_ok = false;
};
StagedCheck CheckStaged(const platform::ReplacingFile& file, const UpdateSignature& sig, const UpdateKey& key) {
  StagedCheck out;
  SignatureCheck signature(sig, key);
  constexpr std::size_t kPiece = 128 * 512;  // whole blocks: only the file's last one may be short
  std::string piece;
  for (std::int64_t offset = 0;; offset += static_cast<std::int64_t>(piece.size())) {
    if (!file.ReadAt(offset, kPiece, &piece)) return out;
    for (std::size_t at = 0; at < piece.size(); at += 512)
      out.checksum += Crc64(piece.data() + at, std::min<std::size_t>(512, piece.size() - at));
    signature.Add(piece);
    if (piece.size() < kPiece) break;
  }
  out.read_ok = true;
  out.signed_ok = signature.Verified();
  return out;
}

// One executable of the update: what versao.dat says of it, its signature
// and the file it is downloaded into.
struct Incoming {
  PublishedFile published;
  UpdateSignature sig;
  const UpdateKey* key = nullptr;
  platform::ReplacingFile file;
};

// One update run: what it fetched, and how it ends. Every way out that
// installs nothing removes what was downloaded.
class UpdateRun {
 public:
  UpdateRun(unsigned dwThread, bool operatorStarted, const UpdateTarget& target, std::string* summary)
      : t_(dwThread), operator_(operatorStarted), target_(target), summary_(summary) {
    dir_ = DirOf(target_.executable);
    descriptor_path_ = WorkingDir() + kDescriptorName;
    small_deadline_ = platform::MonotonicMs() + target_.small_files_deadline_ms;
  }

  int Run();

 private:
  void Say(const std::string& text) {
    if (summary_) *summary_ = text;
  }

  void Discard() {
    incoming_.clear();  // each staged file not put in place is removed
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

  // `what` by value: it may name a staged file that Discard removes.
  int DownloadFailed(int rc, const DownloadError& error, std::string what) {
    if (!error.refusal.empty()) return Refuse(error.refusal + " (" + platform::BaseName(what) + ")");
    Discard();
    Log(t_, "Update: falha %d baixando arquivo %s, saindo", rc, what.c_str());
    Say(Fmt("Atualização falhou: erro %d baixando %s", rc, platform::BaseName(what).c_str()));
    return rc;
  }

  DownloadOptions Options(std::int64_t deadline, std::int64_t max_body) const {
    DownloadOptions o;
    o.idleTimeoutMs = target_.idle_timeout_ms;
    // What is left of the deadline; at least a moment, so that a spent one
    // ends the transfer as a time-out.
    o.deadlineMs = static_cast<int>(std::clamp<std::int64_t>(deadline - platform::MonotonicMs(), 1, INT32_MAX));
    o.maxBody = max_body;
    o.cancel = &gbUpdateCancel;
    o.extraCaFile = target_.extra_ca_file;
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
    const int rc = DownloadText(t_, base + sig_name, &text, Options(small_deadline_, kSignatureBodyMax), &error);
    if (rc == SOCKET_ERR_HTTP && error.refusal.empty()) return Refuse("sem assinatura (" + sig_name + ")");
    if (rc != 0) return DownloadFailed(rc, error, sig_name);
    std::string why;
    if (!ParseUpdateSignature(text, sig, &why)) return Refuse(sig_name + ": " + why);
    *key = FindUpdateKey(*sig, keys_);
    if (!*key) return Refuse(name + " assinado por chave desconhecida " + KeyIdText(sig->key_id));
    if (!CommentSigned(*sig, **key)) return Refuse("comentário confiável de " + sig_name + " adulterado");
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

  // The executables versao.dat lists, checked against each other and
  // against the installation; "" or the reason to refuse.
  std::string CheckFileList(const VersionDescriptor& d, const std::vector<std::string>& installed) const;

  int Download(Incoming* in, const std::string& base, std::int64_t deadline);

  unsigned t_;
  bool operator_;
  const UpdateTarget& target_;
  std::string* summary_;
  std::string dir_;
  std::string descriptor_path_;
  std::int64_t small_deadline_ = 0;
  std::vector<UpdateKey> keys_;
  std::vector<Incoming> incoming_;
};

std::string UpdateRun::CheckFileList(const VersionDescriptor& d, const std::vector<std::string>& installed) const {
  if (!d.files_error.empty()) return std::string(kDescriptorName) + ": linha inválida: " + d.files_error;
  if (d.files.empty()) return std::string(kDescriptorName) + " não lista os arquivos da instalação";
  std::vector<std::string> names;
  for (const PublishedFile& f : d.files) {
    if (!IsPlainFileName(f.name) || f.name.size() > kFileNameMax - 24 ||
        (f.name.size() > 4 && (f.name.ends_with("_old") || f.name.ends_with("_new"))))
      return "nome de arquivo inválido: " + f.name;
    if (std::find(names.begin(), names.end(), f.name) != names.end())
      return std::string(kDescriptorName) + " lista " + f.name + " duas vezes";
    if (f.size <= 0 || f.size > target_.executable_max)
      return Fmt("tamanho %lld de %s acima do limite de %lld", static_cast<long long>(f.size), f.name.c_str(),
                 static_cast<long long>(target_.executable_max));
    names.push_back(f.name);
  }
  // Lines 2 and 3, which earlier terminals read, say the same as the list.
  const std::string main_file = d.file.empty() ? platform::BaseName(target_.executable) : d.file;
  const auto listed = std::find_if(d.files.begin(), d.files.end(),
                                   [&](const PublishedFile& f) { return f.name == main_file; });
  if (listed == d.files.end() || (!d.checksum.empty() && d.checksum != listed->checksum))
    return std::string(kDescriptorName) + " incoerente: " + main_file;
  // The whole installation or nothing: an executable left out would stay
  // the old version beside the new ones (the terminal starts its screens
  // and its price helper by name).
  for (const std::string& name : installed)
    if (std::find(names.begin(), names.end(), name) == names.end())
      return std::string(kDescriptorName) + " não inclui " + name;
  return {};
}

int UpdateRun::Download(Incoming* in, const std::string& base, std::int64_t deadline) {
  const std::string& name = in->published.name;
  const std::string target = dir_ + name;
  int err = 0;
  if (!in->file.Open(target, 0600, &err, DownloadTempPrefix(name))) {
    Log(t_, "Update: erro %d criando arquivo temporario para %s, saindo", err, target.c_str());
    Discard();
    Say("Atualização falhou: erro criando arquivo em " + dir_);
    return UPDATE_RENAME;
  }
  Log(t_, "Update: Baixando arquivo %s", in->file.temp_path().c_str());
  DownloadError error;
  int rc = 0;
  {
    // Closed before any message about what arrived.
    DownloadWindow window(operator_);
    // A body longer than versao.dat announced is refused as it comes.
    DownloadOptions options = Options(deadline, in->published.size);
    options.progress = [&window](std::int64_t received, std::int64_t total) { window.Progress(received, total); };
    rc = DownloadFile(t_, base + name, &in->file, options, &error);
  }
  if (rc != 0) return DownloadFailed(rc, error, in->file.temp_path());
  if (in->file.Size() != in->published.size)
    return Refuse(Fmt("tamanho de %s não confere (%lld, esperado %lld)", name.c_str(),
                      static_cast<long long>(in->file.Size()), static_cast<long long>(in->published.size)));
  const StagedCheck check = CheckStaged(in->file, in->sig, *in->key);
  if (!check.read_ok) {
    const std::string temp = in->file.temp_path();
    Log(t_, "Update: erro %d lendo arquivo %s, saindo", errno, temp.c_str());
    Discard();
    Say("Atualização falhou: erro lendo " + temp);
    return UPDATE_BAD_DESCRIPTOR;
  }
  const std::string checksum = Fmt("%llX", static_cast<unsigned long long>(check.checksum));
  if (checksum != in->published.checksum) {
    Log(t_, "Update: checksum não confere, saindo");
    Log(t_, "Update: checksum %s de %s, esperado %s", checksum.c_str(), name.c_str(), in->published.checksum.c_str());
    return Refuse("checksum de " + name + " não confere", UPDATE_CHECKSUM);
  }
  if (!check.signed_ok) return Refuse("assinatura de " + name + " não confere");
  return 0;
}

int UpdateRun::Run() {
  Log(t_, "Update: iniciando");
  Settings().gttLastUpdateCheck = static_cast<long long>(platform::NowSeconds());
  const std::string& executable = target_.executable;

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
  int rc = DownloadText(t_, base + kDescriptorName, &text, Options(small_deadline_, kDescriptorBodyMax), &error);
  if (rc != 0) return DownloadFailed(rc, error, descriptor_path_);
  UpdateSignature descriptor_sig;
  const UpdateKey* key = nullptr;
  if ((rc = FetchSignature(base, kDescriptorName, &descriptor_sig, &key)) != 0) return rc;
  if (!DataSigned(descriptor_sig, *key, text)) return Refuse(std::string("assinatura de ") + kDescriptorName +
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

  // An installation this run may replace is taken for the rest of the run:
  // another run on it (from another working directory) waits for the next
  // check, and whatever is left beside the executables is a killed run's.
  const bool packaged = InstalledByPackage(executable, target_.package_query);
  const bool writable = !packaged && platform::DirectoryWritable(dir_);
  platform::FileLock installation;
  if (writable) {
    int err = 0;
    if (!installation.Acquire(dir_ + UPDATE_LOCK_NAME, &err)) {
      Discard();
      Log(t_, "Update: outra atualizacao de %s em andamento (erro %d), saindo", dir_.c_str(), err);
      Say("Atualização não feita: outra atualização desta instalação está em andamento");
      return UPDATE_BUSY;
    }
  }
  const std::vector<std::string> installed = InstalledExecutables(dir_, executable);
  if (writable) {
    std::vector<std::string> names = installed;
    for (const PublishedFile& f : d.files)
      if (IsPlainFileName(f.name) && std::find(names.begin(), names.end(), f.name) == names.end())
        names.push_back(f.name);
    RemoveDownloadLeftovers(t_, dir_, names);
  }

  // Compared with the executables on disk, not with the running image: an
  // update installed earlier counts even before the restart.
  std::array<std::uint32_t, 4> theirs{}, ours{};
  const std::string current = InstalledVersion(dir_, installed);
  if (!ParseVersion(d.version, &theirs) || !ParseVersion(current, &ours))
    return Refuse("versão inválida: " + d.version);
  if (theirs == ours) {
    Log(t_, "Update: versao igual à atual detectada, saindo");
    Say("Nenhuma versão nova: " + current + " é a atual");
    return UPDATE_SAME_VERSION;
  }
  if (theirs < ours) return Refuse("versão " + d.version + " anterior à atual " + current);
  if (!NamesVersion(descriptor_sig, d.version))
    return Refuse(std::string("comentário confiável de ") + kDescriptorName + " não nomeia a versão " + d.version +
                  ": " + descriptor_sig.trusted_comment);

  if (!writable) {
    Log(t_, "Update: versao %s disponivel; %s %s, atualizacao deixada ao gerenciador de pacotes, saindo",
        d.version.c_str(), executable.c_str(), packaged ? "foi instalado pelo pacote" : "sem permissao de escrita");
    TellOperator("Sistema Quorvian\nNova versão disponível: " + d.version +
                 "\nA atualização é feita pelo gerenciador de pacotes");
    Say("Nova versão disponível: " + d.version + "; a atualização é feita pelo gerenciador de pacotes");
    return UPDATE_PACKAGE;
  }
  const std::string wrong = CheckFileList(d, installed);
  if (!wrong.empty()) return Refuse(wrong);

  // Every executable's signature must name this version before any
  // executable is fetched.
  incoming_ = std::vector<Incoming>(d.files.size());
  std::int64_t total = 0;
  for (std::size_t i = 0; i < d.files.size(); ++i) {
    Incoming& in = incoming_[i];
    in.published = d.files[i];
    total += in.published.size;
    if ((rc = FetchSignature(base, in.published.name, &in.sig, &in.key)) != 0) return rc;
    if (!NamesVersion(in.sig, d.version))
      return Refuse("comentário confiável de " + in.published.name + kSignatureSuffix + " não nomeia a versão " +
                    d.version + ": " + in.sig.trusted_comment);
  }

  // All of them arrive and are checked before the first is put in place.
  const std::int64_t deadline = platform::MonotonicMs() + target_.executables_grace_ms +
                                total * 1000 / std::max<std::int64_t>(1, target_.executables_min_rate);
  for (Incoming& in : incoming_)
    if ((rc = Download(&in, base, deadline)) != 0) return rc;

  std::vector<platform::ReplacingFile> staged;
  for (Incoming& in : incoming_) staged.push_back(std::move(in.file));
  incoming_.clear();
  if (InstallStaged(t_, staged) != 0) {
    Say("Atualização falhou: erro renomeando os arquivos de " + dir_);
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
  if (const char* dir = std::getenv(UPDATE_KEY_DIR_ENV)) target.keys.system_dir = platform::WithTrailingSlash(dir);
  if (const char* ca = std::getenv(UPDATE_CA_ENV)) target.extra_ca_file = ca;
  return target;
}

void SetUpdateTarget(const UpdateTarget* target) { gUpdateTarget = target; }

VersionDescriptor ParseVersionDescriptor(std::string_view text) {
  text = text.substr(0, std::min(text.size(), kDescriptorMax));
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
  }
  lines.resize(std::max<std::size_t>(lines.size(), 3));
  VersionDescriptor d;
  d.first_line = lines[0];
  d.version = CollapseBlanks(Trim(lines[0]));
  d.file = Trim(lines[1]);
  d.checksum = Trim(lines[2]);
  for (std::size_t i = 3; i < lines.size() && d.files_error.empty(); ++i) {
    const std::vector<std::string> words = Words(lines[i]);
    if (words.empty()) continue;
    PublishedFile f;
    const bool size_ok = words.size() == 3 && words[1].size() <= 18 &&
                         words[1].find_first_not_of("0123456789") == std::string::npos;
    if (!size_ok) {
      d.files_error = lines[i].substr(0, 80);
      break;
    }
    f.name = words[0];
    f.size = std::stoll(words[1]);
    f.checksum = words[2];
    d.files.push_back(f);
  }
  return d;
}

bool ReadFileVersion(const std::string& path, std::string* version) {
  constexpr std::string_view mark(VERSION_MARK, sizeof VERSION_MARK - 1);
  constexpr std::size_t kPiece = 1 << 16;
  constexpr std::size_t kLongest = 9 * 4 + 3;  // four fields of at most 9 digits
  // The end of the piece before goes with the next, so that a mark cut at
  // the border is found whole (one found twice gives the same answer).
  std::string tail;
  for (std::int64_t offset = 0;; offset += static_cast<std::int64_t>(kPiece)) {
    std::string piece;
    if (!platform::ReadFileAt(path, offset, kPiece, &piece)) return false;
    const std::string window = tail + piece;
    for (std::size_t at = window.find(mark); at != std::string::npos; at = window.find(mark, at + 1)) {
      const std::size_t start = at + mark.size();
      const std::size_t end = window.find('\0', start);
      if (end == std::string::npos || end - start > kLongest) continue;
      std::array<std::uint32_t, 4> parsed{};
      const std::string text = window.substr(start, end - start);
      if (ParseVersion(text, &parsed)) {
        *version = text;
        return true;
      }
    }
    if (piece.size() < kPiece) return false;
    tail = window.substr(window.size() - std::min(window.size(), mark.size() + kLongest));
  }
}

namespace {

// Asks the package manager whether a package owns `path`: its exit status 0
// says so. Its answer on the standard output is not wanted.
bool PackageOwns(const std::string& query, const std::string& path) {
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

bool InstalledByPackage(const std::string& executable, const std::string& query) {
  if (query.empty()) return false;
  if (PackageOwns(query, executable)) return true;
  // The executable may be reached through a link (/bin and /usr/bin on a
  // merged system); the package names it as it installed it.
  const std::string resolved = platform::ResolvedPath(executable);
  return resolved != executable && PackageOwns(query, resolved);
}

bool ParseVersion(std::string_view text, std::array<std::uint32_t, 4>* out) {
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

int InstallStaged(unsigned dwThread, std::vector<platform::ReplacingFile>& staged,
                  const std::function<void(int index, int step)>& after_step) {
  auto step = [&](int index, int n) {
    if (after_step) after_step(index, n);
  };
  auto failed = [&](int err, const std::string& from, const std::string& to) {
    Log(dwThread, "Update: erro %d renomeando arquivo %s para %s, saindo", err, from.c_str(), to.c_str());
    return err ? err : EIO;
  };
  if (staged.empty()) return 0;
  int err = 0;
  for (std::size_t i = 0; i < staged.size(); ++i) {
    platform::ReplacingFile& file = staged[i];
    const std::string& target = file.target();
    const int mode = platform::FileMode(target);
    if (!file.SetMode(mode > 0 ? static_cast<unsigned>(mode) & 0777u : 0755u, &err))
      return failed(err, file.temp_path(), target);
    // A capability the administrator gave the executable (the raw socket of
    // the link test) stays with it; where the update may not set it, the
    // log says that it must be set again.
    if (!file.CopyCapabilities(target, &err))
      Log(dwThread, "Update: erro %d copiando as capacidades de %s; defina-as novamente (setcap)", err,
          target.c_str());
    if (!file.Sync(&err)) return failed(err, file.temp_path(), target);
    step(static_cast<int>(i), 1);
  }
  for (std::size_t i = 0; i < staged.size(); ++i) {
    platform::ReplacingFile& file = staged[i];
    const std::string target = file.target();
    const std::string old = target + "_old";
    const std::string temp = file.temp_path();
    const int index = static_cast<int>(i);
    if (platform::FileExists(target)) {
      if (!platform::RemovePath(old, &err)) return failed(err, target, old);
      step(index, 2);
      // A second name, not a rename: the running name keeps the old
      // executable until the new one replaces it in one rename.
      if (!platform::LinkPath(target, old, &err)) return failed(err, target, old);
      step(index, 3);
    }
    if (!file.Place(&err)) return failed(err, temp, target);
    step(index, 4);
  }
  platform::SyncDirectory(DirOf(staged.front().target()));
  step(-1, 5);
  return 0;
}

int RunUpdate(unsigned dwThread, bool operatorStarted, const UpdateTarget& target, std::string* summary) {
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
    if (!TakeWorkdirOption(args, &i, &workdir)) {
      *err = "zolt-pdv update: parâmetro inválido: " + args[i] + "\n" + usage;
      return 2;
    }
  }
  // A terminal running on the directory makes its own checks (and
  // "A&tualiza"); two runs at once would fetch and swap over each other.
  platform::FileLock lock;
  if (OpenForCommand(workdir, "use \"Atualiza\" no terminal", "Update: linha de comando", &lock, err) != 0) return 1;
  std::string summary;
  const int rc = RunUpdate(THREAD_UPDATE, false, DefaultUpdateTarget(), &summary);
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
      RunUpdate(THREAD_UPDATE, gbUpdateOperator, target);
      gbUpdateRunning = false;
    });
  } catch (const std::system_error& e) {
    gbUpdateRunning = false;
    Log(dwThread, "StartUpdate: erro ao criar o processo Update: %d", e.code().value());
    return false;
  }
  return true;
}

bool UpdateRunning() { return gbUpdateRunning; }

void RequestUpdateCancel() { gbUpdateCancel = true; }

bool UpdateCancelRequested() { return gbUpdateCancel; }

void StopUpdate() {
  std::lock_guard<std::mutex> lock(gUpdateLock);
  if (!gUpdateThread.joinable()) return;
  gbUpdateCancel = true;
  gUpdateThread.join();
}

bool UpdateCheckDue(long long now) {
  long long last = Settings().gttLastUpdateCheck;
  if (last > now) {
    Settings().gttLastUpdateCheck.compare_exchange_strong(last, now);
    return false;
  }
  return now - last >= UPDATE_CHECK_SPACING;
}

void Housekeeping(unsigned dwThread) {
  if (!TransactionRunning() && !gbEmValidacao) bCheckClose(dwThread, true);
  if (UpdateCheckDue(static_cast<long long>(platform::NowSeconds())) && !UpdateRunning())
    StartUpdate(dwThread, false);
}

void SaveLastUpdateCheck(unsigned dwThread) {
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(Settings().gttLastUpdateCheck.load()));
  POS_WriteProfileInt(dwThread, "Misc", "LastUpdateCheck", low, SettingsFile().c_str());
}
