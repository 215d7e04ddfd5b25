// Balance query: asks the host for the remaining balance of a card holder's
// benefit and the date until which it is valid. Stores no transaction.
#include "base/log.h"
#include "base/state.h"
#include "base/ui.h"
#include "hostlink/connection.h"
#include "hostlink/exchange.h"
#include "iso8583/request.h"
#include "iso8583/response.h"
#include "store/params.h"
#include "transactions/framework.h"
#include "transactions/transactions.h"
#include "transactions/workers.h"

namespace {

// Set as the message budget just before the single exchange of the query.
constexpr int kBalanceBudget = 10;

// One attempt. It returns 0, 2 when the operator record cannot be written, 3 when there is no
// connection, 4 when the request cannot be built, 5 when the exchange or the control-code store
// fails, or ReadMsg's nonzero code.
int iSaldo(unsigned dwThread, int attempt) {
  Log(dwThread, "Saldo: iSaldo Acionada");
  TransactionContext().LOT_TIPOTR = TIPOTR_AUTHORIZATION;
  if (WriteOper(dwThread) != 0) return 2;
  if (!IsDirectLink()) DialHost(dwThread);
  if (!ConnectToHost(dwThread)) return 3;
  GetUi().StatusText(0, "Sucesso na Conexão com a Quorvian");
  TransactionContext().LOT_TIPOTR = TIPOTR_AUTHORIZATION;
  SetAttempt(attempt);
  TransactionContext().LOT_CONVTP = TRANS_PBM;
  // TRANS_SALDO is passed as the class, while LOT_CONVTP stays TRANS_PBM, so StoreControlCode
  // below updates OPER_CC_PBM.
  if (BuildHostRequest(dwThread, 1, TRANS_SALDO, "", ThisTransaction().track2, ThisTransaction().track1, "") != 0) return 4;
  SetMessageBudget(kBalanceBudget);
  if (ExchangeRequest(dwThread, TIPOTR_AUTHORIZATION) != 0) return 5;
  // The processing code is discarded: this exchange has a single answer message.
  ReadResponseHead(dwThread, false);
  const int rc = ReadMsg(dwThread);
  if (rc != 0) return rc;
  if (StoreControlCode(dwThread, "Saldo") != 0) return 5;
  Log(dwThread, "Saldo: iSaldo OK");
  // Closes on a TCP link, or when not in PDV mode and PFIX_LINHA is 0.
  CloseAtEnd(dwThread, true);
  return 0;
}

}  // namespace

int DoBalance(unsigned dwThread) {
  // Up to three attempts through iRetry, counted under EST_C_SALDO.
  return iRetry(dwThread, {"Saldo: Tentativa %d de Saldo", "Consulta de Saldo, tentativa %d de %d"}, EST_C_SALDO,
                [&](int n) { return iSaldo(dwThread, n); });
}
