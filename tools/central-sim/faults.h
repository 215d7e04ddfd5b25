// Faults the simulated host injects on request, for reliability tests of
// the terminal's link and transactions. A fault is written
//   KIND[:key=value]...
// e.g. "drop-before:mti=0100:times=2" or "delay:ms=3000:pc=31000".
#pragma once

#include <string>
#include <vector>

namespace centralsim {

enum class FaultKind {
  Delay,        // answer after `ms` milliseconds
  NoAnswer,     // never answer; the connection stays open
  DropBefore,   // close the connection without answering
  ResetBefore,  // reset the connection without answering
  DropAfter,    // answer, then close the connection
  WrongMti,     // answer with another message type (`as`, default the request's)
  WrongNsu,     // answer with field 11 one above the request's
  BadCrc,       // block protocol: the answer's first `repeat` sends carry a wrong CRC
  NakFirst,     // block protocol: refuse the request's block `repeat` times with NAK
  Garbage,      // send `bytes` bytes of garbage instead of the answer
  InitRequest,  // field 18 = 7676 in the answer: the host asks for an initialization
};

struct FaultSpec {
  FaultKind kind = FaultKind::Delay;
  std::string mti;  // request MTI to match; empty: any
  std::string pc;   // processing code, 6 digits or its first 5; empty: any
  int times = 0;    // occurrences; 0: every matching request
  int skip = 0;     // matching requests let through before the first occurrence
  int ms = 0;       // delay
  int repeat = 1;   // bad-crc, nak-first
  int bytes = 16;   // garbage
  std::string as;   // wrong-mti
  std::string text; // the rule as written on the command line
};

const char* FaultKindName(FaultKind kind);

// A decimal text of 1 to 9 digits within lo..hi; false for anything else.
bool ParseBoundedInt(const std::string& text, int lo, int hi, int* out);

// Parses one fault rule; false with a message saying what is wrong.
bool ParseFault(const std::string& spec, FaultSpec* out, std::string* error);

// The usage text of --fault.
const char* FaultHelp();

// The faults in force and how often each has fired. One session uses it at
// a time.
class FaultSet {
 public:
  void Add(const FaultSpec& spec);
  bool empty() const { return entries_.empty(); }
  // The first fault of this kind that matches the request and still has
  // occurrences left; the occurrence is counted. nullptr when none fires.
  const FaultSpec* Fire(FaultKind kind, const std::string& mti, const std::string& pc);

 private:
  struct Entry {
    FaultSpec spec;
    int seen = 0;   // matching requests
    int fired = 0;  // occurrences
  };
  std::vector<Entry> entries_;
};

}  // namespace centralsim
