/*
 * Simulates the central host: it classifies each decoded request, builds its answer and keeps the
 * state that multi-message exchanges need. Handle is the entry point; it echoes identifying
 * fields, checks the terminal list and dispatches by request kind. Per terminal it keeps
 * control-code sequences, queued initialization parts and one pending authorization, query or
 * sale. Begin and Continue collect that exchange's product slices, Complete prices them, and
 * NextResult returns the results in chunks over continuation requests. Authorizations, sales and
 * cancellations are stored by host NSU for later queries, sales and cancellations, and scenario
 * rules can refuse a request at several steps.
 */
#include "host.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/cp1252.h"
#include "base/money.h"
#include "base/numfield.h"
#include "base/textformat.h"
#include "platform/clock.h"
#include "simlog.h"
#include "base/records.h"

namespace centralsim {

namespace {

// Caps on stored transactions and known terminals keep memory bounded however many requests
// arrive.
constexpr std::size_t kMaxStoredTxns = 50000;
constexpr std::size_t kMaxTerminals = 10000;
constexpr std::uint16_t kMaxControlCode = 999;  // field 23: three digits
// Lengths of the communication and pharmacy records inside InitRec. The asserts check that
// FARM_VERSAO starts right after the communication part and INIT_UF_VERSAO right after the
// pharmacy part, since the records are cut from InitRec by these offsets.
constexpr int kCommRecord = 154;
constexpr int kFarmRecord = 113;
static_assert(offsetof(InitRec, FARM_VERSAO) == kCommRecord);
static_assert(offsetof(InitRec, INIT_UF_VERSAO) == kCommRecord + kFarmRecord);

// Response codes the host gives on its own (the scenario's rules add more).
constexpr const char* kApproved = "00";
constexpr const char* kBadTerminal = "03";
constexpr const char* kInvalidTransaction = "12";
constexpr const char* kBadCard = "14";
constexpr const char* kFormatError = "30";
constexpr const char* kSaleLinked = "70";
constexpr const char* kBadAuthorization = "76";
constexpr const char* kChooseUser = "77";
constexpr const char* kTooManyItems = "78";
constexpr const char* kAlreadyCancelled = "80";
constexpr const char* kTryAgain = "96";

// Left-justified in n columns, blank-filled, cut at n.
std::string Fit(const std::string& s, std::size_t n) {
  // E.g. Fit("AB", 4) is "AB  " and Fit("ABCDE", 4) is "ABCD".
  std::string r = s.substr(0, std::min(s.size(), n));
  r.resize(n, ' ');
  return r;
}

// Right-justified digits in n columns, zero-filled; the last n digits.
std::string Zero(unsigned long long v, std::size_t n) {
  // E.g. Zero(5, 3) is "005" and Zero(1234, 3) is "234".
  std::string d = std::to_string(v);
  if (d.size() > n) return d.substr(d.size() - n);
  return std::string(n - d.size(), '0') + d;
}

// A short numeric text right-justified with zeros (parameters such as "5"
// for a two-digit time-out).
std::string ZeroText(const std::string& s, std::size_t n) {
  // Unlike Zero, an over-long text keeps its leading characters: ZeroText("123", 2) is "12".
  if (s.size() >= n) return s.substr(0, n);
  return std::string(n - s.size(), '0') + s;
}

std::string Cp(const std::string& utf8) { return Utf8ToCp1252(utf8); }

// Only blanks are trimmed; an all-blank text gives an empty string.
std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  std::size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

long long Num(const std::string& s) { return LeadingNumber(s); }

// The sixth digit of field 3 is '1' when more messages of the same exchange follow; a code that is
// not six characters long counts as '0'.
char Digit6(const Message& m) {
  std::string pc = m.Get(3);
  return pc.size() == 6 ? pc[5] : '0';
}

// 3 PBM, 4 convênio, from the class flag of field 18.
int ClassOf(const Message& m) { return m.Has(18) && Num(m.Get(18)) == 1 ? TRANS_CONV : TRANS_PBM; }

// The card number: field 2, else the account number of track 2 (field 45)
// or track 1 (field 35).
std::string CardOf(const Message& m) {
  std::string c = Trim(m.Get(2));
  if (!c.empty()) return c;
  std::string t2 = m.Get(45);
  std::size_t i = 0;
  while (i < t2.size() && !std::isdigit(static_cast<unsigned char>(t2[i]))) ++i;
  std::string pan;
  while (i < t2.size() && std::isdigit(static_cast<unsigned char>(t2[i]))) pan += t2[i++];
  if (!pan.empty()) return pan;
  std::string t1 = m.Get(35);
  // In track 1 the number follows the 'B' and runs up to the first non-digit, so "B1234X" gives
  // "1234".
  std::size_t b = t1.find('B');
  if (b != std::string::npos) {
    for (i = b + 1; i < t1.size() && std::isdigit(static_cast<unsigned char>(t1[i])); ++i) pan += t1[i];
  }
  return pan;
}

std::string LocalDate(std::int64_t ms, bool with_time) {
  platform::LocalTime t = platform::ToLocal(ms);
  char buf[20];
  // With time the text is 14 characters, YYYYMMDDhhmmss; without time it is 6 characters, YYMMDD.
  if (with_time)
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  else
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", t.year % 100, t.month, t.day);
  return buf;
}

bool NameMatches(const std::string& patient, const Card& card) {
  // Names are compared as the answer would carry them: converted to CP-1252, cut at 24 columns,
  // trimmed and upper-cased. An empty patient name never matches.
  std::string p = Upper(Trim(patient));
  if (p.empty()) return false;
  if (Upper(Trim(Fit(Cp(card.holder), 24))) == p) return true;
  for (const std::string& d : card.dependents)
    if (Upper(Trim(Fit(Cp(d), 24))) == p) return true;
  return false;
}

}  // namespace

RequestKind ClassifyRequest(const Message& m) {
  // Requests have an even third MTI digit: 0100 is a request and 0110 is not. Anything that is not
  // four digits is not a request either.
  if (m.mti.size() != 4 || !DigitsOnly(m.mti) || (m.mti[2] - '0') % 2 != 0) return RequestKind::NotRequest;
  std::string pc = m.Get(3);
  if (m.mti == "0820")
    return m.Has(18) && Num(m.Get(18)) == 1 ? RequestKind::VersionReport : RequestKind::Initialization;
  if (m.mti == "0100") {
    if (pc == "310000") return RequestKind::Balance;
    if (pc == "010000") return RequestKind::CancelAuthorization;
    // Query and authorization codes accept any last digit, the slice flag, while balance and
    // cancellation need the exact code.
    if (pc.size() == 6 && pc.compare(0, 5, "00100") == 0) return RequestKind::Query;
    if (pc.size() == 6 && pc.compare(0, 5, "00000") == 0) return RequestKind::Authorization;
  } else if (m.mti == "0200") {
    if (pc == "210000") return RequestKind::CancelSale;
    if (pc.size() == 6 && pc.compare(0, 5, "00000") == 0) return RequestKind::Sale;
  } else if (m.mti == "0500") {
    return RequestKind::Closing;
  }
  return RequestKind::Unknown;
}

const char* RequestKindName(RequestKind kind) {
  switch (kind) {
    case RequestKind::Initialization: return "initialization";
    case RequestKind::VersionReport: return "version report";
    case RequestKind::Authorization: return "authorization";
    case RequestKind::Query: return "authorization query";
    case RequestKind::Balance: return "balance query";
    case RequestKind::CancelAuthorization: return "cancellation of an authorization";
    case RequestKind::Sale: return "sale";
    case RequestKind::CancelSale: return "cancellation of a sale";
    case RequestKind::Closing: return "closing";
    case RequestKind::Unknown: return "unknown request";
    case RequestKind::NotRequest: return "not a request";
  }
  return "?";
}

std::string ResponseMti(const std::string& mti) {
  std::string r = mti;
  // The answer's third digit is one above the request's: 0100 gives 0110 and 0820 gives 0830. A
  // '9', or an MTI that is not four long, is returned unchanged.
  if (r.size() == 4 && r[2] >= '0' && r[2] <= '8') ++r[2];
  return r;
}

std::string CommunicationRecord(const Scenario& sc, int port, const std::string& link_type) {
  const CommunicationParams& c = sc.communication;
  std::string link = c.link_type.empty() ? link_type : c.link_type;
  std::string address = c.address.empty() ? "127.0.0.1:" + std::to_string(port) : c.address;
  std::string link2 = c.secondary_link_type.empty() ? link : c.secondary_link_type;
  std::string address2 = c.secondary_address.empty() ? address : c.secondary_address;
  InitRec rec;
  // Blank-filling first makes every column not put below read as spaces; put copies exactly width
  // bytes, with no terminator.
  std::memset(&rec, ' ', sizeof rec);
  auto put = [](char* field, std::size_t width, const std::string& text) {
    std::memcpy(field, Fit(text, width).data(), width);
  };
  put(rec.COM_VERSAO, 4, c.version);
  put(&rec.COM_TIPOCON1, 1, link);
  put(rec.COM_TEL1, 50, address);
  put(rec.COM_TOUTCON1, 2, ZeroText(c.connect_timeout, 2));
  put(&rec.COM_NTENT1, 1, c.attempts);
  put(rec.COM_ENDRPAC1, 20, c.pad_address);
  put(&rec.COM_TIPOCON2, 1, link2);
  put(rec.COM_TEL2, 50, address2);
  put(rec.COM_TOUTCON2, 2, ZeroText(c.connect_timeout, 2));
  put(&rec.COM_NTENT2, 1, c.attempts);
  put(rec.COM_ENDRPAC2, 20, c.pad_address);
  put(rec.COM_TOUTMSG, 2, ZeroText(c.message_timeout, 2));
  // Only the communication part of InitRec is returned.
  return std::string(reinterpret_cast<const char*>(&rec), kCommRecord);
}

std::string PharmacyRecord(const Scenario& sc) {
  const Pharmacy& p = sc.pharmacy;
  InitRec rec;
  std::memset(&rec, ' ', sizeof rec);
  auto put = [](char* field, std::size_t width, const std::string& text) {
    std::memcpy(field, Fit(text, width).data(), width);
  };
  put(rec.FARM_VERSAO, 4, p.version);
  put(rec.FARM_ID, 15, p.id);
  put(rec.FARM_NOME, 40, Cp(p.name));
  put(rec.FARM_REC1, 40, Cp(p.address));
  put(rec.FARM_UF, 2, p.state);
  put(rec.FARM_FLAGS, 8, p.flags);
  put(rec.FARM_HINIT, 4, p.init_time);
  // The pharmacy record is the slice of InitRec right after the communication part.
  return std::string(reinterpret_cast<const char*>(&rec) + kCommRecord, kFarmRecord);
}

std::vector<InitPart> PlanInitialization(const Scenario& sc, const std::string& versions, int port,
                                         const std::string& link_type) {
  // Field 60 carries six four-character versions, the table ones at offsets 8, 12, 16 and 20. Any
  // other length, or a non-digit table version, makes known false, so every record is sent and
  // held() returns -1.
  bool known = versions.size() == 24 && DigitsOnly(versions.substr(8));
  bool all = sc.host.send_all_tables || !known;
  auto held = [&](std::size_t pos) { return known ? static_cast<int>(Num(versions.substr(pos, 4))) : -1; };

  std::vector<InitPart> parts;
  InitPart cur;
  int records = 0;
  auto flush = [&] {
    if (records == 0) return;
    parts.push_back(cur);
    cur = InitPart();
    records = 0;
  };
  auto add = [&](const char* id, const std::string& body, int bit) {
    // A record is a three-digit length counting the two-character id plus the body, then the id,
    // then the body; a 154-byte body gives "156", "01" and the body.
    std::string rec = Zero(body.size() + 2, 3) + id + body;
    // A record never spans two parts: the current part is flushed first when the record count or
    // the field size would be exceeded.
    if (records == kMaxInitRecords || cur.field60.size() + rec.size() > kMaxFieldText) flush();
    cur.field60 += rec;
    // The reset bits of all records in a part are OR-ed together and later sent in field 18.
    cur.reset_bits |= bit;
    ++records;
  };

  // Communication and pharmacy versions are compared as text, blank-padded to four columns, and
  // these records never carry a reset bit.
  if (all || versions.compare(0, 4, Fit(sc.communication.version, 4)) != 0)
    add("01", CommunicationRecord(sc, port, link_type), 0);
  if (all || versions.compare(4, 4, Fit(sc.pharmacy.version, 4)) != 0) add("02", PharmacyRecord(sc), 0);

  // A table goes when the terminal holds another version; sent anyway (or to
  // a terminal whose versions could not be read) it carries its reset bit,
  // so that the rows replace those held instead of being added to them.
  auto table = [&](const char* id, int version, int held_version, std::size_t row_size,
                   const std::vector<std::string>& rows, int bit) {
    bool same = held_version == version;
    if (same && !all) return;
    int reset = (same || !known) ? bit : 0;
    std::string v = Zero(static_cast<unsigned>(version), 4);
    std::size_t i = 0;
    bool first = true;
    // A do-while loop, so a table with no rows still sends one record holding only its version.
    do {
      // 9 is the record overhead before the rows: three length digits, two id characters and four
      // version digits.
      std::size_t need = 9 + (rows.empty() ? 0 : row_size);
      if (records == kMaxInitRecords || cur.field60.size() + need > kMaxFieldText) flush();
      std::size_t room = kMaxFieldText - cur.field60.size() - 9;
      // As many whole rows as fit in what is left of the current part.
      std::size_t n = std::min(rows.size() - i, room / row_size);
      std::string body = v;
      for (std::size_t k = 0; k < n; ++k) body += rows[i + k];
      // Only the first record of a table carries its reset bit; later records of the same table
      // add their rows to it.
      add(id, body, first ? reset : 0);
      i += n;
      first = false;
    } while (i < rows.size());
  };

  std::vector<std::string> conv, ufs, mot, pres;
  for (const Convenio& c : sc.convenios) {
    ConvRec r;
    std::memset(&r, ' ', sizeof r);
    std::memcpy(r.CODIGO, ZeroText(c.code, 12).data(), 12);
    std::memcpy(r.NOME, Fit(Cp(c.name), 30).data(), 30);
    r.REC = Fit(c.prescription, 1)[0];
    r.TIPO = Fit(c.kind, 1)[0];
    std::memcpy(r.NUMDIG, ZeroText(c.min_digits, 2).data(), 2);
    std::memcpy(r.TABPRC, Fit(c.price_table, 7).data(), 7);
    r.RETEN = Fit(c.retain, 1)[0];
    r.EXAUTO = Fit(c.auth_required, 1)[0];
    std::memcpy(r.CNPJ, Fit(c.cnpj, 14).data(), 14);
    conv.emplace_back(reinterpret_cast<const char*>(&r), sizeof r);
  }
  // Rows are fixed-width, cut or blank-filled to the size of their row struct; the static_assert
  // ties the reason and prescriber widths to their structs.
  for (const std::string& s : sc.states) ufs.push_back(Fit(s, sizeof(UfsRec)));
  for (const Reason& m : sc.reasons) mot.push_back(Fit(m.code, 2) + Fit(Cp(m.text), 36));
  for (const PrescriberKind& p : sc.prescribers) pres.push_back(Fit(p.code, 1) + Fit(Cp(p.text), 20));
  static_assert(sizeof(MotRec) == 38 && sizeof(PresRec) == 21);

  // Each table has its own reset bit: 1, 2, 4 and 8.
  table("03", sc.convenio_version, held(8), sizeof(ConvRec), conv, 1);
  table("04", sc.state_version, held(12), sizeof(UfsRec), ufs, 2);
  table("05", sc.reason_version, held(16), sizeof(MotRec), mot, 4);
  table("06", sc.prescriber_version, held(20), sizeof(PresRec), pres, 8);
  // The last, partly filled part is flushed; when there is nothing to send, the plan is empty.
  flush();
  return parts;
}

// Host NSUs start at the scenario's configured value.
Host::Host(Scenario scenario, HostOptions options)
    : sc_(std::move(scenario)), opt_(std::move(options)), next_nsu_(sc_.host.host_nsu_start) {}

const Host::Txn* Host::FindTxn(std::uint32_t host_nsu) const {
  auto it = txns_.find(host_nsu);
  return it == txns_.end() ? nullptr : &it->second;
}

// Terminals are keyed by the trimmed field 41; a new one starts both class sequences at the
// scenario's start code.
Host::TerminalState& Host::Terminal(const Message& request) {
  std::string key = Trim(request.Get(41));
  auto it = terminals_.find(key);
  if (it == terminals_.end()) {
    // A client inventing terminal codes does not make the host grow.
    if (terminals_.size() >= kMaxTerminals) terminals_.erase(terminals_.begin());
    TerminalState t;
    t.next_code[0] = t.next_code[1] = sc_.host.control_code_start;
    it = terminals_.emplace(key, t).first;
  }
  return it->second;
}

std::uint16_t Host::NewControlCode(TerminalState& t, int cls, const Message& request) {
  // Index 0 holds the PBM sequence and index 1 the convênio one; each class counts on its own.
  int i = cls == TRANS_CONV ? 1 : 0;
  // A mismatch with the last issued code is only logged; a new code is issued anyway.
  if (request.Has(23) && t.issued[i] && Num(request.Get(23)) != t.last_code[i])
    SimWarn("terminal %s sent control code %lld, the last one issued for class %d was %u",
            Trim(request.Get(41)).c_str(), Num(request.Get(23)), cls, t.last_code[i]);
  std::uint16_t code = t.next_code[i];
  // Field 23 has three digits: the sequence wraps from 999 to 1.
  t.next_code[i] = code >= kMaxControlCode ? 1 : static_cast<std::uint16_t>(code + 1);
  t.last_code[i] = code;
  t.issued[i] = true;
  return code;
}

std::uint16_t Host::CurrentControlCode(TerminalState& t, int cls) {
  int i = cls == TRANS_CONV ? 1 : 0;
  // Before any code has been issued, this returns the next one without consuming it.
  return t.issued[i] ? t.last_code[i] : t.next_code[i];
}

std::uint32_t Host::NewHostNsu() {
  std::uint32_t n = next_nsu_;
  // E.g. 999999999 is followed by 1, never by 0.
  next_nsu_ = n >= 999999999 ? 1 : n + 1;
  return n;
}

void Host::Store(std::uint32_t nsu, Txn txn) {
  // Storing under an NSU already held replaces it; then entries are erased from the start of txns_
  // until the limit holds.
  txns_[nsu] = std::move(txn);
  while (txns_.size() > kMaxStoredTxns) txns_.erase(txns_.begin());
}

const Rule* Host::MatchRule(const Message& request, const std::string& card, const std::vector<ProductLine>* products,
                            bool with_products) const {
  std::string pc = request.Get(3);
  long long conv = Num(request.Get(5));
  // Rules are tried in scenario order, and the first whose every set criterion matches wins.
  // Product rules are skipped until with_products is set, and then they need one of the listed
  // EANs. A negative convênio means any.
  for (const Rule& r : sc_.rules) {
    if (!r.product.empty() && !with_products) continue;
    if (!r.card.empty() && r.card != card) continue;
    if (r.convenio >= 0 && r.convenio != conv) continue;
    if (!r.mti.empty() && r.mti != request.mti) continue;
    // Processing codes match by prefix, and a six-digit rule needs a six-digit code.
    if (!r.processing_code.empty() && pc.compare(0, r.processing_code.size(), r.processing_code) != 0) continue;
    if (!r.processing_code.empty() && r.processing_code.size() == 6 && pc.size() != 6) continue;
    if (!r.product.empty()) {
      bool found = false;
      if (products)
        for (const ProductLine& p : *products) found = found || p.ean == r.product;
      if (!found) continue;
    }
    return &r;
  }
  return nullptr;
}

bool Host::Handle(const Message& request, Message* r) {
  RequestKind kind = ClassifyRequest(request);
  // false means nothing is sent back, which happens for a non-request and for a version report.
  if (kind == RequestKind::NotRequest) {
    SimWarn("message type %s is not a request; not answered", request.mti.c_str());
    return false;
  }
  if (kind == RequestKind::VersionReport) {
    SimLog("version report of terminal %s: versions %s", Trim(request.Get(41)).c_str(), request.Get(60).c_str());
    // A version report ends any initialization still queued for that terminal.
    Terminal(request).init_parts.clear();
    return false;
  }
  *r = Message();
  r->mti = ResponseMti(request.mti);
  // These fields are echoed from the request before any refusal, so every answer carries them.
  for (int f : {11, 24, 27, 40, 41, 42})
    if (request.Has(f)) r->Set(f, request.Get(f));

  const std::vector<std::string>& allowed = sc_.host.terminals;
  // An empty terminal list admits every terminal.
  if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), Trim(request.Get(41))) == allowed.end()) {
    Refuse(request, kBadTerminal, "", r);
    return true;
  }
  switch (kind) {
    case RequestKind::Initialization: return Initialization(request, r);
    case RequestKind::Authorization:
    case RequestKind::Query: return Authorization(request, kind, r);
    case RequestKind::Sale: return Sale(request, r);
    case RequestKind::Balance: return Balance(request, r);
    case RequestKind::CancelAuthorization:
    case RequestKind::CancelSale: return Cancellation(request, kind, r);
    case RequestKind::Closing: return Closing(request, r);
    default: break;
  }
  // Unknown requests, and any kind without a handler, are refused with 12.
  Refuse(request, kInvalidTransaction, "", r);
  return true;
}

