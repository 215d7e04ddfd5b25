/*
 * Builds each ISO 8583 request in the codec's current message from the transaction record, the
 * product and sale files, the parameter blocks and the settings. iMountMsg picks the message type
 * from LOT_TIPOTR, sets field 3 with its more-messages digit, then appends fields in rising order,
 * each one only for the types and the first or later messages that need it. Product lists go out
 * in slices: the two file cursors and the pending flag carry the position from one call to the
 * next, so the calls of one transaction must come in order, with first set only on the first call.
 * In iMountMsg a refused field is logged and left out, while EndInitMsg stops and returns the
 * codec's code.
 */
#include "iso8583/request.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/state.h"
#include "base/textformat.h"
#include "iso8583/codec.h"
#include "platform/clock.h"
#include "store/recordfile.h"
#include "base/records.h"
#include "store/sql.h"

namespace {

// Message state carried between the messages of one transaction.
int g_prescribedCursor = 0;
// Index in FILE_TPRD of the next record OtherList examines for field 62; reset together with the
// prescribed cursor when first is set.
int g_otherCursor = 0;
// Set by PrescribedList and by callers through MsgSetProductsPending; read when the more-messages
// digit of field 3 is chosen.
bool g_productsPending = false;
// A '1' here keeps the more-messages digit set after the product list is exhausted.
char g_prevDigit = '\0';
// Cleared here only by a product request built without the more-messages digit; set through
// MsgSetResultAppend.
bool g_resultAppend = false;

// Text of a fixed-width field up to its first NUL.
std::string_view Text(const char* field, std::size_t width) { return {field, strnlen(field, width)}; }

// "%-N.Ns": left-justified, blank-padded, cut at N.
std::string Left(std::string_view text, std::size_t width) {
  // Left("AB", 4) gives "AB  "; a longer text is cut, so the result always has exactly `width`
  // characters.
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

// "%N.Ns": right-justified, blank-padded, cut at N.
std::string Right(std::string_view text, std::size_t width) {
  // Right("SP", 3) gives " SP"; cutting first keeps the blank count from going negative.
  text = text.substr(0, width);
  return std::string(width - text.size(), ' ') + std::string(text);
}

// Zero-padded decimal of exactly `width` digits; a value that does not fit is
// held at the largest one so that the columns after it stay in place.
std::string Digits(std::uint64_t value, int width) {
  // With width 2 the limit is 100, so 150 becomes 99 and 7 becomes "07"; width 7 turns 12345 into
  // "0012345".
  std::uint64_t limit = 1;
  for (int i = 0; i < width; ++i) limit *= 10;
  if (value >= limit) value = limit - 1;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*llu", width, static_cast<unsigned long long>(value));
  return buf;
}

// Quantities above 99 are sent as 99, the largest that two digits hold.
unsigned Quantity(const PrdRec& p) { return p.PRD_QTDSOL > 99 ? 99u : p.PRD_QTDSOL; }

// A field append that fails leaves the field out of the request; the host
// answers for it.
void Put(unsigned t, int field, std::string_view data) {
  // The length is the view's size, so the data need not end in a NUL.
  int rc = ISO8583_PutField(t, field, data.data(), static_cast<int>(data.size()));
  if (rc != ISO8583_OK) Log(t, "Msgs: campo %d nao incluido (%d)", field, rc);
}
void PutU32(unsigned t, int field, std::uint32_t value) {
  // Binary fields pass the value's address and the ISO_U32 or ISO_U16 marker where text fields
  // pass a byte count.
  int rc = ISO8583_PutField(t, field, &value, ISO_U32);
  if (rc != ISO8583_OK) Log(t, "Msgs: campo %d nao incluido (%d)", field, rc);
}
void PutU16(unsigned t, int field, std::uint16_t value) {
  int rc = ISO8583_PutField(t, field, &value, ISO_U16);
  if (rc != ISO8583_OK) Log(t, "Msgs: campo %d nao incluido (%d)", field, rc);
}

// Month, day, hour, minute and second of the local clock.
std::string DateTime10() {
  platform::LocalTime now = platform::NowLocal();
  char buf[32];
  // Each part is reduced modulo 100, so the text is always ten digits, two per part.
  std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d", now.month % 100, now.day % 100, now.hour % 100,
                now.minute % 100, now.second % 100);
  return buf;
}

// Record fields may lack a NUL, so Text stops at the field size; Left then fixes the terminal code
// at 8 columns and the pharmacy id at 15.
std::string TerminalCode() { return Left(Text(Pfix().PFIX_CODPOS, sizeof Pfix().PFIX_CODPOS), 8); }
std::string PharmacyId() { return Left(Text(Init().FARM_ID, sizeof Init().FARM_ID), 15); }

// Versions of the parameter blocks and of the four tables.
std::string TableVersions() {
  char buf[64];
  // %.4d pads each table version to at least four digits, so 7 gives "0007"; while every version
  // stays below 10000 the whole text is 24 characters.
  std::snprintf(buf, sizeof buf, "%.4d%.4d%.4d%.4d", Init().INIT_CONV_VERSAO, Init().INIT_UF_VERSAO,
                Init().INIT_MOT_VERSAO, Init().INIT_PRES_VERSAO);
  return ZeroPadded(Text(Init().COM_VERSAO, 4), 4) + ZeroPadded(Text(Init().FARM_VERSAO, 4), 4) + buf;
}

// Framework version, program version and the terminal's identification.
std::string Identification() {
  // Always 55 characters: 20, 20 and 15, each cut or blank-padded.
  return Left(FRAMEWORK_VERSION, 20) + Left(PROG_VERSION, 20) + Left(Settings().gszSerialNumber.get(), 15);
}

// The 20-character configuration summary of the initialization.
std::string ConfigSummary() {
  // Keeps only the last decimal digit, so 12 becomes '2'.
  auto digit = [](unsigned v) { return static_cast<char>('0' + v % 10); };
  // Columns 12 to 19 are never written and stay blank.
  std::string s(20, ' ');
  s[0] = digit(Pfix().PFIX_OPMODE);
  s[1] = digit(Pfix().PFIX_CONS_PREC);
  s[2] = Settings().gbDigitaPreco ? 'S' : 'N';
  // The timeout is reduced modulo 100, so 130 is sent as "30".
  s.replace(3, 2, Digits(Settings().gdwTimeoutPreco % 100, 2));
  s[5] = digit(Pfix().PFIX_PRESENTATION);
  s[6] = digit(Pfix().PFIX_LAYOUT_CMD);
  s[7] = Settings().gbConsDepArq ? 'S' : 'N';
  s.replace(8, 2, Digits(Settings().gdwTimeoutDepend % 100, 2));
  s[10] = Settings().gbConsRarurizi ? 'S' : 'N';
  s[11] = digit(Pfix().PFIX_LINHA);
  return s;
}

// Field 61 item of a prescribed product.
std::string PrescribedItem(const PrdRec& p, int type, int transClass) {
  // The product code is passed through ZeroPadded at width 13. Three layouts follow, chosen by
  // type and class.
  std::string code = ZeroPadded(Text(p.PRD_CODIGO, sizeof p.PRD_CODIGO), 13);
  // PBM sale: code and two-digit quantity, 15 characters.
  if (type == TIPOTR_SALE && transClass == TRANS_PBM) return code + Digits(Quantity(p), 2);
  if (type == TIPOTR_SALE) {
    // Convênio sale: fixed columns copied as stored, control bytes blanked.
    std::string item;
    // Record bytes are appended at their full stored size, NULs included; the loop below turns
    // every byte under 0x20, NUL among them, into a blank, so each column keeps its width.
    item.append(p.PRD_CODIGO, sizeof p.PRD_CODIGO);
    item += Digits(Quantity(p), 2);
    item += Digits(p.PRD_PLOJA, 7);
    item += p.PRD_TIPO_PGM;
    item.append(p.PRD_CAT_COD, sizeof p.PRD_CAT_COD);
    item.append(p.PRD_TPR_COD, sizeof p.PRD_TPR_COD);
    item.append(p.PRD_NOME, 40);
    for (char& c : item)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return item;
  }
  bool cancellation = type == TIPOTR_CANCEL_AUTHORIZATION || type == TIPOTR_CANCEL_SALE;
  // The long 44-character layout (code, quantity, PMC, store price, right-justified TPR code,
  // category) is used for non-PBM authorizations, and for any type when LOT_TEMVALOR is nonzero.
  // PBM authorizations and cancellations with no value get the short 15-character one.
  if ((transClass != TRANS_PBM && !cancellation) || TransactionContext().LOT_TEMVALOR != 0) {
    return code + Digits(Quantity(p), 2) + Digits(p.PRD_PMC, 7) + Digits(p.PRD_PLOJA, 7) +
           Right(Text(p.PRD_TPR_COD, sizeof p.PRD_TPR_COD), 7) + ZeroPadded(Text(p.PRD_CAT_COD, sizeof p.PRD_CAT_COD), 8);
  }
  return code + Digits(Quantity(p), 2);
}

// Field 61 of types 1-4: the next slice of prescribed products. Moves the
// cursor past the last record examined and sets the products-pending flag.
int PrescribedList(unsigned t, int type, int transClass, int count, std::string& list) {
  const int maxItems = transClass == TRANS_PBM ? MAX_ITEMS_PBM : MAX_ITEMS_CONV;
  int items = 0;
  int i = g_prescribedCursor;
  for (; i < count; ++i) {
    PrdRec p{};
    // A read failure returns at once and leaves the cursor where it was, so no record is skipped.
    if (POS_iFileRead(t, FILE_TPRD, i, REC_LEN_PRD, &p) != 0) {
      ErrorReport(t, "Erro Leitura Produtos");
      return MOUNT_PRD61;
    }
    // Only records with PRD_TIPO 1 go in field 61; the others are left for field 62.
    if (p.PRD_TIPO != 1) continue;
    list += PrescribedItem(p, type, transClass);
    ++items;
    // Stops after the item that passes 900 characters or reaches the item cap, and ++i moves the
    // cursor past that item. For example, 25 prescribed PBM records go out as slices 0-9, 10-19
    // and 20-24.
    if (static_cast<int>(list.size()) > MAX_LIST_CHARS || items >= maxItems) {
      ++i;
      break;
    }
  }
  g_prescribedCursor = i;
  // The flag only says that records remain past the cursor, not that any of them is prescribed.
  g_productsPending = g_prescribedCursor < count;
  return MOUNT_OK;
}

// Field 62 of the authorization: the next slice of products outside the
// prescription. Moves the cursor past the last product added.
int OtherList(unsigned t, int count, std::string& list) {
  // There is no item cap: items of 22 characters are added until the list passes 900, which
  // happens at the 41st item (902).
  for (int i = g_otherCursor; i < count; ++i) {
    PrdRec p{};
    if (POS_iFileRead(t, FILE_TPRD, i, REC_LEN_PRD, &p) != 0) {
      ErrorReport(t, "Erro Leitura Produtos");
      return MOUNT_PRD62;
    }
    if (p.PRD_TIPO != 0) continue;
    list += ZeroPadded(Text(p.PRD_CODIGO, sizeof p.PRD_CODIGO), 13) + Digits(Quantity(p), 2) + Digits(p.PRD_PLOJA, 7);
    // The cursor moves only past items that were added, so records skipped after the last added
    // one are examined again on the next call.
    g_otherCursor = i + 1;
    if (static_cast<int>(list.size()) > MAX_LIST_CHARS) break;
  }
  return MOUNT_OK;
}

// Field 60 of the sale: the host NSUs of the authorizations sold.
int SaleLinks(unsigned t, std::string& list) {
  // Each sale-file record adds its host NSU as 12 digits, and the list is not cut.
  int count = POS_iFileRecords(t, FILE_VENDAS, REC_LEN_VENDAS);
  for (int i = 0; i < count; ++i) {
    VendasRec v{};
    if (POS_iFileRead(t, FILE_VENDAS, i, REC_LEN_VENDAS, &v) != 0) {
      ErrorReport(t, "Erro Leitura Vendas");
      return MOUNT_VENDAS;
    }
    list += Digits(v.NSUHOST, 12);
  }
  return MOUNT_OK;
}

// The store CNPJ goes to the host only when it holds a number other than zero.
bool CnpjPresent(std::string_view cnpj) {
  // A CNPJ of blanks and zeros alone counts as absent.
  for (char c : cnpj)
    if (c >= '1' && c <= '9') return true;
  return false;
}

// The first day of statistics not yet reported to the host.
struct PendingStats {
  long rowid = 0;
  std::string date;
  std::string info;
};
bool FirstPendingStats(unsigned t, PendingStats* row) {
  bool found = false;
  // The query has no ORDER BY, so the row taken is simply the first one the database yields; only
  // that one row is stepped.
  if (iDb_Query(t, "select ROWID, EST_DATA, EST_INFO from   ESTATIS where  EST_SENT = 0") != 0) {
    iDB_GetError(t, nullptr, 0);
  } else if (int rc = iDb_Step(t); rc == DB_ROW) {
    std::int32_t rowid = 0;
    char date[32] = {};
    char info[201] = {};
    int length = 0;
    iDb_GetData(t, 1, DB_TYPE_INT, &rowid, sizeof rowid, &length);
    iDb_GetData(t, 2, DB_TYPE_TEXT, date, sizeof date, &length);
    iDb_GetData(t, 3, DB_TYPE_TEXT, info, sizeof info, &length);
    row->rowid = rowid;
    row->date = date;
    row->info = info;
    // A row whose ROWID reads as 0 counts as not found; the buffers start zeroed, so an unread
    // column leaves an empty text.
    found = rowid != 0;
  } else if (rc != DB_DONE) {
    iDB_GetError(t, nullptr, 0);
  }
  // Runs on every path, error or not, so the statement is always finalized before the next query.
  iDb_Finalize(t);
  return found;
}

// Gives null for any other type; iMountMsg turns that into MOUNT_BADTYPE before any message is
// started.
const char* Mti(int type) {
  switch (type) {
    case TIPOTR_AUTHORIZATION: case TIPOTR_CANCEL_AUTHORIZATION: return "0100";
    case TIPOTR_SALE: case TIPOTR_CANCEL_SALE: return "0200";
    case TIPOTR_INITIALIZATION: return "0820";
    case TIPOTR_CLOSING: return "0500";
    default: return nullptr;
  }
}

}  // namespace

