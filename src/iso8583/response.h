// Response reader: validates the host's response in the thread's message
// channel against the request and the terminal's identity, turns a refusal
// into the operator's message, and stores what the host sent: control codes,
// host NSU, balance, product results, dependents, host texts, the download
// address and, during an initialization, the parameter records and tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/records.h"

// Results of ReadMsg (every result but 0 has been reported).
constexpr int READ_OK = 0;
constexpr int READ_NSU = 1;          // "NSU Inválido"
constexpr int READ_NETWORK = 2;      // network code or attempt number
constexpr int READ_LAYOUT = 5;       // "Versão Mensagem Inválida"
constexpr int READ_POS = 6;          // "Número do POS Inválido"
constexpr int READ_FARM = 7;         // "Codigo Farmácia Inválido"
constexpr int READ_PRESCRIBER = 8;   // "CRM / Estado Inválidos"
constexpr int READ_RECORD = 9;       // record size, convênio table or INIT write
constexpr int READ_UFS = 10;         // "Erro Gravação UFS"
constexpr int READ_PRODLIST = 11;    // reasons table, product list format or read
constexpr int READ_PRODWRITE = 12;   // prescriber table or product write
constexpr int READ_REFUSED = 39;     // refused by the host

// Product result items of field 61 in authorization and sale answers: 93
// characters, 101 (with the category code) in an authorization of the
// convênio class. Code at 0, name at 13, then the results from column 53.
constexpr int ITEM_LEN = 93;
constexpr int ITEM_LEN_CONV = 101;

// What the host approved for a product in one result item, written into the
// product record: the approved quantity, the maximum, final, factory and
// acquisition prices, the amount passed on, the lowest-price indicator and
// the refusal reason. Code, name, category and kind stay as they are.
void TakeItemResults(const char* item, PrdRec* product);

// Processes the response for gstTabelaTrans.LOT_TIPOTR. Fields 2 and 3 may
// have been read by the caller; this reads from field 5 on. An initialization
// response is applied inside the caller's database transaction.
int ReadMsg(unsigned dwThread);

// Set when a response of another transaction carries field 18 = 7676: the
// next initialization check runs an initialization. Cleared by the
// initialization when all its attempts fail.
extern std::atomic<bool> gbInitSolicitada;

// What the last response left for the transaction:
// control code of field 23, by the class of the context (the transaction
// stores it as OPER_CC_PBM or OPER_CC_CON on success); when the response has
// no field 23 the code kept in OPER is left.
extern std::uint16_t gwCcPbmRecebido;
extern std::uint16_t gwCcConRecebido;
// Response code 77: the host asks the operator to choose a beneficiary from
// the dependents stored in FILE_DEP.
extern bool gbSelecaoUsuario;

// Sale receipt text (up to 511 characters, field 62 of the sale response) and
// complementary sale data (22 characters, field 63); both survive until the
// next sale and are Windows-1252 bytes as received.
constexpr std::size_t SALE_TEXT_LEN = 511;
constexpr std::size_t SALE_DATA_LEN = 22;
extern std::string gszTextoVenda;
extern std::string gszDadosVenda;
// Host message shown on the authorization result screen (up to 999
// characters, Windows-1252 bytes as received).
constexpr std::size_t HOST_MSG_LEN = 999;
extern std::string gszMsgHost;
