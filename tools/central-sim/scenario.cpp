/*
 * Turns scenario JSON into a Scenario and answers lookups by card number, EAN and programme id.
 * ParseScenario parses the text, then ParseInto walks the top-level sections into a fresh
 * Scenario; each JSON object goes through a Reader, which type- and range-checks the keys it is
 * asked for and then, in Finish, rejects any key it was not asked for. Keys left out keep the
 * struct defaults, while a list given in the file replaces the default list. The first error stops
 * parsing with a message naming the entry.
 */
#include "scenario.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <functional>
#include <set>

#include "base/textformat.h"
#include "platform/fs.h"

namespace centralsim {

namespace {

using nlohmann::json;

// The pharmacy, tables, programmes, cards and medicines a trainer or a
// demonstration meets. Prices in centavos.
const char* const kDefaultScenario = R"json({
  "communication": {
    "version": "0001",
    "link_type": "",
    "address": "",
    "connect_timeout": "30",
    "attempts": "3",
    "message_timeout": "45"
  },
  "pharmacy": {
    "version": "0001",
    "id": "000000000004217",
    "name": "DROGARIA BOA SAÚDE LTDA",
    "address": "AV. BRASIL, 1520 - CENTRO - CAMPINAS",
    "state": "SP",
    "flags": "11111111",
    "init_time": "0300"
  },
  "convenios": {
    "version": 12,
    "rows": [
      {"code": "000000000101", "name": "PROGRAMA VIDA MELHOR", "prescription": "S", "kind": "1",
       "min_digits": "16", "price_table": "PMC", "retain": "0", "auth_required": "1", "cnpj": "11222333000181"},
      {"code": "000000000202", "name": "FARMÁCIA POPULAR", "prescription": "S", "kind": "3",
       "min_digits": "11", "price_table": "PMC", "retain": "1", "auth_required": "1", "cnpj": "44555666000181"},
      {"code": "000000000305", "name": "CONVÊNIO METALÚRGICOS ABC", "prescription": "N", "kind": "2",
       "min_digits": "16", "price_table": "PF", "retain": "0", "auth_required": "0", "cnpj": "77888999000181"},
      {"code": "000000000999", "name": "CONVÊNIO PREFEITURA MUNICIPAL", "prescription": "N", "kind": "2",
       "min_digits": "16", "price_table": "PMC", "retain": "0", "auth_required": "1", "cnpj": "32165498000139"}
    ]
  },
  "states": {
    "version": 1,
    "rows": ["AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA", "PB", "PE",
             "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"]
  },
  "reasons": {
    "version": 1,
    "rows": [
      {"code": "00", "text": "PRODUTO AUTORIZADO"},
      {"code": "01", "text": "PRODUTO NÃO PARTICIPA DO PROGRAMA"},
      {"code": "02", "text": "QUANTIDADE ACIMA DO PERMITIDO"},
      {"code": "03", "text": "PRODUTO NÃO CADASTRADO"},
      {"code": "04", "text": "SALDO INSUFICIENTE"},
      {"code": "05", "text": "RECEITA VENCIDA"},
      {"code": "06", "text": "LIMITE MENSAL ATINGIDO"}
    ]
  },
  "prescribers": {
    "version": 1,
    "rows": [
      {"code": "0", "text": "CRM - MÉDICO"},
      {"code": "1", "text": "CRO - DENTISTA"},
      {"code": "2", "text": "CRMV - VETERINÁRIO"}
    ]
  },
  "programmes": [
    {"id": "VIDA", "name": "PROGRAMA VIDA MELHOR", "discount": 20,
     "discounts": {"7891192601815": 35, "7891199083010": 40},
     "message": "PROGRAMA VIDA MELHOR: DESCONTO CONCEDIDO CONFORME REGULAMENTO",
     "receipt": "PROGRAMA VIDA MELHOR@DESCONTO CONCEDIDO CONFORME REGULAMENTO@@CENTRAL DE ATENDIMENTO 0800 721 0400"},
    {"id": "POPULAR", "name": "FARMÁCIA POPULAR", "discount": 90,
     "products": ["7891192601815", "7891199083010", "7898006131865", "7891009139098", "7894046030823",
                  "7891066281945", "7893662199358", "7896048190932"],
     "message": "FARMÁCIA POPULAR: APRESENTE RECEITA E DOCUMENTO COM FOTO",
     "receipt": "FARMÁCIA POPULAR@RECEITA RETIDA NA FARMÁCIA@ASSINATURA DO PACIENTE:@@____________________________"},
    {"id": "METAL", "name": "CONVÊNIO METALÚRGICOS ABC", "discount": 10,
     "message": "CONVÊNIO METALÚRGICOS ABC: DESCONTO EM FOLHA",
     "receipt": "CONVÊNIO METALÚRGICOS ABC@VALOR DESCONTADO EM FOLHA DE PAGAMENTO"}
  ],
  "cards": [
    {"number": "6037000000000017", "holder": "MARIA APARECIDA DA SILVA", "programme": "VIDA",
     "balance": 25000, "balance_validity": "1226"},
    {"number": "6037000000000025", "holder": "JOSÉ CARLOS PEREIRA", "programme": "VIDA",
     "balance": 12000, "balance_validity": "1226",
     "dependents": ["ANA PAULA PEREIRA", "LUCAS PEREIRA"]},
    {"number": "6037000000000033", "holder": "ANTÔNIO FERREIRA LIMA", "programme": "POPULAR",
     "balance": 0, "balance_validity": "0000"},
    {"number": "6037000000000041", "holder": "CARLA REGINA SOUZA", "programme": "METAL",
     "balance": 48000, "balance_validity": "0726"},
    {"number": "6037000000000058", "holder": "PEDRO HENRIQUE ALVES", "programme": "VIDA",
     "balance": 5000, "balance_validity": "1226"},
    {"number": "6037000000000066", "holder": "LÚCIA HELENA MARTINS", "programme": "VIDA",
     "balance": 0, "balance_validity": "0324"}
  ],
  "products": [
    {"ean": "7891192601815", "name": "LOSARTANA POTÁSSICA 50MG 30 CPR", "pmc": 2489, "factory_price": 1799,
     "acquisition_price": 1620, "repasse": 150, "max_quantity": 4, "category": "HIPERTEN"},
    {"ean": "7891199083010", "name": "CLORIDRATO DE METFORMINA 850MG 30 CPR", "pmc": 1290, "factory_price": 933,
     "acquisition_price": 840, "repasse": 80, "max_quantity": 4, "category": "DIABETES"},
    {"ean": "7898006131865", "name": "CAPTOPRIL 25MG 30 CPR", "pmc": 1150, "factory_price": 832,
     "acquisition_price": 750, "repasse": 60, "max_quantity": 4, "category": "HIPERTEN"},
    {"ean": "7891009139098", "name": "GLIBENCLAMIDA 5MG 30 CPR", "pmc": 890, "factory_price": 644,
     "acquisition_price": 580, "repasse": 50, "max_quantity": 4, "category": "DIABETES"},
    {"ean": "7894046030823", "name": "HIDROCLOROTIAZIDA 25MG 30 CPR", "pmc": 760, "factory_price": 550,
     "acquisition_price": 495, "repasse": 40, "max_quantity": 4, "category": "HIPERTEN"},
    {"ean": "7891066281945", "name": "ATENOLOL 50MG 30 CPR", "pmc": 1480, "factory_price": 1070,
     "acquisition_price": 963, "repasse": 90, "max_quantity": 4, "category": "HIPERTEN"},
    {"ean": "7893662199358", "name": "SULFATO DE SALBUTAMOL 100MCG AEROSSOL 200 DOSES", "pmc": 2650,
     "factory_price": 1917, "acquisition_price": 1725, "repasse": 160, "max_quantity": 2, "category": "ASMA"},
    {"ean": "7896048190932", "name": "SINVASTATINA 20MG 30 CPR", "pmc": 3190, "factory_price": 2307,
     "acquisition_price": 2076, "repasse": 190, "max_quantity": 4, "category": "COLESTER"},
    {"ean": "7896308657977", "name": "DIPIRONA SÓDICA 500MG 10 CPR", "pmc": 890, "factory_price": 644,
     "acquisition_price": 580, "repasse": 40, "max_quantity": 6, "category": "ANALGES", "lowest_price": "S"},
    {"ean": "7891194323197", "name": "OMEPRAZOL 20MG 28 CPS", "pmc": 2390, "factory_price": 1729,
     "acquisition_price": 1556, "repasse": 140, "max_quantity": 4, "category": "GASTRO"},
    {"ean": "7891068757493", "name": "AMOXICILINA 500MG 21 CPS", "pmc": 3250, "factory_price": 2351,
     "acquisition_price": 2116, "repasse": 200, "max_quantity": 2, "category": "ANTIBIOT"},
    {"ean": "7896041862522", "name": "PARACETAMOL 750MG 20 CPR", "pmc": 1090, "factory_price": 789,
     "acquisition_price": 710, "repasse": 50, "max_quantity": 6, "category": "ANALGES"},
    {"ean": "7896306018954", "name": "IBUPROFENO 600MG 20 CPR", "pmc": 1590, "factory_price": 1150,
     "acquisition_price": 1035, "repasse": 90, "max_quantity": 4, "category": "ANTIINFL"},
    {"ean": "7891195979713", "name": "MALEATO DE ENALAPRIL 10MG 30 CPR", "pmc": 1390, "factory_price": 1006,
     "acquisition_price": 905, "repasse": 80, "max_quantity": 4, "category": "HIPERTEN"},
    {"ean": "7896044710493", "name": "LEVOTIROXINA SÓDICA 50MCG 30 CPR", "pmc": 1870, "factory_price": 1353,
     "acquisition_price": 1218, "repasse": 110, "max_quantity": 4, "category": "HORMONIO"},
    {"ean": "7896304650750", "name": "AZITROMICINA 500MG 3 CPR", "pmc": 2990, "factory_price": 2163,
     "acquisition_price": 1947, "repasse": 180, "max_quantity": 2, "category": "ANTIBIOT"},
    {"ean": "7898359170344", "name": "CLORIDRATO DE FLUOXETINA 20MG 28 CPS", "pmc": 3490, "factory_price": 2525,
     "acquisition_price": 2272, "repasse": 210, "max_quantity": 2, "category": "PSICOTRO"},
    {"ean": "7898353667123", "name": "BESILATO DE ANLODIPINO 5MG 30 CPR", "pmc": 1990, "factory_price": 1440,
     "acquisition_price": 1296, "repasse": 120, "max_quantity": 4, "category": "HIPERTEN"},
    {"ean": "7896306842689", "name": "ALENDRONATO DE SÓDIO 70MG 4 CPR", "pmc": 4290, "factory_price": 3104,
     "acquisition_price": 2793, "repasse": 260, "max_quantity": 2, "category": "OSTEOPOR"},
    {"ean": "7891066563218", "name": "CLONAZEPAM 2MG 30 CPR", "pmc": 1690, "factory_price": 1223,
     "acquisition_price": 1100, "repasse": 100, "max_quantity": 2, "category": "PSICOTRO"},
    {"ean": "7898352330790", "name": "INSULINA HUMANA NPH 100UI/ML 10ML", "pmc": 6890, "factory_price": 4985,
     "acquisition_price": 4486, "repasse": 410, "max_quantity": 2, "category": "DIABETES"},
    {"ean": "7898354402686", "name": "PREDNISONA 20MG 10 CPR", "pmc": 1290, "factory_price": 933,
     "acquisition_price": 840, "repasse": 70, "max_quantity": 4, "category": "CORTICOI"}
  ],
  "rules": [
    {"card": "6037000000000058", "code": "62", "text": "CARTÃO BLOQUEADO PELA OPERADORA"},
    {"card": "6037000000000066", "code": "54"},
    {"product": "7891066563218", "mti": "0100", "code": "61", "text": "MEDICAMENTO CONTROLADO: RETER RECEITA"},
    {"convenio": 404, "code": "57", "text": "CONVÊNIO ENCERRADO"}
  ],
  "host": {
    "host_nsu_start": 100001,
    "control_code_start": 1,
    "expiry_days": 30,
    "send_all_tables": false,
    "max_items": 60,
    "terminals": []
  },
  "faults": []
}
)json";

