#include "core/pollthread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "automation/answered.h"
#include "automation/cmdfile.h"
#include "automation/dispatcher.h"
#include "base/dailycheck.h"
#include "core/autoinit.h"
#include "forms/commands.h"
#include "base/log.h"
#include "base/state.h"
#include "base/ui.h"
#include "hostlink/connection.h"
#include "hostlink/status.h"
#include "platform/clock.h"
#include "platform/dirwatch.h"
#include "platform/fs.h"
#include "platform/service.h"

namespace {

// The thread's wait: changes of the command directory, and every change of
// the process-wide state (a stop asked, a worker ended) wake it.
platform::DirWatch& Watcher() {
  static platform::DirWatch watch;
  return watch;
}

void WakePollThread() { Watcher().Wake(); }

std::thread gPoll;
std::mutex gNameMu;
std::string gCurrentName;

std::string gLastCommandAt;  // when the last command file was handled (guarded by gNameMu)
std::string gMissingDirs;    // "; Dir.Comandos inexistente: ..." (guarded by gNameMu)

void SetCurrentName(const std::string& name) {
  std::lock_guard<std::mutex> lock(gNameMu);
  gCurrentName = name;
}

void NoteCommandHandled() {
  const platform::LocalTime t = platform::NowLocal();
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute,
                t.second);
  std::lock_guard<std::mutex> lock(gNameMu);
  gLastCommandAt = text;
}

// The service's status line: what the terminal is doing (and the command
// file under way), the host link, and when the last command was handled.
// Read with each keep-alive too, from the middle of a transaction: it looks
// only at flags and at what gNameMu guards.
std::string ServiceStatusLine() {
  const char* activity = ActivityText();
  std::string line = activity;
  std::string last;
  {
    std::lock_guard<std::mutex> lock(gNameMu);
    // A command file taken before its transaction has begun (or one that
    // needs none) is being handled, not idle.
    if (!gCurrentName.empty() && std::strcmp(activity, ACTIVITY_IDLE) == 0) {
      line = "Tratando arquivo " + gCurrentName;
    } else if (!gCurrentName.empty()) {
      line += " (arquivo " + gCurrentName + ")";
    }
    last = gLastCommandAt;
    line += gMissingDirs;
  }
  line += ConnectionOpen() ? "; host conectado" : "; host desconectado";
  line += "; última transação: " + (last.empty() ? std::string("nenhuma") : last);
  return line;
}

bool SameFile(const platform::FileStat& a, const platform::FileStat& b) {
  return a.size == b.size && a.mtime_ns == b.mtime_ns && a.inode == b.inode && a.device == b.device;
}

// A file as it was seen, and since when it has been so.
struct Sighting {
  platform::FileStat stat;
  std::int64_t since = 0;
};

// A handled command file that could not be removed, and whether its answer
// was given (its row of the journal goes once the file is gone).
struct Undeletable {
  platform::FileStat stat;
  AnswerState answer;
};

// A command file the handler refused (its store could not be written, a
// product could not be read back): the answer it may have given is written
// again at each attempt, so it is taken again at the next pass, then after
// waits that double from a second up to kRefusedWaitMaxMs, while it stays the
// same.
struct Refused {
  platform::FileStat stat;
  int attempts = 0;
  std::int64_t next = 0;  // monotonic time of the next attempt
};
constexpr std::int64_t kRefusedWaitMaxMs = 60000;

// What the thread keeps from pass to pass.
struct PollState {
  bool phase = false;             // connection indicator shown
  bool configShown = false;       // "Erro na Configuração" on the status line
  bool dirInvalidShown = false;   // the invalid-directory box was shown
  std::string dir;                // command directory
  std::int64_t lastHour = -1;     // hour of the last automatic-initialization check
  bool swept = false;              // the journal of answered commands was looked over
  // Files as seen at the previous pass, files handled but not deleted, and
  // files whose answer waits in the journal for the response directory.
  std::map<std::string, Sighting> seen;
  std::map<std::string, Undeletable> undeletable;
  std::map<std::string, platform::FileStat> pending;
  // Entries logged once and then left alone or retried quietly: names that
  // are not regular files (a link, FIFO, device or directory), and command
  // files that could not be opened or read.
  std::map<std::string, platform::FileStat> odd;
  std::map<std::string, platform::FileStat> unreadable;
  std::map<std::string, Refused> refused;
};