void Host::Refuse(const Message& request, const std::string& code, const std::string& text, Message* r) {
  std::string pc = request.Get(3);
  // A refusal never asks for more: the last digit of a six-digit processing code is set to 0.
  if (pc.size() == 6 && pc != "310000") pc[5] = '0';
  if (!pc.empty()) r->Set(3, pc);
  RequestKind kind = ClassifyRequest(request);
  // Initialization and unknown requests get no control code. Others get the current one, so a
  // refusal never advances the sequence.
  if (kind != RequestKind::Initialization && kind != RequestKind::Unknown) {
    TerminalState& t = Terminal(request);
    r->Set(23, std::to_string(CurrentControlCode(t, ClassOf(request))));
  }
  r->Set(39, code);
  // The text is converted before it is cut, so the cut counts CP-1252 bytes.
  if (!text.empty()) r->Set(62, Cp(text).substr(0, kMaxFieldText));
  SimLog("%s of terminal %s refused with %s%s%s", RequestKindName(kind), Trim(request.Get(41)).c_str(), code.c_str(),
         text.empty() ? "" : ": ", text.c_str());
}

bool Host::Initialization(const Message& request, Message* r) {
  TerminalState& t = Terminal(request);
  // A sixth digit of '0' starts a new initialization and replaces any queued parts; any other
  // digit just takes the next queued part.
  if (Digit6(request) == '0') {
    std::vector<InitPart> plan = PlanInitialization(sc_, request.Get(60), opt_.port, opt_.link_type);
    t.init_parts.assign(plan.begin(), plan.end());
    SimLog("initialization of terminal %s: versions %s, %zu response(s)", Trim(request.Get(41)).c_str(),
           request.Get(60).c_str(), std::max<std::size_t>(plan.size(), 1));
  }
  InitPart part;
  if (!t.init_parts.empty()) {
    part = t.init_parts.front();
    t.init_parts.pop_front();
  }
  // 000001 tells the terminal that more parts remain and it should ask again; 000000 ends the
  // initialization.
  r->Set(3, t.init_parts.empty() ? "000000" : "000001");
  // Field 18 carries the part's reset bits, e.g. 5 when the convênio table (1) and the reason
  // table (4) are replaced.
  if (part.reset_bits) r->Set(18, std::to_string(part.reset_bits));
  r->Set(39, kApproved);
  if (!part.field60.empty()) r->Set(60, part.field60);
  r->Set(61, LocalDate(platform::NowMs(), true));
  return true;
}