// Reads one JSON object into a record, refusing names it does not know so
// that a misspelt key is reported instead of silently ignored.
class Reader {
 public:
  // A non-object fails at once, so every later read finds nothing and ok() stays false; where_
  // prefixes each message, e.g. "cards[3]: ...".
  Reader(const json& j, std::string where, std::string* error) : j_(j), where_(std::move(where)), error_(error) {
    if (!j_.is_object()) Fail("must be an object");
  }

  bool ok() const { return ok_; }

  // An absent key leaves *out at its default; a present key of another JSON type fails.
  void Text(const char* key, std::string* out) {
    const json* v = Find(key);
    if (!v) return;
    if (!v->is_string()) return Fail(std::string(key) + " must be a text");
    *out = v->get<std::string>();
  }
  // lo and hi are inclusive and checked on the long long before the cast, so T only receives
  // in-range values; e.g. "discount": 120 against 0..100 fails with "discount out of range", and
  // 2.5 fails as not whole.
  template <typename T>
  void Number(const char* key, T* out, long long lo, long long hi) {
    const json* v = Find(key);
    if (!v) return;
    if (!v->is_number_integer()) return Fail(std::string(key) + " must be a whole number");
    long long n = v->get<long long>();
    if (n < lo || n > hi) return Fail(std::string(key) + " out of range");
    *out = static_cast<T>(n);
  }
  void Bool(const char* key, bool* out) {
    const json* v = Find(key);
    if (!v) return;
    if (!v->is_boolean()) return Fail(std::string(key) + " must be true or false");
    *out = v->get<bool>();
  }
  // Clears *out first, so a list in the file replaces the default rather than adding to it; the
  // first non-text element fails, leaving the elements before it in *out.
  void Texts(const char* key, std::vector<std::string>* out) {
    const json* v = Find(key);
    if (!v) return;
    if (!v->is_array()) return Fail(std::string(key) + " must be a list of texts");
    out->clear();
    for (const json& e : *v) {
      if (!e.is_string()) return Fail(std::string(key) + " must be a list of texts");
      out->push_back(e.get<std::string>());
    }
  }
  // Returns the raw value for the caller to check itself, while still marking the key as known for
  // Finish.
  const json* Sub(const char* key) { return Find(key); }
  // Checks presence only; the read that follows checks the type, and an absent key would otherwise
  // leave the default in place.
  void Require(const char* key) {
    if (ok_ && (!j_.is_object() || !j_.contains(key))) Fail(std::string(key) + " is missing");
  }
  // Call last: every key present must have been read.
  void Finish() {
    // Skipped after a failure so the first message survives. Each key is matched against every
    // name passed to Find; a misspelt "balanse" in the first card yields "cards[0]: unknown key
    // balanse".
    if (!ok_ || !j_.is_object()) return;
    for (auto it = j_.begin(); it != j_.end(); ++it)
      if (!known_.count(it.key())) return Fail("unknown key " + it.key());
  }
  void Fail(const std::string& what) {
    // Only the first failure writes *error_, so later checks cannot replace the message naming the
    // real cause.
    if (ok_ && error_) *error_ = where_ + ": " + what;
    ok_ = false;
  }

