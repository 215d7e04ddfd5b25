// The configuration and table reports over a small database of several
// transactions (long names, Windows-1252 letters), composed into the preview
// list at 40 and at 24 columns and compared with their golden texts (UTF-8
// here; report lines are Windows-1252, one byte per column); the wide
// reports' own width and its return; the load mode; the print screen's
// report selector.
#include "printing/reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/cp1252.h"
#include "base/log.h"
#include "base/state.h"
#include "printing/printer.h"
#include "printing_fixture.h"
#include "store/journal.h"
#include "store/recordfile.h"
#include "support/testing.h"
#include "transactions/workers.h"
#include "store/params.h"

using printing_test::PrintingTest;
using printing_test::Record;
using testing_support::JoinedLog;
using testing_support::PutField;
using testing_support::RecordingUi;
using testing_support::ScopedUi;

namespace {

// Golden texts.
// Without its "Free:" line (the machine's free space), checked apart.
const std::vector<std::string> kConfig40 = {
    "========= ZOLT 5.000 26/Mar/09 =========",
    "          26/03/2009  10:15:02          ",
    "PKit:ZOLT  2.00 09/Out/03",
    "Comp:Mar 26 2009 09:51:22",
    "NSer:A1B2C3D4E5F60718293A",
    "----------------------------------------",
    "Parametros Fixos:",
    "POS :00012345",
    "TEL1:01130304040         ",
    "PREF:0        ",
    "DIAL:1",
    "Temp:5",
    "Disp:3",
    "Dt.I:25/03/2009 08:30:05",
    "FST.:1234567",
    "----------------------------------------",
    "Parametros Comunicacao:",
    "Vers:0102",
    "Tipo:2",
    "Tel1:central.quorvian.exa",
    "Esp1:30",
    "Ten1:3",
    "TCon:0",
    "Tel2:08007071234         ",
    "Esp2:45",
    "Ten2:2",
    "Resp:60",
    "RPAC:12345678",
    "----------------------------------------",
    "Parametros da Farmacia:",
    "Vers:0007",
    "F.ID:123456789012345",
    "Nome:FARMÁCIA SÃO JOÃO DA AVE",
    "Rec1:AV. BRIGADEIRO FARIA LIM",
    "F.UF:SP",
    "FLAG:11011000",
    "----------------------------------------",
    "Parametros Gerais:",
    "V.UF:3",
    "VCon:12",
    "VMot:4",
    "VPre:1",
    "Est.:Aberto",
    "Nsu :48",
    "CCon:17",
    "CCon:9",
    "DtIn:26/03/2009 07:00:01",
    "DtTr:26/03/2009 10:02:33",
    "DtTi:26/03/2009 07:00:00",
    "DtFe:25/03/2009 22:10:00",
    "----------------------------------------",
    "Arquivos: (Reg/Bytes)",
    "PFIX:1/74",
    "INIT:1/281",
    "CONV:3/207",
    "UFS :0/0",
    "OPER:1/37",
    "TAPI:1/0",
    "MOT :3/114",
    "PRES:0/0",
    "LOT :5/620",
    "PRD :4/428",
    "TLOT:0/0",
    "TPRD:1/107",
    "VEND:0/0",
    "DEP :0/0",
    "CAT :0/0",
    "----------------------------------------",
};
// Without its "Free:" line.
const std::vector<std::string> kConfig24 = {
    "= ZOLT 5.000 26/Mar/09 =",
    "  26/03/2009  10:15:02  ",
    "PKit:ZOLT  2.00 09/Out/0",
    "Comp:Mar 26 2009 09:51:2",
    "NSer:A1B2C3D4E5F60718293",
    "------------------------",
    "Parametros Fixos:",
    "POS :00012345",
    "TEL1:01130304040        ",
    "PREF:0        ",
    "DIAL:1",
    "Temp:5",
    "Disp:3",
    "Dt.I:25/03/2009 08:30:05",
    "FST.:1234567",
    "------------------------",
    "Parametros Comunicacao:",
    "Vers:0102",
    "Tipo:2",
    "Tel1:central.quorvian.ex",
    "Esp1:30",
    "Ten1:3",
    "TCon:0",
    "Tel2:08007071234        ",
    "Esp2:45",
    "Ten2:2",
    "Resp:60",
    "RPAC:12345678",
    "------------------------",
    "Parametros da Farmacia:",
    "Vers:0007",
    "F.ID:123456789012345",
    "Nome:FARMÁCIA SÃO JOÃO D",
    "Rec1:AV. BRIGADEIRO FARI",
    "F.UF:SP",
    "FLAG:11011000",
    "------------------------",
    "Parametros Gerais:",
    "V.UF:3",
    "VCon:12",
    "VMot:4",
    "VPre:1",
    "Est.:Aberto",
    "Nsu :48",
    "CCon:17",
    "CCon:9",
    "DtIn:26/03/2009 07:00:01",
    "DtTr:26/03/2009 10:02:33",
    "DtTi:26/03/2009 07:00:00",
    "DtFe:25/03/2009 22:10:00",
    "------------------------",
    "Arquivos: (Reg/Bytes)",
    "PFIX:1/74",
    "INIT:1/281",
    "CONV:3/207",
    "UFS :0/0",
    "OPER:1/37",
    "TAPI:1/0",
    "MOT :3/114",
    "PRES:0/0",
    "LOT :5/620",
    "PRD :4/428",
    "TLOT:0/0",
    "TPRD:1/107",
    "VEND:0/0",
    "DEP :0/0",
    "CAT :0/0",
    "------------------------",
};
// The wide reports have their own width: the same text at 40 and 24.
const std::vector<std::string> kConvenios = {
    "================================= Convenios =================================",
    "Codigo Conv. ------ Nome do Convenio ------ R T ND _TABPRC R E ---- CNPJ ----",
    "000000000017 PROGRAMA SAÚDE MAIS DESCONTO P S 1 16 PMC     N S 12345678000195",
    "000000000185 FARMÁCIA POPULAR               N 3    FP2009  S N 00394544000185",
    "000000004021 COOPERATIVA DOS SERVIDORES     S 2 19 TABELA1 N N 04567890000133",
    "-----------------------------------------------------------------------------",
};
// Listed in record order, not sorted: NSUPOS 42, 44, 43, 47, 48. Each patient's name is cut to 25
// columns, so "JOSÉ DA CONCEIÇÃO ASSUNÇÃO FILHO" becomes "JOSÉ DA CONCEIÇÃO ASSUNÇÃ". The accented
// letters count as one column each because report lines are Windows-1252.
const std::vector<std::string> kTransactions = {
    "================================= Transacoes =================================",
    "---Autorizacao NSUPOS T REG ---- Nome do Paciente --- LOT_CONV T V _PDV _CUPOM",
    "000000987654-5 000042 1 000 JOSÉ DA CONCEIÇÃO ASSUNÇÃ 00000017 3 1    0      0",
    "000000000005-1 000044 1 001 MARIA                     00004021 4 0    0      0",
    "000000987654-5 000043 2 002 JOSÉ DA CONCEIÇÃO ASSUNÇÃ 00000017 3 1    7 123456",
    "003197704724-0 000047 7 003 ANA ÇÉLIA                 00000185 3 1   12      0",
    "000000987654-5 000048 4 004 JOSÉ DA CONCEIÇÃO ASSUNÇÃ 00000017 3 0    7 123456",
    "------------------------------------------------------------------------------",
};
// Derived columns come from the prd helper below. For DIPIRONA, PAQUISI 1000*8/10 = 800, D_PLOJA
// 1250-50 = 1200 and VREPASS 1000-5 = 995. The refused INSULINA row (granted 0) shows M as S and
// Mo as the reason 14.
const std::vector<std::string> kProductsSold = {
    "====================================== Produtos (FILE_PRD) =======================================",
    "NSUPOS T ---PRODUTO--- Qs Qa PRD_PMC _PFINAL PFABRIC PAQUISI D_PLOJA VREPASS M Mo CAT_COD_ TPR_COD",
    "000042 R 7891234567890 03 03 0001250 0000005 0001000 0000800 0001200 0000995 N    GENERICO     PMC",
    "000042 S 7896004700014 02 00 0987654 0000005 0876543 0701234 0987604 0876538 S 14 GENERICO     PMC",
    "000042 S      78912345 01 01 0004590 0000000 0003990 0003192 0004540 0003990 N    GENERICO     PMC",
    "000043 S 7891234567890 03 03 0001250 0000005 0001000 0000800 0001200 0000995 N    GENERICO     PMC",
    "--------------------------------------------------------------------------------------------------",
};
// Only the one record written to FILE_TPRD, NSUPOS 49, appears here; the FILE_PRD rows never do.
const std::vector<std::string> kProductsConsulted = {
    "====================================== Produtos (FILE_TPRD) ======================================",
    "NSUPOS T ---PRODUTO--- Qs Qa PRD_PMC _PFINAL PFABRIC PAQUISI D_PLOJA VREPASS M Mo CAT_COD_ TPR_COD",
    "000049 R 7894900011517 02 00 0002250 0000000 0001800 0001440 0002200 0001800 S    GENERICO     PMC",
    "--------------------------------------------------------------------------------------------------",
};
// Each row is the two-character code, two blanks, then the description padded or cut to the
// remaining width. At 40 columns that is 36 characters, so "...PARA O MÊS" loses "MÊS".
const std::vector<std::string> kReasons40 = {
    "========== Motivos de Recusa ===========",
    "07  PRODUTO NÃO COBERTO                 ",
    "14  QUANTIDADE ACIMA DO PERMITIDO PARA O",
    "31  RECEITA VENCIDA                     ",
    "----------------------------------------",
};
// Here the description gets 20 columns, so row 14 stops at "ACIMA DO ", and the title is centred
// in "=" within 24 columns.
const std::vector<std::string> kReasons24 = {
    "== Motivos de Recusa ===",
    "07  PRODUTO NÃO COBERTO ",
    "14  QUANTIDADE ACIMA DO ",
    "31  RECEITA VENCIDA     ",
    "------------------------",
};

// Builds a Date6 whose year is stored as an offset from 1900: 2009 becomes 109, which fits the
// uint8_t. Fields not passed default to midnight.
Date6 Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  Date6 d{};
  d.year = static_cast<std::uint8_t>(year - 1900);
  d.month = static_cast<std::uint8_t>(month);
  d.day = static_cast<std::uint8_t>(day);
  d.hour = static_cast<std::uint8_t>(hour);
  d.minute = static_cast<std::uint8_t>(minute);
  d.second = static_cast<std::uint8_t>(second);
  return d;
}