// Notes a refusal of the handler and when the file is taken again.
void NoteRefused(unsigned t, PollState& s, const std::string& name, const platform::FileStat& listed, int result) {
  Refused& r = s.refused[name];
  if (!SameFile(r.stat, listed)) r = Refused{listed, 0, 0};
  // The first refusal waits for the next pass, as any file left in place.
  std::int64_t wait = 0;
  if (r.attempts > 0) {
    wait = POLL_PASS_MS;
    for (int i = 0; i < r.attempts && wait < kRefusedWaitMaxMs; ++i) wait *= 2;
    wait = std::min(wait, kRefusedWaitMaxMs);
  }
  ++r.attempts;
  r.next = platform::MonotonicMs() + wait;
  if (r.attempts == 1) {
    LogWarning(t, "Arquivo %s mantido (falha %d no tratamento): novas tentativas a intervalos crescentes, ate %d s",
               name.c_str(), result, static_cast<int>(kRefusedWaitMaxMs / 1000));
  } else {
    Log(t, "Arquivo %s mantido (falha %d, tentativa %d): proxima em %d ms", name.c_str(), result, r.attempts,
        static_cast<int>(wait));
  }
}

// True when the file may be taken: still a regular file, unchanged since it
// was listed, and no longer open for writing; where that cannot be told,
// unchanged for POLL_RECHECK_MS (since an earlier pass, or after a short
// wait). An empty file waits as long: its writer may not have written yet.
bool Settled(const std::string& path, Sighting* seen, const Sighting* previous) {
  platform::FileStat now;
  if (!platform::StatEntry(path, &now) || !now.regular) return false;
  if (!SameFile(now, seen->stat)) {
    *seen = {now, platform::MonotonicMs()};
    return false;
  }
  const bool stable = previous && SameFile(previous->stat, now) &&
                      platform::MonotonicMs() - previous->since >= POLL_RECHECK_MS;
  // Nobody has it open for writing any more: whole. Still open for writing:
  // its close wakes the thread again.
  switch (platform::WritersOf(path)) {
    case platform::FileWriters::kNone:
      return now.size > 0 || stable;
    case platform::FileWriters::kSome:
      return false;
    case platform::FileWriters::kUnknown:
      break;
  }
  if (stable) return true;
  if (now.size == 0) return false;
  std::int64_t waited = platform::MonotonicMs() - seen->since;
  if (waited < POLL_RECHECK_MS && !PauseUnlessStopped(POLL_RECHECK_MS - waited)) return false;
  platform::FileStat again;
  if (!platform::StatEntry(path, &again) || !SameFile(again, now)) {
    if (again.regular) *seen = {again, platform::MonotonicMs()};
    return false;
  }
  return true;
}

// Removes a handled command file: up to 10 attempts 250 ms apart. A file that
// is no longer the one that was handled (the automation software wrote its
// next command under the same name after reading the answer) is a new
// command: it stays for the next pass.
enum class Removal { kDeleted, kReplaced, kFailed };
bool EntryExists(const std::string& path) {
  platform::FileStat st;
  return platform::StatEntry(path, &st);
}

Removal DeleteCommandFile(const std::string& path, const platform::FileStat& handled) {
  platform::FileStat now;
  if (platform::StatEntry(path, &now) && !SameFile(now, handled)) return Removal::kReplaced;
  for (int attempt = 0; attempt < 10; ++attempt) {
    platform::POS_iDeleteFile(path);
    if (!EntryExists(path)) return Removal::kDeleted;
    if (!PauseUnlessStopped(250)) break;
  }
  return EntryExists(path) ? Removal::kFailed : Removal::kDeleted;
}

