// Running another program and waiting for its end (the transfer program of a
// pharmacy chain, for example).
#pragma once

#include <string>
#include <vector>

namespace platform {

// Starts `program` with `args` (argv[1] on), with the parent's environment,
// and waits for it. Returns its exit status (128 + signal when it was killed),
// or -1 when it could not be started (*error, when given, receives errno).
int SpawnAndWait(const std::string& program, const std::vector<std::string>& args, int* error = nullptr);

}  // namespace platform
