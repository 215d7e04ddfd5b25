/*
 * Turns the authorization request screen into a host request and carries it through to the answer.
 * ReadRequestLists fills the prescriber, convênio and state lists from the record files. The
 * Choose* functions and PreparePriceLookup set ThisTransaction().convenio, which RequestProduct
 * later reads for its price table. PreparePriceLookup takes a copy of ThisTransaction() that
 * AskProductPrice puts back before the price worker asks, and IncludedRow turns the answer into a
 * grid row. PrepareAuthorizationRequest then rebuilds TransactionContext() and
 * ThisTransaction().products from the form, StartAuthorization runs the worker, and
 * FinishAuthorization reformats its authorization number. EarlyDial dials the host on a thread of
 * its own, which is joined before any other dial, before the close and on destruction.
 */
#include "forms/authrequest.h"

#include <algorithm>
#include <cstring>

#include "base/checkdigit.h"
#include "base/dailycheck.h"
#include "base/log.h"
#include "base/money.h"
#include "base/numfield.h"
#include "base/state.h"
#include "base/textformat.h"
#include "forms/authresult.h"
#include "hostlink/connection.h"
#include "iso8583/codec.h"
#include "iso8583/request.h"
#include "iso8583/response.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "store/settings.h"
#include "transactions/interface_files.h"
#include "transactions/workers.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Keeps the ASCII digits only, in order: "12/05/24" gives "120524".
std::string Digits(std::string_view text) {
  std::string out;
  for (char c : text)
    if (IsDigit(c)) out += c;
  return out;
}

// Zero-fills the field and copies at most N bytes, so the field ends in a NUL only when the text
// is shorter than N; callers that need the NUL pass at most N - 1 characters.
template <std::size_t N>
void PutText(char (&field)[N], std::string_view text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

// The prescriber kind of a description: the code of the prescriber record
// with that description; 0 when none (or the file cannot be read, reported).
std::uint8_t PrescriberKind(unsigned dwThread, std::string_view description) {
  // The first prescriber record whose description matches wins, and only the first character of
  // its CODIGO counts. A read error is reported and gives 0, the same as a description that is not
  // found.
  const int count = POS_iFileRecords(dwThread, FILE_PRES, REC_LEN_PRES);
  for (int i = 0; i < count; ++i) {
    PresRec pres{};
    if (POS_iFileRead(dwThread, FILE_PRES, i, REC_LEN_PRES, &pres) != 0) {
      ErrorReport(dwThread, "Erro Leitura Prescritores");
      return 0;
    }
    if (FixedText(pres.DESC, sizeof pres.DESC) == description)
      return static_cast<std::uint8_t>(LeadingNumber(std::string_view(pres.CODIGO, 1)));
  }
  return 0;
}

// Fills the refusal and returns REQUEST_REFUSED, so a check can refuse in a single `return`
// statement.
int Refuse(RequestRefusal* refusal, const char* message, RequestField focus) {
  refusal->message = message;
  refusal->focus = focus;
  return REQUEST_REFUSED;
}

}  // namespace

// A 120-character blank entry with the name at its start and the raw CODIGO at IDENT_CODE_POS;
// IdentifierCode reads that code back out of the entry the list shows.
std::string IdentifierEntry(const ConvRec& conv) {
  std::string entry(120, ' ');
  const std::string name = FixedText(conv.NOME, sizeof conv.NOME);
  entry.replace(0, name.size(), name);
  entry.replace(IDENT_CODE_POS, sizeof conv.CODIGO, std::string(conv.CODIGO, sizeof conv.CODIGO));
  return entry;
}

std::uint32_t IdentifierCode(std::string_view entry) {
  // An entry that ends before IDENT_CODE_POS has no code and gives 0; substr clips the 12
  // characters when the entry is shorter.
  if (entry.size() <= IDENT_CODE_POS) return 0;
  const std::string_view code = entry.substr(IDENT_CODE_POS, 12);
  return FieldToUInt32(code.data(), static_cast<int>(code.size()));
}

