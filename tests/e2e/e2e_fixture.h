// End-to-end runs: the real build/zolt-pdv --headless against the real
// build/central-sim on loopback, driven only through the command and
// response directories, the way the pharmacy's checkout software drives it.
// Every wait is bounded.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/testing.h"

namespace e2e {

// Card, convênio and products of the simulator's built-in scenario.
constexpr const char* kCard = "6037000000000017";        // PROGRAMA VIDA MELHOR, balance 250,00
constexpr const char* kBlockedCard = "6037000000000058";  // refused by the host
constexpr const char* kConvVida = "000000000101";        // PBM convênio (type 1)
constexpr const char* kLosartana = "7891192601815";
constexpr const char* kMetformina = "7891199083010";
constexpr const char* kCaptopril = "7898006131865";

// Text padded with blanks (or cut) to n columns.
std::string Pad(std::string text, std::size_t n);
// The 40 columns of an ER text.
std::string Er(const std::string& text);

// Command lines of layout V4 (without CR LF).
std::string AuthHeader(const std::string& id, const std::string& card = kCard, const std::string& conv = kConvVida);
std::string AuthItem(const std::string& ean, int quantity = 1, unsigned pmc = 0, unsigned price = 0);
std::string SaleHeader(const std::string& id, const std::string& saleNumber, const std::string& authNumber);
std::string SaleItem(const std::string& ean, int quantity, unsigned price, char payment = '1',
                     const std::string& name = "PRODUTO");
std::string CancelHeader(const std::string& id, const std::string& authNumber, char type,
                         const std::string& saleNumber);
std::string CancelItem(const std::string& ean, int quantity, unsigned price, char payment = '1');
// Lines joined with CR LF after each.
std::string File(const std::vector<std::string>& lines);

// The response lines (split at CR LF; a last part without CR LF is kept).
std::vector<std::string> Lines(const std::string& response);

class E2eTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Starts the simulator with extra arguments (faults, framing); false when
  // it did not come up.
  bool StartSim(const std::vector<std::string>& extra = {});
  // Configures the terminal directory through `zolt-pdv config`: terminal,
  // CNPJ, direct TCP link to the simulator, the mode and the layout, the
  // command, response and interface directories. `more` adds NAME=VALUE
  // pairs. False when the command failed.
  bool Configure(int layout = 4, int opmode = 1, const std::vector<std::string>& more = {});
  bool StartTerminal();
  // SIGTERM and a bounded wait; the exit status (-1 when it did not end).
  int StopTerminal(int timeout_ms = 30000);
  void KillTerminal();
  // The usual start: simulator, configuration, terminal.
  void StartAll(int layout = 4, int opmode = 1, const std::vector<std::string>& simArgs = {});

  // Puts a command file into the command directory (written elsewhere and
  // renamed in).
  void Send(const std::string& name, const std::string& bytes);
  // Waits until the command file is gone; then the response file, if any.
  std::optional<std::string> Await(const std::string& name, int timeout_ms = 30000);
  // Send and Await; "<no response>" when none came, "<timeout>" when the
  // command file was not taken.
  std::string Call(const std::string& name, const std::string& bytes, int timeout_ms = 30000);
  // An authorization of the given products for kCard; the authorization
  // number (12 digits) or "" when it failed.
  std::string Authorize(const std::string& id, const std::vector<std::string>& eans);

  // Requests of one message type the simulator received so far.
  int Requests(const std::string& mti) const;
  // Every line of the simulator's record so far, in order.
  std::vector<nlohmann::json> SimRecord() const;
  // The first column of every row of a query on the terminal's database,
  // opened read-only (NULL reads "<null>"); nullopt when the query failed.
  std::optional<std::vector<std::string>> QueryRows(const std::string& sql) const;
  // Its first value: "<error>" when it failed or gave no row.
  std::string Query(const std::string& sql) const;
  // Text of the terminal's log files.
  std::string TerminalLog() const;

  std::string Dir(const char* name) const { return dir_.File(std::string("pdv/") + name); }
  std::string Workdir() const { return dir_.File("pdv"); }

  // The program and arguments the terminal and its commands are started
  // through (setpriv, to run them as another user); empty: started directly.
  std::vector<std::string> runner_;
  // Runs `zolt-pdv args...` through the runner to its end; its exit status.
  int RunTerminalCommand(const std::vector<std::string>& args, std::string* out = nullptr,
                         std::string* err = nullptr) const;

  testing_support::TempDir dir_;
  testing_support::ChildProcess sim_;
  testing_support::ChildProcess term_;
  int port_ = 0;
  int seq_ = 0;
  bool sim_quiet_ = true;  // the simulator logs only its warnings
};

}  // namespace e2e