// Removes a command file that was answered (or needs no answer), then its
// row of the journal once the file is gone, and pauses.
void RemoveHandled(unsigned t, PollState& s, const std::string& path, const std::string& name,
                   const platform::FileStat& listed, AnswerState answer) {
  Log(t, "Deleting file %s", name.c_str());
  switch (DeleteCommandFile(path, listed)) {
    case Removal::kDeleted:
      break;
    case Removal::kReplaced:
      Log(t, "Arquivo %s substituido durante o tratamento: mantido para o proximo ciclo", name.c_str());
      break;
    case Removal::kFailed:
      // Handled and answered: taking it again would repeat the command. Its
      // removal is tried again at every pass, without a log line.
      LogWarning(t, "ERROR : Could not delete file %s !", name.c_str());
      if (answer == AnswerState::kGiven) KeepFollowedUp(t, name);
      s.undeletable[name] = {listed, answer};
      PauseUnlessStopped(500);
      return;
  }
  if (answer == AnswerState::kGiven) ForgetCommand(t, name);
  PauseUnlessStopped(500);
}

void PollCommandFiles(unsigned t, PollState& s) {
  if (!platform::IsDirectory(s.dir)) {
    // An operator is told at every pass until the directory is fixed (the box
    // holds this thread until it is answered); an unattended terminal logs it
    // once until the directory is usable again.
    if (!platform::FileExists(s.dir) && (!s.dirInvalidShown || GetUi().OperatorPresent())) {
      if (!s.dirInvalidShown) LogWarning(t, "Diretório de envio configurado inválido: %s", s.dir.c_str());
      s.dirInvalidShown = true;
      GetUi().MessageBox("Diretório de envio configurado inválido !", "ATENÇÃO", MB_OK | MB_ICONINFORMATION);
    }
    s.seen.clear();
    return;
  }
  s.dirInvalidShown = false;

  const std::int64_t listedAt = platform::MonotonicMs();
  std::vector<std::pair<std::string, platform::FileStat>> entries;
  std::map<std::string, platform::FileStat> odd;
  for (const std::string& name : platform::ListDir(s.dir)) {
    platform::FileStat st;
    if (!platform::StatEntry(platform::JoinPath(s.dir, name), &st)) continue;
    if (st.regular) {
      entries.emplace_back(name, st);
      continue;
    }
    // A link is never followed, a FIFO, device or directory never opened:
    // the entry is left where it is and logged once.
    auto known = s.odd.find(name);
    if (known == s.odd.end() || known->second.inode != st.inode || known->second.device != st.device) {
      Log(t, "Entrada %s ignorada: %s", name.c_str(),
          st.symlink ? "link simbolico" : st.directory ? "diretorio" : "nao e um arquivo comum");
    }
    odd[name] = st;
  }
  s.odd = std::move(odd);
  // Unreadable and refused files that are gone are forgotten.
  auto listed = [&](const std::string& name) {
    for (const auto& e : entries)
      if (e.first == name) return true;
    return false;
  };
  std::erase_if(s.unreadable, [&](const auto& u) { return !listed(u.first); });
  std::erase_if(s.refused, [&](const auto& r) { return !listed(r.first); });

  // The journal of answered commands is looked over once, before the first
  // file is taken: rows of commands taken back while the terminal was down
  // go, and so do temporary response files left half-written.
  if (!s.swept) {
    s.swept = true;
    SweepAnswers(t, s.dir, Settings().gszPathResposta.get());
  }

  std::map<std::string, Sighting> seen;
  for (auto& [name, listed] : entries) {
    if (StopRequested()) break;
    const std::string path = platform::JoinPath(s.dir, name);
    auto prev = s.seen.find(name);
    const Sighting* previous = prev == s.seen.end() ? nullptr : &prev->second;
    Sighting current{listed, listedAt};
    const bool settled = Settled(path, &current, previous);
    listed = current.stat;
    seen[name] = previous && SameFile(previous->stat, current.stat) ? *previous : current;
    if (!settled) continue;
    auto kept = s.undeletable.find(name);
    if (kept != s.undeletable.end()) {
      if (SameFile(kept->second.stat, listed)) {
        platform::POS_iDeleteFile(path);
        if (!EntryExists(path)) {
          if (kept->second.answer == AnswerState::kGiven) ForgetCommand(t, name);
          s.undeletable.erase(kept);
          seen.erase(name);
        }
        continue;
      }
      s.undeletable.erase(kept);
    }

    // A file whose answer waits in the journal: only the answer is tried
    // again, and its failure is not logged again.
    auto waiting = s.pending.find(name);
    if (waiting != s.pending.end()) {
      AnswerState answer = AnswerState::kPending;
      if (SameFile(waiting->second, listed)) {
        CommandFile file;
        CommandIdentity id;
        if (file.Open(path, name) && Identify(file, listed, &id)) answer = ReplayAnswer(t, id, true);
        if (answer == AnswerState::kPending) continue;
      }
      s.pending.erase(waiting);
      if (answer == AnswerState::kGiven) {
        RemoveHandled(t, s, path, name, listed, answer);
        seen.erase(name);
        continue;
      }
    }

    auto held = s.refused.find(name);
    if (held != s.refused.end() && SameFile(held->second.stat, listed) && platform::MonotonicMs() < held->second.next)
      continue;

    // A file that could not be opened or read is logged once; while it
    // stays the same it is tried again quietly at every pass.
    CommandFile file;
    CommandIdentity id;
    auto failed = s.unreadable.find(name);
    if (failed != s.unreadable.end()) {
      if (SameFile(failed->second, listed) && !(file.Open(path, name) && Identify(file, listed, &id))) continue;
      s.unreadable.erase(failed);
      file.Close();
    }
    SetCurrentName(name);
    LogSeparator(t, "Treating new file");
    Log(t, "Filename : %s", name.c_str());
    if (!file.Open(path, name)) {
      LogWarning(t, "ERROR %d : Could not open file !", file.error());
      s.unreadable[name] = listed;
      SetCurrentName("");
      continue;
    }
    if (!Identify(file, listed, &id)) {
      Log(t, "ERROR %d : Could not read file !", errno);
      s.unreadable[name] = listed;
      SetCurrentName("");
      continue;
    }
    LOG_MEMORY_STATUS(t);
    platform::ServiceStatus(ServiceStatusLine());
    // A command whose answer the journal holds is not carried out again.
    AnswerState answer = ReplayAnswer(t, id, false);
    int result = TRATA_OK;
    if (answer == AnswerState::kNone) {
      BeginCommand(id);
      result = HandleCommandFile(t, file);
      answer = FinishCommand(t);
    }
    file.Close();
    if (result != TRATA_OK && result != TRATA_PARADA) {
      NoteRefused(t, s, name, listed, result);
    } else {
      s.refused.erase(name);
    }
    if (result == TRATA_OK && answer == AnswerState::kPending) {
      s.pending[name] = listed;
    } else if (result == TRATA_OK) {
      RemoveHandled(t, s, path, name, listed, answer);
      seen.erase(name);
    }
    LOG_MEMORY_STATUS(t);
    NoteCommandHandled();
    SetCurrentName("");
    platform::ServiceStatus(ServiceStatusLine());
  }
  s.seen = std::move(seen);
}