bool Host::CollectProducts(Pending& p, const Message& request) const {
  // Product lists the request carries, by the widths the terminal uses.
  auto take = [&](const std::string& text, std::size_t width, bool sale) {
    for (std::size_t i = 0; i + width <= text.size(); i += width) {
      std::string item = text.substr(i, width);
      ProductLine line;
      line.ean = Trim(item.substr(0, 13));
      line.quantity = static_cast<int>(Num(item.substr(13, 2)));
      if (width == 44) {
        line.pmc = static_cast<std::uint32_t>(Num(item.substr(15, 7)));
        line.store_price = static_cast<std::uint32_t>(Num(item.substr(22, 7)));
      } else if (width == 22 || width == 78) {
        line.store_price = static_cast<std::uint32_t>(Num(item.substr(15, 7)));
      }
      if (sale && width == 78) line.name = Trim(item.substr(38, 40));
      p.products.push_back(line);
    }
  };
  std::string f61 = request.Get(61);
  std::size_t w;
  // Sales expect 15-wide items for PBM and 78-wide items for convênio. If field 61 does not divide
  // by that width, 78 and then 15 are tried.
  if (p.kind == RequestKind::Sale) {
    w = p.cls == TRANS_PBM ? 15 : 78;
    if (f61.size() % w != 0) w = f61.size() % 78 == 0 ? 78 : 15;
  } else {
    // Other requests use the field 18 flag: 0 means 15-wide and anything else 44-wide. Without the
    // flag, or when the length does not divide, 44 is tried before 15, so 88 characters with no
    // flag give two 44-wide items.
    long long flag = request.Has(18) ? Num(request.Get(18)) : -1;
    w = flag == 0 ? 15 : 44;
    if (flag < 0 || f61.size() % w != 0) w = f61.size() % 44 == 0 ? 44 : 15;
  }
  // Non-sale requests may also list 22-wide items in field 62.
  std::string others = p.kind == RequestKind::Sale ? std::string() : request.Get(62);
  // A length that is not a whole number of items refuses the whole slice, and nothing from it is
  // added.
  if (f61.size() % w != 0 || others.size() % 22 != 0) return false;
  take(f61, w, p.kind == RequestKind::Sale);
  take(others, 22, false);
  return true;
}

