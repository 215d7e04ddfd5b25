// Sale: turns authorizations into a completed sale under the pharmacy's sale
// number; the host answers with the final prices, the sale's receipt text and
// complementary sale data. Each attempt draws a new NSU.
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

namespace {

constexpr int kSaleBudget = 20;

// Appends the products sold to FILE_PRD under the sale's NSU, as the sale
// asked for them (quantity sold, store price). What the host approved in the
// sale reaches the FILE_PRD records that were there before it, through the
// response processing; these are appended after. 0, 9 (read) or 10 (write).
int AppendSaleProducts(unsigned dwThread) {
  int base = POS_iFileRecords(dwThread, FILE_PRD, REC_LEN_PRD);
  int count = POS_iFileRecords(dwThread, FILE_TPRD, REC_LEN_PRD);
  for (int i = 0; i < count; ++i) {
    PrdRec prd{};
    if (POS_iFileRead(dwThread, FILE_TPRD, i, REC_LEN_PRD, &prd) != 0) {
      ErrorReport(dwThread, "Erro Leitura Produtos");
      return 9;
    }
    prd.PRD_NSUPOS = TransactionContext().LOT_NSUPOS;
    if (POS_iFileWrite(dwThread, FILE_PRD, base + i, REC_LEN_PRD, &prd) != 0) {
      ErrorReport(dwThread, "Erro Gravação Produtos");
      return 10;
    }
  }
  return 0;
}

int iVenda(unsigned dwThread, int attempt, const char* authNumber, const char* saleNumber) {
  Log(dwThread, "Venda: iVenda Acionada");
  MsgSetProductsPending(true);
  TransactionContext().LOT_TIPOTR = TIPOTR_SALE;
  SetAttempt(attempt);
  std::uint32_t nsu = NewNsu(dwThread, TransactionContext().LOT_CONVTP);
  if (nsu == 0) return 6;
  TransactionContext().LOT_NSUPOS = nsu;
  if (WriteOper(dwThread) != 0) return 5;
  if (!IsDirectLink()) DialHost(dwThread);
  if (authNumber[0] != '\0') {
    VendasRec rec{FieldToUInt32(authNumber, static_cast<int>(strnlen(authNumber, 12)))};
    if (POS_iFileWrite(dwThread, FILE_VENDAS, 0, REC_LEN_VENDAS, &rec) != 0) {
      ErrorReport(dwThread, "Erro Gravação Vendas");
      return 5;
    }
  }
  if (!ConnectToHost(dwThread)) return 2;

  int first = 1;
  SetMessageBudget(kSaleBudget);
  bool final = false;
  while (!final) {
    Log(dwThread, "Venda: iVenda Iniciando Mensagem");
    Log(dwThread, "Venda: %d", TransactionContext().LOT_TIPOTR);
    TransactionContext().LOT_TIPOTR = TIPOTR_SALE;
    if (BuildHostRequest(dwThread, first, TransactionContext().LOT_CONVTP, authNumber, "", "", saleNumber) != 0) return 6;
    first = 0;
    if (ExchangeRequest(dwThread, TIPOTR_SALE) != 0) return 3;
    const ResponseHead head = ReadMultiMessageHead(dwThread);
    final = head.final;
    const int rc = ReadMsg(dwThread);
    if (rc != 0) return rc;
    if (head.hasCard) SetCardNumber(head.card);
  }

  {
    StoreScope store(dwThread);
    if (GravaTrans(dwThread) != 0) return 8;
    int rc = AppendSaleProducts(dwThread);
    if (rc != 0) return rc;
    if (StoreControlCode(dwThread, "Venda") != 0) return 5;
    if (!StoredWith(dwThread) || !store.CommitCounted()) {
      ErrorReport(dwThread, "Erro Gravação Transação");
      return 8;
    }
  }
  CloseAtEnd(dwThread, false);
  Log(dwThread, "Venda: iVenda OK");
  DateCheck(dwThread);
  return 0;
}

}  // namespace

int DoSale(unsigned dwThread, const char* authNumber, const char* saleNumber) {
  const char* auth = authNumber ? authNumber : "";
  const char* sale = saleNumber ? saleNumber : "";
  return iRetry(dwThread, {"Venda: Tentativa %d de Venda", nullptr}, EST_C_VENDA,
                [&](int n) { return iVenda(dwThread, n, auth, sale); });
}
