#include "automation/answered.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <set>

#include "base/crc64.h"
#include "base/log.h"
#include "base/textformat.h"
#include "platform/clock.h"
#include "store/journal.h"
#include "transactions/interface_files.h"

namespace {

std::mutex gMu;
bool gActive = false;
CommandIdentity gCurrent;
// The temporary response file the command's stored transaction wrote its
// answer to (HoldAnswer), until the answer is given.
std::string gPrepared;

bool SameFile(const JournalRow& row, const platform::FileStat& st) {
  return row.size == st.size && row.mtimeNs == st.mtime_ns && row.inode == st.inode && row.device == st.device;
}

JournalRow RowOf(const CommandIdentity& id) {
  JournalRow row;
  row.name = id.name;
  row.hash = id.hash;
  row.size = id.stat.size;
  row.mtimeNs = id.stat.mtime_ns;
  row.inode = id.stat.inode;
  row.device = id.stat.device;
  return row;
}

// The directory of a path, with its trailing '/'.
std::string DirOf(const std::string& path) { return path.substr(0, path.find_last_of('/') + 1); }

constexpr const char* kInterface = "interface";

// What follows an answer given from the journal; then it is marked as done.
void FollowUp(unsigned t, const std::string& name, const std::string& followUp) {
  if (followUp.empty()) return;
  unsigned long nsuHost = 0, nsuPos = 0;
  int transClass = 0;
  char kind[16] = "";
  if (std::sscanf(followUp.c_str(), "%15s %lu %lu %d", kind, &nsuHost, &nsuPos, &transClass) != 4 ||
      std::string(kind) != kInterface)
    return;
  LotRec trans{};
  trans.LOT_NSUHOST = static_cast<std::uint32_t>(nsuHost);
  trans.LOT_NSUPOS = static_cast<std::uint32_t>(nsuPos);
  trans.LOT_CONVTP = static_cast<std::uint8_t>(transClass);
  GenerateFile(t, trans);
  POS_iJournalFollowedUp(t, name);
}

// The journal's mark between the whole temporary file and its rename.
HandOver MarkWritten(unsigned t, const std::string& name) {
  return [t, name](const std::string& temp) { return POS_iJournalWritten(t, name, temp) == 0; };
}

// Writes an answer the journal keeps: temporary file, mark, rename; then
// what follows it. `quiet` leaves a failure unlogged.
bool WriteKept(unsigned t, const JournalRow& row, bool quiet) {
  const std::string path = ResponsePath(row.name);
  const bool ok = quiet ? WriteWhole(path, row.answer, MarkWritten(t, row.name))
                        : WriteLogged(t, path, row.answer, "", MarkWritten(t, row.name));
  if (!ok) return false;
  if (quiet) Log(t, "Gravados %d bytes no arquivo %s", static_cast<int>(row.answer.size()), path.c_str());
  FollowUp(t, row.name, row.followUp);
  return true;
}

// Finishes an answer marked as written: its temporary file, when still
// there, is renamed into the directory it was written in, and what follows
// the answer is done when it is not yet.
bool FinishWritten(unsigned t, const JournalRow& row, bool quiet) {
  if (!row.temp.empty() && platform::FileExists(row.temp)) {
    const std::string path = DirOf(row.temp) + row.name;
    if (!platform::RenamePath(row.temp, path)) {
      if (!quiet) Log(t, "ERROR %d : Could not write file %s !", errno, path.c_str());
      return false;
    }
    Log(t, "Gravados %d bytes no arquivo %s", static_cast<int>(row.answer.size()), path.c_str());
  }
  FollowUp(t, row.name, row.followUp);
  return true;
}

// "YYYY-MM-DD HH:MM:SS" of now, local time.
std::string NowText() {
  const platform::LocalTime n = platform::NowLocal();
  return Fmt("%04d-%02d-%02d %02d:%02d:%02d", n.year, n.month, n.day, n.hour, n.minute, n.second);
}

// A command whose request left for the host and whose transaction was never
// stored: the host may hold it, and sending it again could make it twice.
// It is recorded for the operator's report and answered with the answer its
// intent left (the transaction pending at the host); from then on the row
// is an answer kept like any other.
bool RecordPendingAtHost(unsigned t, JournalRow* row) {
  PendingAtHost pending;
  unsigned long nsu = 0;
  char type[16] = "";
  if (std::sscanf(row->followUp.c_str(), "%lu %15s", &nsu, type) >= 1) pending.nsu = static_cast<std::uint32_t>(nsu);
  pending.type = type;
  pending.name = row->name;
  pending.when = NowText();
  if (POS_iJournalPendingAtHost(t, row->name, pending) != 0) return false;
  LogWarning(t, "Comando %s: transacao NSU %06lu (mensagem %s) pendente no autorizador, respondido ER",
             row->name.c_str(), nsu, type);
  row->state = JOURNAL_KEPT;
  row->followUp.clear();
  return true;
}

}  // namespace

