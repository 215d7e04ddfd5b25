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
// The command and response directories (command-file modes only) and the
// interface directory the configuration names (defaults included) that do
// not exist are made, shared with the group as the terminal's directory is;
// each one made, or that cannot be made, is logged. Called at start-up and
// by `zolt-pdv config` after storing (the setup screens make the directories
// typed on them).
void MakeConfiguredDirectories(unsigned dwThread);
// Start-up: logs the settings globals, the database version, every field of
// the parameter records and every stored setting.
void LogConfiguration(unsigned dwThread);

// The stored configuration as the setup summary, `zolt-pdv config` and
// `zolt-pdv status` show it: from the parameter images (Pfix(), Init())
// and the settings read on the thread's store slot. A directory not set is
// that name under `workdir` (with its trailing '/'). No password is in it.
struct ConfigView {
  std::string terminal;    // number with its check digit, as the setup screens show it
  std::string cnpj;        // "99.999.999/9999-99"; empty when not set
  char link = '\0';        // COM_TIPOCON1: '0'..'6', anything else when not configured
  std::string link_name;   // empty when not configured
  std::string host_label;  // "Endereço RENPAC" or "Endereço IP"
  std::string host;        // as configured: RENPAC address, or the number or address:port
  std::string dialup;      // link 4: the dial-up entry
  int opmode = 0;
  std::string opmode_name;  // "PDV", "Balcão Escravo", "Balcão Autônomo"
  int layout = 4;           // 2, 3 or 4
  std::string layout_name;  // "V.2", "V.3", "V.4"
  std::string command_dir, response_dir, interface_dir;
  int price = 0;            // PFIX_CONS_PREC
  std::string price_name;   // "Consulta de Preços ..."
};
ConfigView ReadConfigView(unsigned dwThread, const std::string& workdir);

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