// A linear scan that returns the first record whose CODIGO equals code. A read error stops the
// scan with false and, when readError is given, sets it, so a caller can tell an unreadable file
// from a missing record.
bool FindConvenioRecord(unsigned dwThread, std::uint32_t code, ConvRec* out, bool* readError) {
  if (readError) *readError = false;
  const int count = POS_iFileRecords(dwThread, FILE_CONV, REC_LEN_CONV);
  for (int i = 0; i < count; ++i) {
    ConvRec conv{};
    if (POS_iFileRead(dwThread, FILE_CONV, i, REC_LEN_CONV, &conv) != 0) {
      if (readError) *readError = true;
      return false;
    }
    if (FieldToUInt32(conv.CODIGO, sizeof conv.CODIGO) == code) {
      *out = conv;
      return true;
    }
  }
  return false;
}

// Formats what has been typed so far as DD/MM/YY, taking at most 6 digits: "1205" gives "12/05"
// and "120524x9" gives "12/05/24".
std::string DateFieldText(std::string_view typed) {
  const std::string digits = Digits(typed).substr(0, 6);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i == 2 || i == 4) out += '/';
    out += digits[i];
  }
  return out;
}

// Needs exactly six digits, DDMMYY; years 00 to 49 are taken as 2000 to 2049 and 50 to 99 as 1950
// to 1999. A date after today is refused.
bool ReadPrescriptionDate(std::string_view field, const platform::LocalTime& today, Date6* out) {
  const std::string digits = Digits(field);
  if (digits.size() != 6) return false;
  const int day = std::stoi(digits.substr(0, 2));
  const int month = std::stoi(digits.substr(2, 2));
  const int yy = std::stoi(digits.substr(4, 2));
  const int year = yy < 50 ? 2000 + yy : 1900 + yy;
  // February takes 29 in every year, because the table holds no leap-year rule.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  const long given = DaysFromCivil(year, month, day);
  if (given > DaysFromCivil(today.year, today.month, today.day)) return false;
  *out = Date6{};
  // Date6 keeps years counted from 1900: "150324" is 15/03/2024, which is stored as year 124,
  // month 3 and day 15.
  out->year = static_cast<std::uint8_t>(year - 1900);
  out->month = static_cast<std::uint8_t>(month);
  out->day = static_cast<std::uint8_t>(day);
  return true;
}

// An empty field, or one whose number is 0 (such as "00"), means one unit. Any other value must
// lie between 1 and 99, so "100" and "1a" are refused.
bool RequestQuantity(std::string_view field, int* out) {
  if (!field.empty() && !DigitsOnly(field)) return false;
  const std::int64_t q = field.empty() ? 0 : LeadingNumber(field);
  if (q == 0) {
    *out = 1;
    return true;
  }
  if (q < 1 || q > 99) return false;
  *out = static_cast<int>(q);
  return true;
}

// Reads "WHOLE,FF" as hundredths: "2,5" gives 250 and "1,234" gives 123, since digits after the
// second decimal are dropped. The whole part may not pass 99999, and a result of 0 (an empty field
// or "0,0") is refused.
bool DailyQuantity(std::string_view field, long* hundredths) {
  long whole = 0, fraction = 0;
  int decimals = 0;
  bool comma = false;
  for (char c : field) {
    if (c == ',') {
      if (comma) return false;
      comma = true;
    } else if (IsDigit(c)) {
      if (!comma) {
        whole = whole * 10 + (c - '0');
        if (whole > 99999) return false;
      } else if (decimals < 2) {
        fraction = fraction * 10 + (c - '0');
        ++decimals;
      }
    } else {
      return false;
    }
  }
  // A single decimal digit stands for tenths, so it is scaled to hundredths.
  if (decimals == 1) fraction *= 10;
  const long value = whole * 100 + fraction;
  if (value < 1 || value > 9999999) return false;
  *hundredths = value;
  return true;
}

