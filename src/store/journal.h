// The journal of answered commands: table cmd_answered, one row per command
// file of the automation software whose answer the terminal holds and has not
// finished giving. A row is written in the same database transaction as what
// the command stored (or, for a command that stores nothing, when its answer
// could not be written), so that whatever stops the terminal, the answer
// survives and the command is never carried out again. The row says how far
// the answer got: kept (only here) or written (handed to the response
// directory through the temporary file it names). It is removed once the
// command file is gone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int JOURNAL_KEPT = 1;
constexpr int JOURNAL_WRITTEN = 2;
// The command's request left for the host (its intent, committed with its
// NSU before it left) and its transaction is not stored yet: the answer is
// the one to give when it never will be, `followUp` names the NSU and the
// message type ("NSU TYPE").
constexpr int JOURNAL_SENT = 3;

struct JournalRow {
  std::string name;  // the command file's name in the command directory
  std::string hash;  // hash of its content
  // The file as it was taken: a file under the same name and with the same
  // content but another identity came later.
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  int state = JOURNAL_KEPT;
  std::string answer;    // the bytes of the response file
  std::string temp;      // written: the temporary file renamed into place
  std::string followUp;  // what the caller does after the answer, in its own terms
};

// Writes the row of its name, replacing an older one; inside the caller's
// database transaction when one is open. 0, or the database code (logged).
int POS_iJournalPut(unsigned dwThread, const JournalRow& row);
// The row of a command file name: 1 with the row, 0 when there is none, or a
// negative database code (logged) when it cannot be read.
int POS_iJournalGet(unsigned dwThread, const std::string& name, JournalRow* out);
// Marks the answer as written through `temp`. 0 or the database code.
int POS_iJournalWritten(unsigned dwThread, const std::string& name, const std::string& temp);
// Clears the follow-up of a row: what follows its answer has been done.
int POS_iJournalFollowedUp(unsigned dwThread, const std::string& name);
// Removes the row of a name. 0 or the database code.
int POS_iJournalRemove(unsigned dwThread, const std::string& name);
// Every row, in name order; empty when none or unreadable.
std::vector<JournalRow> POS_JournalRows(unsigned dwThread);

// A transaction the host may hold while the terminal never stored it: table
// host_pending, one row per command whose request left and whose answer was
// lost to a stop of the terminal, kept for the operator's report.
struct PendingAtHost {
  std::uint32_t nsu = 0;
  std::string type;     // the request's message type
  std::string name;     // the command file's name
  std::string when;     // "YYYY-MM-DD HH:MM:SS", local time
};
// Records the pending transaction of a row of the journal and turns the row
// into a kept answer (its answer given from now on as any kept one), in one
// database transaction. 0 or the database code (logged).
int POS_iJournalPendingAtHost(unsigned dwThread, const std::string& name, const PendingAtHost& pending);
// Every pending transaction recorded, oldest first.
std::vector<PendingAtHost> POS_PendingAtHost(unsigned dwThread);
