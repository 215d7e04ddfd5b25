/*
 * Tests how ReadMsg reads host responses. Each test sets the transaction type, builds a response
 * with the ISO8583 codec, loads the bytes into the channel and decodes the header, then calls
 * ReadMsg. It checks the result code, any report, and what was stored: transaction context values,
 * initialization tables and parameters, product results, dependents and the download address.
 * Base() holds the fields that pass every check, and With() changes or removes some of them for
 * each case. State that ReadMsg leaves behind, such as the product file, the append flag and the
 * stored versions, carries over to later reads in the same test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "iso8583/msg_fixture.h"
#include "store/settings.h"
#include "store/params.h"

using namespace msg_test;

namespace {

using Fields = std::map<int, std::string>;

class ResponseTest : public MsgTest {
 protected:
  // The fields every sound response carries.
  static Fields Base() { return {{11, "4321"}, {24, "9"}, {40, "004"}, {41, CODPOS}, {42, FARM_ID}}; }

  // Builds the response with the codec and puts it into the worker's channel
  // as the link layer would. Field 60 goes with a base-36 length prefix when
  // asked (the host's form for more than 999 characters).
  void Load(const Fields& fields, bool base36Field60 = false) {
    // Every response is built as 0110, so the message type plays no part in these cases.
    ASSERT_EQ(ISO8583_SetMessage(T, "0110"), ISO8583_OK);
    // std::map visits fields in ascending number, so they are put in field order.
    for (const auto& [n, data] : fields) {
      int rc = (n == 60 && base36Field60)
                   ? ISO8583_PutFieldBase36(T, n, data.data(), static_cast<int>(data.size()))
                   : ISO8583_PutField(T, n, data.data(), static_cast<int>(data.size()));
      ASSERT_EQ(rc, ISO8583_OK) << "field " << n;
    }
    // The codec's own output is fed back as received bytes, which is how LoadBytes treats any byte
    // string.
    LoadBytes(FinishedBytes());
  }
  void LoadBytes(const std::string& bytes) {
    ASSERT_EQ(ISO8583_LoadResponse(T, bytes.data(), static_cast<int>(bytes.size())), ISO8583_OK);
    char mti[5];
    // Every read in these tests decodes the header before ReadMsg runs.
    ISO8583_DecodeHeader(T, mti);
  }
  int Read(int type, const Fields& fields, bool base36Field60 = false) {
    // The type must be set before the read, because validation and storing depend on it.
    TransactionContext().LOT_TIPOTR = static_cast<std::uint8_t>(type);
    Load(fields, base36Field60);
    return ReadMsg(T);
  }
  std::string LastReport() const {
    auto r = Reports();
    // Returns an empty string when nothing has been reported.
    return r.empty() ? "" : r.back();
  }
};

// Changes are applied before removals, so a field named in both ends up absent.
Fields With(Fields f, const Fields& changes, std::initializer_list<int> removed = {}) {
  for (const auto& [n, v] : changes) f[n] = v;
  for (int n : removed) f.erase(n);
  return f;
}

// A record of an initialization field 60: length of what follows it, ID, body.
std::string Record(const char* id, const std::string& body) {
  // The length counts the 2-character ID plus the body. For example, body "0003MG" gives "008"
  // "04" "0003MG".
  char len[8];
  std::snprintf(len, sizeof len, "%03d", static_cast<int>(body.size() + 2));
  return len + std::string(id) + body;
}

std::string ConvRow(int n) {
  char buf[80];
  // The columns add up to 12 + 30 + 1 + 1 + 2 + 7 + 1 + 1 + 14 = 69 characters, which is the row
  // length the convenio cases rely on.
  std::snprintf(buf, sizeof buf, "%012d%-30s%c%c%02d%-7s%c%c%014d", n, "CONVENIO", 'S', '2', 8, "TAB", '0', '1', n);
  return std::string(buf, REC_LEN_CONV);
}
std::string MotRow(const char* code) {
  char buf[64];
  // The code and the name add up to 2 + 36 = 38 characters per reason row.
  std::snprintf(buf, sizeof buf, "%2.2s%-36s", code, "PRODUTO NAO COBERTO");
  return buf;
}

std::vector<std::string> Rows(int file, int length) {
  std::vector<std::string> out;
  // Reads every record in the file, so a missing file or an empty table yields an empty vector.
  int count = POS_iFileRecords(T, file, length);
  for (int i = 0; i < count; ++i) {
    std::string row(static_cast<std::size_t>(length), '\0');
    EXPECT_EQ(POS_iFileRead(T, file, i, length, row.data()), 0);
    out.push_back(row);
  }
  return out;
}

InitRec StoredInit() {
  InitRec r{};
  EXPECT_EQ(POS_iFileRead(T, FILE_INIT, 0, REC_LEN_INIT, &r), 0);
  return r;
}

// A product result item of the host.
std::string Item(const std::string& code, const char* name, int qty, int pmc, int final, int factory, int acq,
                 int retailer, const char* mot, const char* category = nullptr) {
  // Items are 13 + 40 + 2 + 5 × 7 + 1 + 2 = 93 characters.
  char buf[128];
  std::snprintf(buf, sizeof buf, "%-13s%-40s%02d%07d%07d%07d%07d%07d%c%2.2s", code.c_str(), name, qty, pmc, final,
                factory, acq, retailer, 'S', mot);
  std::string item = buf;
  // Only the first 8 characters of the category are taken, which makes convenio items 101
  // characters long.
  if (category) item += std::string(category, 8);
  return item;
}

TEST_F(ResponseTest, Validation) {
  struct Case {
    const char* name;
    int type;
    Fields fields;
    int result;
    const char* report;  // nullptr: no report
  } cases[] = {
      {"approved without field 39", TIPOTR_AUTHORIZATION, Base(), READ_OK, nullptr},
      {"approved with 00", TIPOTR_AUTHORIZATION, With(Base(), {{39, "00"}}), READ_OK, nullptr},
      {"user selection", TIPOTR_AUTHORIZATION, With(Base(), {{39, "77"}}), READ_OK, nullptr},
      {"another NSU", TIPOTR_AUTHORIZATION, With(Base(), {{11, "4322"}}), READ_NSU, "NSU Inválido"},
      {"no NSU", TIPOTR_SALE, With(Base(), {}, {11}), READ_NSU, "NSU Inválido"},
      {"network code", TIPOTR_AUTHORIZATION, With(Base(), {{24, "8"}}), READ_NETWORK, "Codigo de Rede Inválido"},
      {"no network code", TIPOTR_AUTHORIZATION, With(Base(), {}, {24}), READ_NETWORK, "Codigo de Rede Inválido"},
      {"attempt echoed", TIPOTR_AUTHORIZATION, With(Base(), {{27, "1"}}), READ_OK, nullptr},
      {"another attempt", TIPOTR_AUTHORIZATION, With(Base(), {{27, "2"}}), READ_NETWORK,
       "Numero de Tentativa Inválido"},
      {"layout 003 for an authorization", TIPOTR_AUTHORIZATION, With(Base(), {{40, "003"}}), READ_LAYOUT,
       "Versão Mensagem Inválida"},
      {"layout 003 for a closing", TIPOTR_CLOSING, With(Base(), {{40, "003"}}), READ_OK, nullptr},
      {"another terminal", TIPOTR_AUTHORIZATION, With(Base(), {{41, "00009999"}}), READ_POS, "Número do POS Inválido"},
      {"no terminal code", TIPOTR_AUTHORIZATION, With(Base(), {}, {41}), READ_OK, nullptr},
      {"another pharmacy", TIPOTR_AUTHORIZATION, With(Base(), {{42, "000000000099999"}}), READ_FARM,
       "Codigo Farmácia Inválido"},
      {"no pharmacy", TIPOTR_AUTHORIZATION, With(Base(), {}, {42}), READ_FARM, "Codigo Farmácia Inválido"},
      {"refusal without text", TIPOTR_AUTHORIZATION, With(Base(), {{39, "14"}}), READ_REFUSED, "14\rCartao Invalido "},
      {"refusal whose text is a CR", TIPOTR_AUTHORIZATION, With(Base(), {{39, "14"}, {62, "\r"}}), READ_REFUSED,
       "14\rCartao Invalido "},
      {"refusal with the host's text", TIPOTR_AUTHORIZATION, With(Base(), {{39, "05"}, {62, "SALDO INSUFICIENTE"}}),
       READ_REFUSED, "05\rSALDO INSUFICIENTE"},
      {"refusal before the layout check", TIPOTR_AUTHORIZATION, With(Base(), {{39, "57"}, {40, "003"}}), READ_REFUSED,
       "57\rOperacao Negada "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The report count taken beforehand proves that accepted responses add no report.
    const std::size_t before = Reports().size();
    EXPECT_EQ(Read(c.type, c.fields), c.result);
    if (c.report) {
      EXPECT_EQ(LastReport(), c.report);
    } else {
      EXPECT_EQ(Reports().size(), before);
    }
  }
}

TEST_F(ResponseTest, NsuOfClosingAndInitializationIsTheOperationNsu) {
  // With LOT_NSUPOS at 1, an NSU of 4321 passes for a closing and an initialization but fails for
  // an authorization.
  TransactionContext().LOT_NSUPOS = 1;
  EXPECT_EQ(Read(TIPOTR_CLOSING, Base()), READ_OK);
  EXPECT_EQ(Read(TIPOTR_INITIALIZATION, Base()), READ_OK);
  EXPECT_EQ(Read(TIPOTR_AUTHORIZATION, Base()), READ_NSU);
}

TEST_F(ResponseTest, RefusalIsShownEvenDuringAQuietAttempt) {
  ThisTransaction().quiet = true;
  EXPECT_EQ(Read(TIPOTR_AUTHORIZATION, With(Base(), {{39, "14"}})), READ_REFUSED);
  // The refusal clears the quiet flag. In the error text the CR is replaced by a blank.
  EXPECT_FALSE(ThisTransaction().quiet);
  EXPECT_EQ(LastReport(), "14\rCartao Invalido ");
  EXPECT_EQ(LastErrorText().substr(0, 19), "14 Cartao Invalido ");
}

TEST_F(ResponseTest, ValuesKeptForTheTransaction) {
  TransactionContext().LOT_CONVTP = TRANS_PBM;
  // Field 5 goes to LOT_CONV, 6 to LOT_SALDO, 14 to LOT_VALSAL with a trailing NUL, 37 to
  // LOT_NSUHOST and 62 to the host message. With the PBM class, field 23 sets ccPbmReceived.
  ASSERT_EQ(Read(TIPOTR_AUTHORIZATION, With(Base(), {{5, "77"}, {6, "12345"}, {14, "1209"}, {23, "345"},
                                                    {37, "556677"}, {62, "Bem vindo"}})),
            READ_OK);
  EXPECT_EQ(Copy(TransactionContext().LOT_CONV), 77u);
  EXPECT_EQ(Copy(TransactionContext().LOT_SALDO), 12345u);
  EXPECT_EQ(std::string(TransactionContext().LOT_VALSAL, 5), std::string("1209\0", 5));
  EXPECT_EQ(Copy(TransactionContext().LOT_NSUHOST), 556677u);
  EXPECT_EQ(ThisTransaction().ccPbmReceived, 345);
  EXPECT_EQ(ThisTransaction().hostMessage, "Bem vindo");

  // Absent values leave what the transaction has; a host NSU of 0 is ignored;
  // without field 23 the code kept in OPER stays; an absent host message
  // stays.
  TransactionContext().LOT_CONVTP = TRANS_CONV;
  ASSERT_EQ(Read(TIPOTR_AUTHORIZATION, With(Base(), {{37, "0"}})), READ_OK);
  EXPECT_EQ(Copy(TransactionContext().LOT_CONV), 77u);
  EXPECT_EQ(std::string(TransactionContext().LOT_VALSAL, 4), "1209");
  EXPECT_EQ(Copy(TransactionContext().LOT_NSUHOST), 556677u);
  EXPECT_EQ(ThisTransaction().hostMessage, "Bem vindo");
  // Without field 23 the convenio code stays 22.
  EXPECT_EQ(ThisTransaction().ccConReceived, 22);

  // A field 62 present with length 000 clears the host message (the codec
  // never appends an empty field, so the bytes are written here).
  LoadBytes(std::string("0110") + "0020010001C00004" + "004321" + "009" + "004" + CODPOS + FARM_ID + "000");
  ASSERT_EQ(ReadMsg(T), READ_OK);
  EXPECT_EQ(ThisTransaction().hostMessage, "");

  std::memset(TransactionContext().LOT_VALSAL, 0, 5);
  ASSERT_EQ(Read(TIPOTR_AUTHORIZATION, Base()), READ_OK);
  // With LOT_VALSAL zeroed and no field 14, the value is read back as five '0' characters.
  EXPECT_EQ(std::string(TransactionContext().LOT_VALSAL, 5), "00000");

  // The initialization has no host NSU.
  ASSERT_EQ(Read(TIPOTR_INITIALIZATION, With(Base(), {{37, "999"}})), READ_OK);
  EXPECT_EQ(Copy(TransactionContext().LOT_NSUHOST), 556677u);
}

TEST_F(ResponseTest, HostAsksForAnInitialization) {
  struct Case {
    int type;
    const char* field18;
    bool requested;
  } cases[] = {{TIPOTR_AUTHORIZATION, "7676", true},
               {TIPOTR_SALE, "7676", true},
               {TIPOTR_AUTHORIZATION, "7675", false},
               {TIPOTR_INITIALIZATION, "7676", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.field18);
    InitRequested() = false;
    ASSERT_EQ(Read(c.type, With(Base(), {{18, c.field18}})), READ_OK);
    EXPECT_EQ(InitRequested().load(), c.requested);
  }
}

TEST_F(ResponseTest, ConvenioTableInPartsAndNewVersion) {
  // Both parts carry version 0012, so the second part is appended to the first and the table holds
  // rows 1 to 3.
  ASSERT_EQ(Read(TIPOTR_INITIALIZATION, With(Base(), {{60, Record("03", "0012" + ConvRow(1) + ConvRow(2))}})), READ_OK);
  ASSERT_EQ(Read(TIPOTR_INITIALIZATION, With(Base(), {{60, Record("03", "0012" + ConvRow(3))}})), READ_OK);
  EXPECT_EQ(Rows(FILE_CONV, REC_LEN_CONV), (std::vector<std::string>{ConvRow(1), ConvRow(2), ConvRow(3)}));
  EXPECT_EQ(Copy(Init().INIT_CONV_VERSAO), 12);
  EXPECT_EQ(Copy(StoredInit().INIT_CONV_VERSAO), 12);

  // A higher version empties the table before storing. The new version reaches both the in-memory
  // record and FILE_INIT.
  ASSERT_EQ(Read(TIPOTR_INITIALIZATION, With(Base(), {{60, Record("03", "0013" + ConvRow(4))}})), READ_OK);
  EXPECT_EQ(Rows(FILE_CONV, REC_LEN_CONV), std::vector<std::string>{ConvRow(4)});
  EXPECT_EQ(Copy(StoredInit().INIT_CONV_VERSAO), 13);
}

TEST_F(ResponseTest, ResetBitsEmptyTheNamedTables) {
  EditInit()->INIT_UF_VERSAO = 3;
  EditInit()->INIT_MOT_VERSAO = 4;
  EditInit()->INIT_PRES_VERSAO = 5;
  ASSERT_EQ(POS_iFileWrite(T, FILE_UFS, 0, REC_LEN_UFS, "SP"), 0);
  ASSERT_EQ(POS_iFileWrite(T, FILE_UFS, 1, REC_LEN_UFS, "RJ"), 0);
  ASSERT_EQ(POS_iFileWrite(T, FILE_MOT, 0, REC_LEN_MOT, MotRow("01").data()), 0);
  ASSERT_EQ(POS_iFileWrite(T, FILE_PRES, 0, REC_LEN_PRES, "1CRM                 "), 0);

  // The states and prescribers records carry the same versions as those stored, so the emptying
  // comes from field 18. The reasons record has no reset, and its row is appended after the old
  // one.
  const std::string records = Record("04", "0003MG") + Record("05", "0004" + MotRow("02")) +
                              Record("06", "00052CRO                 ");
  ASSERT_EQ(Read(TIPOTR_INITIALIZATION, With(Base(), {{18, "10"}, {60, records}})), READ_OK);  // states and prescribers
  EXPECT_EQ(Rows(FILE_UFS, REC_LEN_UFS), std::vector<std::string>{"MG"});
  EXPECT_EQ(Rows(FILE_MOT, REC_LEN_MOT), (std::vector<std::string>{MotRow("01"), MotRow("02")}));
  EXPECT_EQ(Rows(FILE_PRES, REC_LEN_PRES), std::vector<std::string>{"2CRO                 "});
}

TEST_F(ResponseTest, ParameterRecords) {
  // Within the communication record the version sits at 0–3, the type at 4 and the timeout at
  // 152–153.
  std::string comm(INIT_COM_SIZE, ' ');
  comm.replace(0, 4, "0009");
  comm[4] = '2';
  comm.replace(152, 2, "45");
  std::string farm(INIT_FARM_SIZE, ' ');
  farm.replace(0, 4, "0010");
  farm.replace(4, 15, FARM_ID);
  farm.replace(19, 12, "FARMACIA SAO");
  ASSERT_EQ(Read(TIPOTR_INITIALIZATION, With(Base(), {{60, Record("01", comm) + Record("02", farm)}})), READ_OK);
  InitRec stored = StoredInit();
  EXPECT_EQ(std::string(stored.COM_VERSAO, 4), "0009");
  EXPECT_EQ(stored.COM_TIPOCON1, '2');
  EXPECT_EQ(std::string(stored.COM_TOUTMSG, 2), "45");
  EXPECT_EQ(std::string(stored.FARM_VERSAO, 4), "0010");
  EXPECT_EQ(std::string(stored.FARM_NOME, 12), "FARMACIA SAO");
  // The record in FILE_INIT matches the in-memory one byte for byte.
  EXPECT_EQ(std::memcmp(&stored, &static_cast<const InitRec&>(Init()), sizeof stored), 0);
}

TEST_F(ResponseTest, MalformedInitializationRecords) {
  std::vector<std::string> eightStates;
  std::string eight;
  // Eight state records with version 0000 and states AA to HH. Only seven are read.
  for (int i = 0; i < 8; ++i) eight += Record("04", "0000" + std::string(2, static_cast<char>('A' + i)));
  struct Case {
    const char* name;
    std::string field60;
    int result;
    const char* report;
    int states;  // rows in FILE_UFS afterwards
  } cases[] = {
      {"communication record of 155", Record("01", std::string(153, '0')), READ_RECORD,
       "Erro Tamanho Msg Par. Comunicação", 0},
      {"pharmacy record of 114", Record("02", std::string(112, '0')), READ_RECORD, "Erro Tamanho Msg Par. Farmácia",
       0},
      {"convenio row short", Record("03", "0001" + std::string(68, 'x')), READ_RECORD,
       "Erro Tamanho Msg Tab. Convênios", 0},
      {"odd state table", Record("04", "0001SPR"), READ_RECORD, "Erro Tamanho Msg Tab. UFs", 0},
      {"reason row short", Record("05", "0001" + std::string(37, 'x')), READ_RECORD,
       "Erro Tamanho Msg Tab. Motivos Rejeição", 0},
      {"prescriber row long", Record("06", "0001" + std::string(22, 'x')), READ_RECORD,
       "Erro Tamanho Msg Tab. Prescritores", 0},
      {"no version", Record("04", "00"), READ_RECORD, "Erro Tamanho Msg Tab. UFs", 0},
      {"version not numeric", Record("04", "00A1SP"), READ_RECORD, "Erro Tamanho Msg Tab. UFs", 0},
      {"length past the field", "200" "04" "0001SP", READ_RECORD, "Erro Tamanho Msg Tab. UFs", 0},
      {"length not numeric", " 08" "04" "0001SP", READ_RECORD, "Erro Tamanho Msg Tab. UFs", 0},
      {"length below the ID", "001" "04" "0001SP", READ_RECORD, "Erro Tamanho Msg Tab. UFs", 0},
      {"unknown ID ends the walk", Record("07", "0001") + Record("04", "0001SP"), READ_OK, nullptr, 0},
      {"ID not numeric ends the walk", Record("0x", "0001") + Record("04", "0001SP"), READ_OK, nullptr, 0},
      {"bytes too few for a record", Record("04", "0001SP") + "01", READ_OK, nullptr, 1},
      {"at most seven records", eight, READ_OK, nullptr, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(POS_iFileDel(T, FILE_UFS), 0);
    // Each case starts from an empty state table at version 0.
    EditInit()->INIT_UF_VERSAO = 0;
    const std::size_t before = Reports().size();
    EXPECT_EQ(Read(TIPOTR_INITIALIZATION, With(Base(), {{60, c.field60}})), c.result);
    if (c.report) {
      EXPECT_EQ(LastReport(), c.report);
    } else {
      EXPECT_EQ(Reports().size(), before);
    }
    EXPECT_EQ(Rows(FILE_UFS, REC_LEN_UFS).size(), static_cast<std::size_t>(c.states));
  }
}

TEST_F(ResponseTest, RecordLengthsInBase36) {
  // A convênio record of 23 rows is 1593 characters long: "189" in base 36.
  // Inside a field 60 whose own length prefix was base 36 it is read in base
  // 36 although it has only digits; other IDs keep decimal digit lengths.
  std::string rows;
  for (int i = 1; i <= 23; ++i) rows += ConvRow(i);
  // Base-36 "189" is 1 × 1296 + 8 × 36 + 9 = 1593, which equals 2 + 4 + 23 × 69.
  const std::string conv = "189" "03" "0002" + rows;
  const std::string states = "00C" "04" "0001" "SPRJMG";  // a letter: base 36 (12)
  const std::string reasons = Record("05", "0001" + MotRow("01"));
  ASSERT_EQ(Read(TIPOTR_INITIALIZATION, With(Base(), {{60, conv + states + reasons}}), true), READ_OK);
  EXPECT_EQ(Rows(FILE_CONV, REC_LEN_CONV).size(), 23u);
  EXPECT_EQ(Rows(FILE_UFS, REC_LEN_UFS), (std::vector<std::string>{"SP", "RJ", "MG"}));
  EXPECT_EQ(Rows(FILE_MOT, REC_LEN_MOT).size(), 1u);

  // The same digits in a decimal field 60 are a decimal length.
  ASSERT_EQ(POS_iFileDel(T, FILE_CONV), 0);
  // Decimal "075" is 2 + 4 + 69, one convenio row.
  EXPECT_EQ(Read(TIPOTR_INITIALIZATION, With(Base(), {{60, "075" "03" "0003" + ConvRow(1)}})), READ_OK);
  EXPECT_EQ(Rows(FILE_CONV, REC_LEN_CONV).size(), 1u);
}

TEST_F(ResponseTest, AuthorizationProductResults) {
  TransactionContext().LOT_CONVTP = TRANS_PBM;
  for (int i = 0; i < 3; ++i) Append(FILE_TPRD, Product(Code(i), 1, 1));
  const std::string a = Item(Code(7), "DIPIRONA 500MG", 2, 3100, 2590, 2000, 1800, 150, "00");
  const std::string b = Item(Code(8), "AMOXICILINA", 0, 4500, 4500, 3000, 2800, 0, "12");
  // Two 93-character items make 186 characters.
  ASSERT_EQ((a + b).size(), 186u);

  // The first answer replaces the products requested.
  ASSERT_EQ(Read(TIPOTR_AUTHORIZATION, With(Base(), {{61, a + b}})), READ_OK);
  std::vector<PrdRec> prd = Records(FILE_TPRD);
  ASSERT_EQ(prd.size(), 2u);
  const PrdRec& p = prd[0];
  // Each stored product takes the NSU of field 11, here 4321.
  EXPECT_EQ(Copy(p.PRD_NSUPOS), 4321u);
  EXPECT_EQ(p.PRD_CONVTP, TRANS_PBM);
  EXPECT_EQ(p.PRD_TIPO, 1);
  EXPECT_EQ(std::string(p.PRD_CODIGO, 13), Code(7));
  EXPECT_EQ(std::string(p.PRD_NOME, 41), "DIPIRONA 500MG" + std::string(26, ' ') + '\0');
  // The quantity of the item fills both the requested and the approved quantity.
  EXPECT_EQ(Copy(p.PRD_QTDSOL), 2);
  EXPECT_EQ(Copy(p.PRD_QTDAPROV), 2);
  EXPECT_EQ(Copy(p.PRD_PMC), 3100u);
  EXPECT_EQ(Copy(p.PRD_PFINAL), 2590u);
  EXPECT_EQ(Copy(p.PRD_PFABRICA), 2000u);
  EXPECT_EQ(Copy(p.PRD_PAQUISI), 1800u);
  EXPECT_EQ(Copy(p.PRD_VREPASSE), 150u);
  EXPECT_EQ(Copy(p.PRD_PLOJA), 0u);
  EXPECT_EQ(p.PRD_MENPRC, 'S');
  EXPECT_EQ(std::string(prd[1].PRD_MOT, 2), "12");
  EXPECT_TRUE(MsgResultAppend());

  // A following answer of the same list is appended.
  ASSERT_EQ(Read(TIPOTR_AUTHORIZATION, With(Base(), {{61, a}})), READ_OK);
  EXPECT_EQ(Records(FILE_TPRD).size(), 3u);

  // 187 characters are not a multiple of 93. The answer is refused, and the file keeps its three
  // rows.
  EXPECT_EQ(Read(TIPOTR_AUTHORIZATION, With(Base(), {{61, a + b + "X"}})), READ_PRODLIST);
  EXPECT_EQ(LastReport(), "Erro 1 no formato da Mensagem, bit 61 com 187 não é múltiplo de 93");
  EXPECT_EQ(Records(FILE_TPRD).size(), 3u);
}

TEST_F(ResponseTest, ConvenioAuthorizationResultsCarryTheCategory) {
  TransactionContext().LOT_CONVTP = TRANS_CONV;
  const std::string item = Item(Code(7), "DIPIRONA", 1, 3100, 2590, 0, 0, 0, "00", "ABCDEFGH");
  ASSERT_EQ(item.size(), 101u);
  ASSERT_EQ(Read(TIPOTR_AUTHORIZATION, With(Base(), {{61, item}})), READ_OK);
  std::vector<PrdRec> prd = Records(FILE_TPRD);
  ASSERT_EQ(prd.size(), 1u);
  EXPECT_EQ(std::string(prd[0].PRD_CAT_COD, 8), "ABCDEFGH");
  EXPECT_EQ(prd[0].PRD_CONVTP, TRANS_CONV);

  // A convenio answer with 93-character items is refused, because its items must be 101
  // characters.
  EXPECT_EQ(Read(TIPOTR_AUTHORIZATION, With(Base(), {{61, item.substr(0, 93)}})), READ_PRODLIST);
  EXPECT_EQ(LastReport(), "Erro 1 no formato da Mensagem, bit 61 com 93 não é múltiplo de 101");
}

TEST_F(ResponseTest, UserSelectionKeepsTheProductsAndStoresTheDependents) {
  TransactionContext().LOT_CONVTP = TRANS_PBM;
  Append(FILE_TPRD, Product(Code(1), 1, 1));
  const std::string people = Left("JOSE DA SILVA", 24) + Left("ANA DA SILVA", 24) + Left("PEDRO DA SILVA", 24);
  const std::string item = Item(Code(7), "DIPIRONA", 1, 1, 1, 1, 1, 1, "00");
  // Code 77 keeps the requested products and does not store the results. Field 63 is split into
  // 24-character names in FILE_DEP.
  ASSERT_EQ(Read(TIPOTR_AUTHORIZATION, With(Base(), {{39, "77"}, {61, item}, {63, people}})), READ_OK);
  EXPECT_TRUE(ThisTransaction().userSelection);
  ASSERT_EQ(Records(FILE_TPRD).size(), 1u);
  EXPECT_EQ(std::string(Records(FILE_TPRD)[0].PRD_CODIGO, 13), Code(1));
  EXPECT_EQ(Rows(FILE_DEP, REC_LEN_DEP),
            (std::vector<std::string>{Left("JOSE DA SILVA", 24), Left("ANA DA SILVA", 24), Left("PEDRO DA SILVA", 24)}));
  // The first dependent becomes the patient name.
  EXPECT_EQ(std::string(TransactionContext().LOT_NOME_PACIENTE), Left("JOSE DA SILVA", 24));

  // The next answer is an ordinary one.
  ASSERT_EQ(Read(TIPOTR_AUTHORIZATION, Base()), READ_OK);
  EXPECT_FALSE(ThisTransaction().userSelection);
}

TEST_F(ResponseTest, SaleResponse) {
  PrdRec fromPrescription = Product(Code(1), 1, 2);
  PrdRec other = Product(Code(1), 0, 2);
  PrdRec untouched = Product(Code(2), 1, 2);
  // Two records share Code(1), one prescribed and one not, and a third has a code absent from the
  // answer.
  for (const PrdRec& p : {fromPrescription, other, untouched}) Append(FILE_PRD, p);
  const std::string item = Item(Code(1), "DIPIRONA", 3, 0, 0, 0, 0, 0, "00");
  const std::string receipt(600, 'R');

  ASSERT_EQ(Read(TIPOTR_SALE, With(Base(), {{61, item}, {62, receipt}, {63, "0123456789012345678901"}})), READ_OK);
  std::vector<PrdRec> prd = Records(FILE_PRD);
  ASSERT_EQ(prd.size(), 3u);
  // A matched prescribed product moves from kind 1 to 11 and an unmatched one from 0 to 10. Both
  // take the approved quantity 3, while Code(2) keeps kind 1 and 0.
  EXPECT_EQ(prd[0].PRD_TIPO, 11);
  EXPECT_EQ(Copy(prd[0].PRD_QTDAPROV), 3);
  EXPECT_EQ(prd[1].PRD_TIPO, 10);
  EXPECT_EQ(Copy(prd[1].PRD_QTDAPROV), 3);
  EXPECT_EQ(prd[2].PRD_TIPO, 1);
  EXPECT_EQ(Copy(prd[2].PRD_QTDAPROV), 0);
  // The 600-character receipt is kept as its first 511 characters.
  EXPECT_EQ(ThisTransaction().saleText, std::string(511, 'R'));
  EXPECT_EQ(ThisTransaction().saleData, "0123456789012345678901");

  // A sale item of 94 characters is refused with the sale's own error number.
  EXPECT_EQ(Read(TIPOTR_SALE, With(Base(), {{61, item + "0"}})), READ_PRODLIST);
  EXPECT_EQ(LastReport(), "Erro 2 no formato da Mensagem, bit 61 com 94 não é múltiplo de 93");
}

TEST_F(ResponseTest, DownloadAddress) {
  const std::string url = "http://atualiza.example.com/atualiza/";
  SetURLDownload("https://antes.example.com:443/atualiza/");
  ASSERT_EQ(Read(TIPOTR_AUTHORIZATION, With(Base(), {{55, url}})), READ_OK);
  EXPECT_EQ(Settings().gszURLDownload.get(), url);
  EXPECT_EQ(GetProfileString(T, "Misc", "URLDownload", ""), url);
  // The log names the address that was replaced beside the new one.
  std::string log = testing_support::JoinedLog();
  // Blanks are removed first, so the padding used by the log does not affect the search.
  log.erase(std::remove(log.begin(), log.end(), ' '), log.end());
  EXPECT_NE(log.find("Msgs:URLDownloadhttp://atualiza.example.com/atualiza/(anterior:https://antes.example.com:443/"
                     "atualiza/)"),
            std::string::npos);

  // Too long: kept as it was.
  ASSERT_EQ(Read(TIPOTR_AUTHORIZATION, With(Base(), {{55, std::string(255, 'h')}})), READ_OK);
  EXPECT_EQ(Settings().gszURLDownload.get(), url);
}

TEST_F(ResponseTest, PrescriptionDataOfTheResponse) {
  struct Case {
    const char* name;
    std::uint32_t idpro;  // before
    std::string field60;
    int result;
    std::uint32_t idproAfter;
    const char* ufAfter;
    int kindAfter;
  } cases[] = {
      {"prescriber taken", 0, std::string(12, '0') + "2" "000067890" "SP", READ_OK, 67890, "SP", 2},
      {"prescriber matches", 67890, std::string(12, '0') + "2" "000067890" "SP", READ_OK, 67890, "SP", 0},
      {"another number", 67891, std::string(12, '0') + "2" "000067890" "SP", READ_PRESCRIBER, 67891, "SP", 0},
      {"another state", 67890, std::string(12, '0') + "2" "000067890" "RJ", READ_PRESCRIBER, 67890, "SP", 0},
      {"short form matches", 67890, std::string(13, '0') + "0067890" "SP", READ_OK, 67890, "SP", 0},
      {"short form differs", 67890, std::string(13, '0') + "0067891" "SP", READ_PRESCRIBER, 67890, "SP", 0},
      {"number not numeric", 0, std::string(12, '0') + "2" "0000678X0" "SP", READ_PRESCRIBER, 0, "\0\0", 0},
      {"too short to hold a prescriber", 67890, "0000000000", READ_PRESCRIBER, 67890, "SP", 0},
      {"13 characters", 67890, "0000000000000", READ_OK, 67890, "SP", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransactionContext().LOT_IDPRO = c.idpro;
    TransactionContext().LOT_IDPROTP = 0;
    // The state is set only when a prescriber number is preset, so the first case starts empty.
    std::memcpy(TransactionContext().LOT_UFMED, c.idpro ? "SP" : "\0\0", 2);
    const std::size_t before = Reports().size();
    EXPECT_EQ(Read(TIPOTR_AUTHORIZATION, With(Base(), {{60, c.field60}})), c.result);
    if (c.result == READ_PRESCRIBER) {
      EXPECT_EQ(LastReport(), "CRM / Estado Inválidos");
    } else {
      EXPECT_EQ(Reports().size(), before);
    }
    EXPECT_EQ(Copy(TransactionContext().LOT_IDPRO), c.idproAfter);
    EXPECT_EQ(std::string(TransactionContext().LOT_UFMED, 2), std::string(c.ufAfter, 2));
    EXPECT_EQ(TransactionContext().LOT_IDPROTP, c.kindAfter);
  }

  // A 6-character field 60 holds no prescriber and is stored as LOT_DATAVEN.
  ASSERT_EQ(Read(TIPOTR_AUTHORIZATION, With(Base(), {{60, "090430"}})), READ_OK);
  EXPECT_EQ(std::string(TransactionContext().LOT_DATAVEN, 6), "090430");
}

TEST_F(ResponseTest, TruncatedResponsesAreRefusedSafely) {
  // Every cut of a response must end in one of the reader's failures, reading
  // nothing beyond what arrived and storing nothing from the damaged field.
  std::string rows;
  for (int i = 1; i <= 3; ++i) rows += ConvRow(i);
  struct Case {
    const char* name;
    int type;
    Fields fields;
    int file, length, rows;  // where the complete response stores its rows
  } cases[] = {
      {"initialization", 5,
       With(Base(), {{5, "1"}, {14, "1209"}, {18, "1"}, {27, "1"}, {55, "http://x/atualiza/"},
                     {60, Record("03", "0002" + rows) + Record("04", "0002SPRJ")}}),
       FILE_UFS, REC_LEN_UFS, 2},
      {"authorization", 1,
       With(Base(), {{6, "100"}, {23, "5"}, {37, "77"}, {39, "00"}, {60, "090430"},
                     {61, Item(Code(1), "DIPIRONA", 1, 1, 1, 1, 1, 1, "00") +
                              Item(Code(2), "AMOXICILINA", 1, 1, 1, 1, 1, 1, "00")}}),
       FILE_TPRD, REC_LEN_PRD, 2},
  };
  TransactionContext().LOT_CONVTP = TRANS_PBM;
  for (const Case& c : cases) {
    Load(c.fields);
    // The complete response is copied from the channel, as the codec left it, to serve as the
    // source of every cut.
    const std::string full(reinterpret_cast<const char*>(Channel(T).buffer),
                           static_cast<std::size_t>(Channel(T).response_length));
    TransactionContext().LOT_TIPOTR = static_cast<std::uint8_t>(c.type);
    // Cuts at every 23rd byte from 0 give cuts of many lengths, each of which must fail.
    for (std::size_t cut = 0; cut < full.size(); cut += 23) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
      LoadBytes(full.substr(0, cut));
      EXPECT_NE(ReadMsg(T), READ_OK);
    }
    // No cut may have stored rows in the table that the complete response fills.
    EXPECT_TRUE(Rows(c.file, c.length).empty()) << c.name;
    LoadBytes(full);
    // The same bytes, complete, are accepted, which shows the failures came from the cuts alone.
    EXPECT_EQ(ReadMsg(T), READ_OK) << c.name;
    EXPECT_EQ(Rows(c.file, c.length).size(), static_cast<std::size_t>(c.rows)) << c.name;
  }
}

}  // namespace
