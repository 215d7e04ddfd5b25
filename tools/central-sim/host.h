// The simulated authorizer host: answers each request of the terminal from
// the scenario, as the real host would. It keeps, per terminal, the control
// code of each class and the transaction whose product list or results span
// several messages, and for every terminal the authorizations, sales and
// cancellations it granted (by host NSU), so that later sales, queries and
// cancellations find them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "message.h"
#include "scenario.h"

namespace centralsim {

// Requests the host tells apart.
enum class RequestKind {
  Initialization,  // 0820
  VersionReport,   // 0820 with field 18 = 1, sent without waiting for an answer
  Authorization,   // 0100 00000x
  Query,           // 0100 00100x: an earlier authorization again
  Balance,         // 0100 310000
  CancelAuthorization,  // 0100 010000
  Sale,            // 0200 00000x
  CancelSale,      // 0200 210000
  Closing,         // 0500
  Unknown,         // another request: refused
  NotRequest,      // a response or an unusable MTI: ignored
};

RequestKind ClassifyRequest(const Message& request);
const char* RequestKindName(RequestKind kind);

// The response MTI of a request MTI (0100 -> 0110).
std::string ResponseMti(const std::string& mti);

// Widths of the product result items of field 61.
constexpr int kResultItem = 93;
constexpr int kResultItemConv = 101;
// Most characters a field carries with a decimal length prefix.
constexpr int kMaxFieldText = 999;
// Most records in one initialization response.
constexpr int kMaxInitRecords = 7;

// Initialization: the field 60 of one response, and the table reset bits of
// its field 18 (1 convênios, 2 states, 4 reasons, 8 prescribers).
struct InitPart {
  std::string field60;
  int reset_bits = 0;
};

// The communication record (154 bytes) and pharmacy record (113 bytes) as
// downloaded; `port` and `link_type` fill the parts the scenario leaves
// empty, so that the terminal stays pointed at the simulator.
std::string CommunicationRecord(const Scenario& sc, int port, const std::string& link_type);
std::string PharmacyRecord(const Scenario& sc);

// Splits what the terminal lacks into responses: records 01-06 of at most 7
// per response and at most 999 characters of field 60, tables cut between
// rows. `versions` is the request's field 60 (communication and pharmacy
// versions, then the convênio, state, reason and prescriber table versions);
// anything unreadable there asks for everything.
std::vector<InitPart> PlanInitialization(const Scenario& sc, const std::string& versions, int port,
                                         const std::string& link_type);

struct HostOptions {
  int port = 9100;              // the port served, for the communication record
  std::string link_type = "2";  // COM_TIPOCON1 that fits the framing served
};

class Host {
 public:
  Host(Scenario scenario, HostOptions options);

  // Answers one request; false when no answer is due (the version report,
  // anything that is not a request).
  bool Handle(const Message& request, Message* response);

  const Scenario& scenario() const { return sc_; }

  // What the host holds under one of its NSUs.
  enum class TxnKind { Authorization, Sale, Cancellation };
  enum class TxnState { Open, Sold, Cancelled };
  struct ResultLine {
    std::string ean;
    std::string name;
    int quantity = 0;  // approved
    std::uint32_t pmc = 0, final_price = 0, factory = 0, acquisition = 0, repasse = 0;
    std::string lowest = "N";
    std::string reason = "00";
    std::string category;
  };
  struct Txn {
    TxnKind kind = TxnKind::Authorization;
    TxnState state = TxnState::Open;
    std::string terminal;
    std::string card;
    int cls = 3;                     // 3 PBM, 4 convênio
    std::string prescription;        // 24-character field 60 of a query answer
    std::string patient;
    std::vector<ResultLine> results;
    std::vector<std::uint32_t> links;  // sale: authorizations; cancellation: what it cancelled
  };
  const Txn* FindTxn(std::uint32_t host_nsu) const;

 private:
  struct ProductLine {
    std::string ean;
    int quantity = 0;
    std::uint32_t pmc = 0;
    std::uint32_t store_price = 0;
    std::string name;
  };
  // A transaction whose products or results span several messages.
  struct Pending {
    RequestKind kind = RequestKind::Authorization;
    bool collecting = true;  // still receiving product slices
    int cls = 3;
    bool conv_items = false;  // 101-character result items
    std::string card;
    std::string convenio;  // field 5 as received
    std::string patient;
    std::string prescription;  // field 60 of the request
    std::string query;         // authorization number queried
    std::vector<std::uint32_t> authorizations;  // sale: field 60
    std::vector<ProductLine> products;
    std::deque<std::string> chunks;  // field-61 values still to send
    Message last_fields;             // fields of every result response
    std::string final_message;       // field 62 of the last response
    std::uint32_t host_nsu = 0;
    std::uint16_t control_code = 0;
    std::uint32_t txn_to_commit = 0;
  };
  struct TerminalState {
    std::uint16_t next_code[2] = {0, 0};  // PBM, convênio
    std::uint16_t last_code[2] = {0, 0};
    bool issued[2] = {false, false};
    std::deque<InitPart> init_parts;
    bool has_pending = false;
    Pending pending;
  };

  TerminalState& Terminal(const Message& request);
  std::uint16_t NewControlCode(TerminalState& t, int cls, const Message& request);
  std::uint16_t CurrentControlCode(TerminalState& t, int cls);
  std::uint32_t NewHostNsu();
  const Rule* MatchRule(const Message& request, const std::string& card, const std::vector<ProductLine>* products,
                        bool with_products) const;

  void Refuse(const Message& request, const std::string& code, const std::string& text, Message* r);
  bool Initialization(const Message& request, Message* r);
  bool Authorization(const Message& request, RequestKind kind, Message* r);
  bool Sale(const Message& request, Message* r);
  // Takes the transaction on, with a new control code: the product slice is
  // acknowledged, or the last one completes it. A slice that is refused
  // leaves no transaction and costs no control code.
  bool Begin(TerminalState& t, Pending p, const Message& request, Message* r);
  // Adds the request's products to p; true (and the refusal in r) when the
  // lists are not whole items or exceed the item limit.
  bool SliceRefused(Pending& p, const Message& request, Message* r);
  // The host acknowledges a slice that announces more, or completes.
  bool AckOrComplete(TerminalState& t, const Message& request, Message* r);
  bool Continue(TerminalState& t, const Message& request, RequestKind kind, Message* r);
  // Adds the products of a request; false when a list is not made of whole
  // items.
  bool CollectProducts(Pending& p, const Message& request) const;
  bool Complete(TerminalState& t, const Message& request, Message* r);
  void NextResult(TerminalState& t, Message* r);
  bool Balance(const Message& request, Message* r);
  bool Cancellation(const Message& request, RequestKind kind, Message* r);
  bool Closing(const Message& request, Message* r);

  ResultLine Price(const ProductLine& line, const Card* card) const;
  std::string ResultItem(const ResultLine& line, bool conv) const;
  void Store(std::uint32_t nsu, Txn txn);

  Scenario sc_;
  HostOptions opt_;
  std::map<std::string, TerminalState> terminals_;
  std::map<std::uint32_t, Txn> txns_;
  std::uint32_t next_nsu_;
};

}  // namespace centralsim
