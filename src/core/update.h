// The terminal's self-update: the update thread (at most one) that fetches
// versao.dat and its signature from the update server and, when it is signed
// by a trusted key and names a version newer than the installed one,
// downloads every executable of the installation beside the running one,
// checks the size, checksum and signature of each through the very file it
// will install, and only then puts them in place by renames, so that each
// name always holds a whole executable, the old or the new; the check the
// housekeeping timer runs every five minutes; the stop at exit; and the
// `update` command. Whoever controls the server, the network or the host's
// download address can at most withhold an update: nothing unsigned, or
// older than the installed version, is installed. Runs on one installation
// (from two working directories, say) exclude each other through a lock
// beside the executables. An executable that the package manager installed,
// or that lives in a directory the terminal cannot write, is left to the
// package manager.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/download.h"
#include "core/signature.h"
#include "platform/filereplace.h"

// Seconds between automatic checks.
constexpr long long UPDATE_CHECK_SPACING = 82800;
// Period of the housekeeping timer.
constexpr int HOUSEKEEPING_INTERVAL_MS = 300000;

// Outcomes of one update run (negative: the download's socket result code).
constexpr int UPDATE_DONE = 0;            // the new executable is in place
constexpr int UPDATE_SAME_VERSION = 1;
constexpr int UPDATE_NO_URL = 2;          // no update server configured
constexpr int UPDATE_BAD_DESCRIPTOR = 3;  // versao.dat could not be read
constexpr int UPDATE_CHECKSUM = 4;        // the download is not what versao.dat announced
constexpr int UPDATE_RENAME = 5;          // the swap failed (the running name is untouched)
constexpr int UPDATE_PACKAGE = 6;         // left to the package manager
constexpr int UPDATE_NO_KEY = 7;          // no trusted signing key: updates are off
constexpr int UPDATE_REFUSED = 8;         // a signature, a version or the server refused
constexpr int UPDATE_BUSY = 9;            // another run is updating the same installation

// The log line, and the operator's message, when no key is trusted.
constexpr const char* MSG_UPDATE_NO_KEY = "Atualização automática desativada: nenhuma chave de assinatura";
// Where root keeps the publisher's keys, and the variables that name a
// publisher's staging keys and the authority of its staging server.
constexpr const char* UPDATE_KEY_DIR = "/etc/zolt-pdv/update-keys/";
constexpr const char* UPDATE_KEYS_ENV = "ZOLT_UPDATE_KEYS";
constexpr const char* UPDATE_CA_ENV = "ZOLT_UPDATE_CA";
// Names another directory in place of UPDATE_KEY_DIR (the same rules apply
// to it): what tests use, so that no key of the machine counts.
constexpr const char* UPDATE_KEY_DIR_ENV = "ZOLT_UPDATE_KEY_DIR";

// The executables of an installation, in its directory: an update replaces
// every one of them that is there, or none; versao.dat must list them all.
constexpr const char* INSTALLATION_EXECUTABLES[] = {"zolt-pdv", "zolt-pdv-gui", "zolt-pdv-pricehost"};
// Beside them: the lock that makes update runs on one installation take
// turns.
constexpr const char* UPDATE_LOCK_NAME = ".zolt-pdv-update.lck";

// Where an update run works and what it trusts.
struct UpdateTarget {
  // The running executable (its directory is the installation's).
  std::string executable;
  // The package manager's query program ("dpkg-query"), asked whether a
  // package owns the executable; empty: nothing is asked.
  std::string package_query;
  UpdateKeySources keys;
  // Certificate authorities trusted besides the system's (staging, tests).
  std::string extra_ca_file;
  int idle_timeout_ms = HTTP_IDLE_TIMEOUT_MS;
  // The time versao.dat and all the signatures may take together.
  int small_files_deadline_ms = 180000;
  // The executables' time: this much, plus their announced sizes at the
  // lowest rate an update still accepts.
  int executables_grace_ms = 60000;
  std::int64_t executables_min_rate = 64 * 1024;  // bytes a second
  std::int64_t executable_max = 512LL * 1024 * 1024;
};
// The running executable, the package manager's list, the key built in,
// UPDATE_KEY_DIR and the variables' directory and authority; what the thread
// uses unless a test installed another target.
UpdateTarget DefaultUpdateTarget();
void SetUpdateTarget(const UpdateTarget* target);

