// The rules of the smaller query screens, without the screens: the list of
// stored authorizations the consultation screen offers (which records make
// a line, how far back it goes, what each column shows), and the balance
// query's identifier list, its card check, the transaction context it
// prepares for SaldThread and the two result lines it shows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "transactions/workers.h"

// One line of the authorization list (texts in UTF-8, as shown).
struct ConsultRow {
  std::string number;   // host NSU, "-" and its check digit
  std::string patient;  // patient name, blank runs collapsed
  std::string card;     // card number right-aligned in 19
  std::string when;     // dd/mm/yy hh:mm:ss
  std::string nsuPos;   // POS NSU, 6 digits
  std::string convTp;   // class, 1 digit
  int recno = 0;        // position in the transactions file
};

// The stored authorizations to list, newest first: the authorizations and
// queries (types 1 and 7) of the last 30 days, consecutive records of one
// number being one authorization, and at least those of the last 50 records.
// False when a record could not be read ("Erro Leitura Transações"
// reported); `rows` then holds what was read before.
bool ConsultationRows(unsigned dwThread, const platform::LocalTime& today, std::vector<ConsultRow>* rows);

// What OK on a row does before the result screen opens: the number into the
// authorization-number buffer, the row's record into the transaction
// context (its POS NSU and class put back when the row has them); the
// host's message of the last answer is forgotten. False
// when the record could not be read ("Erro Leitura Transações" reported).
bool ChooseConsultRow(unsigned dwThread, const ConsultRow& row);

// A text with every run of blanks made one blank, cut to `width`
// characters, ends trimmed.
std::string CollapsedBlanks(std::string_view text, std::size_t width);

// The identifier entries of the balance query: the convênios of kind "1"
// or "3", as the request screen builds them. False after reporting
// "Erro Leitura de Convênios"; `entries` keeps those read before.
bool BalanceIdentifiers(unsigned dwThread, std::vector<std::string>* entries);

// Results of PrepareBalance.
constexpr int BALANCE_READY = 0;
constexpr int BALANCE_BAD_CARD = 1;  // "Número de cartão inválido"
constexpr int BALANCE_NO_NSU = 2;    // no POS NSU could be drawn

// Clears the transaction context and the card tracks (the card is typed)
// and fills the context for SaldThread: the card number typed (up to 19
// characters), the class of a balance query, the convênio of the identifier
// entry, a POS NSU of kind 2. A card that goes to the host empties the
// transaction's products first, as the balance command does.
int PrepareBalance(unsigned dwThread, std::string_view card, std::string_view identifierEntry);

// SaldThread started with the prepared query, `done` run with its outcome;
// null when it could not be created.
std::shared_ptr<RunningTransaction> StartBalance(Completion done);
// The outcome taken back, as its result lines: "Saldo: R$  <money>" and
// "Paciente: <name>" on success, "" and "Erro: <last error text>" otherwise.
void BalanceResultLines(const TransactionOutcome& outcome, std::string* first, std::string* second);