 private:
  const json* Find(const char* key) {
    // The name is recorded before any early return, whether or not the key exists; after a failure
    // the result is nullptr, so further reads do nothing.
    known_.insert(key);
    if (!ok_ || !j_.is_object()) return nullptr;
    auto it = j_.find(key);
    return it == j_.end() ? nullptr : &*it;
  }

  const json& j_;
  std::string where_;
  std::string* error_;
  bool ok_ = true;
  // Every name asked for through Find, present in the object or not.
  std::set<std::string> known_;
};

// Reads a versioned table {"version": n, "rows": [...]}, calling row once per element with its
// index. An absent table is not an error and changes nothing; absent rows still keep the version
// read. Returns false at the first row the callback rejects.
bool ParseTable(const json* j, const char* name, int* version, std::string* error,
                const std::function<bool(const json&, std::size_t)>& row) {
  if (!j) return true;
  Reader r(*j, name, error);
  r.Number("version", version, 0, 9999);
  const json* rows = r.Sub("rows");
  r.Finish();
  if (!r.ok()) return false;
  if (!rows) return true;
  // rows was only marked known by Sub, so its type is checked here; this message is written
  // directly and carries no index.
  if (!rows->is_array()) {
    *error = std::string(name) + ": rows must be a list";
    return false;
  }
  for (std::size_t i = 0; i < rows->size(); ++i)
    if (!row((*rows)[i], i)) return false;
  return true;
}