// The preview's lines in UTF-8.
std::vector<std::string> Utf8(const std::vector<std::string>& lines) {
  // Converts each Windows-1252 line to UTF-8 so it can be compared with goldens written with
  // accented letters.
  std::vector<std::string> out;
  for (const std::string& line : lines) out.push_back(Cp1252ToUtf8(line));
  return out;
}

// The fixture fills the in-memory parameter records (EditPfix, EditInit, EditOper) and also writes
// them, with the table records, to their files. The configuration and table reports then have data
// to read.
class Reports : public PrintingTest {
 protected:
  // The preview starts at 40 columns; tests that need 24 call Preview again.
  void SetUp() override {
    PrintingTest::SetUp();
    Preview(40);
    // Only 20 of these 24 characters appear after "NSer:" in the configuration goldens.
    Settings().gszSerialNumber = "A1B2C3D4E5F60718293A4B5C";
    PfixRec p{};
    PutField(p.PFIX_CODPOS, "00012345");
    PutField(p.PFIX_TEL1, "01130304040");
    PutField(p.PFIX_PREF, "0");
    p.PFIX_DIAL = 1;
    p.PFIX_TOUTDT = 5;
    p.PFIX_LINHA = 3;
    p.PFIX_DATA = Date(2009, 3, 25, 8, 30, 5);
    p.PFIX_FSPACE = 1234567;
    InitRec i{};
    // Space-fills the communication and pharmacy parts so fields left unset print as blanks. Only
    // the first INIT_COM_SIZE + INIT_FARM_SIZE bytes are filled.
    std::memset(&i, ' ', INIT_COM_SIZE + INIT_FARM_SIZE);
    std::memcpy(i.COM_VERSAO, "0102", 4);
    i.COM_TIPOCON1 = LINK_TYPE_TCP;
    PutField(i.COM_TEL1, "central.quorvian.example:4100");
    std::memcpy(i.COM_TOUTCON1, "30", 2);
    i.COM_NTENT1 = '3';
    // Eleven digits are stored, but the configuration shows only "RPAC:12345678".
    std::memcpy(i.COM_ENDRPAC1, "12345678901", 11);
    i.COM_TIPOCON2 = LINK_TYPE_OWN_CENTRAL;
    PutField(i.COM_TEL2, "08007071234");
    std::memcpy(i.COM_TOUTCON2, "45", 2);
    i.COM_NTENT2 = '2';
    std::memcpy(i.COM_TOUTMSG, "60", 2);
    std::memcpy(i.FARM_VERSAO, "0007", 4);
    std::memcpy(i.FARM_ID, "123456789012345", 15);
    // Longer than the report shows: the goldens keep 20 characters after "Nome:" at 40 columns and
    // cut the line at 24.
    PutField(i.FARM_NOME, "FARMÁCIA SÃO JOÃO DA AVENIDA PAULISTA");
    PutField(i.FARM_REC1, "AV. BRIGADEIRO FARIA LIMA, 1234");
    std::memcpy(i.FARM_UF, "SP", 2);
    std::memcpy(i.FARM_FLAGS, "11011000", 8);
    i.INIT_UF_VERSAO = 3;
    i.INIT_CONV_VERSAO = 12;
    i.INIT_MOT_VERSAO = 4;
    i.INIT_PRES_VERSAO = 1;
    OperRec o{};
    o.OPER_ESTADO = 1;
    o.OPER_NSU = 48;
    o.OPER_CC_PBM = 17;
    o.OPER_CC_CON = 9;
    o.OPER_DHINIT = Date(2009, 3, 26, 7, 0, 1);
    o.OPER_DHTRAN = Date(2009, 3, 26, 10, 2, 33);
    o.OPER_TRINIT = Date(2009, 3, 26, 7, 0, 0);
    o.OPER_TRFECH = Date(2009, 3, 25, 22, 10, 0);
    *EditPfix() = p;
    *EditInit() = i;
    *EditOper() = o;
    // Each of these files holds one record, matching the "PFIX:1", "INIT:1" and "OPER:1" counts in
    // the configuration's file list.
    Write(FILE_PFIX, 0, p);
    Write(FILE_INIT, 0, i);
    Write(FILE_OPER, 0, o);

    // The six flag characters fill REC, TIPO, the two NUMDIG digits, RETEN and EXAUTO. For example
    // "S116NS" prints as "S 1 16 ... N S". The record is space-filled first, so the CNPJ copy
    // needs no terminator and "N3  SN" leaves ND blank.
    auto conv = [](const char* code, const char* name, const char* flags, const char* table, const char* cnpj) {
      ConvRec c{};
      std::memset(&c, ' ', sizeof c);
      std::memcpy(c.CODIGO, code, 12);
      PutField(c.NOME, name);
      c.REC = flags[0];
      c.TIPO = flags[1];
      c.NUMDIG[0] = flags[2];
      c.NUMDIG[1] = flags[3];
      c.RETEN = flags[4];
      c.EXAUTO = flags[5];
      PutField(c.TABPRC, table);
      std::memcpy(c.CNPJ, cnpj, std::strlen(cnpj));
      return c;
    };
    // Three convenios, matching "CONV:3" in the configuration. The first name is cut at 30 columns
    // in the listing, to "...DESCONTO P".
    Write(FILE_CONV, 0, conv("000000000017", "PROGRAMA SAÚDE MAIS DESCONTO PARA IDOSOS", "S116NS", "PMC", "12345678000195"));
    Write(FILE_CONV, 1, conv("000000000185", "FARMÁCIA POPULAR", "N3  SN", "FP2009", "00394544000185"));
    Write(FILE_CONV, 2, conv("000000004021", "COOPERATIVA DOS SERVIDORES", "S219NN", "TABELA1", "04567890000133"));

    // Builds a refusal reason from a two-character code and its description.
    auto mot = [](const char* code, const char* text) {
      MotRec m{};
      std::memcpy(m.CODIGO, code, 2);
      PutField(m.DESC, text);
      return m;
    };
    // Three reasons, matching "MOT :3".
    Write(FILE_MOT, 0, mot("07", "PRODUTO NÃO COBERTO"));
    Write(FILE_MOT, 1, mot("14", "QUANTIDADE ACIMA DO PERMITIDO PARA O MÊS"));
    Write(FILE_MOT, 2, mot("31", "RECEITA VENCIDA"));

    // Builds a transaction record. values fills LOT_TEMVALOR, shown in the V column; ecf and
    // coupon are shown in _PDV and _CUPOM.
    auto lot = [](int type, std::uint32_t host, std::uint32_t pos, int cls, std::uint32_t conv, const char* name,
                  int values, int ecf, std::uint32_t coupon) {
      LotRec t{};
      t.LOT_TIPOTR = static_cast<std::uint8_t>(type);
      t.LOT_NSUHOST = host;
      t.LOT_NSUPOS = pos;
      t.LOT_CONVTP = static_cast<std::uint8_t>(cls);
      t.LOT_CONV = conv;
      PutField(t.LOT_NOME_PACIENTE, name);
      t.LOT_TEMVALOR = static_cast<std::uint16_t>(values);
      t.LOT_ECF = static_cast<std::uint16_t>(ecf);
      t.LOT_CUPOM = coupon;
      return t;
    };
    // Five transactions, matching "LOT :5". Record 0 and record 2 share host number 987654 but
    // differ in type and coupon.
    Write(FILE_LOT, 0, lot(TIPOTR_AUTHORIZATION, 987654, 42, 3, 17, "JOSÉ DA CONCEIÇÃO ASSUNÇÃO FILHO", 1, 0, 0));
    Write(FILE_LOT, 1, lot(TIPOTR_AUTHORIZATION, 5, 44, 4, 4021, "MARIA", 0, 0, 0));
    Write(FILE_LOT, 2, lot(TIPOTR_SALE, 987654, 43, 3, 17, "JOSÉ DA CONCEIÇÃO ASSUNÇÃO FILHO", 1, 7, 123456));
    // LOT_NSUHOST is 32 bits, so 123456789012 wraps to 123456789012 - 28*4294967296 = 3197704724.
    // The listing prints that as "003197704724".
    Write(FILE_LOT, 3, lot(TIPOTR_QUERY, 123456789012ULL % 4294967296ULL, 47, 3, 185, "ANA ÇÉLIA", 1, 12, 0));
    Write(FILE_LOT, 4, lot(TIPOTR_CANCEL_SALE, 987654, 48, 3, 17, "JOSÉ DA CONCEIÇÃO ASSUNÇÃO FILHO", 0, 7, 123456));

    // Derives the remaining prices from the given ones so the goldens can be checked by hand.
    // PAQUISI is 80% of the factory price with integer division, D_PLOJA is PMC minus 50, and
    // VREPASSE is the factory price minus the final price. A refused product (granted 0) gets
    // PRD_MENPRC 'S'.
    auto prd = [](std::uint32_t pos, int tipo, const char* code, const char* name, int asked, int granted,
                  std::uint32_t pmc, std::uint32_t pfinal, std::uint32_t pfabrica, const char* reason) {
      PrdRec p{};
      p.PRD_NSUPOS = pos;
      p.PRD_CONVTP = 3;
      p.PRD_TIPO = static_cast<std::uint8_t>(tipo);
      PutField(p.PRD_CODIGO, code);
      PutField(p.PRD_NOME, name);
      p.PRD_QTDSOL = static_cast<std::uint16_t>(asked);
      p.PRD_QTDAPROV = static_cast<std::uint16_t>(granted);
      p.PRD_PMC = pmc;
      p.PRD_PFINAL = pfinal;
      p.PRD_PFABRICA = pfabrica;
      p.PRD_PAQUISI = pfabrica * 8 / 10;
      p.PRD_PLOJA = pmc - 50;
      p.PRD_VREPASSE = pfabrica - pfinal;
      p.PRD_MENPRC = granted ? 'N' : 'S';
      std::memcpy(p.PRD_MOT, reason, 2);
      PutField(p.PRD_CAT_COD, "GENERICO");
      PutField(p.PRD_TPR_COD, "PMC");
      return p;
    };
    // Four sold products across NSUPOS 42 and 43, matching "PRD :4". The two-blank reasons show as
    // an empty Mo column.
    Write(FILE_PRD, 0, prd(42, 1, "7891234567890", "DIPIRONA SÓDICA 500MG", 3, 3, 1250, 5, 1000, "  "));
    // 876543*8/10 truncates to 701234, the PAQUISI shown in the golden.
    Write(FILE_PRD, 1, prd(42, 11, "7896004700014", "INSULINA HUMANA NPH 100UI/ML FRASCO 10ML", 2, 0, 987654, 5,
                           876543, "14"));
    Write(FILE_PRD, 2, prd(42, 0, "78912345", "PROTETOR SOLAR FPS 30", 1, 1, 4590, 0, 3990, "  "));
    Write(FILE_PRD, 3, prd(43, 10, "7891234567890", "DIPIRONA SÓDICA 500MG", 3, 3, 1250, 5, 1000, "  "));
    // The only consulted product, matching "TPRD:1".
    Write(FILE_TPRD, 0, prd(49, 1, "7894900011517", "LOSARTANA POTÁSSICA 50MG", 2, 0, 2250, 0, 1800, "  "));
  }
  // Resets every global that SetUp or a test changes, including the transaction context, last sale
  // and authorisation number set by PrintScreenSelector. Without this, they would carry into later
  // tests.
  void TearDown() override {
    Settings().gszSerialNumber = "";
    *EditPfix() = PfixRec{};
    *EditInit() = InitRec{};
    *EditOper() = OperRec{};
    TransactionContext() = LotRec{};
    SetLastSaleMade({});
    ThisTransaction().authNumber[0] = '\0';
    PrintingTest::TearDown();
  }
};