void MsgSetProductsPending(bool pending) { g_productsPending = pending; }
bool MsgProductsPending() { return g_productsPending; }
void MsgSetPrevProcDigit(char digit) { g_prevDigit = digit; }
char MsgPrevProcDigit() { return g_prevDigit; }
void MsgSetResultAppend(bool append) { g_resultAppend = append; }
bool MsgResultAppend() { return g_resultAppend; }
// Leaves the cursors and the result-append flag untouched; iMountMsg resets the cursors when first
// is set.
void MsgClearMultiMessage() {
  g_productsPending = false;
  g_prevDigit = '\0';
}
int MsgPrescribedCursor() { return g_prescribedCursor; }
int MsgOtherCursor() { return g_otherCursor; }
std::string MsgFidelityCard() { return ThisTransaction().fidelityCard; }
// A null number is stored as empty, and longer input is cut at 30 characters.
void MsgSetFidelityCard(const char* number) {
  const std::string_view card = number ? number : "";
  ThisTransaction().fidelityCard = std::string(card.substr(0, std::min(card.size(), FIDELITY_CARD_LEN)));
}

int iMountMsg(unsigned t, int first, int transClass, const char* queryText, const char* track2Text,
              const char* track1Text, const char* extraText) {
  Log(t, "Msgs: iMountMsg Acionada");
  LotRec& lot = TransactionContext();
  const int type = lot.LOT_TIPOTR;
  Log(t, "Msgs: iMountMsg Tipo=%d", type);
  // Null arguments become empty views, so each later emptiness check covers both cases.
  const std::string_view query = queryText ? queryText : "";
  const std::string_view track2 = track2Text ? track2Text : "";
  const std::string_view track1 = track1Text ? track1Text : "";
  const std::string_view extra = extraText ? extraText : "";

  const char* mti = Mti(type);
  if (!mti || ISO8583_SetMessage(t, mti) != ISO8583_OK) {
    ErrorReport(t, "Erro Inicialização da mensagem");
    return MOUNT_BADTYPE;
  }
  // The cursors restart only on the first message; each continuation resumes where the previous
  // slice stopped.
  if (first) {
    g_prescribedCursor = 0;
    g_otherCursor = 0;
  }
  const bool balance = type == TIPOTR_AUTHORIZATION && transClass == TRANS_SALDO;
  const bool withProducts = type >= TIPOTR_AUTHORIZATION && type <= TIPOTR_CANCEL_SALE;
  const int products = withProducts ? POS_iFileRecords(t, FILE_TPRD, REC_LEN_PRD) : 0;

  // Field 3: processing code; its sixth digit says that more messages follow.
  std::string procCode;
  // Processing codes: balance "310000"; authorization, initialization and closing "001000" with a
  // query text or "000000" without one; sale "000000"; authorization cancellation "010000"; any
  // other type reaching here "210000".
  if (balance) procCode = "310000";
  else if (type == TIPOTR_AUTHORIZATION || type == TIPOTR_INITIALIZATION || type == TIPOTR_CLOSING)
    procCode = query.empty() ? "000000" : "001000";
  else if (type == TIPOTR_SALE) procCode = "000000";
  else if (type == TIPOTR_CANCEL_AUTHORIZATION) procCode = "010000";
  else procCode = "210000";
  // The digit is set on every initialization continuation. It is set on a product request when the
  // prescribed records left from the cursor exceed one message's cap, counted before this slice is
  // taken (PBM with 25 records: cursors 0 and 10 set it, cursor 20 does not). It is also set when
  // nothing is pending and the previous response carried '1'. It is never set for the balance
  // query.
  if ((type == TIPOTR_AUTHORIZATION || type == TIPOTR_SALE || type == TIPOTR_INITIALIZATION ||
       type == TIPOTR_CLOSING) &&
      !balance) {
    bool more = false;
    if (type == TIPOTR_INITIALIZATION && !first) more = true;
    if ((type == TIPOTR_AUTHORIZATION || type == TIPOTR_SALE) && g_productsPending) {
      const int limit = transClass == TRANS_PBM ? MAX_ITEMS_PBM : MAX_ITEMS_CONV;
      if (products > limit && products - g_prescribedCursor > limit) more = true;
    }
    if (!g_productsPending && g_prevDigit == '1') more = true;
    if (more) procCode[5] = '1';
  }
  // Only product types built without the more-messages digit end the result-append state.
  if (type >= TIPOTR_AUTHORIZATION && type <= TIPOTR_CANCEL_SALE && procCode[5] != '1') g_resultAppend = false;

  // Field 2.
  if (type == TIPOTR_AUTHORIZATION && first) {
    // Caps the card number at 19 characters in the record itself before it is sent.
    lot.LOT_NUM_CART[19] = '\0';
    Put(t, 2, Text(lot.LOT_NUM_CART, sizeof lot.LOT_NUM_CART));
  }
  if (type == TIPOTR_INITIALIZATION && first) {
    const std::string store = Settings().gszCNPJ.get();
    // The CNPJ is cut at 22 characters and logged, and it goes in field 2 only when it holds a
    // nonzero digit.
    const std::string_view cnpj = std::string_view(store).substr(0, 22);
    Log(t, "CNPJ da Loja      = %22.22s", std::string(cnpj).c_str());
    if (CnpjPresent(cnpj)) Put(t, 2, cnpj);
  }
  Put(t, 3, procCode);
  // Field 5 goes only on the first message and only for a nonzero LOT_CONV.
  if (type != TIPOTR_INITIALIZATION && first && lot.LOT_CONV != 0) PutU32(t, 5, lot.LOT_CONV);
  if (type == TIPOTR_INITIALIZATION) Put(t, 7, DateTime10());
  // The NSU goes in every message, continuations included.
  PutU32(t, 11, lot.LOT_NSUPOS);

  // Field 18: kind of product list.
  if (type == TIPOTR_AUTHORIZATION && transClass == TRANS_PBM && lot.LOT_TEMVALOR) Put(t, 18, "2");
  else if (transClass == TRANS_CONV) Put(t, 18, "1");
  else if (transClass == TRANS_PBM) Put(t, 18, "0");
  else Log(t, "Msgs: else iTipoTrans:%d", transClass);

  if (type != TIPOTR_INITIALIZATION && first) {
    // The field 23 value is chosen by LOT_CONVTP, not by transClass.
    PutU16(t, 23, lot.LOT_CONVTP == TRANS_PBM ? Oper().OPER_CC_PBM : Oper().OPER_CC_CON);
  }
  Put(t, 24, "9");
  // The card tracks go only on the first authorization message and only when they are given.
  if (type == TIPOTR_AUTHORIZATION && first && !track1.empty()) Put(t, 35, track1);
  // Cancellations refer to the host NSU of the transaction being cancelled.
  if (type == TIPOTR_CANCEL_AUTHORIZATION || type == TIPOTR_CANCEL_SALE) PutU32(t, 37, lot.LOT_NSUHOST);
  Put(t, 40, type == TIPOTR_CLOSING ? "001" : "004");
  Put(t, 41, TerminalCode());
  Put(t, 42, PharmacyId());
  if (type == TIPOTR_AUTHORIZATION && first) {
    // Field 43 is of fixed width: an attendant code of blanks would go out
    // as 40 blanks, so only a code that says something is sent.
    lot.LOT_ATEND[11] = '\0';
    const std::string_view attendant = Text(lot.LOT_ATEND, sizeof lot.LOT_ATEND);
    if (attendant.find_first_not_of(' ') != std::string_view::npos) Put(t, 43, attendant);
  }
  if (type == TIPOTR_AUTHORIZATION && first && !track2.empty()) Put(t, 45, track2);

  // Field 60.
  if (first) {
    if (type == TIPOTR_AUTHORIZATION && !balance) {
      if (!query.empty()) {
        Put(t, 60, query);
      } else {
        char buf[64];
        // 18 characters: a two-digit year (the year field plus 1900, modulo 100), month, day, one
        // digit of LOT_IDPROTP, nine digits of LOT_IDPRO, and LOT_UFMED right-justified in 2.
        std::snprintf(buf, sizeof buf, "%02d%02d%02d%01d%09lu", (1900 + lot.LOT_DATAREC.year) % 100,
                      lot.LOT_DATAREC.month % 100, lot.LOT_DATAREC.day % 100, lot.LOT_IDPROTP % 10,
                      static_cast<unsigned long>(lot.LOT_IDPRO % 1000000000u));
        Put(t, 60, std::string(buf) + Right(Text(lot.LOT_UFMED, sizeof lot.LOT_UFMED), 2));
      }
    } else if (type == TIPOTR_SALE) {
      std::string links;
      // A sale-file read failure returns before fields 61 to 63 are added, leaving the message
      // incomplete.
      if (int rc = SaleLinks(t, links); rc != MOUNT_OK) return rc;
      Put(t, 60, links);
    } else if (type == TIPOTR_INITIALIZATION) {
      Put(t, 60, TableVersions());
    }
  }

  // Field 61.
  if (type >= TIPOTR_AUTHORIZATION && type <= TIPOTR_CANCEL_SALE) {
    // Only a sale with no product records is refused; an authorization with none calls Put for
    // field 61 with an empty list.
    if (type == TIPOTR_SALE && products == 0) {
      RefusalReport(t, "Sem produtos a autorizar");
      return MOUNT_NOPROD;
    }
    std::string list;
    if (int rc = PrescribedList(t, type, transClass, products, list); rc != MOUNT_OK) return rc;
    Put(t, 61, list);
  } else if (type == TIPOTR_INITIALIZATION && first) {
    Put(t, 61, Identification());
  }

  // Field 62.
  if (type == TIPOTR_AUTHORIZATION) {
    std::string list;
    // Every authorization message, first or not, takes the next slice of the other products.
    if (int rc = OtherList(t, products, list); rc != MOUNT_OK) return rc;
    Put(t, 62, list);
  } else if ((type >= TIPOTR_SALE && type <= TIPOTR_CANCEL_SALE) && first) {
    if (!extra.empty()) Put(t, 62, extra);
  } else if (type == TIPOTR_INITIALIZATION && first) {
    char buf[64];
    // Five record counts, each reduced modulo 10000 and written as four digits, 20 characters in
    // all.
    std::snprintf(buf, sizeof buf, "%04d%04d%04d%04d%04d", POS_iFileRecords(t, FILE_CONV, REC_LEN_CONV) % 10000,
                  POS_iFileRecords(t, FILE_UFS, REC_LEN_UFS) % 10000, POS_iFileRecords(t, FILE_MOT, REC_LEN_MOT) % 10000,
                  POS_iFileRecords(t, FILE_PRES, REC_LEN_PRES) % 10000,
                  POS_iFileRecords(t, FILE_CATEG, REC_LEN_CATEG) % 10000);
    Put(t, 62, buf);
  }

  // Field 63.
  if (type == TIPOTR_AUTHORIZATION && first) {
    std::string_view name = Text(lot.LOT_NOME_PACIENTE, sizeof lot.LOT_NOME_PACIENTE);
    const std::string& card = ThisTransaction().fidelityCard;
    if (!name.empty() || !card.empty()) {
      // 54 columns: the patient name from column 0 and the card number, up to 30 characters, from
      // column 24, so the card ends at column 54.
      std::string text(54, ' ');
      text.replace(0, name.size(), name);
      text.replace(24, card.size(), card);
      Put(t, 63, text);
    }
  } else if (type == TIPOTR_INITIALIZATION) {
    PendingStats row;
    const bool pending = FirstPendingStats(t, &row);
    // The channel receives the row id, or 0 when no row is pending, for use after this call.
    Channel(t).est_rowid = pending ? row.rowid : 0;
    if (pending) Log(t, "Msgs: Estatisticas de:%s", row.date.c_str());
    // Continuations carry field 63 only while a pending statistics row exists.
    if (first || pending) Put(t, 63, ConfigSummary() + (pending ? row.info : std::string()));
  }

  Log(t, "Msgs: iMountMsg: OK");
  return MOUNT_OK;
}

int EndInitMsg(unsigned t) {
  Log(t, "Msgs: EndInitMsg Acionada");
  // The field texts are built before the message is started; the NSU goes as decimal text here,
  // while iMountMsg passes LOT_NSUPOS as a binary U32.
  const struct {
    int field;
    std::string text;
  } fields[] = {
      {3, "000000"},
      {7, DateTime10()},
      {11, std::to_string(Oper().OPER_NSU)},
      {18, "1"},
      {24, "9"},
      {40, "004"},
      {41, TerminalCode()},
      {42, PharmacyId()},
      {60, TableVersions()},
      {61, Identification()},
  };
  int rc = ISO8583_SetMessage(t, "0820");
  // Stops at the first field the codec refuses, and that result code is returned.
  for (const auto& f : fields) {
    if (rc != ISO8583_OK) break;
    rc = ISO8583_PutField(t, f.field, f.text.data(), static_cast<int>(f.text.size()));
  }
  if (rc != ISO8583_OK) {
    Log(t, "Msgs: EndInitMsg erro %d", rc);
    return rc;
  }
  Log(t, "Msgs: EndInitMsg OK");
  return 0;
}
