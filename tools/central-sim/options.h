// Command line of the simulator.
#pragma once

#include <string>
#include <vector>

#include "wire.h"

namespace centralsim {

struct Options {
  int port = 9100;
  Framing framing = Framing::Npp1;
  std::string scenario;     // empty: the built-in scenario
  std::string ready_file;
  std::string record_file;
  std::string codec_log;    // directory for the codec's diagnostic log; empty: none
  std::vector<std::string> faults;
  int block_size = 512;
  int ack_wait_ms = 5000;
  bool print_scenario = false;
  bool help = false;
  bool version = false;
  bool quiet = false;
};

// False with a message naming the offending argument.
bool ParseOptions(const std::vector<std::string>& args, Options* out, std::string* error);
std::string HelpText();

}  // namespace centralsim