bool Host::Authorization(const Message& request, RequestKind kind, Message* r) {
  TerminalState& t = Terminal(request);
  // A first message carries a control code, card data or field 60; one without any of these
  // continues the pending exchange.
  bool first = request.Has(23) || request.Has(2) || request.Has(35) || request.Has(45) || request.Has(60);
  if (!first) return Continue(t, request, kind, r);

  // A new first message drops any exchange still pending for this terminal.
  t.has_pending = false;
  Pending p;
  p.kind = kind;
  p.cls = ClassOf(request);
  p.conv_items = p.cls == TRANS_CONV;
  p.convenio = request.Get(5);

  if (kind == RequestKind::Query) {
    p.query = Trim(request.Get(60));
    // A query names an earlier authorization by its host NSU in field 60 and takes the card and
    // patient from it.
    const Txn* txn = FindTxn(static_cast<std::uint32_t>(Num(p.query)));
    if (!txn || txn->kind != TxnKind::Authorization) {
      Refuse(request, kBadAuthorization, "", r);
      return true;
    }
    p.card = txn->card;
    p.patient = txn->patient;
  } else {
    p.card = CardOf(request);
    const Card* card = sc_.FindCard(p.card);
    if (!card) {
      Refuse(request, kBadCard, "", r);
      return true;
    }
    // Rules are checked here without products; rules naming a product are checked once the list is
    // complete.
    if (const Rule* rule = MatchRule(request, p.card, nullptr, false)) {
      Refuse(request, rule->code, rule->text, r);
      return true;
    }
    std::string named = request.Get(63).substr(0, 24);
    if (!card->dependents.empty() && !NameMatches(named, *card)) {
      // The operator must say who the patient is; the terminal starts the
      // authorization again with the name chosen in field 63 (and keeps the
      // control code of this answer).
      r->Set(23, std::to_string(NewControlCode(t, p.cls, request)));
      // The holder comes first, then each dependent, 24 columns each, cut to the field's limit.
      std::string list = Fit(Cp(card->holder), 24);
      for (const std::string& d : card->dependents) list += Fit(Cp(d), 24);
      r->Set(2, p.card);
      r->Set(3, "000000");
      r->Set(39, kChooseUser);
      r->Set(63, list.substr(0, kMaxFieldText));
      SimLog("authorization of terminal %s: card %s has dependents, asking who the patient is",
             Trim(request.Get(41)).c_str(), CardForLog(p.card).c_str());
      return true;
    }
    // The patient is the name given, or the holder when no name was given.
    p.patient = Trim(named).empty() ? Cp(card->holder) : Trim(named);
    p.prescription = request.Get(60);
  }
  return Begin(t, std::move(p), request, r);
}

