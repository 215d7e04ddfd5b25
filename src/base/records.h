// Byte layouts of every record kept in the record files, the file numbers,
// and the in-memory images of the parameter records and of the transaction
// under way. Integers are little-endian; text fields are fixed-width and
// padded by whoever fills them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/date6.h"

// File numbers.
constexpr int FILE_PFIX = 1;
constexpr int FILE_INIT = 2;
constexpr int FILE_TAPI = 3;
constexpr int FILE_CONV = 4;
constexpr int FILE_UFS = 5;
constexpr int FILE_MOT = 6;
constexpr int FILE_PRES = 7;
constexpr int FILE_OPER = 8;
constexpr int FILE_LOT = 9;
constexpr int FILE_PRD = 10;
constexpr int FILE_TLOT = 11;
constexpr int FILE_TPRD = 12;
constexpr int FILE_VENDAS = 13;
constexpr int FILE_DEP = 14;
constexpr int FILE_CATEG = 17;
constexpr int FILE_TMP = 99;

// Transaction classes (LOT_CONVTP).
constexpr int TRANS_INIT = 1;
constexpr int TRANS_SALDO = 2;
constexpr int TRANS_PBM = 3;
constexpr int TRANS_CONV = 4;

// Transaction types (LOT_TIPOTR): what the exchange is, and what it is stored
// as in FILE_LOT.
constexpr int TIPOTR_AUTHORIZATION = 1;          // authorization request; the balance query uses it too
constexpr int TIPOTR_SALE = 2;                   // sale of an authorization's products
constexpr int TIPOTR_CANCEL_AUTHORIZATION = 3;   // cancellation of an authorization never sold
constexpr int TIPOTR_CANCEL_SALE = 4;            // cancellation of a sale
constexpr int TIPOTR_INITIALIZATION = 5;
constexpr int TIPOTR_CLOSING = 6;
constexpr int TIPOTR_QUERY = 7;                  // later query of an authorization: runs as 1, stored as 7

// Positions in FARM_FLAGS, the pharmacy's permissions as the host sends them;
// each holds '0' (refused) or '1'.
constexpr int FLAG_AUTHORIZATION = 0;  // authorization requests and consultations, product query, Farmácia Popular
constexpr int FLAG_PRINTING = 1;       // reports, the last sale's receipt and printing at all
constexpr int FLAG_PRESCRIPTION = 2;   // prescription capture (not read by the terminal)
constexpr int FLAG_SALE = 3;
constexpr int FLAG_CANCELLATION = 4;
constexpr int FLAG_CONVENIO = 5;       // '0': only the PBM class is offered and used
constexpr int FLAG_VODID = 6;          // '0': no Vodid Idoze Zovevadido payment type
constexpr int FLAG_DISCOUNT = 7;       // '1': the discount column on the authorization result

// Link types (COM_TIPOCON1, COM_TIPOCON2); a non-digit means the link is not
// configured.
constexpr char LINK_TYPE_OWN_CENTRAL = '0';  // own central by modem
constexpr char LINK_TYPE_RENPAC = '1';       // RENPAC X.28 by modem
constexpr char LINK_TYPE_TCP = '2';          // direct TCP
constexpr char LINK_TYPE_SITEF = '3';        // direct SiTef
constexpr char LINK_TYPE_DIALUP = '4';       // dial-up Internet
constexpr char LINK_TYPE_CSI = '5';          // direct CSI
constexpr char LINK_TYPE_SCOPE = '6';        // direct Scope

// Operation modes (PFIX_OPMODE), as the setup screen names them.
constexpr int OPMODE_AUTONOMOUS = 0;  // "Balcão / Retaguarda Autônomo": operator screens only
constexpr int OPMODE_PDV = 1;         // "PDV": driven by the checkout software through command files
constexpr int OPMODE_SLAVE = 2;       // "Balcão / Retaguarda Escravo": command files and operator screens

// The operation mode takes commands from the checkout software's files.
constexpr bool TakesCommandFiles(int opmode) { return opmode == OPMODE_PDV || opmode == OPMODE_SLAVE; }

// What the report viewer shows (giRelatorio).
constexpr int VIEW_AUTHORIZATION_RECEIPT = 1;  // of the authorization-number buffer
constexpr int VIEW_CONFIGURATION = 2;
constexpr int VIEW_CONVENIOS = 3;
constexpr int VIEW_PRODUCTS_CONSULTED = 4;
constexpr int VIEW_TRANSACTIONS = 5;
constexpr int VIEW_REFUSAL_REASONS = 6;
constexpr int VIEW_LAST_SALE_RECEIPT = 7;
constexpr int VIEW_PRODUCTS_SOLD = 8;
constexpr int VIEW_CANCELLATION_RECEIPT = 9;   // of the cancellation in the transaction context
constexpr int VIEW_FIRST = VIEW_AUTHORIZATION_RECEIPT;
constexpr int VIEW_LAST = VIEW_CANCELLATION_RECEIPT;