// E.g. Where("cards", 2) gives "cards[2]", used to prefix per-entry messages.
std::string Where(const char* what, std::size_t i) { return std::string(what) + "[" + std::to_string(i) + "]"; }

// Sections are read in a fixed order and the first failure returns false; rows already appended to
// sc remain, but ParseScenario discards sc in that case.
bool ParseInto(const json& root, Scenario* sc, std::string* error) {
  Reader top(root, "scenario", error);
  // All eleven sections, plus faults, are fetched before top.Finish so their names count as known;
  // their contents are checked section by section below.
  const json* comm = top.Sub("communication");
  const json* farm = top.Sub("pharmacy");
  const json* conv = top.Sub("convenios");
  const json* ufs = top.Sub("states");
  const json* mot = top.Sub("reasons");
  const json* pres = top.Sub("prescribers");
  const json* progs = top.Sub("programmes");
  const json* cards = top.Sub("cards");
  const json* prods = top.Sub("products");
  const json* rules = top.Sub("rules");
  const json* host = top.Sub("host");
  top.Texts("faults", &sc->faults);
  top.Finish();
  if (!top.ok()) return false;

  if (comm) {
    Reader r(*comm, "communication", error);
    CommunicationParams& c = sc->communication;
    r.Text("version", &c.version);
    r.Text("link_type", &c.link_type);
    r.Text("address", &c.address);
    r.Text("connect_timeout", &c.connect_timeout);
    r.Text("attempts", &c.attempts);
    r.Text("pad_address", &c.pad_address);
    r.Text("secondary_link_type", &c.secondary_link_type);
    r.Text("secondary_address", &c.secondary_address);
    r.Text("message_timeout", &c.message_timeout);
    r.Finish();
    if (!r.ok()) return false;
    // Empty passes; any link type longer than one character fails.
    if (c.link_type.size() > 1 || c.secondary_link_type.size() > 1) {
      *error = "communication: link types are one digit";
      return false;
    }
  }
  if (farm) {
    Reader r(*farm, "pharmacy", error);
    Pharmacy& p = sc->pharmacy;
    r.Text("version", &p.version);
    r.Text("id", &p.id);
    r.Text("name", &p.name);
    r.Text("address", &p.address);
    r.Text("state", &p.state);
    r.Text("flags", &p.flags);
    r.Text("init_time", &p.init_time);
    r.Finish();
    if (!r.ok()) return false;
    // Checked even when the key is absent, which the default "11111111" satisfies; any other
    // length fails.
    if (p.flags.size() != 8) {
      *error = "pharmacy: flags must be 8 characters";
      return false;
    }
  }
  // Each row gets its own Reader, so an unknown key or non-text field fails as e.g. "convenios[1]:
  // unknown key ...".
  if (!ParseTable(conv, "convenios", &sc->convenio_version, error, [&](const json& j, std::size_t i) {
        Convenio c;
        Reader r(j, Where("convenios", i), error);
        r.Require("code");
        r.Text("code", &c.code);
        r.Text("name", &c.name);
        r.Text("prescription", &c.prescription);
        r.Text("kind", &c.kind);
        r.Text("min_digits", &c.min_digits);
        r.Text("price_table", &c.price_table);
        r.Text("retain", &c.retain);
        r.Text("auth_required", &c.auth_required);
        r.Text("cnpj", &c.cnpj);
        r.Finish();
        // Codes stay text, so leading zeros survive; more than 12 characters or a non-digit fails.
        if (r.ok() && (!DigitsOnly(c.code) || c.code.size() > 12)) r.Fail("code must be up to 12 digits");
        if (!r.ok()) return false;
        sc->convenios.push_back(c);
        return true;
      }))
    return false;
  if (!ParseTable(ufs, "states", &sc->state_version, error, [&](const json& j, std::size_t i) {
        // States rows are bare texts, not objects, so no Reader is used; size counts bytes of the
        // UTF-8 text.
        if (!j.is_string() || j.get<std::string>().size() != 2) {
          *error = Where("states", i) + ": must be a 2-letter text";
          return false;
        }
        sc->states.push_back(j.get<std::string>());
        return true;
      }))
    return false;
  if (!ParseTable(mot, "reasons", &sc->reason_version, error, [&](const json& j, std::size_t i) {
        Reason m;
        Reader r(j, Where("reasons", i), error);
        r.Require("code");
        r.Text("code", &m.code);
        r.Text("text", &m.text);
        r.Finish();
        // Reason codes must be exactly 2 characters but, unlike rule codes, need not be digits.
        if (r.ok() && m.code.size() != 2) r.Fail("code must be 2 characters");
        if (!r.ok()) return false;
        sc->reasons.push_back(m);
        return true;
      }))
    return false;
  if (!ParseTable(pres, "prescribers", &sc->prescriber_version, error, [&](const json& j, std::size_t i) {
        PrescriberKind p;
        Reader r(j, Where("prescribers", i), error);
        r.Require("code");
        r.Text("code", &p.code);
        r.Text("text", &p.text);
        r.Finish();
        // Exactly one character; "0", "1" and "2" in the built-in table pass.
        if (r.ok() && p.code.size() != 1) r.Fail("code must be 1 character");
        if (!r.ok()) return false;
        sc->prescribers.push_back(p);
        return true;
      }))
    return false;

  // Used for the unversioned top-level lists: an absent key is skipped, a non-list fails, and each
  // element goes to each with its index.
  auto list = [&](const json* j, const char* name, const std::function<bool(const json&, std::size_t)>& each) {
    if (!j) return true;
    if (!j->is_array()) {
      *error = std::string(name) + ": must be a list";
      return false;
    }
    for (std::size_t i = 0; i < j->size(); ++i)
      if (!each((*j)[i], i)) return false;
    return true;
  };

  if (!list(progs, "programmes", [&](const json& j, std::size_t i) {
        Programme p;
        Reader r(j, Where("programmes", i), error);
        r.Require("id");
        r.Text("id", &p.id);
        r.Text("name", &p.name);
        r.Number("discount", &p.discount, 0, 100);
        // Fetched raw because it maps EAN to percent, which Reader cannot read; it is checked
        // after Finish.
        const json* d = r.Sub("discounts");
        r.Texts("products", &p.products);
        r.Text("message", &p.message);
        r.Text("receipt", &p.receipt);
        r.Finish();
        if (r.ok() && d) {
          if (!d->is_object()) {
            r.Fail("discounts must map EAN codes to percentages");
          } else {
            for (auto it = d->begin(); it != d->end(); ++it) {
              // Each value must be a whole number 0 to 100; the first bad one fails and stops the
              // loop, e.g. a value of 150 yields "programmes[0]: discount of <key> must be 0-100".
              // Keys are not checked as EANs.
              if (!it->is_number_integer() || it->get<int>() < 0 || it->get<int>() > 100) {
                r.Fail("discount of " + it.key() + " must be 0-100");
                break;
              }
              p.discounts[it.key()] = it->get<int>();
            }
          }
        }
        if (!r.ok()) return false;
        sc->programmes.push_back(p);
        return true;
      }))
    return false;
  if (!list(cards, "cards", [&](const json& j, std::size_t i) {
        Card c;
        Reader r(j, Where("cards", i), error);
        r.Require("number");
        r.Text("number", &c.number);
        r.Text("holder", &c.holder);
        r.Text("programme", &c.programme);
        // Centavos, up to 12 digits; 25000 is 250,00.
        r.Number("balance", &c.balance, 0, 999999999999LL);
        r.Text("balance_validity", &c.balance_validity);
        r.Texts("dependents", &c.dependents);
        r.Finish();
        // Only the number's form is checked: up to 19 digits. The programme text is not checked
        // against the programmes list.
        if (r.ok() && (!DigitsOnly(c.number) || c.number.size() > 19)) r.Fail("number must be up to 19 digits");
        // Only the length is checked, so "1226" and "0000" both pass.
        if (r.ok() && c.balance_validity.size() != 4) r.Fail("balance_validity must be 4 characters");
        if (!r.ok()) return false;
        sc->cards.push_back(c);
        return true;
      }))
    return false;
  if (!list(prods, "products", [&](const json& j, std::size_t i) {
        Product p;
        Reader r(j, Where("products", i), error);
        r.Require("ean");
        r.Text("ean", &p.ean);
        r.Text("name", &p.name);
        // Centavos up to 9999999; the range keeps the cast to uint32 lossless.
        r.Number("pmc", &p.pmc, 0, 9999999);
        r.Number("factory_price", &p.factory_price, 0, 9999999);
        r.Number("acquisition_price", &p.acquisition_price, 0, 9999999);
        r.Number("repasse", &p.repasse, 0, 9999999);
        r.Number("max_quantity", &p.max_quantity, 0, 99);
        r.Text("category", &p.category);
        r.Text("lowest_price", &p.lowest_price);
        r.Finish();
        // EAN must be exactly 13 digits; lowest_price must be one character, and the default "N"
        // passes when the key is absent.
        if (r.ok() && (!DigitsOnly(p.ean) || p.ean.size() != 13)) r.Fail("ean must be 13 digits");
        if (r.ok() && p.lowest_price.size() != 1) r.Fail("lowest_price must be 1 character");
        if (!r.ok()) return false;
        sc->products.push_back(p);
        return true;
      }))
    return false;
  // Only the refusal code is required; every criterion may be left out. The convenio bound is the
  // largest unsigned 32-bit value, and leaving it out keeps -1. E.g. {"card": "6037000000000066",
  // "code": "54"} refuses that card on every request.
  if (!list(rules, "rules", [&](const json& j, std::size_t i) {
        Rule u;
        Reader r(j, Where("rules", i), error);
        r.Require("code");
        r.Text("card", &u.card);
        r.Text("product", &u.product);
        r.Number("convenio", &u.convenio, 0, 4294967295LL);
        r.Text("mti", &u.mti);
        r.Text("processing_code", &u.processing_code);
        r.Text("code", &u.code);
        r.Text("text", &u.text);
        r.Finish();
        // "00" is rejected so a rule can only refuse; "5" or "A1" fail too.
        if (r.ok() && (u.code.size() != 2 || !DigitsOnly(u.code) || u.code == "00"))
          r.Fail("code must be a 2-digit refusal code other than 00");
        // Only the length is checked: empty, 5 or 6 characters pass.
        if (r.ok() && !u.processing_code.empty() && u.processing_code.size() != 5 && u.processing_code.size() != 6)
          r.Fail("processing_code must have 5 or 6 digits");
        if (!r.ok()) return false;
        sc->rules.push_back(u);
        return true;
      }))
    return false;
  if (host) {
    Reader r(*host, "host", error);
    HostSettings& h = sc->host;
    // Each bound fits its field's type, e.g. control_code_start up to 999 in a uint16_t.
    r.Number("host_nsu_start", &h.host_nsu_start, 1, 999999999);
    r.Number("control_code_start", &h.control_code_start, 0, 999);
    r.Number("expiry_days", &h.expiry_days, 0, 3650);
    r.Bool("send_all_tables", &h.send_all_tables);
    r.Number("max_items", &h.max_items, 1, 999);
    r.Texts("terminals", &h.terminals);
    r.Finish();
    if (!r.ok()) return false;
  }
  return true;
}

}  // namespace

