// The terminal pointed at the host simulator: the simulator's pharmacy and
// terminal, the link to it, and the tables the screens and commands read.
// Used by every test that runs a transaction against the simulator.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// The pharmacy and terminal the simulator's scenario knows.
constexpr const char* kPharmacyId = "000000000004217";
constexpr const char* kTerminal = "00001234";

// One convênio of the tables: its code, name and kind.
struct Conv {
  const char* code;
  const char* name;
  char kind;
};
// The tables a test writes. Prescribers are their kind digit then their
// text ("0CRM - MÉDICO"), refusal reasons their two-digit code then their
// text; with no reasons the reason table is left as it is.
struct Tables {
  std::vector<Conv> convs;
  bool pricedAtPmc = false;  // every convênio's price table "PMC"
  std::vector<const char*> prescribers = {"0CRM - MÉDICO"};
  std::vector<const char*> states = {"SP"};
  std::vector<const char*> reasons;
};

// The programme 101 (PBM) and the convênio 305, with the Vodid Idoze
// Zovevadido table 106 when asked; one prescriber kind and SP.
Tables HostTables(bool vodid = false);

// Writes these tables over the old ones; the pharmacy's state is SP.
void WriteTables(const Tables& tables);

// The terminal of the simulator's pharmacy linked to the simulator at
// `address` (host:port) with this message timeout (seconds, two digits), and
// these tables; no price source of its own (the host prices). False when a
// record was not stored.
bool UseHost(const std::string& address, const Tables& tables = HostTables(), const char* timeout = "30");

}  // namespace testing_support
