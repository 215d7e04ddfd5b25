/*
 * Turns the simulator's argument list into an Options value and supplies the usage text.
 * ParseOptions walks the arguments once, left to right: flags set a boolean, valued options
 * consume the following argument, and numeric, framing and fault values are checked before they
 * are kept. The first bad argument stops the walk with a message, and out is written only when
 * every argument passed.
 */
#include "options.h"

#include <cctype>
#include <cstdlib>

#include "faults.h"

namespace centralsim {

// Fills a local copy so that a failure leaves *out as it was. A repeated option keeps its last
// value, except --fault, which adds one entry per occurrence; an empty args yields the defaults.
bool ParseOptions(const std::vector<std::string>& args, Options* out, std::string* error) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as this option's value and advances i past it, so the loop never
    // reads a value as an option; "--port" as the last argument fails with "--port needs a value".
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      *v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--print-scenario") {
      o.print_scenario = true;
    } else if (a == "--quiet" || a == "-q") {
      o.quiet = true;
    } else if (a == "--port") {
      if (!value(&v)) return false;
      // Bounds are inclusive; 0 passes and, per the help text, asks for a free port.
      if (!ParseBoundedInt(v, 0, 65535, &o.port)) {
        *error = "--port: not a port number: " + v;
        return false;
      }
    } else if (a == "--framing") {
      if (!value(&v)) return false;
      if (!ParseFraming(v, &o.framing)) {
        *error = "--framing: unknown framing " + v + " (plain, npp1, sitef, scope, csi)";
        return false;
      }
    } else if (a == "--scenario") {
      if (!value(&o.scenario)) return false;
    } else if (a == "--ready-file") {
      if (!value(&o.ready_file)) return false;
    } else if (a == "--record") {
      if (!value(&o.record_file)) return false;
    } else if (a == "--codec-log") {
      if (!value(&o.codec_log)) return false;
    } else if (a == "--block-size") {
      if (!value(&v)) return false;
      // The bound applies to one block's payload, not to a whole answer.
      if (!ParseBoundedInt(v, 16, 20000, &o.block_size)) {
        *error = "--block-size: 16 to 20000 bytes: " + v;
        return false;
      }
    } else if (a == "--ack-wait") {
      if (!value(&v)) return false;
      if (!ParseBoundedInt(v, 100, 60000, &o.ack_wait_ms)) {
        *error = "--ack-wait: 100 to 60000 ms: " + v;
        return false;
      }
    } else if (a == "--fault") {
      if (!value(&v)) return false;
      // The fault text is parsed here only to reject a bad one before the simulator starts; the
      // parsed spec is dropped and the raw text is what Options keeps.
      FaultSpec spec;
      std::string why;
      if (!ParseFault(v, &spec, &why)) {
        *error = "--fault " + v + ": " + why;
        return false;
      }
      o.faults.push_back(v);
    } else {
      *error = "unknown option " + a;
      return false;
    }
  }
  *out = o;
  return true;
}

// Assembles the fixed option list, then the fault descriptions from FaultHelp, then a note on
// scenario faults and the stopping signals.
std::string HelpText() {
  std::string h =
      "usage: central-sim [options]\n"
      "A simulated authorizer host for the pharmacy terminal: it answers initializations,\n"
      "authorizations and queries, sales, cancellations, balance queries and closings from a\n"
      "scenario, on 127.0.0.1, one terminal connection at a time.\n"
      "\n"
      "  --port N              TCP port on 127.0.0.1 (default 9100; 0 picks a free port)\n"
      "  --framing MODE        plain | npp1 | sitef | scope | csi (default npp1)\n"
      "                        npp1: accept the terminal's NPP1 offer and run the block\n"
      "                        protocol; plain: refuse it and talk plain TCP\n"
      "  --scenario FILE       load the scenario from a JSON file (default: built in)\n"
      "  --print-scenario      print the built-in scenario and exit\n"
      "  --ready-file FILE     once listening, write the port number to FILE\n"
      "  --record FILE         write every request and answer seen as JSON lines\n"
      "  --codec-log DIR       keep the codec's diagnostic log in DIR (default: none)\n"
      "  --block-size N        largest block payload on the block protocol; longer answers\n"
      "                        go as concatenated blocks (default 512)\n"
      "  --ack-wait MS         block protocol: wait for ACK/NAK after each block (default 5000)\n"
      "  -q, --quiet           log only warnings on stderr\n"
      "  -h, --help            this text\n"
      "  --version             the version of the simulator (the terminal's)\n";
  h += FaultHelp();
  h += "Faults may also be listed in the scenario (\"faults\": [\"wrong-nsu:mti=0200\"]).\n"
       "SIGINT or SIGTERM stops the simulator.\n";
  return h;
}

}  // namespace centralsim
