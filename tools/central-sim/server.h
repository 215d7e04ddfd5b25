// The simulator's listening side: one terminal connection at a time on
// 127.0.0.1 (a new connection replaces the one being served), each served by
// its own thread that takes requests off the link, has the host answer them,
// applies the faults in force and records both directions.
#pragma once

#include <atomic>
#include <memory>

#include "faults.h"
#include "host.h"
#include "recorder.h"
#include "wire.h"

namespace centralsim {

struct ServerConfig {
  Framing framing = Framing::Npp1;
  std::size_t block_size = 512;
  Connection::Timings timings;
};

class Server {
 public:
  explicit Server(ServerConfig config);
  ~Server();

  // Binds 127.0.0.1:port (0: a free port); false when it cannot.
  bool Listen(int port, int* bound_port);
  // Serves connections until *stop is set or a stop signal arrives.
  void Run(Host& host, FaultSet& faults, Recorder& recorder, const std::atomic<bool>& stop);

 private:
  class Session;
  ServerConfig config_;
  platform::UniqueFd listen_;
};

}  // namespace centralsim