// Connection indicator, idle disconnection and the operator's disconnect
// request.
void WatchLink(unsigned t, PollState& s) {
  const bool connected = LinkState(t) == CONN_CONNECT;
  if (connected && !s.phase) {
    IdleClose(t, platform::MonotonicMs());
    GetUi().StatusText(0, "Conectado");
    s.phase = true;
    if (giPedidoCancela.load() == PEDIDO_CANCELA) {
      giPedidoCancela = 0;
      Log(t, "ulPollThread: Cancelada");
      GetUi().StatusText(0, "Desligando ...");
      CloseHost(t);
      GetUi().StatusText(0, " ");
      GetUi().StatusText(0, " ");
    }
  } else if (s.phase) {
    GetUi().StatusText(0, " ");
    s.phase = false;
  }
}

// The configured directories that are missing, for the status line: the
// command and response directories where command files are in use, and the
// interface directory.
void NoteMissingDirs(const PollState& s) {
  const bool files = TakesCommandFiles();
  const struct {
    const char* name;
    std::string dir;
    bool used;
  } dirs[] = {{"Dir.Comandos", s.dir, files},
              {"Dir.Resposta", Settings().gszPathResposta, files},
              {"Dir.Interface", Settings().gszPathInterface, true}};
  std::string missing;
  for (const auto& d : dirs)
    if (d.used && !d.dir.empty() && !platform::IsDirectory(d.dir))
      missing += std::string("; ") + d.name + " inexistente: " + d.dir;
  std::lock_guard<std::mutex> lock(gNameMu);
  gMissingDirs = std::move(missing);
}