// Takes up to 12 digits, left-padded with zeros to 12, and refuses a field made only of zeros. The
// check digits sit at padded positions 10 and 11, so padded[0] plays no part in either sum.
bool CpfFieldValid(std::string_view field) {
  if (!DigitsOnly(field) || field.size() > 12) return false;
  const std::string padded = std::string(12 - field.size(), '0') + std::string(field);
  if (padded.find_first_not_of('0') == std::string::npos) return false;
  // Each check digit over the digits before it, weights 2, 3, ... from the
  // right; 0 when the sum modulo 11 is below 2, else 11 minus it.
  auto digit = [&padded](std::size_t end) {
    int sum = 0, weight = 2;
    // For end 10 the sum runs over positions 9 down to 1 with weights 2 to 10; for end 11 it runs
    // over 10 down to 1 with weights 2 to 11. A sum of 162 leaves 8, which gives check digit 3.
    for (std::size_t i = end; i-- > end - (end == 10 ? 9 : 10);) sum += (padded[i] - '0') * weight++;
    const int r = sum % 11;
    return r < 2 ? 0 : 11 - r;
  };
  return digit(10) == padded[10] - '0' && digit(11) == padded[11] - '0';
}

// An empty field is accepted and leaves *padded empty. Otherwise the field needs 10 to 13 digits
// whose last is the Mod11 of the others; it is left-padded to 13, and the fourth digit of that
// number must not be 0. *padded is set only when the card is accepted.
std::string FidelityCardRefusal(std::string_view field, std::string* padded) {
  padded->clear();
  if (field.empty()) return std::string();
  if (!DigitsOnly(field) || field.size() < 10 || field.size() > 13 ||
      Mod11(field.substr(0, field.size() - 1)) != field.back() - '0')
    return "Dígito Verificador Inválido";
  const std::string number = std::string(13 - field.size(), '0') + std::string(field);
  if (number[3] == '0') return "Erro no Cartão Sempre informado";
  *padded = number;
  return std::string();
}

std::string ChooseFidelityCard(std::string_view field, std::string* padded) {
  const std::string refusal = FidelityCardRefusal(field, padded);
  // Only a card that was typed and accepted replaces the chosen card; an empty field leaves the
  // earlier one in place.
  if (refusal.empty() && !padded->empty()) MsgSetFidelityCard(padded->c_str());
  return refusal;
}

// Grid rows and PRD_CODIGO both use this 13-character form, so the duplicate check in
// PrepareAuthorizationRequest compares codes of the same shape.
std::string GridCode(std::string_view typed) { return ZeroPadded(typed, 13); }

// Builds one product record for the request. The name is blank-padded to the width of PRD_NOME,
// the quantity is clamped to 0..99, and the price table comes from ThisTransaction().convenio, so
// a convênio must be chosen before this runs.
PrdRec RequestProduct(const RequestRow& row, RequestMode mode, std::uint32_t nsu, std::uint8_t convtp) {
  PrdRec p{};
  p.PRD_NSUPOS = nsu;
  p.PRD_CONVTP = convtp;
  p.PRD_TIPO = 1;
  PutText(p.PRD_CODIGO, GridCode(row.code));
  std::string name = row.description.substr(0, sizeof p.PRD_NOME);
  name.resize(sizeof p.PRD_NOME, ' ');
  std::memcpy(p.PRD_NOME, name.data(), sizeof p.PRD_NOME);
  p.PRD_QTDSOL = static_cast<std::uint16_t>(std::clamp(row.quantity, 0, 99));
  // Prices as shown ("1.234,56"): their digits are the cents.
  auto cents = [](const std::string& shown) {
    // At most 9 digits are kept, so the value fits in uint32: "1.234,56" gives 123456 cents.
    const std::string digits = Digits(shown).substr(0, 9);
    return static_cast<std::uint32_t>(digits.empty() ? 0 : std::stoul(digits));
  };
  p.PRD_PLOJA = cents(row.store);
  p.PRD_PMC = cents(row.pmc);
  p.PRD_PFINAL = 85;
  p.PRD_TIPO_PGM = '1';
  // In Farmácia Popular the daily quantity in hundredths, as IncludedRow stores it, takes the
  // category's place; for example "250" is zero-padded to 8 characters.
  const bool daily = mode == RequestMode::kFarmaciaPopular && !row.daily.empty();
  const std::string category = daily ? row.daily : row.category;
  PutText(p.PRD_CAT_COD, category.empty() ? std::string("00000000") : ZeroPadded(category, 8));
  std::memcpy(p.PRD_TPR_COD, ThisTransaction().convenio.TABPRC, sizeof p.PRD_TPR_COD);
  return p;
}