bool Identify(CommandFile& file, const platform::FileStat& stat, CommandIdentity* out) {
  std::string bytes;
  if (!file.ReadAll(&bytes)) return false;
  out->name = file.name();
  out->hash = Fmt("%016" PRIX64 "-%zu", Crc64(bytes.data(), bytes.size()), bytes.size());
  out->stat = stat;
  return true;
}

AnswerState ReplayAnswer(unsigned t, const CommandIdentity& id, bool quiet) {
  JournalRow row;
  const int got = POS_iJournalGet(t, id.name, &row);
  // Without the journal nobody can tell whether the command was answered:
  // it waits for a later pass.
  if (got < 0) return AnswerState::kPending;
  if (got == 0) return AnswerState::kNone;
  if (row.hash != id.hash || (row.state == JOURNAL_WRITTEN && !SameFile(row, id.stat))) {
    Log(t, "Resposta registrada de %s descartada: o arquivo agora e outro comando", id.name.c_str());
    POS_iJournalRemove(t, id.name);
    return AnswerState::kNone;
  }
  if (row.state == JOURNAL_SENT && !RecordPendingAtHost(t, &row)) return AnswerState::kPending;
  if (!quiet) Log(t, "Comando %s ja respondido: resposta registrada", id.name.c_str());
  bool ok;
  if (row.state == JOURNAL_KEPT) {
    // The same command written again under its name: from now on it is this
    // file that the answer belongs to.
    if (!SameFile(row, id.stat)) {
      JournalRow now = RowOf(id);
      now.answer = row.answer;
      now.followUp = row.followUp;
      if (POS_iJournalPut(t, now) != 0) return AnswerState::kPending;
    }
    ok = WriteKept(t, row, quiet);
  } else {
    ok = FinishWritten(t, row, quiet);
  }
  return ok ? AnswerState::kGiven : AnswerState::kPending;
}

void BeginCommand(const CommandIdentity& id) {
  std::lock_guard<std::mutex> lock(gMu);
  gActive = true;
  gCurrent = id;
  gPrepared.clear();
}

AnswerState FinishCommand(unsigned t) {
  CommandIdentity id;
  {
    std::lock_guard<std::mutex> lock(gMu);
    if (!gActive) return AnswerState::kNone;
    gActive = false;
    id = gCurrent;
  }
  JournalRow row;
  if (POS_iJournalGet(t, id.name, &row) != 1 || row.hash != id.hash) return AnswerState::kNone;
  return row.state == JOURNAL_WRITTEN ? AnswerState::kGiven : AnswerState::kPending;
}

void ForgetCommand(unsigned t, const std::string& name) { POS_iJournalRemove(t, name); }

void KeepFollowedUp(unsigned t, const std::string& name) { POS_iJournalFollowedUp(t, name); }