bool Host::SliceRefused(Pending& p, const Message& request, Message* r) {
  if (!CollectProducts(p, request)) {
    Refuse(request, kFormatError, "", r);
    return true;
  }
  // Products accumulate over slices, so the limit applies to the whole list received so far.
  if (static_cast<int>(p.products.size()) > sc_.host.max_items) {
    Refuse(request, kTooManyItems, "", r);
    return true;
  }
  return false;
}

bool Host::AckOrComplete(TerminalState& t, const Message& request, Message* r) {
  // A sixth digit of '1' means more slices follow, so this slice is only acknowledged.
  if (Digit6(request) == '1') {
    r->Set(3, "000001");
    r->Set(39, kApproved);
    return true;
  }
  return Complete(t, request, r);
}

bool Host::Begin(TerminalState& t, Pending p, const Message& request, Message* r) {
  if (SliceRefused(p, request, r)) return true;
  // One control code is issued per exchange; continuations repeat it rather than taking new ones.
  p.control_code = NewControlCode(t, p.cls, request);
  r->Set(23, std::to_string(p.control_code));
  // The pending exchange is stored before answering, so the next slice or continuation can find
  // it.
  t.pending = std::move(p);
  t.has_pending = true;
  return AckOrComplete(t, request, r);
}

bool Host::Sale(const Message& request, Message* r) {
  TerminalState& t = Terminal(request);
  // A sale's first message carries a control code, its authorization list in field 60, or field
  // 62.
  bool first = request.Has(23) || request.Has(60) || request.Has(62);
  if (!first) return Continue(t, request, RequestKind::Sale, r);

  t.has_pending = false;
  Pending p;
  p.kind = RequestKind::Sale;
  p.cls = ClassOf(request);
  p.convenio = request.Get(5);

  std::string list = request.Get(60);
  // Field 60 lists the linked authorizations as 12-digit host NSUs, so 24 characters name two; any
  // other multiple refuses with 30.
  if (list.size() % 12 != 0) {
    Refuse(request, kFormatError, "", r);
    return true;
  }
  for (std::size_t i = 0; i < list.size(); i += 12) {
    std::uint32_t nsu = static_cast<std::uint32_t>(Num(list.substr(i, 12)));
    const Txn* txn = FindTxn(nsu);
    if (!txn || txn->kind != TxnKind::Authorization) {
      Refuse(request, kBadAuthorization, "", r);
      return true;
    }
    // A sold authorization refuses with 70 and a cancelled one with 80.
    if (txn->state != TxnState::Open) {
      Refuse(request, txn->state == TxnState::Sold ? kSaleLinked : kAlreadyCancelled, "", r);
      return true;
    }
    // Card and patient come from the first authorization listed; an empty list leaves them empty.
    if (p.card.empty()) {
      p.card = txn->card;
      p.patient = txn->patient;
    }
    p.authorizations.push_back(nsu);
  }
  if (const Rule* rule = MatchRule(request, p.card, nullptr, false)) {
    Refuse(request, rule->code, rule->text, r);
    return true;
  }
  return Begin(t, std::move(p), request, r);
}