// Linear scan returning the first match, so with duplicate numbers the earlier card wins; nullptr
// when none matches. The pointer is into cards and stays valid while that vector is unchanged.
const Card* Scenario::FindCard(const std::string& number) const {
  for (const Card& c : cards)
    if (c.number == number) return &c;
  return nullptr;
}

// Same first-match linear scan over products by EAN; nullptr when absent.
const Product* Scenario::FindProduct(const std::string& ean) const {
  for (const Product& p : products)
    if (p.ean == ean) return &p;
  return nullptr;
}

// Same first-match linear scan over programmes by id; nullptr when absent.
const Programme* Scenario::FindProgramme(const std::string& id) const {
  for (const Programme& p : programmes)
    if (p.id == id) return &p;
  return nullptr;
}

const std::string& DefaultScenarioJson() {
  // Built once on the first call; later calls return the same string.
  static const std::string text = kDefaultScenario;
  return text;
}

bool ParseScenario(const std::string& json_text, Scenario* out, std::string* error) {
  std::string dummy;
  // A null error is pointed at a local so the parsing code can always write its message.
  if (!error) error = &dummy;
  // With exceptions disabled, a syntax error yields a discarded value instead of throwing.
  json root = json::parse(json_text, nullptr, false);
  if (root.is_discarded()) {
    *error = "scenario: not valid JSON";
    return false;
  }
  Scenario sc;
  // A fresh Scenario supplies the struct defaults for anything the file leaves out, and a failure
  // leaves *out as it was.
  if (!ParseInto(root, &sc, error)) return false;
  *out = std::move(sc);
  return true;
}

bool LoadScenarioFile(const std::string& path, Scenario* out, std::string* error) {
  std::string text;
  // A read failure names the path; content errors come from ParseScenario.
  if (!platform::ReadFile(path, &text)) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  return ParseScenario(text, out, error);
}

Scenario DefaultScenario() {
  Scenario sc;
  std::string error;
  // Parses the built-in text on every call and returns the Scenario filled from it.
  ParseScenario(DefaultScenarioJson(), &sc, &error);
  return sc;
}

}  // namespace centralsim
