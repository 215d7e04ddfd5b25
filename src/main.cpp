// Entry of the terminal executable.
#include <cstdio>
#include <string>
#include <vector>

#include "base/log.h"
#include "core/config.h"
#include "base/dailycheck.h"
#include "core/startup.h"
#include "core/status.h"
#include "core/terminal.h"
#include "core/update.h"

namespace {

// A one-off command: its arguments after its name; what it prints.
using Command = int (*)(const std::vector<std::string>& args, std::string* out, std::string* err);

int Config(const std::vector<std::string>& args, std::string* out, std::string* err) {
  StartupHooks hooks;
  hooks.check_init = bCheckInit;  // a new terminal code demands an initialization
  SetStartupHooks(hooks);
  return ConfigCommand(args, out, err);
}

constexpr struct {
  const char* name;
  Command run;
} kCommands[] = {{"config", Config}, {"update", UpdateCommand}, {"status", StatusCommand}};

}  // namespace

int main(int argc, char** argv) {
  // The terminal's errors and warnings reach the journal under a service
  // manager, and whoever runs a command.
  SetErrorsToStandardError(true);
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& command : kCommands) {
    if (args.empty() || args[0] != command.name) continue;
    std::string out, err;
    const int rc = command.run(std::vector<std::string>(args.begin() + 1, args.end()), &out, &err);
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return rc;
  }
  TerminalOptions options;
  std::string error;
  if (!ParseTerminalOptions(args, &options, &error)) {
    std::fprintf(stderr, "zolt-pdv: %s\n%s", error.c_str(), TerminalUsage().c_str());
    return 2;
  }
  // Answered here, never by the screens, with or without a display.
  if (options.help || options.version) {
    std::fputs(options.help ? TerminalHelp().c_str() : VersionLine("zolt-pdv").c_str(), stdout);
    return 0;
  }
  ShowScreensWhenPossible(options, args);
  return RunHeadless(options);
}