bool JournalIntent(unsigned t, const ResponseFile& pending, std::uint32_t nsu, const std::string& type) {
  JournalRow row;
  {
    std::lock_guard<std::mutex> lock(gMu);
    if (!gActive) return true;
    row = RowOf(gCurrent);
  }
  // Stored already (a request the transaction makes after it, an
  // initialization of the date check): its answer stays.
  JournalRow now;
  if (POS_iJournalGet(t, row.name, &now) == 1 && now.hash == row.hash && now.state != JOURNAL_SENT) return true;
  row.state = JOURNAL_SENT;
  row.answer = pending.bytes();
  row.followUp = Fmt("%06lu %s", static_cast<unsigned long>(nsu), type.c_str());
  return POS_iJournalPut(t, row) == 0;
}

std::string PendingAtHostText(std::uint32_t nsu) {
  return Fmt("Pendente no autorizador NSU %06lu", static_cast<unsigned long>(nsu));
}

bool HoldAnswer(unsigned t, const ResponseFile& answer, const std::string& followUp) {
  JournalRow row;
  {
    std::lock_guard<std::mutex> lock(gMu);
    if (!gActive) return true;
    row = RowOf(gCurrent);
  }
  row.answer = answer.bytes();
  row.followUp = followUp;
  // The answer is written whole (and on disk) to a temporary file in the
  // response directory now, and the journal names it in the same commit as
  // the transaction: giving it is then only its rename. When it cannot be
  // written there, the journal keeps it alone, as for any answer.
  row.state = JOURNAL_KEPT;
  const std::string dir = DirOf(ResponsePath(row.name));
  std::string temp;
  if (platform::IsDirectory(dir) &&
      platform::WriteTempFile(dir, RESPONSE_TEMP_PREFIX, row.answer, true, &temp,
                              static_cast<int>(platform::HandOverMode(dir)))) {
    row.state = JOURNAL_WRITTEN;
    row.temp = temp;
  }
  if (POS_iJournalPut(t, row) != 0) {
    if (!temp.empty()) platform::POS_iDeleteFile(temp);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(gMu);
    // A temporary file of an earlier attempt whose store failed goes.
    if (!gPrepared.empty() && gPrepared != temp) platform::POS_iDeleteFile(gPrepared);
    gPrepared = temp;
  }
  Log(t, "Resposta de %s registrada com a transacao", row.name.c_str());
  return true;
}

