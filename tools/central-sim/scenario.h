// The data the simulated host answers from: the pharmacy and communication
// parameters it downloads, its tables (convênios, states, rejection reasons,
// prescriber kinds), the programmes, cards and products it authorizes, the
// rules that refuse a request, and faults to inject. Scenarios are JSON files
// (UTF-8); texts go to the terminal in Windows-1252.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace centralsim {

struct CommunicationParams {
  std::string version = "0001";
  std::string link_type;       // empty: the one that fits the framing served
  std::string address;         // empty: "127.0.0.1:<port served>"
  std::string connect_timeout = "30";
  std::string attempts = "3";
  std::string pad_address;
  std::string secondary_link_type;  // empty: same as the primary
  std::string secondary_address;    // empty: same as the primary
  std::string message_timeout = "45";
};

struct Pharmacy {
  std::string version = "0001";
  std::string id;         // FARM_ID, 15 characters
  std::string name;
  std::string address;
  std::string state;
  std::string flags = "11111111";
  std::string init_time = "0300";
};

struct Convenio {
  std::string code;  // up to 12 digits
  std::string name;
  std::string prescription = "S";
  std::string kind = "1";  // "1" PBM, "2" company agreement, "3" PBM
  std::string min_digits = "16";
  std::string price_table = "PMC";
  std::string retain = "0";
  std::string auth_required = "1";
  std::string cnpj;
};

struct Reason {
  std::string code;  // 2 characters
  std::string text;
};

struct PrescriberKind {
  std::string code;  // 1 character
  std::string text;
};

struct Product {
  std::string ean;           // 13 digits
  std::string name;
  std::uint32_t pmc = 0;     // maximum consumer price, centavos
  std::uint32_t factory_price = 0;
  std::uint32_t acquisition_price = 0;
  std::uint32_t repasse = 0;  // amount passed on to the retailer
  int max_quantity = 99;
  std::string category;       // 8 characters, sent in convênio results
  std::string lowest_price = "N";
};

struct Programme {
  std::string id;
  std::string name;
  int discount = 0;                      // percent on every covered product
  std::map<std::string, int> discounts;  // per EAN, overrides `discount`
  std::vector<std::string> products;     // covered EANs; empty: every product
  std::string message;                   // host message of its authorizations
  std::string receipt;                   // receipt text of its sales ("@" ends a line)
};

struct Card {
  std::string number;
  std::string holder;
  std::string programme;
  std::int64_t balance = 0;               // centavos
  std::string balance_validity = "1299";  // 4 characters
  std::vector<std::string> dependents;    // a non-empty list makes the host ask (77)
};

// Refuses a request when every criterion given matches (an empty text or a
// negative convênio matches anything).
struct Rule {
  std::string card;
  std::string product;
  long long convenio = -1;
  std::string mti;
  std::string processing_code;  // 5 characters match the first five digits
  std::string code;             // field 39
  std::string text;             // field 62, optional
};

struct HostSettings {
  std::uint32_t host_nsu_start = 100001;
  std::uint16_t control_code_start = 1;
  int expiry_days = 30;
  bool send_all_tables = false;
  int max_items = 60;                  // products of one authorization or sale
  std::vector<std::string> terminals;  // accepted terminal codes; empty: any
};

struct Scenario {
  CommunicationParams communication;
  Pharmacy pharmacy;
  int convenio_version = 1;
  std::vector<Convenio> convenios;
  int state_version = 1;
  std::vector<std::string> states;
  int reason_version = 1;
  std::vector<Reason> reasons;
  int prescriber_version = 1;
  std::vector<PrescriberKind> prescribers;
  std::vector<Programme> programmes;
  std::vector<Card> cards;
  std::vector<Product> products;
  std::vector<Rule> rules;
  HostSettings host;
  std::vector<std::string> faults;  // same syntax as --fault

  const Card* FindCard(const std::string& number) const;
  const Product* FindProduct(const std::string& ean) const;
  const Programme* FindProgramme(const std::string& id) const;
};

// The scenario built into the simulator, as JSON text.
const std::string& DefaultScenarioJson();

// Parses a scenario; false with a message naming the offending entry.
bool ParseScenario(const std::string& json_text, Scenario* out, std::string* error);
bool LoadScenarioFile(const std::string& path, Scenario* out, std::string* error);
Scenario DefaultScenario();

}  // namespace centralsim