bool Host::Continue(TerminalState& t, const Message& request, RequestKind kind, Message* r) {
  bool sale = kind == RequestKind::Sale;
  // A continuation with nothing pending, or one of the other family (sale versus authorization or
  // query), is refused with 96 and clears any pending exchange.
  if (!t.has_pending || (t.pending.kind == RequestKind::Sale) != sale) {
    t.has_pending = false;
    Refuse(request, kTryAgain, "", r);
    return true;
  }
  Pending& p = t.pending;
  r->Set(23, std::to_string(p.control_code));
  // Once the product list is complete, continuations only fetch the next chunk of results.
  if (!p.collecting) {
    NextResult(t, r);
    return true;
  }
  // A refused slice ends the exchange.
  if (SliceRefused(p, request, r)) {
    t.has_pending = false;
    return true;
  }
  return AckOrComplete(t, request, r);
}

Host::ResultLine Host::Price(const ProductLine& line, const Card* card) const {
  ResultLine l;
  l.ean = line.ean;
  const Product* p = sc_.FindProduct(line.ean);
  // Unknown products get quantity 0 and reason 03, priced at the request's store price, or at its
  // PMC when no store price was given.
  if (!p) {
    l.name = line.name.empty() ? "PRODUTO NAO CADASTRADO" : line.name;
    l.pmc = line.pmc;
    l.final_price = line.store_price ? line.store_price : line.pmc;
    l.quantity = 0;
    l.reason = "03";
    return l;
  }
  l.name = Cp(p->name);
  l.pmc = p->pmc ? p->pmc : line.pmc;
  l.factory = p->factory_price;
  l.acquisition = p->acquisition_price;
  l.repasse = p->repasse;
  l.lowest = p->lowest_price;
  l.category = p->category;
  std::uint32_t base = l.pmc;
  // The base is the PMC, replaced by a lower non-zero store price; a product with no PMC uses the
  // store price.
  if (line.store_price > 0 && (base == 0 || line.store_price < base)) base = line.store_price;
  int wanted = std::clamp(line.quantity, 0, 99);
  // The quantity asked is clamped to 0..99, then capped by the product's maximum.
  int granted = std::min(wanted, p->max_quantity);
  int discount = 0;
  if (card) {
    const Programme* prog = sc_.FindProgramme(card->programme);
    // A programme with an empty product list covers every product. No programme, or a product
    // outside the list, gives quantity 0 and reason 01.
    bool covered = prog && (prog->products.empty() ||
                            std::find(prog->products.begin(), prog->products.end(), p->ean) != prog->products.end());
    if (!covered) {
      l.quantity = 0;
      l.final_price = base;
      l.reason = "01";
      return l;
    }
    auto d = prog->discounts.find(p->ean);
    // A per-product discount overrides the programme's default; without a card no discount
    // applies.
    discount = d != prog->discounts.end() ? d->second : prog->discount;
  }
  l.quantity = granted;
  // Rounded to the nearest unit: base 1999 at a 10 percent discount gives (1999 × 90 + 50) / 100 =
  // 1799.
  l.final_price = static_cast<std::uint32_t>((static_cast<std::uint64_t>(base) * (100 - discount) + 50) / 100);
  // Reason 02 when fewer units were granted than asked.
  l.reason = granted < wanted ? "02" : "00";
  return l;
}

std::string Host::ResultItem(const ResultLine& l, bool conv) const {
  // Each item is 93 characters: EAN 13, name 40, quantity 2, five prices of 7 each, lowest 1 and
  // reason 2. Convênio items add an 8-column category, 101 characters in all. Numbers longer than
  // their columns keep their last digits.
  std::string item = Fit(l.ean, 13) + Fit(l.name, 40) + Zero(static_cast<unsigned>(l.quantity), 2) + Zero(l.pmc, 7) +
                     Zero(l.final_price, 7) + Zero(l.factory, 7) + Zero(l.acquisition, 7) + Zero(l.repasse, 7) +
                     Fit(l.lowest, 1) + Fit(l.reason, 2);
  if (conv) item += Fit(l.category, 8);
  return item;
}