bool OperatorBusy() {
  return gbEmAutorizacao || gbEmFechamento || gbEmInicializacao || gbEmCancelamento || gbEmSaldo || gbEmVenda;
}

}  // namespace

void ulPollThread() {
  const unsigned t = THREAD_WORKER;
  PollState s;
  platform::DirWatch& watch = Watcher();
  SetStateChangedHook(WakePollThread);
  // This thread's turning keeps the service alive: its passes, and the
  // waits of the commands it carries out; a call that never returns stops it.
  platform::BecomeWatchdogKeeper();
  platform::SetServiceStatusSource(ServiceStatusLine);
  // Files already there when the thread starts are looked at at once.
  bool arrived = true;
  std::int64_t nextPass = platform::MonotonicMs() + POLL_PASS_MS;
  for (;;) {
    platform::ServiceKeepAlive();
    if (giEncerrando.load() > 0) {
      // A worker still running on this thread index (an automatic
      // initialization goes on by itself) ends first: dropping the
      // connection would close its socket while it waits on it. Its own
      // time-outs bound the wait, and the orderly stop joins it anyway.
      WaitUntil([] { return !TransactionRunning() && !gbEmValidacao; }, -1);
      SetStateChangedHook(nullptr);
      CloseHost(t);
      platform::SetServiceStatusSource(nullptr);
      platform::LeaveWatchdogKeeper();
      StopReached();
      return;
    }
    // The next pass comes half a second after the previous one; a file
    // arriving in the command directory meanwhile is taken at once, without
    // the rest of a pass.
    const std::int64_t left = nextPass - platform::MonotonicMs();
    if (!arrived && left > 0) arrived = watch.Wait(static_cast<int>(left));
    if (giEncerrando.load() > 0) continue;
    const bool pass = platform::MonotonicMs() >= nextPass;
    arrived = false;
    if (pass) {
      WatchLink(t, s);
      NoteMissingDirs(s);
      platform::ServiceStatus(gbConfigurado ? ServiceStatusLine() : std::string("Erro na Configuração"));
    }

    if (!gbConfigurado) {
      if (pass) {
        // With an operator the text stays on the status line (the connection
        // indicator would blank it) and the setup screens are asked for while
        // none is open; unattended, the text is logged once per spell.
        const bool operatorPresent = GetUi().OperatorPresent();
        if (!s.configShown || operatorPresent) GetUi().StatusText(0, "Erro na Configuração");
        s.configShown = true;
        if (operatorPresent && !gbEmConfiguracao) GetUi().PostCommand(IDM_SETUP);
        nextPass = platform::MonotonicMs() + POLL_PASS_MS;
      }
      continue;
    }
    s.configShown = false;

    if (TakeCommandDirChanged()) {
      s.dir = Settings().gszPathComando.get();
      s.seen.clear();
      s.undeletable.clear();
      s.pending.clear();
      s.odd.clear();
      s.unreadable.clear();
      s.refused.clear();
      s.dirInvalidShown = false;
      watch.Watch(s.dir);
    } else if (pass && !watch.watching()) {
      // Removed or moved away and perhaps back: watched again.
      watch.Watch(s.dir);
    }

    if (pass) {
      // Hourly automatic initialization; an automatic initialization that
      // has ended is noticed at once, so that command files are not held
      // back until the next hour.
      const std::int64_t hour = platform::MonotonicMs() / 3600000;
      if (s.lastHour < 0) s.lastHour = hour;
      if (!OperatorBusy() && (hour != s.lastHour || (gbEmAutoInit && !gbEmInicializacao))) {
        s.lastHour = hour;
        AutoInit(t);
        nextPass = platform::MonotonicMs() + POLL_PASS_MS;
        continue;
      }
    }

    if (!gbEmAutoInit && TakesCommandFiles()) PollCommandFiles(t, s);
    if (pass) nextPass = platform::MonotonicMs() + POLL_PASS_MS;
  }
}

bool StartPollThread() {
  JoinPollThread();
  try {
    gPoll = std::thread(ulPollThread);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void JoinPollThread() {
  if (gPoll.joinable()) gPoll.join();
}


std::string CurrentCommandFileName() {
  std::lock_guard<std::mutex> lock(gNameMu);
  return gCurrentName;
}