// Program version text kept in the database and in PFIX_TEL1 after a file
// initialization.
constexpr const char* PROG_VERSION = "ZOLT 5.000 26/Mar/09";

#pragma pack(push, 1)

// PFIX: fixed parameters of the terminal (file 1).
struct PfixRec {
  char PFIX_CODPOS[8];
  char PFIX_TEL1[20];
  char PFIX_PREF[9];
  std::uint8_t PFIX_DIAL;
  std::int16_t PFIX_TOUTDT;
  std::uint8_t PFIX_LINHA;
  char PFIX_NIURPAC[15];
  std::uint16_t PFIX_SENHA;
  std::uint32_t PFIX_FSPACE;
  std::uint8_t PFIX_OPMODE;
  std::uint8_t PFIX_CONS_PREC;
  std::uint8_t PFIX_PRESENTATION;
  std::uint8_t PFIX_LAYOUT_CMD;
  std::uint8_t PFIX_PING_COM;
  std::uint8_t PFIX_PING_TO;
  Date6 PFIX_DATA;
};
static_assert(sizeof(PfixRec) == 74);
static_assert(offsetof(PfixRec, PFIX_TEL1) == 8 && offsetof(PfixRec, PFIX_PREF) == 28);
static_assert(offsetof(PfixRec, PFIX_DIAL) == 37 && offsetof(PfixRec, PFIX_TOUTDT) == 38);
static_assert(offsetof(PfixRec, PFIX_LINHA) == 40 && offsetof(PfixRec, PFIX_NIURPAC) == 41);
static_assert(offsetof(PfixRec, PFIX_SENHA) == 56 && offsetof(PfixRec, PFIX_FSPACE) == 58);
static_assert(offsetof(PfixRec, PFIX_OPMODE) == 62 && offsetof(PfixRec, PFIX_CONS_PREC) == 63);
static_assert(offsetof(PfixRec, PFIX_PRESENTATION) == 64 && offsetof(PfixRec, PFIX_LAYOUT_CMD) == 65);
static_assert(offsetof(PfixRec, PFIX_PING_COM) == 66 && offsetof(PfixRec, PFIX_PING_TO) == 67);
static_assert(offsetof(PfixRec, PFIX_DATA) == 68);

// INIT: communication block (0-153, as the host sends it), pharmacy block
// (154-266, as the host sends it) and table versions (file 2).
struct InitRec {
  char COM_VERSAO[4];
  char COM_TIPOCON1;
  char COM_TEL1[50];
  char COM_TOUTCON1[2];
  char COM_NTENT1;
  char COM_ENDRPAC1[20];
  char COM_TIPOCON2;
  char COM_TEL2[50];
  char COM_TOUTCON2[2];
  char COM_NTENT2;
  char COM_ENDRPAC2[20];
  char COM_TOUTMSG[2];
  char FARM_VERSAO[4];
  char FARM_ID[15];
  char FARM_NOME[40];
  char FARM_REC1[40];
  char FARM_UF[2];
  char FARM_FLAGS[8];
  char FARM_HINIT[4];
  std::int16_t INIT_UF_VERSAO;
  std::int16_t INIT_CONV_VERSAO;
  std::int16_t INIT_MOT_VERSAO;
  std::int16_t INIT_PRES_VERSAO;
  Date6 INIT_DATA;
};
static_assert(sizeof(InitRec) == 281);
static_assert(offsetof(InitRec, COM_TIPOCON1) == 4 && offsetof(InitRec, COM_TEL1) == 5);
static_assert(offsetof(InitRec, COM_TOUTCON1) == 55 && offsetof(InitRec, COM_NTENT1) == 57);
static_assert(offsetof(InitRec, COM_ENDRPAC1) == 58 && offsetof(InitRec, COM_TIPOCON2) == 78);
static_assert(offsetof(InitRec, COM_TEL2) == 79 && offsetof(InitRec, COM_TOUTCON2) == 129);
static_assert(offsetof(InitRec, COM_NTENT2) == 131 && offsetof(InitRec, COM_ENDRPAC2) == 132);
static_assert(offsetof(InitRec, COM_TOUTMSG) == 152 && offsetof(InitRec, FARM_VERSAO) == 154);
static_assert(offsetof(InitRec, FARM_ID) == 158 && offsetof(InitRec, FARM_NOME) == 173);
static_assert(offsetof(InitRec, FARM_REC1) == 213 && offsetof(InitRec, FARM_UF) == 253);
static_assert(offsetof(InitRec, FARM_FLAGS) == 255 && offsetof(InitRec, FARM_HINIT) == 263);
static_assert(offsetof(InitRec, INIT_UF_VERSAO) == 267 && offsetof(InitRec, INIT_CONV_VERSAO) == 269);
static_assert(offsetof(InitRec, INIT_MOT_VERSAO) == 271 && offsetof(InitRec, INIT_PRES_VERSAO) == 273);
static_assert(offsetof(InitRec, INIT_DATA) == 275);
constexpr std::size_t INIT_COM_OFFSET = 0;
constexpr std::size_t INIT_COM_SIZE = 154;
constexpr std::size_t INIT_FARM_OFFSET = 154;
constexpr std::size_t INIT_FARM_SIZE = 113;

