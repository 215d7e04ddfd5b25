/*
 * Writes the simulator's record as JSON lines: each public call builds one object with a direction
 * and a local timestamp, dumps it on one line and appends it under a mutex. Until Open succeeds
 * path_ is empty and every call returns without writing.
 */
#include "recorder.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "base/cp1252.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace centralsim {

namespace {

using nlohmann::json;

std::string Now() {
  platform::LocalTime t = platform::ToLocal(platform::NowMs());
  char buf[32];
  // Zero-padded local time with milliseconds, e.g. 2 seconds and 5 ms end the stamp in "02.005".
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return buf;
}

// Two uppercase hex digits per byte, high nibble first: byte 0x3A becomes "3A", so the output is
// twice the input length.
std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Indent -1 keeps each record on one line; invalid UTF-8 is replaced instead of making dump throw.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

bool Recorder::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  // Writing the file empty creates it or truncates an older record.
  if (!platform::WriteFile(path, "")) return false;
  path_ = path;
  return true;
}

void Recorder::Message(const char* direction, const centralsim::Message& message, const std::string& fault) {
  if (!active()) return;
  json j;
  j["dir"] = direction;
  j["time"] = Now();
  j["mti"] = Cp1252ToUtf8(message.mti);
  json fields = json::object();
  for (const auto& [field, value] : message.fields) fields[std::to_string(field)] = Cp1252ToUtf8(value);
  j["fields"] = fields;
  if (!fault.empty()) j["fault"] = fault;
  Write(Dump(j));
}

void Recorder::Raw(const char* direction, const std::string& bytes, int error) {
  if (!active()) return;
  json j;
  j["dir"] = direction;
  j["time"] = Now();
  j["raw"] = Hex(bytes);
  if (error) j["error"] = error;
  Write(Dump(j));
}

void Recorder::Event(const std::string& event, const std::string& detail) {
  if (!active()) return;
  json j;
  j["dir"] = "event";
  j["time"] = Now();
  j["event"] = event;
  j["detail"] = Cp1252ToUtf8(detail);
  Write(Dump(j));
}

void Recorder::Write(const std::string& line) {
  // The lock keeps lines from concurrent callers from interleaving.
  std::lock_guard<std::mutex> lock(mu_);
  platform::AppendFile(path_, line + "\n");
}

}  // namespace centralsim