// Clears TransactionContext() even when the request is refused. It then checks, in order, the
// card, the convênio, the date, the products, the prescriber and the state; the first failure
// names the field to focus.
int PrepareAuthorizationRequest(unsigned dwThread, const RequestForm& form, const platform::LocalTime& today,
                                RequestRefusal* refusal) {
  *refusal = RequestRefusal{};
  LotRec& t = TransactionContext();
  t = LotRec{};
  t.LOT_TEMVALOR = form.productAdded ? 1 : 0;

  // Card.
  std::string card = form.card;
  if (form.mode == RequestMode::kFarmaciaPopular) {
    if (!CpfFieldValid(card)) return Refuse(refusal, "CPF Inválido !", RequestField::kCard);
  } else {
    // A Vodid card must be exactly 16 digits; only 7 of them, from the seventh on, are sent:
    // "1234567890123456" gives "7890123".
    if (card.empty() || (form.payment == PaymentType::kVodid && (card.size() != 16 || !DigitsOnly(card))))
      return Refuse(refusal, "Confira o Número do Cartão", RequestField::kCard);
    if (form.payment == PaymentType::kVodid) card = card.substr(6, 7);
  }
  // One byte of the field is kept for the terminating NUL that PutText leaves.
  PutText(t.LOT_NUM_CART, card.substr(0, sizeof t.LOT_NUM_CART - 1));

  // Convênio and class.
  if (form.mode == RequestMode::kFarmaciaPopular) {
    t.LOT_CONV = CONV_FARMACIA_POPULAR;
    t.LOT_CONVTP = TRANS_PBM;
  } else if (form.payment == PaymentType::kVodid) {
    t.LOT_CONV = CONV_VODID;
    t.LOT_CONVTP = TRANS_PBM;
  } else {
    if (form.identifier.empty()) return Refuse(refusal, "Convênio Inválido", RequestField::kIdentifier);
    ConvRec conv{};
    // A missing record and a read error both refuse with the same message.
    if (!FindConvenioRecord(dwThread, IdentifierCode(form.identifier), &conv))
      return Refuse(refusal, "Erro Leitura de Convênios", RequestField::kIdentifier);
    // Kinds '1' and '3' are PBM and any other kind is convênio, matching the "13" and "2" filters
    // of ReadRequestLists.
    t.LOT_CONVTP = (conv.TIPO == '1' || conv.TIPO == '3') ? TRANS_PBM : TRANS_CONV;
    t.LOT_CONV = FieldToUInt32(conv.CODIGO, sizeof conv.CODIGO);
  }

  // Prescription date.
  if (!ReadPrescriptionDate(form.date, today, &t.LOT_DATAREC))
    return Refuse(refusal, "Data da Receita Inválida", RequestField::kDate);

  // Products.
  std::vector<PrdRec>& products = ThisTransaction().products;
  products.clear();
  if (form.rows.empty()) return Refuse(refusal, "Nenhum Produto de Receita Cadastrado", RequestField::kProductCode);

  // From here the request has its number, whatever the checks below say.
  const std::uint32_t nsu = NewNsu(dwThread, t.LOT_CONVTP);
  // The NSU is taken and the operator file written before the prescriber and state checks, so a
  // later refusal still uses up this number. REQUEST_STORE is returned when either step fails.
  if (nsu == 0 || WriteOper(dwThread) != 0) return REQUEST_STORE;
  t.LOT_NSUPOS = nsu;

  // A code typed twice is one product with the quantities added.
  for (const RequestRow& row : form.rows) {
    const PrdRec rec = RequestProduct(row, form.mode, nsu, t.LOT_CONVTP);
    // Every record carries the same NSU and class, so in effect the code alone decides whether a
    // row is a duplicate.
    auto same = std::find_if(products.begin(), products.end(), [&rec](const PrdRec& old) {
      return old.PRD_NSUPOS == rec.PRD_NSUPOS && old.PRD_CONVTP == rec.PRD_CONVTP &&
             std::memcmp(old.PRD_CODIGO, rec.PRD_CODIGO, sizeof rec.PRD_CODIGO) == 0;
    });
    if (same == products.end()) {
      products.push_back(rec);
    } else {
      // Merged quantities are capped at 99, the same cap that RequestProduct applies.
      same->PRD_QTDSOL = static_cast<std::uint16_t>(std::min(99, same->PRD_QTDSOL + row.quantity));
    }
  }

  // Prescriber and state.
  if (form.prescriber.empty()) return Refuse(refusal, "Prescritor Inválido", RequestField::kPrescriber);
  // A description that matches no prescriber gives kind 0 rather than a refusal.
  t.LOT_IDPROTP = PrescriberKind(dwThread, form.prescriber);
  t.LOT_IDPRO = static_cast<std::uint32_t>(LeadingNumber(form.prescriberNumber));
  if (form.state.empty()) return Refuse(refusal, "Estado do Prescritor Inválido", RequestField::kState);
  PutText(t.LOT_UFMED, form.state.substr(0, 2));

  // The attendant is optional; when it is empty the field stays zeroed.
  if (!form.attendant.empty()) PutText(t.LOT_ATEND, form.attendant.substr(0, sizeof t.LOT_ATEND - 1));
  return REQUEST_READY;
}