// The preview's lines without the free-space line, which must be there.
std::vector<std::string> WithoutFreeSpace(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  int free = 0;
  for (const std::string& line : lines) {
    // rfind at position 0 is a prefix test.
    if (line.rfind("Free:", 0) == 0 && line.size() > 5 && line.find_first_not_of("0123456789", 5) == std::string::npos) {
      ++free;
      continue;
    }
    out.push_back(line);
  }
  EXPECT_EQ(free, 1);
  return out;
}

// The same data at both widths: lines longer than the width are cut, and the title and separators
// are rebuilt to the width. The report must return 0 and leave the configured width unchanged.
TEST_F(Reports, Configuration) {
  // Copies each pair so columns and golden are plain locals inside the loop.
  for (auto [columns, golden] : {std::pair{40, &kConfig40}, std::pair{24, &kConfig24}}) {
    SCOPED_TRACE(columns);
    Preview(columns);
    EXPECT_EQ(PrintConfig(0), 0);
    EXPECT_EQ(WithoutFreeSpace(Utf8(preview.lines)), *golden);
    EXPECT_EQ(PrinterColumns(), columns);
  }
}

// The four wide tables print identically at 40 and 24 and set the preview's horizontal extent. The
// reasons table follows the configured width and leaves the extent alone. After each report the
// printer width must be back at the configured value.
TEST_F(Reports, TableReportsAtTheirOwnWidthThenTheConfiguredOneAgain) {
  struct Case {
    const char* name;
    int (*print)();
    const std::vector<std::string>* at40;
    const std::vector<std::string>* at24;
    int extent;  // horizontal scroll of the preview; 0: left alone
  } cases[] = {
      {"convenios", [] { return PrintConv(0, REPORT_PRINT); }, &kConvenios, &kConvenios, 702},
      {"transactions", [] { return PrintTrans(0, REPORT_PRINT); }, &kTransactions, &kTransactions, 711},
      {"products sold", [] { return PrintProd(0, REPORT_PRINT, FILE_PRD); }, &kProductsSold, &kProductsSold, 891},
      {"products consulted", [] { return PrintProd(0, REPORT_PRINT, FILE_TPRD); }, &kProductsConsulted,
       &kProductsConsulted, 891},
      {"reasons", [] { return PrintMot(0, REPORT_PRINT); }, &kReasons40, &kReasons24, 0},
  };
  for (const Case& c : cases) {
    for (auto [columns, golden] : {std::pair{40, c.at40}, std::pair{24, c.at24}}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(columns));
      Preview(columns);
      // Clears the extent so a value left by the previous case cannot satisfy the next check.
      preview.extent = 0;
      EXPECT_EQ(c.print(), 0);
      EXPECT_EQ(Utf8(preview.lines), *golden);
      EXPECT_EQ(preview.extent, c.extent);
      EXPECT_EQ(PrinterColumns(), columns);
    }
  }
}

