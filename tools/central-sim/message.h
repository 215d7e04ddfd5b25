// One ISO 8583 message as the simulated host sees it: the message type and
// every field present, by number, as the text the codec reads or writes
// (Windows-1252 bytes).
#pragma once

#include <map>
#include <string>

namespace centralsim {

struct Message {
  std::string mti;
  std::map<int, std::string> fields;

  bool Has(int field) const { return fields.count(field) != 0; }
  // The field's text; empty when absent.
  std::string Get(int field) const {
    auto it = fields.find(field);
    return it == fields.end() ? std::string() : it->second;
  }
  void Set(int field, std::string value) { fields[field] = std::move(value); }
};

}  // namespace centralsim
