// A command answered exactly once. The journal of answered commands
// (store/journal.h) holds a command's answer from the moment the command has
// stored a transaction (in the same database transaction), or from the
// moment its answer could not be written. A command file whose answer is held
// there is never carried out again: at start-up and at every pick-up its
// answer is written from the journal, then the file is removed and the row
// with it.
//
// An answer reaches the response directory in three steps: written whole
// under a temporary name, marked as written in the journal (with that name),
// renamed into place. Stopped before the mark, the answer is written again
// from the journal; stopped after it, only the rename is finished, so an
// answer the automation software has already read and removed never comes
// back.
//
// A command is known by its file's name, the hash of its content and, once
// its answer was written, the file's identity: the same content arriving
// later, after the first was answered and removed, is a new command.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "automation/cmdfile.h"
#include "base/records.h"
#include "platform/fs.h"

// The command file as it was taken.
struct CommandIdentity {
  std::string name;
  std::string hash;
  platform::FileStat stat;
};
// Name, content hash and identity of an open command file (read again from
// its start); false when it cannot be read.
bool Identify(CommandFile& file, const platform::FileStat& stat, CommandIdentity* out);

// What became of a command's answer.
enum class AnswerState {
  kNone,     // the journal holds nothing of it: carry the command out (or, after it, remove the file)
  kGiven,    // its answer is in the response directory: remove the command file
  kPending,  // its answer could not be written: the command file stays, the answer waits in the journal
};

// At pick-up, before the command is carried out: its answer when the journal
// holds it (written now when it was not yet; `quiet` after a first failure of
// the same file, so that the failure is logged once). A row of the journal
// left by another command of the same name is dropped.
AnswerState ReplayAnswer(unsigned dwThread, const CommandIdentity& id, bool quiet);

// The command being carried out: set before its handler runs, cleared after
// FinishCommand. Handlers run with no command set in tests keep no journal.
void BeginCommand(const CommandIdentity& id);
// After its handler: whether its answer was given, is pending or was never
// journaled. Clears the command.
AnswerState FinishCommand(unsigned dwThread);
// The command file is gone (removed, or replaced by another): its row goes.
void ForgetCommand(unsigned dwThread, const std::string& name);
// The command file of a given answer stays (it could not be removed): what
// followed its answer is marked as done in its row, so that it is not done
// again when the answer is given from the journal after a restart. (Removed
// at once, the row goes with the file and needs no mark.)
void KeepFollowedUp(unsigned dwThread, const std::string& name);

// Inside the database transaction of what the command stores: keeps its
// answer (and what follows it, in the caller's terms) in the journal. True
// when there is no command under way; false when the journal could not be
// written, which fails the store.
bool HoldAnswer(unsigned dwThread, const ResponseFile& answer, const std::string& followUp);

// Writes the answer of the command under way to `path`: the one the journal
// keeps when its transaction was stored, else `answer`. When it cannot be
// written it is kept in the journal and the command file stays. `followUp`
// runs after it: for a stored transaction once the answer is in place (else
// the journal's follow-up does, when the answer is given from there), for
// any other answer whether or not it could be written. True when the answer
// is in place.
bool GiveAnswer(unsigned dwThread, const std::string& path, const ResponseFile& answer, const char* prefix,
                 const std::function<void()>& followUp = {});

// Before a request of the command under way leaves for the host, inside the
// database transaction that stores its NSU: its intent (NSU, message type)
// and `pending`, the answer it gets should its transaction never be stored
// (the terminal stopped after the request left). At start-up such a command
// is not carried out again: it is answered with `pending`, logged and
// recorded for the operator's report (store/journal.h). True when there is
// no command under way or its transaction is stored already; false when the
// journal could not be written, which keeps the request from leaving.
bool JournalIntent(unsigned dwThread, const ResponseFile& pending, std::uint32_t nsu, const std::string& type);
// The text of that answer: the transaction pending at the host, with its NSU
// (40 columns at most).
std::string PendingAtHostText(std::uint32_t nsu);

// The follow-up of an authorization's answer: its interface file, written
// again after the answer when the answer is given from the journal.
std::string InterfaceFollowUp(const LotRec& trans);

// At start-up, before the first pick-up: rows whose command file is gone
// (taken back by the automation software) are dropped, and temporary response
// files that no row names are removed.
void SweepAnswers(unsigned dwThread, const std::string& commandDir, const std::string& responseDir);