bool Host::Complete(TerminalState& t, const Message& request, Message* r) {
  Pending& p = t.pending;
  // From here on, continuations fetch results rather than send slices.
  p.collecting = false;
  const Card* card = sc_.FindCard(p.card);
  // Rules naming products are checked now that the list is complete; queries are not checked
  // again.
  if (p.kind != RequestKind::Query) {
    if (const Rule* rule = MatchRule(request, p.card, &p.products, true)) {
      t.has_pending = false;
      Refuse(request, rule->code, rule->text, r);
      return true;
    }
  }
  std::vector<ResultLine> results;
  std::uint32_t nsu = 0;
  std::string terminal = Trim(request.Get(41));
  if (p.kind == RequestKind::Query) {
    nsu = static_cast<std::uint32_t>(Num(p.query));
    const Txn* txn = FindTxn(nsu);
    if (txn) results = txn->results;
    // A query answers with the stored prescription, or with today's date when there is none or the
    // authorization is no longer stored.
    p.last_fields.Set(60, txn && !txn->prescription.empty() ? txn->prescription
                                                            : LocalDate(platform::NowMs(), false));
  } else if (p.kind == RequestKind::Authorization) {
    for (const ProductLine& line : p.products) results.push_back(Price(line, card));
    nsu = NewHostNsu();
    // The due date is expiry_days after now; 30 days adds 2,592,000,000 ms.
    std::int64_t expiry = platform::NowMs() + static_cast<std::int64_t>(sc_.host.expiry_days) * 86400000LL;
    std::string due = LocalDate(expiry, false);
    Txn txn;
    txn.kind = TxnKind::Authorization;
    txn.terminal = terminal;
    txn.card = p.card;
    txn.cls = p.cls;
    txn.patient = p.patient;
    txn.results = results;
    // The prescription as a later query returns it: date, due date,
    // prescriber kind, number and state.
    if (p.prescription.size() == 18) txn.prescription = p.prescription.substr(0, 6) + due + p.prescription.substr(6);
    Store(nsu, txn);
    // The authorization's answer carries the due date in field 60.
    p.last_fields.Set(60, due);
  } else {
    // A sale grants what its authorizations granted (at most the quantity
    // sold); products outside them are priced as the card's programme says.
    std::int64_t total = 0;
    for (const ProductLine& line : p.products) {
      ResultLine l;
      bool found = false;
      for (std::uint32_t a : p.authorizations) {
        const Txn* auth = FindTxn(a);
        if (!auth) continue;
        for (const ResultLine& granted : auth->results) {
          // The first line with the same EAN wins, in the order the authorizations were listed,
          // and its quantity is capped by the quantity sold.
          if (found || granted.ean != line.ean) continue;
          l = granted;
          l.quantity = std::min(granted.quantity, std::clamp(line.quantity, 0, 99));
          found = true;
        }
      }
      if (!found) l = Price(line, card);
      // The total is summed in 64 bits as final price times granted quantity.
      total += static_cast<std::int64_t>(l.final_price) * l.quantity;
      results.push_back(l);
    }
    nsu = NewHostNsu();
    Txn sale;
    sale.kind = TxnKind::Sale;
    sale.state = TxnState::Sold;
    sale.terminal = terminal;
    sale.card = p.card;
    sale.cls = p.cls;
    sale.patient = p.patient;
    sale.results = results;
    sale.links = p.authorizations;
    Store(nsu, sale);
    // Linked authorizations become sold, so they cannot be linked to another sale or cancelled on
    // their own.
    for (std::uint32_t a : p.authorizations) txns_[a].state = TxnState::Sold;

    const Programme* prog = card ? sc_.FindProgramme(card->programme) : nullptr;
    std::string receipt = prog ? Cp(prog->receipt) : std::string();
    if (!receipt.empty()) receipt += "@";
    // Receipt lines are separated by '@': the programme text, the host NSU, each authorization and
    // the total, cut to 511 characters.
    receipt += "NSU CENTRAL: " + Zero(nsu, 12);
    for (std::uint32_t a : p.authorizations) receipt += "@AUTORIZACAO: " + Zero(a, 12);
    receipt += "@TOTAL A PAGAR: R$ " + MoneyText(total);
    p.final_message = receipt.substr(0, 511);
    // Field 63 of a sale holds the 12-digit NSU, then the total in 10 digits; a total of 12345
    // gives 0000012345.
    p.last_fields.Set(63, Zero(nsu, 12) + Zero(static_cast<unsigned long long>(total), 10));
  }
  if (p.kind != RequestKind::Sale) {
    const Programme* prog = card ? sc_.FindProgramme(card->programme) : nullptr;
    if (prog) p.final_message = Cp(prog->message).substr(0, kMaxFieldText);
    // Authorizations and queries return the programme message and the patient name in 24 columns.
    if (!p.patient.empty()) p.last_fields.Set(63, Fit(p.patient, 24));
  }
  if (!p.card.empty()) p.last_fields.Set(2, p.card);
  if (!p.convenio.empty()) p.last_fields.Set(5, p.convenio);
  // last_fields are repeated in every result answer; field 37 gives the host NSU in 12 digits.
  p.last_fields.Set(37, Zero(nsu, 12));
  p.host_nsu = nsu;

  // Only convênio authorizations and queries use the wider item; sales never do.
  bool conv = p.kind != RequestKind::Sale && p.conv_items;
  std::size_t width = conv ? kResultItemConv : kResultItem;
  // Items per chunk: with 10 per chunk, 25 results make chunks of 10, 10 and 5.
  std::size_t per = kMaxFieldText / width;
  p.chunks.clear();
  std::string chunk;
  for (std::size_t i = 0; i < results.size(); ++i) {
    chunk += ResultItem(results[i], conv);
    if ((i + 1) % per == 0) {
      p.chunks.push_back(chunk);
      chunk.clear();
    }
  }
  // No results still make one empty chunk, so exactly one answer is sent.
  if (!chunk.empty() || p.chunks.empty()) p.chunks.push_back(chunk);
  SimLog("%s of terminal %s: host NSU %u, %zu product(s), %zu response(s)", RequestKindName(p.kind),
         terminal.c_str(), nsu, results.size(), p.chunks.size());
  NextResult(t, r);
  return true;
}

