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
#include "base/transaction.h"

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

// Processes the response for TransactionContext().LOT_TIPOTR. Fields 2 and 3 may
// have been read by the caller; this reads from field 5 on. An initialization
// response is applied inside the caller's database transaction.
int ReadMsg(unsigned dwThread);

// Set when a response of another transaction carries field 18 = 7676: the
// next initialization check runs an initialization. Cleared by the
// initialization when all its attempts fail.
std::atomic<bool>& InitRequested();

// What the last response left for the transaction goes into the thread's
// transaction (base/transaction.h): the control code of field 23 by the
// class of the context (when the response has no field 23 the code kept in
// OPER is left), response code 77's choice of a beneficiary, the sale
// receipt text and complementary data (both kept until the next sale) and
// the host message of an authorization.