// ---------------------------------------------------------------------------
// Opening and closing the screen.

PaymentOffer RequestPaymentOffer(RequestMode mode) {
  // A flag set to '0' turns a payment off. Farmácia Popular, or convênio being off, removes the
  // convênio button and preselects PBM; if Vodid is off as well, PBM alone applies at once. For
  // example, convênio '1' and Vodid '0' offer convênio and PBM, with the focus on convênio.
  const InitRec init = Init();
  const char* flags = init.FARM_FLAGS;
  const bool popular = mode == RequestMode::kFarmaciaPopular;
  PaymentOffer offer;
  offer.focus = flags[FLAG_VODID] == '0' ? PaymentType::kConvenio : PaymentType::kVodid;
  if (popular || flags[FLAG_CONVENIO] == '0') {
    offer.convenio = false;
    offer.pbmPreselected = true;
    if (popular || flags[FLAG_VODID] == '0') {
      // PBM alone: no button to choose with, so it is in effect at once and
      // the card number is the first field.
      offer.pbm = false;
      offer.vodid = false;
      offer.pbmAtOnce = true;
    }
  } else if (flags[FLAG_VODID] == '0') {
    offer.vodid = false;
  }
  return offer;
}

const char* RequestWindowTitle(RequestMode mode, PaymentType type) {
  const bool convenio = type == PaymentType::kConvenio;
  switch (mode) {
    case RequestMode::kConsultation:
      return convenio ? "Consulta de Produtos Convênio Farmácia" : "Consulta de Produtos PBM";
    case RequestMode::kFarmaciaPopular:
      return convenio ? "Solicitação de Autorização DATASUS" : "Solicitação de Autorização";
    case RequestMode::kAuthorization:
      break;
  }
  // kAuthorization, and any other mode value, gets these titles.
  return convenio ? "Solicitação de Autorização de Convênio Farmácia" : "Solicitação de Autorização";
}

RequestMode RequestModeFor(int command) {
  // Any command other than these two opens an authorization request.
  if (command == IDM_FARM_POP) return RequestMode::kFarmaciaPopular;
  return command == IDM_CONS_CAN ? RequestMode::kConsultation : RequestMode::kAuthorization;
}

// Returns a message that stops the screen from opening, or an empty string; Farmácia Popular needs
// the table record for CONV_FARMACIA_POPULAR.
std::string OpenRequest(unsigned dwThread, RequestMode mode) {
  // Screen state starts clear; the last answer of the host too.
  ThisTransaction().hostMessage.clear();
  MsgSetFidelityCard("");
  if (mode == RequestMode::kFarmaciaPopular) {
    ConvRec conv{};
    if (!FindConvenioRecord(dwThread, CONV_FARMACIA_POPULAR, &conv))
      return "Código Tabela Farmácia Popular não Informado!";
  }
  return std::string();
}

bool RequestScanner(unsigned dwThread) {
  const std::string port = GetProfileString(dwThread, "Scanner", "Port", "0", 10);
  // Only the first character is looked at: "0" or an empty port means no scanner, while "10"
  // counts as a port.
  return !port.empty() && port[0] >= '1' && port[0] <= '9';
}

bool RequestPriceSource() {
  const int m = Pfix().PFIX_CONS_PREC;
  return m == 2 || m == 4 || m == 5 || m == 7;
}

int OpenRequestPriceSource(unsigned dwThread) { return iCarregaDll(dwThread); }

