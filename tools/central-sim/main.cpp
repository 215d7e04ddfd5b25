// central-sim: the simulated authorizer host, for installing and training on
// the terminal and for the integration tests.
#include <cstdio>
#include <string>
#include <vector>

#include "base/state.h"
#include "base/version.h"
#include "faults.h"
#include "host.h"
#include "options.h"
#include "platform/fs.h"
#include "platform/signals.h"
#include "recorder.h"
#include "scenario.h"
#include "server.h"
#include "simlog.h"

using namespace centralsim;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Options opt;
  std::string error;
  if (!ParseOptions(args, &opt, &error)) {
    std::fprintf(stderr, "central-sim: %s\n(central-sim --help lists the options)\n", error.c_str());
    // Option errors exit with 2, like bad scenarios and fault specs below; failures to listen or
    // write files exit with 1.
    return 2;
  }
  // Help, version and the default scenario are printed and the program exits before any log,
  // socket or file is touched.
  if (opt.help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (opt.version) {
    std::printf("central-sim %s\n", BuildVersion().file_version);
    return 0;
  }
  if (opt.print_scenario) {
    std::fputs(DefaultScenarioJson().c_str(), stdout);
    return 0;
  }
  SetLogQuiet(opt.quiet);

  // The codec logs every field it handles into the terminal's daily log;
  // here that log goes where asked, or nowhere.
  UseWorkingDir(opt.codec_log.empty() ? std::string("/dev/null/") : platform::WithTrailingSlash(opt.codec_log));

  Scenario scenario;
  // With no scenario file, the built-in default scenario is used.
  if (opt.scenario.empty()) {
    scenario = DefaultScenario();
  } else if (!LoadScenarioFile(opt.scenario, &scenario, &error)) {
    std::fprintf(stderr, "central-sim: %s: %s\n", opt.scenario.c_str(), error.c_str());
    return 2;
  }
  FaultSet faults;
  // Faults from the scenario come first, then those from the command line; one bad spec stops
  // startup before anything listens.
  std::vector<std::string> specs = scenario.faults;
  specs.insert(specs.end(), opt.faults.begin(), opt.faults.end());
  for (const std::string& text : specs) {
    FaultSpec spec;
    if (!ParseFault(text, &spec, &error)) {
      std::fprintf(stderr, "central-sim: fault %s: %s\n", text.c_str(), error.c_str());
      return 2;
    }
    faults.Add(spec);
  }

  platform::InstallStopSignals();
  ServerConfig config;
  config.framing = opt.framing;
  config.block_size = static_cast<std::size_t>(opt.block_size);
  config.timings.ack_wait_ms = opt.ack_wait_ms;
  Server server(config);
  int port = 0;
  // `port` receives the port actually bound, which can differ from `opt.port`; that port, not the
  // requested one, goes into the communication record and the ready file.
  if (!server.Listen(opt.port, &port)) {
    std::fprintf(stderr, "central-sim: cannot listen on 127.0.0.1:%d\n", opt.port);
    return 1;
  }
  Recorder recorder;
  if (!opt.record_file.empty() && !recorder.Open(opt.record_file)) {
    std::fprintf(stderr, "central-sim: cannot write %s\n", opt.record_file.c_str());
    return 1;
  }
  HostOptions host_options;
  host_options.port = port;
  // The link type follows the framing, so the downloaded communication record matches the framing
  // this server speaks.
  host_options.link_type = LinkTypeFor(opt.framing);
  Host host(scenario, host_options);
  // The ready file is written only after listening succeeds and the host exists, so a reader that
  // sees the port can connect at once; it holds the port and a newline.
  if (!opt.ready_file.empty() && !platform::WriteFileAtomic(opt.ready_file, std::to_string(port) + "\n")) {
    std::fprintf(stderr, "central-sim: cannot write %s\n", opt.ready_file.c_str());
    return 1;
  }
  SimLog("listening on 127.0.0.1:%d, framing %s, %zu fault(s)", port, FramingName(opt.framing), specs.size());
  std::atomic<bool> stop{false};
  server.Run(host, faults, recorder, stop);
  SimLog("stopped");
  return 0;
}
