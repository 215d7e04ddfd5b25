// The stop signals of the terminal process (SIGINT, SIGTERM), taken by one
// thread: blocked before any other thread starts, so that every thread
// inherits the block, and then waited for with a bound. Sending on a closed
// connection never raises SIGPIPE.
#pragma once

namespace platform {

// Blocks SIGINT and SIGTERM in the calling thread and in the threads it
// starts afterwards, and ignores SIGPIPE.
void BlockStopSignals();
// Waits up to timeout_ms for a blocked stop signal: its number, or 0 when
// none came.
int WaitStopSignal(int timeout_ms);

// A server process that polls for its stop (the host simulator): SIGINT and
// SIGTERM set a flag instead of ending the process, and SIGPIPE is ignored.
void InstallStopSignals();
bool StopSignalled();

}  // namespace platform
