// The record of what the simulator saw: one JSON object per line, appended
// as it happens, so that a test can read it while the simulator runs.
//   {"dir":"in","time":"2026-03-26T10:15:02.120","mti":"0100","fields":{"3":"000000",...}}
//   {"dir":"out",...,"fault":"wrong-nsu"}
//   {"dir":"in","time":...,"raw":"3031...","error":-2002}  (bytes not understood, in hex;
//                                                          "error" is the codec's result)
//   {"dir":"event","time":...,"event":"fault","detail":"drop-before"}
//   (events: connect, disconnect, npp1 accepted/refused, fault)
// Field texts are converted from Windows-1252 to UTF-8.
#pragma once

#include <mutex>
#include <string>

#include "message.h"

namespace centralsim {

class Recorder {
 public:
  // Starts a new record file; false when it cannot be written. Without a
  // file nothing is recorded.
  bool Open(const std::string& path);
  bool active() const { return !path_.empty(); }

  void Message(const char* direction, const centralsim::Message& message, const std::string& fault = "");
  void Raw(const char* direction, const std::string& bytes, int error);
  void Event(const std::string& event, const std::string& detail);

 private:
  void Write(const std::string& line);
  std::mutex mu_;
  std::string path_;
};

}  // namespace centralsim