bool GiveAnswer(unsigned t, const std::string& path, const ResponseFile& answer, const char* prefix,
                 const std::function<void()>& followUp) {
  CommandIdentity id;
  bool active;
  {
    std::lock_guard<std::mutex> lock(gMu);
    active = gActive;
    id = gCurrent;
  }
  std::string prepared;
  {
    std::lock_guard<std::mutex> lock(gMu);
    prepared.swap(gPrepared);
  }
  JournalRow row;
  const bool journaled = active && POS_iJournalGet(t, id.name, &row) == 1 && row.hash == id.hash;
  // A temporary answer whose transaction was not stored after all (its
  // commit failed) is not this command's answer.
  if (!prepared.empty() && !(journaled && row.state == JOURNAL_WRITTEN && row.temp == prepared))
    platform::POS_iDeleteFile(prepared);
  if (journaled && row.state == JOURNAL_WRITTEN && !prepared.empty() && row.temp == prepared &&
      DirOf(prepared) == DirOf(path)) {
    // Its transaction is stored with the answer already written beside the
    // response: only the rename is left; what follows it comes once it is
    // in place.
    if (row.answer == answer.bytes()) {
      answer.LogLines(t, path, prefix);
    } else {
      Log(t, "%sResposta registrada com a transacao de %s gravada no lugar da montada agora", prefix,
          id.name.c_str());
    }
    if (!platform::RenamePath(prepared, path)) {
      Log(t, "%sERROR %d : Could not write file %s !", prefix, errno, path.c_str());
      Log(t, "%sResposta de %s mantida no registro: gravada quando o diretorio de resposta permitir", prefix,
          id.name.c_str());
      return false;
    }
    Log(t, "%sGravados %d bytes no arquivo %s", prefix, static_cast<int>(row.answer.size()), path.c_str());
    if (followUp) followUp();
    return true;
  }
  if (journaled && row.state == JOURNAL_KEPT) {
    // Its transaction is stored: the answer kept with it is the one given,
    // and what follows it comes once it is in place.
    bool written;
    if (row.answer == answer.bytes()) {
      written = answer.Write(t, path, prefix, MarkWritten(t, id.name));
    } else {
      Log(t, "%sResposta registrada com a transacao de %s gravada no lugar da montada agora", prefix,
          id.name.c_str());
      written = WriteLogged(t, path, row.answer, prefix, MarkWritten(t, id.name));
    }
    if (written) {
      if (followUp) followUp();
      if (!row.followUp.empty()) POS_iJournalFollowedUp(t, id.name);
      return true;
    }
    Log(t, "%sResposta de %s mantida no registro: gravada quando o diretorio de resposta permitir", prefix,
        id.name.c_str());
    return false;
  }
  if (journaled && row.state == JOURNAL_SENT) {
    // Its request left but its transaction was not stored: this answer
    // replaces the intent in the journal before it is written, so that it is
    // the one given after a stop, once.
    row = RowOf(id);
    row.state = JOURNAL_KEPT;
    row.answer = answer.bytes();
    if (POS_iJournalPut(t, row) == 0) {
      const bool written = answer.Write(t, path, prefix, MarkWritten(t, id.name));
      if (followUp) followUp();
      if (!written)
        Log(t, "%sResposta de %s mantida no registro: gravada quando o diretorio de resposta permitir", prefix,
            id.name.c_str());
      return written;
    }
  }
  const bool written = answer.Write(t, path, prefix);
  if (followUp) followUp();
  if (written || !active) return written;
  row = RowOf(id);
  row.state = JOURNAL_KEPT;
  row.answer = answer.bytes();
  if (POS_iJournalPut(t, row) != 0) return false;
  Log(t, "%sResposta de %s mantida no registro: gravada quando o diretorio de resposta permitir", prefix,
      id.name.c_str());
  return false;
}

std::string InterfaceFollowUp(const LotRec& trans) {
  return Fmt("%s %lu %lu %d", kInterface, static_cast<unsigned long>(trans.LOT_NSUHOST),
             static_cast<unsigned long>(trans.LOT_NSUPOS), static_cast<int>(trans.LOT_CONVTP));
}

void SweepAnswers(unsigned t, const std::string& commandDir, const std::string& responseDir) {
  std::set<std::string> temps;
  const bool listable = platform::IsDirectory(commandDir);
  for (const JournalRow& row : POS_JournalRows(t)) {
    if (!listable || platform::FileExists(platform::JoinPath(commandDir, row.name))) {
      if (row.state == JOURNAL_WRITTEN && !row.temp.empty()) temps.insert(platform::BaseName(row.temp));
      continue;
    }
    // The automation software took its command back before it had an
    // answer: a late answer under that name could be taken for the answer
    // to a later command. A request of it that may have left is kept for
    // the transactions report all the same.
    JournalRow sent = row;
    if (row.state == JOURNAL_SENT && !RecordPendingAtHost(t, &sent)) continue;
    Log(t, "Resposta registrada de %s descartada: o arquivo de comando foi removido", row.name.c_str());
    if (row.state == JOURNAL_WRITTEN && !row.temp.empty()) platform::POS_iDeleteFile(row.temp);
    POS_iJournalRemove(t, row.name);
  }
  const std::string prefix = RESPONSE_TEMP_PREFIX;
  for (const std::string& name : platform::ListDir(responseDir)) {
    if (name.compare(0, prefix.size(), prefix) != 0 || temps.count(name)) continue;
    Log(t, "Arquivo temporario %s removido", name.c_str());
    platform::POS_iDeleteFile(platform::JoinPath(responseDir, name));
  }
}