// With FILE_CONV and FILE_MOT deleted, convenios still prints its title, column header and end
// line. Reasons, which has no column header, prints only its title and end line.
TEST_F(Reports, EmptyTablesPrintTitleHeaderAndEnd) {
  ASSERT_EQ(POS_iFileDel(0, FILE_CONV), 0);
  ASSERT_EQ(POS_iFileDel(0, FILE_MOT), 0);
  EXPECT_EQ(PrintConv(0, REPORT_PRINT), 0);
  EXPECT_EQ(Utf8(preview.lines), (std::vector<std::string>{kConvenios[0], kConvenios[1], kConvenios.back()}));
  preview.lines.clear();
  EXPECT_EQ(PrintMot(0, REPORT_PRINT), 0);
  EXPECT_EQ(Utf8(preview.lines), (std::vector<std::string>{kReasons40[0], kReasons40.back()}));
}

// The log's texts from the line logged `from` on (the last such line).
std::vector<std::string> LogFrom(const std::string& from) {
  std::vector<std::string> texts;
  for (const std::string& line : testing_support::ReadLines(LogFilePath())) {
    const std::size_t head = line.find(">> ");
    const std::string text = head == std::string::npos ? line : line.substr(head + 3);
    if (text == from) texts.clear();
    texts.push_back(text);
  }
  return texts;
}

