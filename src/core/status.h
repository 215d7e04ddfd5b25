// The executable's `status` command: what support asks first about a
// terminal, read from its directory and its database without disturbing a
// terminal that runs there. Whether a process holds the directory (its pid
// and since when, from the lock), the configuration, the day (last
// initialization and closing, today's counts, the last stored transaction),
// the command files and journaled answers that wait, and today's log.
//
// Nothing is written, created or locked: the directory's lock is looked up
// in the kernel's lock table, never taken; the database is opened read-only
// (store/database.h POS_iDBOpenReadOnly), and no log is written.
#pragma once

#include <string>
#include <vector>

// Exit status of the command, as the status commands of init scripts.
constexpr int STATUS_RUNNING = 0;       // a terminal runs on the directory
constexpr int STATUS_USAGE = 2;         // a bad argument
constexpr int STATUS_NOT_RUNNING = 3;   // none runs (a config or update command may hold the directory)
constexpr int STATUS_NO_TERMINAL = 4;   // no database there, or it cannot be read
// This user may not read the directory (not in its group): whether a terminal
// runs there cannot be told. From the range the status commands leave to
// applications.
constexpr int STATUS_NO_ACCESS = 150;

// `zolt-pdv status [--workdir DIR] [--json]`: the report in Portuguese on one
// screen, or with --json as one JSON object (keys in English, stable) into
// *out; a failure's message into *err. Returns the exit status.
int StatusCommand(const std::vector<std::string>& args, std::string* out, std::string* err);
