// The terminal process: command line, start-up, the headless run until a
// stop signal, and the orderly shutdown.
#pragma once

#include <string>
#include <vector>

#include "core/startup.h"
#include "platform/fs.h"

struct TerminalOptions {
  std::string workdir;   // empty: DefaultWorkingDir()
  bool headless = false;
  bool help = false;     // --help (-h): the usage, nothing started
  bool version = false;  // --version: the version, nothing started
};

// The working directory without --workdir: the package's directory for the
// executable the package installs (in the package's bin directory), else
// the executable's own directory, as where the program is unpacked into a
// directory of its own (a build, a copied directory). With its trailing '/'.
std::string DefaultWorkingDir();
// The same for an executable in exeDir (with its trailing '/').
std::string DefaultWorkingDirFor(const std::string& exeDir);

// Parses "zolt-pdv [--workdir DIR] [--headless] [--help] [--version]"; false
// with a message in *error for anything else.
bool ParseTerminalOptions(const std::vector<std::string>& args, TerminalOptions* out, std::string* error);
// The usage lines of zolt-pdv ("uso: ..."), for a bad argument.
std::string TerminalUsage();
// --help of zolt-pdv: the usage, the options (with this executable's
// default working directory) and the commands.
std::string TerminalHelp();
// --version: "<program> 5.0.0.0 (ZOLT 5.000 26/Mar/09)".
std::string VersionLine(const char* program);

// When args[*i] is "--workdir DIR" or "--workdir=DIR": the directory in
// *workdir, *i on its last word, and true. A "--workdir" that ends the
// arguments is not taken.
bool TakeWorkdirOption(const std::vector<std::string>& args, std::size_t* i, std::string* workdir);

// Sets WorkingDir() from the option (or DefaultWorkingDir()),
// creating the directory when needed; false when it cannot be created or
// written, with the message for the operator in *error (when given).
bool SetWorkingDir(const std::string& workdir, std::string* error = nullptr);

// Takes the working directory for this process, so that one terminal (or
// one config command) at a time works on its files: a second one would poll
// the same command files and send their transactions again. False when
// another process holds it (*running true) or the lock cannot be taken;
// *error then says why. The lock file then says "PID EPOCH_SECONDS\n" of
// the holder (read by `zolt-pdv status`).
bool LockWorkingDir(platform::FileLock* lock, bool* running, std::string* error);

// Opens the working directory for a one-off command (config, update): sets
// it, takes its lock (a running terminal refuses it, `busyHint` then said
// after the reason), starts its log with `title` and opens the store.
// Returns 0, or the command's exit status 1 with the message in *err.
int OpenForCommand(const std::string& workdir, const char* busyHint, const char* title, platform::FileLock* lock,
                    std::string* err);

// The start-up hooks of a running terminal: the poll thread (joined with the
// workers it started), the host connection and the daily check.
StartupHooks TerminalStartupHooks();

// Runs the terminal without a screen until SIGINT or SIGTERM; returns the
// process exit code.
int RunHeadless(const TerminalOptions& options);

// Name of the terminal with screens, built beside this executable.
constexpr const char* GUI_EXECUTABLE = "zolt-pdv-gui";
// Set in the environment of the hand-over to the terminal with screens; the
// screens' entry removes it. Found by this program, it means that the file
// named GUI_EXECUTABLE is not the terminal with screens (a half-replaced
// installation), which must not be handed over to again and again.
constexpr const char* SCREENS_HANDOVER_ENV = "ZOLT_PDV_SCREENS";
// With a display (and without --headless) the terminal with screens takes the
// process over, with the same arguments; returns only when it cannot (not
// built, the exec failed, or this process is already the hand-over: said on
// stderr), and the caller runs headless.
void ShowScreensWhenPossible(const TerminalOptions& options, const std::vector<std::string>& args);

// Writes the start-up banner to the log.
void LogBanner(unsigned dwThread);
