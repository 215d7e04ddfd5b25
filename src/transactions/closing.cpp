// Closing: ends the pharmacy's day at the host with one closing message for
// the PBM class and, when the pharmacy accepts convênios, one for the
// convênio class. Each message draws its own NSU.
#include "base/date6.h"
#include "base/log.h"
#include "base/state.h"
#include "hostlink/connection.h"
#include "hostlink/exchange.h"
#include "iso8583/request.h"
#include "iso8583/response.h"
#include "store/params.h"
#include "transactions/framework.h"
#include "transactions/transactions.h"

namespace {

constexpr int kCloseBudget = 10;

int iFechamento(unsigned dwThread, int attempt) {
  Log(dwThread, "Fecha: iFechamento Acionada");
  if (!ConnectToHost(dwThread)) return 2;
  SetMessageBudget(kCloseBudget);
  for (int message = 0; message < 2; ++message) {
    // Without convênios only the PBM message goes; the context keeps its
    // class, whose control code is stored below.
    if (message == 1 && Init().FARM_FLAGS[FLAG_CONVENIO] == '0') break;
    TransactionContext() = LotRec{};
    TransactionContext().LOT_TIPOTR = TIPOTR_CLOSING;
    SetAttempt(attempt);
    if (WriteOper(dwThread) != 0) return 5;
    const int cls = message == 0 ? TRANS_PBM : TRANS_CONV;
    std::uint32_t nsu = NewNsu(dwThread, cls);
    if (nsu == 0) return 6;
    TransactionContext().LOT_NSUPOS = nsu;
    TransactionContext().LOT_CONVTP = static_cast<std::uint8_t>(cls);
    if (BuildHostRequest(dwThread, 1, cls, "", "", "", "") != 0) return 1;
    if (ExchangeRequest(dwThread, TIPOTR_CLOSING) != 0) return 3;
    ReadResponseHead(dwThread, false);
    const int rc = ReadMsg(dwThread);
    if (rc != 0) {
      CloseHost(dwThread);
      return rc;
    }
  }
  EditOper()->OPER_TRFECH = Date6Now();
  if (WriteOper(dwThread) != 0) return 5;
  CloseAtEnd(dwThread, false);
  if (StoreControlCode(dwThread, "Fechamento") != 0) return 5;
  Log(dwThread, "nFecha: iFechamento OK");
  return 0;
}

}  // namespace

int DoClosing(unsigned dwThread) {
  return iRetry(dwThread, {"Fechamento: Tentativa %d de Fechamento", nullptr}, EST_C_FECH,
                [&](int n) { return iFechamento(dwThread, n); });
}
