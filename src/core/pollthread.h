// The background poll thread: every half second it shows the connection
// indicator, drops an idle connection or one the operator asked to drop,
// runs the hourly automatic-initialization check and hands the files found
// in the command directory to the handler of the configured layout. A file
// arriving in the command directory (inotify) wakes it at once for the
// command files alone. It is one side of the shutdown handshake: when
// giEncerrando is raised it drops the host connection, answers 2 and ends.
//
// Command files are taken in listing order (byte order of their names) and
// only when they are regular files that are whole: nobody has them open for
// writing any more (a read lease tells), or, where leases are refused, their
// size, time and identity are the same as at the previous pass, or as a
// moment ago. A file handled but impossible to delete is not handled again
// while it stays unchanged; a file replaced under the same name while it was
// being handled is not deleted but taken as the next command.
//
// A file the handler refuses (its store could not be written) stays; it is
// taken again at the next pass, then after waits that double from a second
// up to a minute while it stays the same, so that a store that cannot be
// written does not have the same command carried out and answered at every
// pass.
//
// A command whose answer the journal of answered commands holds is not
// carried out again (automation/answered.h): its answer is given from the
// journal and the file removed. A file whose answer the response directory
// refused stays; only its answer is tried again at the next passes, and the
// failure is logged once. The journal is looked over once before the first
// file is taken.
//
// Every pause of the thread ends at once when a stop is asked; a command the
// stop kept from being carried out stays for the next start.
#pragma once

#include <string>

// The thread body (thread index 2).
void ulPollThread();

// Starts the thread; false when it cannot be created. JoinPollThread waits
// for it to end (after the handshake).
bool StartPollThread();
void JoinPollThread();

// Name (without directory) of the command file being handled; empty between
// files.
std::string CurrentCommandFileName();

// Milliseconds between the passes of the thread.
constexpr int POLL_PASS_MS = 500;
// Milliseconds a file first seen in a pass must keep its size and time
// before it is taken, where no read lease tells whether it is still open for
// writing.
constexpr int POLL_RECHECK_MS = 100;