// OPER: operating state (file 8).
struct OperRec {
  std::uint8_t OPER_ESTADO;
  std::uint32_t OPER_NSU;
  std::uint16_t OPER_CC_PBM;
  std::uint16_t OPER_CC_CON;
  Date6 OPER_DHINIT;
  Date6 OPER_DHTRAN;
  Date6 OPER_TRINIT;
  Date6 OPER_TRFECH;
  std::uint32_t OPER_LASTCHECK;
};
static_assert(sizeof(OperRec) == 37);
static_assert(offsetof(OperRec, OPER_NSU) == 1 && offsetof(OperRec, OPER_CC_PBM) == 5);
static_assert(offsetof(OperRec, OPER_CC_CON) == 7 && offsetof(OperRec, OPER_DHINIT) == 9);
static_assert(offsetof(OperRec, OPER_DHTRAN) == 15 && offsetof(OperRec, OPER_TRINIT) == 21);
static_assert(offsetof(OperRec, OPER_TRFECH) == 27 && offsetof(OperRec, OPER_LASTCHECK) == 33);

// CONV: convênio as sent by the host (file 4).
struct ConvRec {
  char CODIGO[12];
  char NOME[30];
  char REC;
  char TIPO;
  char NUMDIG[2];
  char TABPRC[7];
  char RETEN;
  char EXAUTO;
  char CNPJ[14];
};
static_assert(sizeof(ConvRec) == 69);
static_assert(offsetof(ConvRec, NOME) == 12 && offsetof(ConvRec, REC) == 42 && offsetof(ConvRec, TIPO) == 43);
static_assert(offsetof(ConvRec, NUMDIG) == 44 && offsetof(ConvRec, TABPRC) == 46);
static_assert(offsetof(ConvRec, RETEN) == 53 && offsetof(ConvRec, EXAUTO) == 54 && offsetof(ConvRec, CNPJ) == 55);

// UFS: accepted state (file 5).
struct UfsRec {
  char UF[2];
};
static_assert(sizeof(UfsRec) == 2);

// MOT: rejection reason (file 6).
struct MotRec {
  char CODIGO[2];
  char DESC[36];
};
static_assert(sizeof(MotRec) == 38);

// PRES: prescriber kind (file 7).
struct PresRec {
  char CODIGO[1];
  char DESC[20];
};
static_assert(sizeof(PresRec) == 21);

// CATEG: product category (file 17).
struct CategRec {
  char CODIGO[8];
  char DESC[20];
};
static_assert(sizeof(CategRec) == 28);

// DEP: dependent of the card holder (file 14).
struct DepRec {
  char NOME[24];
};
static_assert(sizeof(DepRec) == 24);

// VENDAS: host NSU of one authorization in the sale being closed (file 13).
struct VendasRec {
  std::uint32_t NSUHOST;
};
static_assert(sizeof(VendasRec) == 4);

