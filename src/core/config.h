// Terminal configuration: the settings read into the process-wide globals at
// start-up and the configuration log; the summary of the stored
// configuration; and the executable's `config` command, which checks and
// stores values the way the setup screens do (with the checks of
// forms/setupchecks.h).
#pragma once

#include <string>
#include <vector>

#include "forms/setupchecks.h"

// Start-up: reads the settings into the globals of base/state.h, writing the
// printer defaults when no printer was ever chosen.
void LoadSettings(unsigned dwThread);
// Start-up: logs the settings globals, the database version, every field of
// the parameter records and every stored setting.
void LogConfiguration(unsigned dwThread);

// The summary of the stored configuration shown by the main setup screen,
// one text per line.
std::vector<std::string> SetupSummary(unsigned dwThread);

// `zolt-pdv config [--workdir DIR] [NAME=VALUE ...]`: without pairs the
// configuration goes to *out; with pairs every value is checked, then all
// are stored. Returns the exit code: 0, 1 when the database cannot be
// opened, 2 for a bad argument or the first failing check (its message in
// *err, nothing stored; on a directory without a database nothing at all
// is made: no directory, database, lock or log).
int ConfigCommand(const std::vector<std::string>& args, std::string* out, std::string* err);
