// Helpers of the simulator's tests: the simulator as a child process on a
// free port, and a client that talks to it through the terminal's own link
// layer and codec (channel 2, as the transaction workers use it).
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "message.h"
#include "platform/fs.h"
#include "support/process.h"
#include "support/socket_peer.h"
#include "support/testing.h"
#include "wire.h"

namespace simtest {

using centralsim::Message;

// A request as the terminal builds it, with the fields every request
// carries (11, 24, 40, 41, 42) and the given ones.
Message Request(const std::string& mti, const std::string& pc, std::map<int, std::string> fields = {});

class SimProcess {
 public:
  SimProcess() = default;
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Starts build/central-sim with --port 0, --ready-file, --record and the
  // given arguments; true once it listens.
  bool Start(const std::vector<std::string>& args);
  int port() const { return port_; }
  // Sends SIGTERM and waits (bounded); the exit status.
  int Stop(int sig = 15);
  testing_support::ChildProcess& child() { return child_; }

  // The record so far, one JSON object per line.
  std::vector<nlohmann::json> Records() const;
  // The record lines of one direction ("in", "out", "event").
  std::vector<nlohmann::json> Records(const std::string& dir) const;
  // Waits until pred holds for the record (bounded).
  bool WaitRecords(const std::function<bool(const std::vector<nlohmann::json>&)>& pred, int timeout_ms) const;
  std::string Stderr() const;
  const testing_support::TempDir& dir() const { return dir_; }

 private:
  testing_support::TempDir dir_;
  testing_support::ChildProcess child_;
  int port_ = 0;
};

// The terminal's link on channel 2: opened for a framing's protocol word,
// connected as the terminal connects (NPP1 offered on plain TCP), requests
// sent and answers received with the codec.
class TerminalLink {
 public:
  explicit TerminalLink(centralsim::Framing framing);
  ~TerminalLink();
  TerminalLink(const TerminalLink&) = delete;
  TerminalLink& operator=(const TerminalLink&) = delete;

  int Connect(int port);
  bool npp1() const;
  int Send(const Message& request);
  // 0 with the answer, or the codec's result code.
  int Receive(Message* answer, int timeout_seconds = 10);
  int Exchange(const Message& request, Message* answer, int timeout_seconds = 10);
  void Close();

 private:
  centralsim::Framing framing_;
};

// A plain socket to the simulator, for what the terminal's link would hide.
using RawClient = testing_support::SocketPeer;

// Sets the initialization activity flag for the life of the object, so that
// the link compresses 08xx messages on the block protocol as the terminal's
// initialization does.
class InitializationFlag {
 public:
  InitializationFlag();
  ~InitializationFlag();
};

}  // namespace simtest