// What versao.dat says: line 1 the version (trimmed, inner white space runs
// made one blank), line 2 the main executable's file name, line 3 its
// checksum; then one line for each executable of the installation, "NAME
// SIZE CHECKSUM" (blank-separated), which this terminal installs together.
// Only the first 1 024 bytes count; lines end in CR LF (a bare LF is taken
// too); blank lines after line 3 are skipped.
struct PublishedFile {
  std::string name;
  std::int64_t size = 0;
  std::string checksum;  // "%llX" of the executable checksum
};
struct VersionDescriptor {
  std::string first_line;  // line 1 as read
  std::string version;
  std::string file;
  std::string checksum;
  std::vector<PublishedFile> files;
  std::string files_error;  // the first file line that is not "NAME SIZE CHECKSUM"
};
VersionDescriptor ParseVersionDescriptor(std::string_view text);

// The version built into the executable at path (after VERSION_MARK);
// false when the file cannot be read or holds none.
bool ReadFileVersion(const std::string& path, std::string* version);

// A version as four numbers ("5.0.10.0"); false when it is not four fields
// of at most 9 digits.
bool ParseVersion(std::string_view text, std::array<std::uint32_t, 4>* out);

// One update run in the calling thread (the update thread's body, thread
// index `dwThread`). With operatorStarted the download window is shown and a
// refusal is told to the operator. *summary (when given) gets one line on
// what the run did.
int RunUpdate(unsigned dwThread, bool operatorStarted, const UpdateTarget& target, std::string* summary = nullptr);

// Puts the staged files (open, checked, each with its target in one
// directory) in place: first each gets the permission bits of the file it
// replaces (0755 for a new one) and its capabilities, and is synced; then,
// one file after the other, the previous file gets a second name "_old"
// (replacing an older "_old") and the staged file is renamed over the
// target in one step; finally the directory is synced. `after_step`, when
// given, is called after each step with the file's index (steps 1 prepared,
// 2 old "_old" removed, 3 "_old" made, 4 renamed; 5 directory synced, index
// -1). 0, or the system error after its log line.
int InstallStaged(unsigned dwThread, std::vector<platform::ReplacingFile>& staged,
                  const std::function<void(int index, int step)>& after_step = {});

// True when the package manager says that a package owns the executable
// (`query` -S, under the executable's path and its resolved one). A query
// that cannot be run, or that does not answer within 10 seconds, claims
// nothing.
bool InstalledByPackage(const std::string& executable, const std::string& query);

// Starts the update thread; false when one is running ("StartUpdate:
// download ja em andamento, saindo") or it cannot be created.
bool StartUpdate(unsigned dwThread, bool operatorStarted);
bool UpdateRunning();
// The download window's Cancel: the transfer ends with -24.
void RequestUpdateCancel();
// True from the Cancel until the next update starts.
bool UpdateCancelRequested();
// Exit: cancels a running update and waits for its thread to end.
void StopUpdate();

// True when the automatic check is due: 23 hours since Settings().gttLastUpdateCheck.
// A check time in the future (the start-up default, or a clock set back) is
// taken as now, so the next check comes 23 hours later.
bool UpdateCheckDue(long long now);
// The housekeeping timer: the closing reminder when no transaction or
// validation runs, then the update check when it is due and no update runs.
void Housekeeping(unsigned dwThread);
// [Misc] LastUpdateCheck, the low 32 bits of Settings().gttLastUpdateCheck, saved at
// exit.
void SaveLastUpdateCheck(unsigned dwThread);

// `zolt-pdv update [--workdir DIR]`: one update run now, what it did on
// *out. 0 when up to date, installed or left to the package manager; 1 when
// refused or failed; 2 for a bad argument (on *err).
int UpdateCommand(const std::vector<std::string>& args, std::string* out, std::string* err);
