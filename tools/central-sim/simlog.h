// The simulator's own log: one line per event on stderr, with the local
// time. Quiet mode keeps only warnings.
#pragma once

namespace centralsim {

void SetLogQuiet(bool quiet);
void SimLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SimWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace centralsim
