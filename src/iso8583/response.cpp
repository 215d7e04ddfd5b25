/*
 * Checks a host response decoded by the ISO 8583 codec against the current transaction context and
 * the terminal's identity, then stores what it carries. ReadMsg reads fields in a fixed order:
 * NSU, flags, control code, network, attempt, response code, layout, POS, pharmacy and download
 * address, then fields 60 to 63. The first failed check reports an error and returns its READ_
 * code. Field 60 goes to ApplyInitRecords during an initialization, which sends parameter records
 * to ApplyParameters and tables through kTables to ApplyTable; for other types it goes to
 * ApplyPrescription. Field 61 goes to the product writers, and balance, convênio, validity and
 * host NSU are written to the context only after every check has passed.
 */
#include "iso8583/response.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/textformat.h"
#include "base/log.h"
#include "base/numfield.h"
#include "base/state.h"
#include "base/ui.h"
#include "iso8583/codec.h"
#include "iso8583/errors.h"
#include "iso8583/request.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "base/records.h"
#include "store/settings.h"

// A function-local static is built on first call, so any thread can use the flag without depending
// on the order in which static objects are initialized.
std::atomic<bool>& InitRequested() {
  static std::atomic<bool> requested{false};
  return requested;
}

namespace {

constexpr int MAX_TABLE_RECORDS = 7;
constexpr std::size_t REFUSAL_TEXT_LEN = 254;
constexpr std::size_t URL_LEN = 254;

// A field of the response as text: ISO8583_OK, ISO8583_NOFIELD when the
// response does not carry it, another codec code when it cannot be decoded
// (the text is then empty).
int GetText(unsigned t, int field, std::string* out) {
  // The string is sized to the codec's maximum so the codec can decode straight into it, and is
  // cut back to the decoded length afterwards.
  out->assign(ISO8583_BUFSIZE, '\0');
  int length = 0;
  int rc = ISO8583_GetField(t, field, out->data(), ISO8583_BUFSIZE, &length);
  // A length outside 0..ISO8583_BUFSIZE is treated as a malformed message rather than used to
  // resize the text.
  if (rc == ISO8583_OK && (length < 0 || length > ISO8583_BUFSIZE)) rc = ISO8583_MSGFMT;
  if (rc != ISO8583_OK) {
    if (rc != ISO8583_NOFIELD) Log(t, "Msgs: Campo %d ilegivel (%d)", field, rc);
    out->clear();
    return rc;
  }
  out->resize(static_cast<std::size_t>(length));
  return ISO8583_OK;
}
bool Got(int rc) { return rc == ISO8583_OK; }
// Present in the bitmap but not decodable (truncated or malformed).
bool Broken(int rc) { return rc != ISO8583_OK && rc != ISO8583_NOFIELD; }

// On any failure *value is left as it was, so callers preset their default. An absent field is
// silent, and a present but undecodable one is also logged.
bool GetU32(unsigned t, int field, std::uint32_t* value) {
  int length = 0;
  std::uint32_t v = 0;
  int rc = ISO8583_GetField(t, field, &v, ISO_U32, &length);
  if (rc != ISO8583_OK) {
    if (rc != ISO8583_NOFIELD) Log(t, "Msgs: Campo %d ilegivel (%d)", field, rc);
    return false;
  }
  *value = v;
  return true;
}

// Same as GetU32, for 16-bit fields.
bool GetU16(unsigned t, int field, std::uint16_t* value) {
  int length = 0;
  std::uint16_t v = 0;
  int rc = ISO8583_GetField(t, field, &v, ISO_U16, &length);
  if (rc != ISO8583_OK) {
    if (rc != ISO8583_NOFIELD) Log(t, "Msgs: Campo %d ilegivel (%d)", field, rc);
    return false;
  }
  *value = v;
  return true;
}

// Decimal value of a text known to hold only digits.
std::uint32_t DigitsValue(std::string_view text) {
  std::uint32_t v = 0;
  // There is no overflow check: callers pass at most 9 digits, and the largest, 999999999, fits in
  // 32 bits. Example: "0042" gives 42.
  for (char c : text) v = v * 10 + static_cast<std::uint32_t>(c - '0');
  return v;
}

// Amount or quantity of a product result column (leading blanks allowed).
std::uint32_t Number(const char* column, int width) { return FieldToUInt32(column, width); }

// Cuts or blank-pads to exactly width characters: "AB" at width 4 becomes "AB  ", and "ABCDEF"
// becomes "ABCD".
std::string Left(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

void Status(const char* text) { GetUi().StatusText(0, text); }

// Records of the next free number of a file (the end of the file).
int NextRecno(unsigned t, int file, int recordLength, int* next) {
  *next = POS_iFileRecords(t, file, recordLength);
  // *next starts at the record count and is passed on to POS_iFileLastRecno; callers treat a
  // nonzero result as a write failure of that file.
  return POS_iFileLastRecno(t, file, next);
}

// --- Initialization: parameter records and tables of field 60 ---

struct TableDef {
  // Record ID in field 60, 3 to 6; kTables is indexed by id - 3.
  int id;
  int file;
  int rowLength;
  // Bit of the initialization flags (field 18) that forces the stored table to be emptied and
  // reloaded even when its version is unchanged.
  int resetBit;
  const char* sizeMsg;
  const char* writeMsg;
  // READ_ code returned when deleting, locating or writing rows fails.
  int writeResult;
  const char* status;
  const char* versionLog;
};

// Entries are in ID order 3, 4, 5, 6, so kTables[id - 3] finds each one.
const TableDef kTables[] = {
    {3, FILE_CONV, REC_LEN_CONV, 1, "Erro Tamanho Msg Tab. Convênios", "Erro Gravação Convênios", READ_RECORD,
     "Recebendo Convênios", "Msgs: Convenios versao %d"},
    {4, FILE_UFS, REC_LEN_UFS, 2, "Erro Tamanho Msg Tab. UFs", "Erro Gravação UFS", READ_UFS, "Recebendo UFs",
     "Msgs: UFS versao %d"},
    {5, FILE_MOT, REC_LEN_MOT, 4, "Erro Tamanho Msg Tab. Motivos Rejeição", "Erro Gravação Motivos", READ_PRODLIST,
     "Recebendo Motivos", "Msgs: Motivos versao %d"},
    {6, FILE_PRES, REC_LEN_PRES, 8, "Erro Tamanho Msg Tab. Prescritores", "Erro Gravação Prescritores",
     READ_PRODWRITE, "Recebendo Prescritores", "Msgs: Prescritores versao %d"},
};

// The version field of a table inside the INIT image (the record is packed,
// so it is copied rather than referenced).
std::size_t VersionOffset(int id) {
  // Any ID other than 3, 4 or 5 maps to the prescribers' version; only 3 to 6 reach here.
  switch (id) {
    case 3: return offsetof(InitRec, INIT_CONV_VERSAO);
    case 4: return offsetof(InitRec, INIT_UF_VERSAO);
    case 5: return offsetof(InitRec, INIT_MOT_VERSAO);
    default: return offsetof(InitRec, INIT_PRES_VERSAO);
  }
}
std::int16_t StoredVersion(int id) {
  std::int16_t v;
  // The whole INIT image is copied so the two bytes can be read without taking an unaligned
  // reference into the packed record.
  const InitRec init = Init();
  std::memcpy(&v, reinterpret_cast<const char*>(&init) + VersionOffset(id), sizeof v);
  return v;
}
void SetStoredVersion(int id, std::int16_t v) {
  // Changes only the in-memory image; the caller must call WriteInit for it to be stored.
  std::memcpy(reinterpret_cast<char*>(&*EditInit()) + VersionOffset(id), &v, sizeof v);
}

const char* SizeMessage(int id) {
  if (id == 1) return "Erro Tamanho Msg Par. Comunicação";
  if (id == 2) return "Erro Tamanho Msg Par. Farmácia";
  // Valid only for IDs 1 to 6; ApplyInitRecords rejects other IDs before asking for a message.
  return kTables[id - 3].sizeMsg;
}

int ApplyTable(unsigned t, const TableDef& def, const char* body, int bodyLength, std::uint32_t resetBits) {
  // The body is a 4-digit version followed by whole rows. Example: with 40-character rows, a body
  // of 84 characters holds the version and 2 rows, while 83 is rejected.
  if (bodyLength < 4 || (bodyLength - 4) % def.rowLength != 0 || !DigitsOnly({body, 4})) {
    ErrorReport(t, def.sizeMsg);
    return READ_RECORD;
  }
  Status(def.status);
  const int version = static_cast<int>(DigitsValue({body, 4}));
  Log(t, def.versionLog, version);
  // A new version, or the table's reset bit in the initialization flags, empties the file and
  // records the version first. Otherwise rows are appended after the ones already stored.
  if (version != StoredVersion(def.id) || (resetBits & static_cast<std::uint32_t>(def.resetBit)) != 0) {
    if (POS_iFileDel(t, def.file) != 0) {
      ErrorReport(t, def.writeMsg);
      return def.writeResult;
    }
    SetStoredVersion(def.id, static_cast<std::int16_t>(version));
    if (WriteInit(t) != 0) return READ_RECORD;
  }
  const int rows = (bodyLength - 4) / def.rowLength;
  int next = 0;
  // Rows go after the last existing record, so a table sent in several field 60 records
  // accumulates.
  if (NextRecno(t, def.file, def.rowLength, &next) != 0) {
    ErrorReport(t, def.writeMsg);
    return def.writeResult;
  }
  if (def.id == 5) Log(t, "Msgs: Motivos iContRec=%d, iNumRec=%d", rows, next);
  // A failure stops at the failing row and leaves earlier rows written.
  for (int i = 0; i < rows; ++i) {
    const char* row = body + 4 + i * def.rowLength;
    if (def.id == 5) Log(t, "Msgs: Motivos iNumRec=%d, Data=%38s", next + i, std::string(row, 38).c_str());
    if (POS_iFileWrite(t, def.file, next + i, def.rowLength, row) != 0) {
      ErrorReport(t, def.writeMsg);
      return def.writeResult;
    }
  }
  return READ_OK;
}

int ApplyParameters(unsigned t, int id, const char* body, int recordLength) {
  const bool comm = id == 1;
  // The record length counts the 2 ID characters as well as the body, hence the + 2; only the
  // parameter bytes themselves are copied.
  const int expected = comm ? static_cast<int>(INIT_COM_SIZE) + 2 : static_cast<int>(INIT_FARM_SIZE) + 2;
  if (recordLength != expected) {
    ErrorReport(t, SizeMessage(id));
    return READ_RECORD;
  }
  Status(comm ? "Recebendo Parâmetros de Comunicação" : "Recebendo Parâmetros da Farmácia.");
  {
    // The block limits the life of the object returned by EditInit to the copy, before WriteInit
    // runs.
    auto init = EditInit();
    char* image = reinterpret_cast<char*>(&*init);
    if (comm) std::memcpy(image + INIT_COM_OFFSET, body, INIT_COM_SIZE);
    else std::memcpy(image + INIT_FARM_OFFSET, body, INIT_FARM_SIZE);
  }
  if (WriteInit(t) != 0) return READ_RECORD;
  if (comm) Log(t, "Msgs: Parametros Comunicacao versao %4.4s", std::string(Init().COM_VERSAO, 4).c_str());
  else Log(t, "Msgs: Parametros Farmacia versao %4.4s", std::string(Init().FARM_VERSAO, 4).c_str());
  return READ_OK;
}

// Walks the records of an initialization field 60: a 3-character length of
// what follows it (ID, then body), a 2-digit ID, the body.
int ApplyInitRecords(unsigned t, const std::string& data, std::uint32_t resetBits) {
  // Channels with base36_prefix send the length of convênio records for Base36ToInt; any character
  // above '9' in the 3 length characters also selects it.
  const bool prefixBase36 = Channel(t).base36_prefix != 0;
  std::size_t pos = 0;
  // At most MAX_TABLE_RECORDS records are read, and any data left after them is ignored.
  for (int count = 0; count < MAX_TABLE_RECORDS && pos < data.size(); ++count) {
    const std::size_t left = data.size() - pos;
    // Fewer than 5 bytes cannot hold a length and an ID, so they are logged and the walk ends with
    // success.
    if (left < 5) {
      Log(t, "Msgs: %d bytes sem registro no bit 60", static_cast<int>(left));
      break;
    }
    const char* rec = data.data() + pos;
    const std::string_view lengthText(rec, 3);
    const std::string_view idText(rec + 3, 2);
    // An ID that is not two digits becomes -1 and ends the walk at the range check below.
    const int id = DigitsOnly(idText) ? static_cast<int>(DigitsValue(idText)) : -1;
    bool base36 = (prefixBase36 && id == 3);
    for (char c : lengthText)
      if (c > '9') base36 = true;
    long length = -1;
    if (base36) length = Base36ToInt(rec, 3);
    else if (DigitsOnly(lengthText)) length = static_cast<long>(DigitsValue(lengthText));
    Log(t, "Msgs: iRegLen=%d, iRegID=%d", static_cast<int>(length), id);
    // An unknown ID ends the walk without error, and the records before it stay applied.
    if (id < 1 || id > 6) break;
    // A record occupies 3 + length bytes. Example: "04203" followed by 40 bytes gives length 42,
    // ID 3 and a 40-byte body, and the next record starts 45 bytes later. A length under 2, or one
    // running past the data, is a size error.
    if (length < 2 || static_cast<std::size_t>(length) > left - 3) {
      ErrorReport(t, SizeMessage(id));
      return READ_RECORD;
    }
    const char* body = rec + 5;
    const int bodyLength = static_cast<int>(length) - 2;
    const int rc = id <= 2 ? ApplyParameters(t, id, body, static_cast<int>(length))
                           : ApplyTable(t, kTables[id - 3], body, bodyLength, resetBits);
    if (rc != READ_OK) return rc;
    pos += 3 + static_cast<std::size_t>(length);
  }
  return READ_OK;
}

// --- Other types: prescription data of field 60 ---

int ApplyPrescription(unsigned t, const std::string& data) {
  LotRec& lot = TransactionContext();
  const std::size_t n = data.size();
  // An empty or 13-character field leaves the context unchanged. A 6-character field carries only
  // the date copied into LOT_DATAVEN.
  if (n == 0 || n == 13) return READ_OK;
  if (n == 6) {
    std::memcpy(lot.LOT_DATAVEN, data.data(), 6);
    return READ_OK;
  }
  std::string_view number, state;
  int kind = -1;
  bool sound = true;
  // With 24 characters there is a one-digit kind at 12, a 9-digit number at 13 and a 2-character
  // state at 22. With 22, 23 or more than 24 characters there is a 7-digit number at 13, the state
  // at 20 and no kind.
  if (n == 24) {
    number = std::string_view(data).substr(13, 9);
    state = std::string_view(data).substr(22, 2);
    if (data[12] >= '0' && data[12] <= '9') kind = data[12] - '0';
    else sound = false;
  } else if (n >= 22) {
    number = std::string_view(data).substr(13, 7);
    state = std::string_view(data).substr(20, 2);
  } else {
    // Other lengths (1-5, 7-12, 14-21) cannot hold a prescriber.
    sound = false;
  }
  sound = sound && DigitsOnly(number);
  // The first prescriber seen fills the context. Later responses must repeat the same number and
  // state, or the response fails with READ_PRESCRIBER.
  if (sound && lot.LOT_IDPRO == 0) {
    if (kind >= 0) lot.LOT_IDPROTP = static_cast<std::uint8_t>(kind);
    lot.LOT_IDPRO = DigitsValue(number);
    std::memcpy(lot.LOT_UFMED, state.data(), 2);
    return READ_OK;
  }
  if (sound && DigitsValue(number) == lot.LOT_IDPRO && std::memcmp(state.data(), lot.LOT_UFMED, 2) == 0) {
    return READ_OK;
  }
  Log(t, "Msgs: CRM/Est. retornado %s", data.c_str());
  ErrorReport(t, "CRM / Estado Inválidos");
  return READ_PRESCRIBER;
}

// --- Product results of field 61 ---

int ApplyAuthorizationItems(unsigned t, const std::string& data, std::uint32_t nsu) {
  // Convênio-class authorizations carry 101-character items that include the category code; others
  // carry 93.
  const int itemLength = TransactionContext().LOT_CONVTP == TRANS_CONV ? ITEM_LEN_CONV : ITEM_LEN;
  const int length = static_cast<int>(data.size());
  if (length % itemLength != 0) {
    ErrorReport(t, Fmt("Erro 1 no formato da Mensagem, bit 61 com %d não é múltiplo de %d", length, itemLength)
                       .c_str());
    return READ_PRODLIST;
  }
  // An empty list is accepted and leaves the product file untouched.
  if (length == 0) return READ_OK;
  // Old results are deleted unless the append flag is already set. It is set after each write, so
  // later responses add to the same file.
  if (!MsgResultAppend() && POS_iFileRecords(t, FILE_TPRD, REC_LEN_PRD) > 0) {
    if (POS_iFileDel(t, FILE_TPRD) != 0) {
      ErrorReport(t, "Erro Gravação Produtos");
      return READ_PRODWRITE;
    }
  }
  int next = 0;
  if (NextRecno(t, FILE_TPRD, REC_LEN_PRD, &next) != 0) {
    ErrorReport(t, "Erro Gravação Produtos");
    return READ_PRODWRITE;
  }
  for (int i = 0; i < length / itemLength; ++i, ++next) {
    const char* item = data.data() + i * itemLength;
    PrdRec p{};
    p.PRD_NSUPOS = nsu;
    p.PRD_CONVTP = TransactionContext().LOT_CONVTP;
    p.PRD_TIPO = 1;
    std::memcpy(p.PRD_CODIGO, item, 13);
    std::memcpy(p.PRD_NOME, item + 13, 40);
    TakeItemResults(item, &p);
    // The requested quantity is recorded as equal to the approved one.
    p.PRD_QTDSOL = p.PRD_QTDAPROV;
    if (itemLength == ITEM_LEN_CONV) std::memcpy(p.PRD_CAT_COD, item + 93, 8);
    if (POS_iFileWrite(t, FILE_TPRD, next, REC_LEN_PRD, &p) != 0) {
      ErrorReport(t, "Erro Gravação Produtos");
      return READ_PRODWRITE;
    }
    MsgSetResultAppend(true);
    Log(t, "Msgs: Gravado reg %d %06d %s %02d %07ld %07ld %07d %07d %07d\n", next, static_cast<int>(nsu),
        ZeroPadded({p.PRD_CODIGO, strnlen(p.PRD_CODIGO, 13)}, 13).c_str(), p.PRD_QTDAPROV, static_cast<long>(p.PRD_PMC),
        static_cast<long>(p.PRD_PFINAL), static_cast<int>(p.PRD_PFABRICA), static_cast<int>(p.PRD_PAQUISI),
        static_cast<int>(p.PRD_VREPASSE));
  }
  return READ_OK;
}

int ApplySaleItems(unsigned t, const std::string& data) {
  const int length = static_cast<int>(data.size());
  if (length % ITEM_LEN != 0) {
    ErrorReport(t, Fmt("Erro 2 no formato da Mensagem, bit 61 com %d não é múltiplo de %d", length, ITEM_LEN)
                       .c_str());
    return READ_PRODLIST;
  }
  const int items = length / ITEM_LEN;
  if (items == 0) return READ_OK;
  // Each stored product is matched by its 13-character code against every item; with duplicate
  // codes, the last item's quantity wins.
  const int count = POS_iFileRecords(t, FILE_PRD, REC_LEN_PRD);
  for (int r = 0; r < count; ++r) {
    PrdRec p{};
    if (POS_iFileRead(t, FILE_PRD, r, REC_LEN_PRD, &p) != 0) {
      ErrorReport(t, "Erro Leitura Produtos");
      return READ_PRODLIST;
    }
    bool changed = false;
    for (int i = 0; i < items; ++i) {
      const char* item = data.data() + i * ITEM_LEN;
      if (std::memcmp(p.PRD_CODIGO, item, 13) != 0) continue;
      p.PRD_QTDAPROV = static_cast<std::uint16_t>(Number(item + 53, 2));
      // Kind 1 becomes 11, and any other kind becomes 10.
      p.PRD_TIPO = p.PRD_TIPO == 1 ? 11 : 10;
      changed = true;
    }
    // Only products that matched an item are rewritten.
    if (changed && POS_iFileWrite(t, FILE_PRD, r, REC_LEN_PRD, &p) != 0) {
      ErrorReport(t, "Erro Gravação Produtos");
      return READ_PRODWRITE;
    }
  }
  return READ_OK;
}

// Field 63 outside the sale: the patient, and for an authorization the
// dependents the host offers (24 characters each, the patient first).
void ApplyPatient(unsigned t, int type, const std::string& data) {
  LotRec& lot = TransactionContext();
  // The name is zero-filled first so a shorter name leaves no earlier bytes behind; at most 24
  // characters are kept.
  std::memset(lot.LOT_NOME_PACIENTE, 0, sizeof lot.LOT_NOME_PACIENTE);
  std::memcpy(lot.LOT_NOME_PACIENTE, data.data(), std::min<std::size_t>(data.size(), 24));
  // Dependents are taken only from an authorization that sends more than the patient's 24
  // characters.
  if (type != TIPOTR_AUTHORIZATION || data.size() <= 24) return;
  if (POS_iFileDel(t, FILE_DEP) != 0) {
    Log(t, "Msgs: Erro ao esvaziar dependentes");
    return;
  }
  // Records are cut from the start of the text, patient included, and a trailing partial record is
  // dropped. Failures are only logged and do not fail the response.
  const int count = static_cast<int>(data.size() / REC_LEN_DEP);
  for (int i = 0; i < count; ++i) {
    if (POS_iFileWrite(t, FILE_DEP, i, REC_LEN_DEP, data.data() + i * REC_LEN_DEP) != 0) {
      Log(t, "Msgs: Erro Gravacao dependente %d", i);
      return;
    }
  }
}

// Both identities are padded or cut to the fixed widths that are compared with fields 41 and 42.
std::string TerminalCode() { return Left({Pfix().PFIX_CODPOS, strnlen(Pfix().PFIX_CODPOS, 8)}, 8); }
std::string PharmacyId() { return Left({Init().FARM_ID, strnlen(Init().FARM_ID, 15)}, 15); }

}  // namespace

// Column positions: quantity at 53 (2 characters), five 7-character amounts from 55 to 89, the
// indicator at 90 and the reason at 91 (2 characters).
void TakeItemResults(const char* item, PrdRec* p) {
  p->PRD_QTDAPROV = static_cast<std::uint16_t>(Number(item + 53, 2));
  p->PRD_PMC = Number(item + 55, 7);
  p->PRD_PFINAL = Number(item + 62, 7);
  p->PRD_PFABRICA = Number(item + 69, 7);
  p->PRD_PAQUISI = Number(item + 76, 7);
  p->PRD_VREPASSE = Number(item + 83, 7);
  p->PRD_MENPRC = item[90];
  std::memcpy(p->PRD_MOT, item + 91, 2);
}

int ReadMsg(unsigned t) {
  Log(t, "Msgs: iReadMsg Acionada");
  LotRec& lot = TransactionContext();
  const int type = lot.LOT_TIPOTR;
  const bool init = type == TIPOTR_INITIALIZATION;
  // Cleared before any check, so an earlier beneficiary choice is never left standing after a
  // failed response.
  ThisTransaction().userSelection = false;

  std::uint32_t conv = 0, balance = 0, nsu = 0;
  const bool hasConv = GetU32(t, 5, &conv);
  const bool hasBalance = GetU32(t, 6, &balance);
  const bool hasNsu = GetU32(t, 11, &nsu);
  // Authorization and sale answers must echo the context's NSU, and every other type the
  // operator's NSU. A missing or different NSU fails before anything is stored.
  const bool ownNsu = type == TIPOTR_AUTHORIZATION || type == TIPOTR_SALE;
  const std::uint32_t expected = ownNsu ? lot.LOT_NSUPOS : Oper().OPER_NSU;
  if (!hasNsu || nsu != expected) {
    Log(t, ownNsu ? "Msgs: 1.NSU atual %ld" : "Msgs: 2.NSU atual %ld", static_cast<long>(expected));
    ErrorReport(t, "NSU Inválido");
    return READ_NSU;
  }

  std::string validity;
  const bool hasValidity = Got(GetText(t, 14, &validity)) && !validity.empty();
  std::uint32_t flags = 0;
  // Field 18 is optional and stays 0 when absent.
  GetU32(t, 18, &flags);
  // Outside an initialization the flags only signal 7676 and are then dropped. During one they
  // become the table reset bits.
  if (!init) {
    if (flags == 7676) {
      Log(t, "Msgs: Host solicita inicializacao");
      InitRequested() = true;
    }
    flags = 0;
  }

  if (type == TIPOTR_AUTHORIZATION || type == TIPOTR_SALE || type == TIPOTR_CANCEL_AUTHORIZATION ||
      type == TIPOTR_CANCEL_SALE || type == TIPOTR_CLOSING) {
    std::uint16_t code = 0;
    const bool pbm = lot.LOT_CONVTP == TRANS_PBM;
    // Without field 23, the code kept in OPER for the context's class is stored as the received
    // one.
    if (!GetU16(t, 23, &code)) code = pbm ? Oper().OPER_CC_PBM : Oper().OPER_CC_CON;
    if (pbm) {
      Log(t, "ReadMsg: LOT_CONVTP == TRANS_PBM");
      ThisTransaction().ccPbmReceived = code;
    } else {
      Log(t, "ReadMsg: LOT_CONVTP != TRANS_PBM");
      ThisTransaction().ccConReceived = code;
    }
  }

  std::uint32_t network = 0;
  // Field 24 is required and must be 9; when it is absent the log shows 0.
  if (!GetU32(t, 24, &network) || network != 9) {
    Log(t, "Msgs: Codigo de rede retornado %d", static_cast<int>(network));
    ErrorReport(t, "Codigo de Rede Inválido");
    return READ_NETWORK;
  }
  std::uint32_t attempt = 0;
  // The attempt field is optional. LOT_TENTATIVA holds the attempt as a digit character, so '2'
  // compares with 2.
  if (GetU32(t, 27, &attempt) && attempt != static_cast<std::uint32_t>(lot.LOT_TENTATIVA - '0')) {
    Log(t, "Msgs: Numero de tentativa retornado %d", static_cast<int>(attempt));
    ErrorReport(t, "Numero de Tentativa Inválido");
    return READ_NETWORK;
  }
  std::uint32_t hostNsu = 0;
  const bool hasHostNsu = !init && GetU32(t, 37, &hostNsu);

  std::string code;
  // A missing or empty response code counts as approval.
  if (!Got(GetText(t, 39, &code)) || code.empty()) code = "00";
  // Any code other than 00 and 77 is a refusal. Field 62 is shown with it, cut to 254 characters,
  // and a lone carriage return counts as no text. The code is reduced to two digits, so "05" shows
  // as 5.
  if (code != "00" && code != "77") {
    std::string text;
    GetText(t, 62, &text);  // a text that cannot be read counts as none
    if (text.size() > REFUSAL_TEXT_LEN) text.resize(REFUSAL_TEXT_LEN);
    if (text == "\r") text.clear();
    // A refusal is final: it is shown even in an attempt that was quiet.
    ThisTransaction().quiet = false;
    ErrorMsg(t, static_cast<int>(LeadingNumber(code) % 100), text.c_str());
    return READ_REFUSED;
  }
  if (code == "77") {
    Log(t, "Msgs: Selecao de usuario");
    ThisTransaction().userSelection = true;
  }

  std::string text;
  // Only a closing tolerates a missing or different layout version.
  if (!Got(GetText(t, 40, &text)) || text != "004") {
    if (type != TIPOTR_CLOSING) {
      Log(t, "Msgs: Layout retornado %s", text.c_str());
      ErrorReport(t, "Versão Mensagem Inválida");
      return READ_LAYOUT;
    }
  }
  // The POS code is checked only when present, while the pharmacy ID of field 42 is required.
  if (Got(GetText(t, 41, &text)) && text != TerminalCode()) {
    Log(t, "Msgs: POS retornado %s", text.c_str());
    ErrorReport(t, "Número do POS Inválido");
    return READ_POS;
  }
  if (!Got(GetText(t, 42, &text)) || text != PharmacyId()) {
    Log(t, "Msgs: Farmacia retornada %s", text.c_str());
    ErrorReport(t, "Codigo Farmácia Inválido");
    return READ_FARM;
  }
  // An empty or over-long address is ignored; an accepted one is kept in memory and written to the
  // settings file.
  if (Got(GetText(t, 55, &text)) && !text.empty() && text.size() <= URL_LEN) {
    // The host may move the update server; what the terminal installs from
    // it must still be signed by the publisher's key.
    Log(t, "Msgs: URLDownload %s (anterior: %s)", text.c_str(), GetURLDownload().c_str());
    SetURLDownload(text);
    POS_WriteProfileString(t, "Misc", "URLDownload", text.c_str(), SettingsFile().c_str());
  }

  // Fields 60 and 61 carry what the transaction stores: one that arrived
  // damaged fails the response instead of being taken as absent.
  const bool prescription = type == TIPOTR_AUTHORIZATION || type == TIPOTR_SALE || type == TIPOTR_CLOSING;
  // A missing field 60 is normal, and a damaged one fails only the types that store it.
  int rc = GetText(t, 60, &text);
  if (Broken(rc) && (init || prescription)) {
    ISO8583_Error(t, rc);
    return init ? READ_RECORD : READ_PRESCRIBER;
  }
  if (Got(rc)) {
    // The flags passed here are the reset bits, kept only for an initialization.
    rc = init ? ApplyInitRecords(t, text, flags) : prescription ? ApplyPrescription(t, text) : READ_OK;
    if (rc != READ_OK) return rc;
  }

  // An authorization answered with 77 has no product list to store.
  const bool products = (type == TIPOTR_AUTHORIZATION && !ThisTransaction().userSelection) || type == TIPOTR_SALE;
  rc = GetText(t, 61, &text);
  if (Broken(rc) && products) {
    ISO8583_Error(t, rc);
    return READ_PRODLIST;
  }
  if (Got(rc)) {
    if (init) {
      // During an initialization, field 61 is only logged as the host's time, expected in 14
      // characters.
      if (text.size() == 14) Log(t, "Msgs: TimeSet %14.14s", text.c_str());
      else Log(t, "Msgs: TimeSet ERRO %14.14s", text.c_str());
    } else if (products) {
      rc = type == TIPOTR_AUTHORIZATION ? ApplyAuthorizationItems(t, text, nsu) : ApplySaleItems(t, text);
      if (rc != READ_OK) return rc;
    }
  }

  // A sale keeps the text for its receipt, and other types except initialization keep it as the
  // host message, each cut to its own length.
  if (Got(GetText(t, 62, &text))) {
    if (type == TIPOTR_SALE) ThisTransaction().saleText = text.substr(0, SALE_TEXT_LEN);
    else if (!init) ThisTransaction().hostMessage = text.substr(0, HOST_MSG_LEN);
  }

  if (Got(GetText(t, 63, &text)) && !text.empty()) {
    // A sale keeps field 63 blank-padded to SALE_DATA_LEN; any other type reads it as patient and
    // dependents.
    if (type == TIPOTR_SALE) ThisTransaction().saleData = Left(text, SALE_DATA_LEN);
    else ApplyPatient(t, type, text);
  }

  // These values are read at the start but written only here, once every check and write has
  // succeeded.
  if (hasConv) lot.LOT_CONV = conv;
  if (hasBalance) lot.LOT_SALDO = balance;
  if (hasValidity) {
    std::memset(lot.LOT_VALSAL, 0, sizeof lot.LOT_VALSAL);
    std::memcpy(lot.LOT_VALSAL, validity.data(), std::min<std::size_t>(validity.size(), 4));
  } else if (lot.LOT_VALSAL[0] == '\0') {
    std::memset(lot.LOT_VALSAL, '0', sizeof lot.LOT_VALSAL);
  }
  // A host NSU of 0 leaves the stored one unchanged.
  if (hasHostNsu && hostNsu != 0) lot.LOT_NSUHOST = hostNsu;

  Log(t, "Msgs: iReadMsg OK");
  return READ_OK;
}