void Host::NextResult(TerminalState& t, Message* r) {
  Pending& p = t.pending;
  std::string chunk = p.chunks.empty() ? std::string() : p.chunks.front();
  if (!p.chunks.empty()) p.chunks.pop_front();
  bool more = !p.chunks.empty();
  // Every chunk answer repeats last_fields; 000001 in field 3 asks the terminal to continue.
  for (const auto& [field, value] : p.last_fields.fields) r->Set(field, value);
  r->Set(3, more ? "000001" : "000000");
  r->Set(23, std::to_string(p.control_code));
  r->Set(39, kApproved);
  // An empty chunk leaves field 61 out.
  if (!chunk.empty()) r->Set(61, chunk);
  // Only the last chunk carries field 62, and sending it ends the pending exchange.
  if (!more) {
    if (!p.final_message.empty()) r->Set(62, p.final_message);
    t.has_pending = false;
  }
}

bool Host::Balance(const Message& request, Message* r) {
  TerminalState& t = Terminal(request);
  std::string number = CardOf(request);
  const Card* card = sc_.FindCard(number);
  if (!card) {
    Refuse(request, kBadCard, "", r);
    return true;
  }
  if (const Rule* rule = MatchRule(request, number, nullptr, false)) {
    Refuse(request, rule->code, rule->text, r);
    return true;
  }
  r->Set(2, number);
  r->Set(3, "310000");
  // A balance query takes a new control code of its class; field 6 holds the balance as a plain
  // number and field 14 its validity.
  r->Set(23, std::to_string(NewControlCode(t, ClassOf(request), request)));
  r->Set(6, std::to_string(card->balance));
  r->Set(14, card->balance_validity);
  r->Set(39, kApproved);
  SimLog("balance query of terminal %s: card %s, balance %s", Trim(request.Get(41)).c_str(), CardForLog(number).c_str(),
         MoneyText(card->balance).c_str());
  return true;
}

bool Host::Cancellation(const Message& request, RequestKind kind, Message* r) {
  TerminalState& t = Terminal(request);
  // Field 37 names the transaction to cancel by its host NSU.
  std::uint32_t target = static_cast<std::uint32_t>(Num(request.Get(37)));
  auto it = txns_.find(target);
  std::string card = it != txns_.end() ? it->second.card : std::string();
  // Rules run before the existence checks, with an empty card when the NSU is not stored.
  if (const Rule* rule = MatchRule(request, card, nullptr, false)) {
    Refuse(request, rule->code, rule->text, r);
    return true;
  }
  // Cancellation records cannot themselves be cancelled.
  if (it == txns_.end() || it->second.kind == TxnKind::Cancellation) {
    Refuse(request, kBadAuthorization, "", r);
    return true;
  }
  Txn* txn = &it->second;
  std::vector<std::uint32_t> cancelled;
  if (kind == RequestKind::CancelAuthorization) {
    if (txn->kind != TxnKind::Authorization || txn->state == TxnState::Sold) {
      // A sale, or an authorization already settled by a sale, refuses with 70.
      Refuse(request, txn->kind == TxnKind::Sale || txn->state == TxnState::Sold ? kSaleLinked : kBadAuthorization, "",
             r);
      return true;
    }
    if (txn->state == TxnState::Cancelled) {
      Refuse(request, kAlreadyCancelled, "", r);
      return true;
    }
    txn->state = TxnState::Cancelled;
    cancelled.push_back(target);
  } else {
    // A sale is named by its own NSU or by an authorization it settled.
    if (txn->kind == TxnKind::Authorization) {
      // An open authorization was never sold, so there is no sale to cancel.
      if (txn->state == TxnState::Open) {
        Refuse(request, kBadAuthorization, "", r);
        return true;
      }
      // Every stored sale is searched for one linking this authorization; if several do, the last
      // one found wins.
      for (auto& [nsu, other] : txns_) {
        if (other.kind == TxnKind::Sale &&
            std::find(other.links.begin(), other.links.end(), target) != other.links.end()) {
          target = nsu;
          txn = &other;
        }
      }
      // When no stored sale links the authorization, it is treated as already cancelled.
      if (txn->kind != TxnKind::Sale) {
        Refuse(request, kAlreadyCancelled, "", r);
        return true;
      }
    }
    if (txn->state == TxnState::Cancelled) {
      Refuse(request, kAlreadyCancelled, "", r);
      return true;
    }
    txn->state = TxnState::Cancelled;
    cancelled.push_back(target);
    // Cancelling a sale also cancels each authorization it settled that is still stored.
    for (std::uint32_t a : txn->links) {
      auto auth = txns_.find(a);
      if (auth != txns_.end()) auth->second.state = TxnState::Cancelled;
    }
  }
  // Each cancellation is itself stored under a new host NSU, linked to what it cancelled, and that
  // NSU goes back in field 37.
  std::uint32_t nsu = NewHostNsu();
  Txn record;
  record.kind = TxnKind::Cancellation;
  record.terminal = Trim(request.Get(41));
  record.card = card;
  record.cls = ClassOf(request);
  record.links = cancelled;
  Store(nsu, record);
  r->Set(3, request.Get(3));
  r->Set(23, std::to_string(NewControlCode(t, ClassOf(request), request)));
  r->Set(37, Zero(nsu, 12));
  r->Set(39, kApproved);
  SimLog("%s of terminal %s: host NSU %u cancelled as %u", RequestKindName(kind), record.terminal.c_str(),
         cancelled.front(), nsu);
  return true;
}

bool Host::Closing(const Message& request, Message* r) {
  TerminalState& t = Terminal(request);
  int cls = ClassOf(request);
  // Closings match rules with an empty card.
  if (const Rule* rule = MatchRule(request, "", nullptr, false)) {
    Refuse(request, rule->code, rule->text, r);
    return true;
  }
  r->Set(3, "000000");
  r->Set(23, std::to_string(NewControlCode(t, cls, request)));
  r->Set(39, kApproved);
  SimLog("closing of terminal %s, class %d", Trim(request.Get(41)).c_str(), cls);
  return true;
}

}  // namespace centralsim
