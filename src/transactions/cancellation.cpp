// Cancellation: undoes at the host an authorization that was never sold
// (TIPOTR_CANCEL_AUTHORIZATION) or a sale (TIPOTR_CANCEL_SALE), identified by
// its authorization number (the host NSU) and, for a sale, the sale number.
// One request, one answer.
#include <cstring>

#include "base/log.h"
#include "base/numfield.h"
#include "base/state.h"
#include "hostlink/connection.h"
#include "hostlink/exchange.h"
#include "iso8583/request.h"
#include "iso8583/response.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "transactions/framework.h"
#include "transactions/transactions.h"
#include "transactions/workers.h"

namespace {

constexpr int kCancelBudget = 10;

// Finds the stored transaction with that host NSU and makes it the context.
// 0, -1 (none stored, or not among them) or 2 (read failure).
int LoadStoredTransaction(unsigned dwThread, std::uint32_t nsuHost) {
  int count = POS_iFileRecords(dwThread, FILE_LOT, REC_LEN_LOT);
  if (count <= 0) {
    RefusalReport(dwThread, "Nao ha nenhuma autorização");
    return -1;
  }
  // The caller drew the NSU of this cancellation; the stored transaction
  // brings its own, which the host would echo and the answer would fail.
  const std::uint32_t nsu = Oper().OPER_NSU;
  for (int i = 0; i < count; ++i) {
    LotRec lot{};
    if (POS_iFileRead(dwThread, FILE_LOT, i, REC_LEN_LOT, &lot) != 0) {
      ErrorReport(dwThread, "Erro Leitura Transações");
      return 2;
    }
    if (lot.LOT_NSUHOST == nsuHost) {
      TransactionContext() = lot;
      TransactionContext().LOT_TIPOTR =
          lot.LOT_TIPOTR == TIPOTR_SALE ? TIPOTR_CANCEL_SALE : TIPOTR_CANCEL_AUTHORIZATION;
      TransactionContext().LOT_NSUPOS = nsu;
      return 0;
    }
  }
  RefusalReport(dwThread, "Receita não Cadastrada");
  return -1;
}

// Class of the context's convênio from the table; 0 when it is not there.
// Convênio 0 is the PBM programme itself, which the table does not list.
int ConvenioClass(unsigned dwThread) {
  if (TransactionContext().LOT_CONV == 0) return TRANS_PBM;
  int count = POS_iFileRecords(dwThread, FILE_CONV, REC_LEN_CONV);
  for (int i = 0; i < count; ++i) {
    ConvRec conv{};
    if (POS_iFileRead(dwThread, FILE_CONV, i, REC_LEN_CONV, &conv) != 0) return 0;
    if (FieldToUInt32(conv.CODIGO, sizeof conv.CODIGO) == TransactionContext().LOT_CONV)
      return (conv.TIPO == '1' || conv.TIPO == '3') ? TRANS_PBM : TRANS_CONV;
  }
  return 0;
}

int CancellationAttempt(unsigned dwThread, int attempt, int kind, const char* authNumber, const char* saleNumber) {
  Log(dwThread, "Cancel: Iniciando Cancelamento");
  const std::uint32_t nsuHost = FieldToUInt32(authNumber, static_cast<int>(strnlen(authNumber, 12)));
  if (kind == CANC_BY_NUMBER) {
    int rc = LoadStoredTransaction(dwThread, nsuHost);
    if (rc != 0) return rc;
  } else {
    TransactionContext().LOT_NSUHOST = nsuHost;
  }
  if (!ConnectToHost(dwThread)) return 1;
  if (kind == CANC_CONTEXT || kind == CANC_BY_NUMBER) {
    int cls = ConvenioClass(dwThread);
    if (cls == 0) {
      SetLastErrorText("CONVENIO INVALIDO");
      return 1;
    }
    TransactionContext().LOT_CONVTP = static_cast<std::uint8_t>(cls);
  }
  SetAttempt(attempt);
  if (BuildHostRequest(dwThread, 1, TransactionContext().LOT_CONVTP, authNumber, "", "", saleNumber) != 0) return 2;
  SetMessageBudget(kCancelBudget);
  if (ExchangeRequest(dwThread, TransactionContext().LOT_TIPOTR) != 0) return 3;
  ReadResponseHead(dwThread, false);
  const int rc = ReadMsg(dwThread);
  if (rc != 0) {
    CloseHost(dwThread);
    return rc;
  }
  CloseAtEnd(dwThread, false);
  {
    // The control code and what the caller stores with the cancellation (a
    // command's answer) together, or neither.
    StoreScope store(dwThread);
    if (StoreControlCode(dwThread, "Cancel") != 0) return 5;
    if (!StoredWith(dwThread) || !store.CommitCounted()) {
      ErrorReport(dwThread, "Erro Gravação Transação");
      return 5;
    }
  }
  Log(dwThread, "Cancel: Cancelamento OK");
  return 0;
}

}  // namespace

int DoCancellation(unsigned dwThread, int kind, const char* authNumber, const char* saleNumber) {
  const char* auth = authNumber ? authNumber : "";
  const char* sale = saleNumber ? saleNumber : "";
  return iRetry(dwThread, {"Cancel: Tentativa %d de Cancelamento", nullptr}, EST_C_CANC,
                [&](int n) { return CancellationAttempt(dwThread, n, kind, auth, sale); });
}