void CloseRequestPriceSource(unsigned dwThread) { DescarregaDll(dwThread); }

bool RaruriziCustomer(RequestMode mode) { return mode != RequestMode::kConsultation && Settings().gbConsRarurizi; }

// Fidelity card and Rarurizi customer exclude each other: the card is asked only when Rarurizi is
// off, and never in a consultation.
bool FidelityCardAsked(RequestMode mode) {
  return mode != RequestMode::kConsultation && !Settings().gbConsRarurizi && Settings().gbConsPagueMenos;
}

RequestCustomer SearchRequestCustomer(unsigned dwThread) {
  RequestCustomer c;
  c.result = ClienteRarurizi(dwThread, &c.category, &c.card);
  return c;
}

// Any result other than 0 leaves the category empty and the fidelity card unchanged.
void TakeRequestCustomer(const RequestCustomer& customer, std::string* category) {
  category->clear();
  if (customer.result != 0) return;
  *category = customer.category;
  MsgSetFidelityCard(customer.card.c_str());
}

EarlyDial::EarlyDial()
    : EarlyDial([](unsigned dwThread) { iDialHost(dwThread, 1); }, [](unsigned dwThread) { ::CloseHost(dwThread); }) {}

EarlyDial::EarlyDial(Step dial, Step close) : dial_(std::move(dial)), close_(std::move(close)) {}

// Joining here means the dial thread, which captures this, cannot outlive the object.
EarlyDial::~EarlyDial() { Wait(); }

void EarlyDial::Start(unsigned dwThread) {
  // A direct link has no dial step, so no thread is started.
  if (!IsDirectLink()) StartDial(dwThread);
}

void EarlyDial::StartDial(unsigned dwThread) {
  // The earlier dial is joined first, because assigning to a joinable std::thread calls
  // std::terminate.
  Wait();
  thread_ = std::thread([this, dwThread] { dial_(dwThread); });
}

void EarlyDial::Wait() {
  if (thread_.joinable()) thread_.join();
}

void EarlyDial::CloseHost(unsigned dwThread) {
  // The close waits for any dial still running, so dial_ and close_ never run at the same time.
  Wait();
  close_(dwThread);
}

// ---------------------------------------------------------------------------
// The lists and the convênio chosen.

RequestLists ReadRequestLists(unsigned dwThread, RequestMode mode, PaymentType payment) {
  // Each *Read flag is set only after its whole file has been read. A read error is reported and
  // returns at once, so the lists after it stay unread and their flags stay false.
  RequestLists lists;
  const bool popular = mode == RequestMode::kFarmaciaPopular;

  const int prescribers = POS_iFileRecords(dwThread, FILE_PRES, REC_LEN_PRES);
  for (int i = 0; i < prescribers; ++i) {
    PresRec pres{};
    if (POS_iFileRead(dwThread, FILE_PRES, i, REC_LEN_PRES, &pres) != 0) {
      ErrorReport(dwThread, "Erro Leitura Prescritores");
      return lists;
    }
    lists.prescribers.push_back(FixedText(pres.DESC, sizeof pres.DESC));
  }
  lists.prescribersRead = true;

  // Convênio lists kind '2' and PBM lists '1' or '3'; any other payment, such as Vodid, gets no
  // convênio list.
  const char* kinds = payment == PaymentType::kConvenio ? "2" : payment == PaymentType::kPbm ? "13" : nullptr;
  if (kinds) {
    const int count = POS_iFileRecords(dwThread, FILE_CONV, REC_LEN_CONV);
    for (int i = 0; i < count; ++i) {
      ConvRec conv{};
      if (POS_iFileRead(dwThread, FILE_CONV, i, REC_LEN_CONV, &conv) != 0) {
        ErrorReport(dwThread, "Erro Leitura de Convênios");
        return lists;
      }
      // strchr also finds the terminating NUL of kinds, so a TIPO of '\0' has to be excluded on
      // its own.
      if (!std::strchr(kinds, conv.TIPO) || conv.TIPO == '\0') continue;
      const bool popularTable = FieldToUInt32(conv.CODIGO, sizeof conv.CODIGO) == CONV_FARMACIA_POPULAR;
      // The Farmácia Popular table is listed only in Farmácia Popular mode, where it becomes the
      // preselected entry.
      if (popularTable && !popular) continue;
      // The first record listed becomes the chosen convênio until the operator picks one.
      if (lists.identifiers.empty()) ThisTransaction().convenio = conv;
      if (popularTable) lists.preselected = static_cast<int>(lists.identifiers.size());
      lists.identifiers.push_back({FixedText(conv.NOME, sizeof conv.NOME), IdentifierEntry(conv)});
    }
    if (popular) {
      // Table 185 is the one convênio of Farmácia Popular, whatever the list.
      ConvRec conv{};
      if (FindConvenioRecord(dwThread, CONV_FARMACIA_POPULAR, &conv)) ThisTransaction().convenio = conv;
    }
  }
  lists.identifiersRead = true;

  const int states = POS_iFileRecords(dwThread, FILE_UFS, REC_LEN_UFS);
  for (int i = 0; i < states; ++i) {
    UfsRec uf{};
    if (POS_iFileRead(dwThread, FILE_UFS, i, REC_LEN_UFS, &uf) != 0) {
      ErrorReport(dwThread, "Erro Leitura Estados");
      return lists;
    }
    // home is the index of the state that matches FARM_UF; if several match, the last one wins.
    if (std::memcmp(uf.UF, Init().FARM_UF, 2) == 0) lists.home = static_cast<int>(lists.states.size());
    lists.states.emplace_back(uf.UF, sizeof uf.UF);
  }
  lists.statesRead = true;
  return lists;
}

