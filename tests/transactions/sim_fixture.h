// Transactions against the host simulator on loopback: the simulator started
// as a child process (port 0, ready file, recording of every message), a
// terminal pointed at it with short link waits, and readers of the record
// files and of what the simulator saw.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/state.h"
#include "hostlink/dialup.h"
#include "hostlink/timings.h"
#include "support/host.h"
#include "support/process.h"
#include "support/tempstore.h"
#include "support/testing.h"

namespace tx_test {

constexpr unsigned kThread = 2;

using testing_support::Val;
using testing_support::kPharmacyId;
using testing_support::kTerminal;

struct SimOptions {
  std::string framing = "plain";
  std::vector<std::string> faults;
  // Changes to the built-in scenario, merged into it (JSON merge patch).
  nlohmann::json patch;
};

// The simulator as a child process.
class Central {
 public:
  ~Central();
  bool Start(const std::string& dir, const SimOptions& options);
  void Stop();
  int port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Messages the simulator received ("in") or sent ("out"), in order.
  std::vector<nlohmann::json> Seen(const std::string& direction) const;
  // Requests received with this MTI.
  std::vector<nlohmann::json> Requests(const std::string& mti) const;

 private:
  testing_support::ChildProcess child_;
  std::string record_;
  int port_ = 0;
};

// Dial-up networking that connects at once (or refuses, when told).
class FakeDialUp : public DialUpNetwork {
 public:
  int Dial(unsigned) override;
  bool HasConnection() override { return connected; }
  bool IsConnected() override { return connected; }
  void HangUp(unsigned) override;
  int dials = 0;
  bool connected = false;
};

// While it lives, the worker's database connection refuses the commit of
// every store transaction that writes a record of `file` (as a full disk or
// an I/O error would): the database takes that whole transaction back. The
// first `spared` such commits go through.
class CommitFault {
 public:
  explicit CommitFault(int file, int spared = 0);
  ~CommitFault();
  CommitFault(const CommitFault&) = delete;
  CommitFault& operator=(const CommitFault&) = delete;
  // Commits refused so far.
  int refused() const { return refused_.load(); }

 private:
  static int OnStatement(unsigned kind, void* self, void* statement, void* sql);
  static int OnCommit(void* self);
  static void OnRollback(void* self);

  sqlite3* db_ = nullptr;
  std::string insert_;  // the statement texts that write a record of the file
  std::string update_;
  std::atomic<bool> armed_{false};
  std::atomic<int> spared_;
  std::atomic<int> refused_{0};
};

class TxTest : public testing_support::TempStoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the simulator and points the terminal's primary link at it.
  void StartCentral(const SimOptions& options = {});
  // An initialized, open terminal of the simulator's pharmacy, initialized
  // and closed today.
  void OpenTerminal();

  // Context of a new authorization of `card` under convênio `conv` (0 PBM),
  // with its NSU drawn, and `count` products from the simulator's list in
  // FILE_TPRD (prescribed).
  void PrepareAuthorization(const std::string& card, std::uint32_t conv, int count, int cls = 3);
  // Products of the simulator's list, by index.
  static std::string Ean(int index);

  std::vector<LotRec> Lots() const;
  std::vector<PrdRec> Products(int file) const;
  int Count(int file, int recordLength) const;
  std::string LogText() const;
  int LogCount(const std::string& text) const;
  std::vector<testing_support::RecordingUi::Box> Boxes() const { return ui.boxes(); }
  testing_support::RecordingUi ui;
  testing_support::ScopedUi scoped{&ui};
  Central central;
  LinkTimings saved_timings;
};

}  // namespace tx_test