// LOT: transaction (file 9, file 11 and the transaction under way).
struct LotRec {
  std::uint8_t LOT_TIPOTR;  // transaction type: TIPOTR_*
  Date6 LOT_DATA_TRANS;
  char LOT_NUM_CART[20];
  std::uint32_t LOT_CONV;
  Date6 LOT_DATAREC;
  std::uint32_t LOT_IDPRO;
  std::uint8_t LOT_IDPROTP;
  char LOT_UFMED[2];
  char LOT_NOME_PACIENTE[25];
  std::uint32_t LOT_NSUPOS;
  std::uint8_t LOT_CONVTP;
  std::uint16_t LOT_TEMVALOR;
  std::uint32_t LOT_NSUHOST;
  char LOT_TENTATIVA;
  std::uint8_t LOT_RES1;
  char LOT_DATAVEN[6];
  std::uint8_t LOT_RES2[8];
  std::uint32_t LOT_SALDO;
  char LOT_VALSAL[5];
  char LOT_ATEND[12];
  std::uint16_t LOT_ECF;
  std::uint32_t LOT_CUPOM;
  std::uint8_t LOT_RES3;
};
static_assert(sizeof(LotRec) == 124);
static_assert(offsetof(LotRec, LOT_DATA_TRANS) == 1 && offsetof(LotRec, LOT_NUM_CART) == 7);
static_assert(offsetof(LotRec, LOT_CONV) == 27 && offsetof(LotRec, LOT_DATAREC) == 31);
static_assert(offsetof(LotRec, LOT_IDPRO) == 37 && offsetof(LotRec, LOT_IDPROTP) == 41);
static_assert(offsetof(LotRec, LOT_UFMED) == 42 && offsetof(LotRec, LOT_NOME_PACIENTE) == 44);
static_assert(offsetof(LotRec, LOT_NSUPOS) == 69 && offsetof(LotRec, LOT_CONVTP) == 73);
static_assert(offsetof(LotRec, LOT_TEMVALOR) == 74 && offsetof(LotRec, LOT_NSUHOST) == 76);
static_assert(offsetof(LotRec, LOT_TENTATIVA) == 80 && offsetof(LotRec, LOT_DATAVEN) == 82);
static_assert(offsetof(LotRec, LOT_SALDO) == 96 && offsetof(LotRec, LOT_VALSAL) == 100);
static_assert(offsetof(LotRec, LOT_ATEND) == 105 && offsetof(LotRec, LOT_ECF) == 117);
static_assert(offsetof(LotRec, LOT_CUPOM) == 119);

// PRD: product of a transaction (file 10, and file 12 for the one under way).
struct PrdRec {
  std::uint32_t PRD_NSUPOS;
  std::uint8_t PRD_CONVTP;
  std::uint8_t PRD_TIPO;
  char PRD_CODIGO[13];
  char PRD_NOME[41];
  std::uint16_t PRD_QTDSOL;
  std::uint32_t PRD_PLOJA;
  std::uint16_t PRD_QTDAPROV;
  std::uint32_t PRD_PMC;
  std::uint32_t PRD_PFINAL;
  std::uint32_t PRD_PFABRICA;
  std::uint32_t PRD_PAQUISI;
  std::uint32_t PRD_VREPASSE;
  char PRD_MENPRC;
  char PRD_MOT[2];
  char PRD_TIPO_PGM;
  char PRD_CAT_COD[8];
  char PRD_TPR_COD[7];
};
static_assert(sizeof(PrdRec) == 107);
static_assert(offsetof(PrdRec, PRD_CONVTP) == 4 && offsetof(PrdRec, PRD_TIPO) == 5);
static_assert(offsetof(PrdRec, PRD_CODIGO) == 6 && offsetof(PrdRec, PRD_NOME) == 19);
static_assert(offsetof(PrdRec, PRD_QTDSOL) == 60 && offsetof(PrdRec, PRD_PLOJA) == 62);
static_assert(offsetof(PrdRec, PRD_QTDAPROV) == 66 && offsetof(PrdRec, PRD_PMC) == 68);
static_assert(offsetof(PrdRec, PRD_PFINAL) == 72 && offsetof(PrdRec, PRD_PFABRICA) == 76);
static_assert(offsetof(PrdRec, PRD_PAQUISI) == 80 && offsetof(PrdRec, PRD_VREPASSE) == 84);
static_assert(offsetof(PrdRec, PRD_MENPRC) == 88 && offsetof(PrdRec, PRD_MOT) == 89);
static_assert(offsetof(PrdRec, PRD_TIPO_PGM) == 91 && offsetof(PrdRec, PRD_CAT_COD) == 92);
static_assert(offsetof(PrdRec, PRD_TPR_COD) == 100);

#pragma pack(pop)

// Record lengths by file number, as the file checks and counts use them.
constexpr int REC_LEN_PFIX = sizeof(PfixRec);
constexpr int REC_LEN_INIT = sizeof(InitRec);
constexpr int REC_LEN_CONV = sizeof(ConvRec);
constexpr int REC_LEN_UFS = sizeof(UfsRec);
constexpr int REC_LEN_MOT = sizeof(MotRec);
constexpr int REC_LEN_PRES = sizeof(PresRec);
constexpr int REC_LEN_OPER = sizeof(OperRec);
constexpr int REC_LEN_LOT = sizeof(LotRec);
constexpr int REC_LEN_PRD = sizeof(PrdRec);
constexpr int REC_LEN_VENDAS = sizeof(VendasRec);
constexpr int REC_LEN_DEP = sizeof(DepRec);
constexpr int REC_LEN_CATEG = sizeof(CategRec);