std::string ChooseIdentifier(unsigned dwThread, std::string_view entry) {
  ConvRec conv{};
  if (entry.empty() || !FindConvenioRecord(dwThread, IdentifierCode(entry), &conv)) return "Convênio Inválido";
  ThisTransaction().convenio = conv;
  return std::string();
}

// Only checks that the Vodid table exists; ChooseVodid also makes it the chosen convênio.
std::string VodidTableRefusal(unsigned dwThread) {
  ConvRec conv{};
  return FindConvenioRecord(dwThread, CONV_VODID, &conv) ? std::string() : MSG_VODID_TABLE;
}

std::string ChooseVodid(unsigned dwThread) {
  ConvRec conv{};
  if (!FindConvenioRecord(dwThread, CONV_VODID, &conv)) return MSG_VODID_TABLE;
  ThisTransaction().convenio = conv;
  return std::string();
}

// ---------------------------------------------------------------------------
// "Inclui".

bool ProductCode(std::string_view typed) {
  // A code made only of zeros is refused, as is one longer than 13 digits.
  return DigitsOnly(typed) && typed.size() <= 13 && LeadingNumber(typed) != 0;
}

std::string DefaultDailyQuantity(unsigned dwThread) {
  return GetProfileString(dwThread, "Diretorios", "QuantRecDefault", "1", 20);
}

// Takes a copy of ThisTransaction() into the question, so the price worker asks with the convênio
// and class as they stand at this moment.
bool PreparePriceLookup(unsigned dwThread, RequestMode mode, bool convenioChecked, std::string_view code,
                         const std::string& customerCategory, PriceQuestion* question) {
  *question = PriceQuestion{};
  if (!ProductCode(code)) return false;
  if (mode == RequestMode::kFarmaciaPopular) {
    ConvRec conv{};
    if (FindConvenioRecord(dwThread, CONV_FARMACIA_POPULAR, &conv)) ThisTransaction().convenio = conv;
  }
  if (mode != RequestMode::kConsultation && Settings().gbConsRarurizi) question->price.category = customerCategory;
  // The price exchange file carries the request's class.
  if (Pfix().PFIX_CONS_PREC == 1) TransactionContext().LOT_CONVTP = convenioChecked ? TRANS_CONV : TRANS_PBM;
  question->table = FixedText(ThisTransaction().convenio.TABPRC, sizeof ThisTransaction().convenio.TABPRC);
  question->transaction = ThisTransaction();
  question->code = std::string(code);
  return true;
}

void AskProductPrice(unsigned dwThread, PriceQuestion* question) {
  // The price worker asks as the screen's transaction stands.
  ThisTransaction() = question->transaction;
  question->found = iSolicitaPreco(dwThread, question->table, question->code, &question->price);
}