TEST_F(Reports, LoggedTitleLinesSeparatorAndEnd) {
  // In the log a report is its title centred in "=", its lines and each
  // separator as 40 "-", whatever the width it prints at (its four empty
  // log lines at the end write nothing to the file).
  Preview(24);
  ASSERT_EQ(PrintMot(0, REPORT_PRINT), 0);
  // The preview's separator follows the 24-column width, while the log below still expects 40
  // dashes.
  EXPECT_EQ(Utf8(preview.lines).back(), std::string(24, '-'));
  std::vector<std::string> expected = {"Config: PrintMot Acionada", "PrintCenter: = Motivos de Recusa"};
  // Skips the golden's title and end line; the title is logged through PrintCenter instead.
  for (std::size_t i = 1; i + 1 < kReasons40.size(); ++i) {
    std::string line = "PrintLine: " + kReasons40[i];
    line.erase(line.find_last_not_of(' ') + 1);  // the log keeps no trailing blanks
    expected.push_back(line);
  }
  expected.push_back(std::string(40, '-'));
  EXPECT_EQ(LogFrom("Config: PrintMot Acionada"), expected);
}

// For each table, a read fault on its file makes the report return 1. The preview then holds only
// the title (and the column header where there is one) followed by the end line. Exactly one
// message box shows the given text, and the width stays at 40.
TEST_F(Reports, ReadFailureReportedAndTheReportStillEnded) {
  // A record that cannot be read ends the listing, not the report: its
  // separator and its end follow what was listed.
  struct Case {
    const char* name;
    int file;
    int (*print)();
    const char* failure;
    const std::vector<std::string>* golden;
    std::size_t head;  // title and column header
  } cases[] = {
      {"convenios", FILE_CONV, [] { return PrintConv(0, REPORT_PRINT); }, "Erro Leitura de Convênios", &kConvenios, 2},
      {"transactions", FILE_LOT, [] { return PrintTrans(0, REPORT_PRINT); }, "Erro Leitura Transações",
       &kTransactions, 2},
      {"products", FILE_PRD, [] { return PrintProd(0, REPORT_PRINT, FILE_PRD); }, "Erro Leitura Transações",
       &kProductsSold, 2},
      {"reasons", FILE_MOT, [] { return PrintMot(0, REPORT_PRINT); }, "Erro Leitura Motivos", &kReasons40, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingUi ui;
    ScopedUi scoped(&ui);
    Preview(40);
    {
      // The fault is scoped so reads of the file work again before the next case.
      printing_test::ReadFault fault(c.file);
      EXPECT_EQ(c.print(), 1);
    }
    // Keeps the first head golden lines and appends the golden's end line.
    std::vector<std::string> expected(c.golden->begin(), c.golden->begin() + static_cast<long>(c.head));
    expected.push_back(c.golden->back());
    EXPECT_EQ(Utf8(preview.lines), expected);
    ASSERT_EQ(ui.boxes().size(), 1u);
    EXPECT_EQ(ui.boxes()[0].text, c.failure);
    EXPECT_EQ(PrinterColumns(), 40);
  }
}

// In load mode each report only logs that it was started: nothing is listed, logged as a line or
// shown.
TEST_F(Reports, LoadModeReadsAndPrintsNothing) {
  // Nothing reaches the preview (there is none at start-up) nor the width a
  // receipt printed meanwhile is laid out with.
  SetPreviewList(nullptr);
  EXPECT_EQ(PrintConv(3, REPORT_LOAD), 0);
  EXPECT_EQ(PrintTrans(3, REPORT_LOAD), 0);
  EXPECT_EQ(PrintProd(3, REPORT_LOAD, FILE_PRD), 0);
  EXPECT_EQ(PrintMot(3, REPORT_LOAD), 0);
  EXPECT_EQ(PrinterColumns(), 40);
  SetPreviewList(&preview);
  EXPECT_TRUE(preview.lines.empty());
  const std::string log = JoinedLog();
  for (const char* line : {"Config: PrintConv Acionada", "Config: PrintTrans Acionada", "Config: PrintProd Acionada",
                           "Config: PrintMot Acionada"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // No "PrintLine:" entry proves that no report line was produced in load mode.
  EXPECT_EQ(log.find("PrintLine:"), std::string::npos);
}

// A command recorded in the journal as pending at the host must be listed after the stored
// transactions. It goes under its own title and column header.
TEST_F(Reports, TransactionsPendingAtTheHostFollowTheStoredOnes) {
  // A command whose request left while the terminal was stopped before its
  // answer was stored: listed after the stored transactions, for the
  // pharmacy to check with the host.
  PendingAtHost pending;
  pending.nsu = 123;
  pending.type = "0200";
  pending.name = "venda01.txt";
  pending.when = "2026-12-14 10:00:00";
  ASSERT_EQ(POS_iJournalPendingAtHost(0, pending.name, pending), 0);
  Preview(40);
  EXPECT_EQ(PrintTrans(0, REPORT_PRINT), 0);
  std::vector<std::string> lines = Utf8(preview.lines);
  // The last stored row is the golden's line before the end separator.
  const auto stored = std::find(lines.begin(), lines.end(), kTransactions[kTransactions.size() - 2]);
  const auto listed = std::find(lines.begin(), lines.end(), "000123 0200 2026-12-14 10:00:00  venda01.txt");
  ASSERT_NE(listed, lines.end());
  // Requires the stored row to be found before the pending one; a missing stored row gives end(),
  // which fails this check.
  EXPECT_LT(stored, listed);
  EXPECT_EQ(*(listed - 1), "NSUPOS MSG  ---- Data e Hora ---- Arquivo de Comando");
  EXPECT_NE((listed - 2)->find("Pendentes no Autorizador"), std::string::npos);
}

// With receipts laid out for 24 columns on 40-column paper, the transactions report is still
// printed as one document. Its lines are unindented and uncut, followed by two fed lines and a
// form feed, and the preview stays empty.
TEST_F(Reports, OnThePrinterAWideReportIsOneDocumentNeitherIndentedNorCut) {
  ResetPrinterForTest();
  printing_test::InstallRecordingPrinter();
  LoadSettings("nenhuma", 24);        // receipts laid out for 24 columns ...
  LoadSettings("Termica", 40, 2, 1);  // ... on 40-column paper
  {
    ScopedPrinterOutput output;
    ASSERT_EQ(PrintTrans(0, REPORT_PRINT), 0);
  }
  EXPECT_EQ(Record().Count("doc Quorvian"), 1);
  std::vector<std::string> lines = Record().Lines();
  // Drops the two fed lines before comparing with the golden.
  ASSERT_EQ(lines.size(), kTransactions.size() + 2);  // and two fed lines
  lines.resize(kTransactions.size());
  EXPECT_EQ(Utf8(lines), kTransactions);
  EXPECT_EQ(Record().Events().back(), "endpage");  // the form feed
  // The report's own width must not change the configured width the printer is left with.
  EXPECT_EQ(PrinterColumns(), 40);
  EXPECT_TRUE(preview.lines.empty());
}

// Each selector value must start the preview with the given lines. Values 0 and 10 produce
// nothing. The receipt cases use the authorisation number, last sale and transaction context set
// here.
TEST_F(Reports, PrintScreenSelector) {
  // Shown on the receipt as "987.654-5".
  std::snprintf(ThisTransaction().authNumber, sizeof ThisTransaction().authNumber, "%s", "000000987654");
  // The receipt text contains '@', and the last preview line below is the part after it.
  SetLastSaleMade({"000000987654", "CUPOM DO AUTORIZADOR@VIA DO CLIENTE"});
  TransactionContext().LOT_NSUHOST = 791519;
  TransactionContext().LOT_TIPOTR = TIPOTR_CANCEL_SALE;
  struct Case {
    int report;
    bool reprint;
    std::vector<std::string> head;  // the first lines shown
  } cases[] = {
      {0, false, {}},
      {VIEW_AUTHORIZATION_RECEIPT, false,
       {"----------------------------------------", "N.Cupom:       0  Autoriz.: 987.654-5",
        "----------------------------------------", "Emis:26/03/2009 10:15     Valid:00/00/00"}},
      {VIEW_AUTHORIZATION_RECEIPT, true,
       {"----------------------------------------", "N.Cupom:       0  Autoriz.: 987.654-5",
        "----------------------------------------", "          *** REIMPRESSAO ***           "}},
      {VIEW_CONFIGURATION, false, {kConfig40[0], kConfig40[1]}},
      {VIEW_CONVENIOS, false, {kConvenios[0]}},
      {VIEW_PRODUCTS_CONSULTED, false, {kProductsConsulted[0]}},
      {VIEW_TRANSACTIONS, false, {kTransactions[0]}},
      {VIEW_REFUSAL_REASONS, false, {kReasons40[0]}},
      {VIEW_LAST_SALE_RECEIPT, false,
       {"----------------------------------------", "         *** Venda Quorvian ***         "}},
      {VIEW_PRODUCTS_SOLD, false, {kProductsSold[0]}},
      {VIEW_CANCELLATION_RECEIPT, false, {"      COMPROVANTE DE CANCELAMENTO       "}},
      {10, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    preview.lines.clear();
    EXPECT_EQ(PrintReport(0, c.report, c.reprint), 0);
    const std::vector<std::string> lines = Utf8(preview.lines);
    ASSERT_GE(lines.size(), c.head.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(c.head.size())), c.head);
    // Checks that a case expecting nothing shows nothing, and that a case expecting lines shows
    // some.
    EXPECT_EQ(lines.empty(), c.head.empty());
  }
  // The last sale's receipt carries the host's text, and the cancellation
  // receipt the numbers of the buffer and of the context.
  preview.lines.clear();
  PrintReport(0, VIEW_LAST_SALE_RECEIPT, false);
  EXPECT_EQ(Utf8(preview.lines).back(), "VIA DO CLIENTE");
  preview.lines.clear();
  // Printed zero-padded to 12 digits, 791519 becomes "000000791519" on the cancellation receipt.
  TransactionContext().LOT_NSUHOST = 791519;
  PrintReport(0, VIEW_CANCELLATION_RECEIPT, false);
  const std::vector<std::string> cancel = Utf8(preview.lines);
  // The transaction number on the cancellation receipt comes from the authorisation number set
  // above, padded to 12 digits.
  EXPECT_NE(std::find(cancel.begin(), cancel.end(), "NSU TRANSACAO..... : 000000987654"), cancel.end());
  EXPECT_NE(std::find(cancel.begin(), cancel.end(), "NSU DEVOLUCAO..... : 000000791519"), cancel.end());
}

}  // namespace