PriceAnswer ProductPriceAnswer(unsigned dwThread, const PriceQuestion& question) {
  if (question.found == PRECO_ABORTADO) {
    Log(dwThread, "fAutorizaDlg: Consulta de preços abortada, saindo...");
    return PriceAnswer::kAborted;
  }
  if (question.found == PRECO_OBTIDO) return PriceAnswer::kFound;
  const int m = Pfix().PFIX_CONS_PREC;
  // Modes 5, 6 and 7 let the operator retry a price that was not found.
  return m == 5 || m == 6 || m == 7 ? PriceAnswer::kOfferRetry : PriceAnswer::kNotFound;
}

// Zeroed prices, so a product the price source does not know can still be added to the grid.
void UnidentifiedProductPrice(PriceInfo* price) {
  price->description = "Produto nao identificado";
  price->category = "00000000";
  price->pmc = "0000000";
  price->store = "0000000";
}

RequestRefusal IncludedRow(RequestMode mode, std::string_view code, const PriceInfo& price, std::string_view quantity,
                           std::string_view daily, RequestRow* row) {
  int count = 0;
  // The quantity is checked before the daily quantity, so its message comes first; on success an
  // empty refusal is returned.
  if (!RequestQuantity(quantity, &count)) return {"Quantidade de Produtos Inválida", RequestField::kQuantity};
  std::string hundredthsText;
  if (mode == RequestMode::kFarmaciaPopular) {
    long hundredths = 0;
    if (!DailyQuantity(daily, &hundredths)) return {"Quantidade Receitada Inválida", RequestField::kDaily};
    hundredthsText = std::to_string(hundredths);
  }
  auto cents = [](const std::string& digits) { return static_cast<std::int64_t>(LeadingNumber(digits)); };
  std::int64_t store = cents(price.store);
  // With Rarurizi on, a store price of 0 falls back to the PMC.
  if (store == 0 && Settings().gbConsRarurizi) store = cents(price.pmc);
  *row = RequestRow{};
  row->code = GridCode(code);
  row->quantity = count;
  row->description = price.description;
  row->category = price.category;
  row->pmc = MoneyText(cents(price.pmc));
  row->store = MoneyText(store);
  row->daily = hundredthsText;
  return {};
}

// ---------------------------------------------------------------------------
// After "Finaliza".

std::shared_ptr<RunningTransaction> StartAuthorization(Completion done) {
  // Clears the number so that FinishAuthorization cannot read a number left over from an earlier
  // run.
  ThisTransaction().authNumber[0] = '\0';
  return StartTransaction(TransactionHere(Worker::kAutoThread), std::move(done));
}

bool FinishAuthorization(unsigned dwThread, const TransactionOutcome& outcome, RequestMode mode,
                          std::uint32_t* prescription, int* resultMode) {
  TakeOutcome(outcome);
  Log(dwThread, "fAutorizaDlg: giLastAuto=%d", outcome.result);
  // A failed result returns false and leaves *prescription and *resultMode untouched.
  if (outcome.result != 0) return false;
  *prescription = static_cast<std::uint32_t>(LeadingNumber(ThisTransaction().authNumber));
  const std::string text = AuthorizationNumberText(ThisTransaction().authNumber);
  std::snprintf(ThisTransaction().authNumber, sizeof ThisTransaction().authNumber, "%s", text.c_str());
  // The file is generated after reformatting, so it carries the formatted number.
  GenerateFile(dwThread);
  if (mode != RequestMode::kConsultation && Settings().gbConsRarurizi) iGravaMPRarurizi(dwThread, TransactionContext());
  *resultMode = mode == RequestMode::kConsultation      ? RESULT_CONSULTATION
                : mode == RequestMode::kFarmaciaPopular ? RESULT_FARMACIA_POPULAR
                                                         : RESULT_AUTHORIZATION;
  return true;
}

bool CancelConsultation() {
  Transaction cancellation = TransactionHere(Worker::kCancThread);
  cancellation.cancelKind = CANC_BY_NUMBER;
  // Cancels by the number as FinishAuthorization reformatted it; returns true when the
  // cancellation transaction started.
  cancellation.authNumber = ThisTransaction().authNumber;
  return StartTransaction(std::move(cancellation)) != nullptr;
}
