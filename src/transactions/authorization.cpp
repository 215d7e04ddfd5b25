// Authorization: asks the host which products of a prescription (or of a
// purchase without one) the card holder's programme covers, in which
// quantity and at which price; with the number of an existing authorization
// it queries that authorization again. The products travel in slices over
// continuation messages of the same NSU.
#include <cstring>
#include <string>
#include <vector>

#include "transactions/dependent_file.h"
#include "base/log.h"
#include "base/state.h"
#include "base/ui.h"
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

constexpr int kAuthBudget = 20;

// The operator picks the dependent from those the host offered; 0 when one
// was chosen (it becomes the patient of the context).
int PickDependent(unsigned dwThread) {
  std::vector<DepRec> offered;
  int count = POS_iFileRecords(dwThread, FILE_DEP, REC_LEN_DEP);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    DepRec dep{};
    if (POS_iFileRead(dwThread, FILE_DEP, i, REC_LEN_DEP, &dep) != 0) {
      ErrorReport(dwThread, "Erro Leitura Dependentes");
      return 1;
    }
    offered.push_back(dep);
    names.emplace_back(dep.NOME, strnlen(dep.NOME, sizeof dep.NOME));
  }
  int choice = GetUi().ChooseDependent(names);
  if (choice < 0 || choice >= static_cast<int>(offered.size())) return 1;
  std::memset(TransactionContext().LOT_NOME_PACIENTE, 0, sizeof TransactionContext().LOT_NOME_PACIENTE);
  std::memcpy(TransactionContext().LOT_NOME_PACIENTE, offered[choice].NOME, sizeof offered[choice].NOME);
  return 0;
}

// Puts the request's products back into FILE_TPRD; false after reporting
// "Erro Gravação Produtos".
bool RestoreProducts(unsigned dwThread, const std::vector<PrdRec>& products) {
  bool ok = POS_iFileDel(dwThread, FILE_TPRD) == 0;
  for (std::size_t i = 0; ok && i < products.size(); ++i)
    ok = POS_iFileWrite(dwThread, FILE_TPRD, static_cast<int>(i), REC_LEN_PRD, &products[i]) == 0;
  if (!ok) ErrorReport(dwThread, "Erro Gravação Produtos");
  return ok;
}

int iAutorizacao(unsigned dwThread, int attempt, char* authNumber, std::size_t size) {
  Log(dwThread, "Autorizacao: iAutorizacao Acionada");
  MsgSetProductsPending(true);
  TransactionContext().LOT_TIPOTR = TIPOTR_AUTHORIZATION;
  if (WriteOper(dwThread) != 0) return 2;
  if (!IsDirectLink()) DialHost(dwThread);
  POS_iFileDel(dwThread, FILE_DEP);
  std::memset(TransactionContext().LOT_NOME_PACIENTE, 0, sizeof TransactionContext().LOT_NOME_PACIENTE);
  if (!ConnectToHost(dwThread)) return 3;

  const std::string query(authNumber, strnlen(authNumber, size));
  bool final = false;
  int first = 1;
  SetMessageBudget(kAuthBudget);
  while (!final) {
    TransactionContext().LOT_TIPOTR = TIPOTR_AUTHORIZATION;
    SetAttempt(attempt);
    if (BuildHostRequest(dwThread, first, TransactionContext().LOT_CONVTP, query.c_str(), ThisTransaction().track2, ThisTransaction().track1, "") != 0)
      return 4;
    if (ExchangeRequest(dwThread, TIPOTR_AUTHORIZATION) != 0) return 5;
    const ResponseHead head = ReadMultiMessageHead(dwThread);
    final = head.final;
    const int rc = ReadMsg(dwThread);
    if (rc != 0) return rc;
    if (head.hasCard) SetCardNumber(head.card);

    if (ThisTransaction().userSelection) {
      if (StoreControlCode(dwThread, "Autorizacao") != 0) return 5;
      // The choice waits for the operator or the automation software: what
      // the answer changed is stored first.
      BeforeOperatorWait(dwThread);
      int chosen = InPdvMode() ? AskDependent(dwThread) : PickDependent(dwThread);
      if (chosen != 0) {
        CloseHost(dwThread);
        return -1;
      }
      final = false;
      first = 1;
      MsgSetProductsPending(true);
      if (!ConnectionOpen() && !ConnectToHost(dwThread)) return 3;
    } else {
      first = 0;
    }
  }

  if (!query.empty()) TransactionContext().LOT_TIPOTR = TIPOTR_QUERY;
  {
    StoreScope store(dwThread);
    if (GravaTrans(dwThread) != 0) return 4;
    if (StoreControlCode(dwThread, "Autorizacao") != 0) return 5;
    if (!StoredWith(dwThread) || !store.CommitCounted()) {
      ErrorReport(dwThread, "Erro Gravação Transação");
      return 4;
    }
  }
  std::snprintf(authNumber, size, "%012lu", static_cast<unsigned long>(TransactionContext().LOT_NSUHOST));
  Log(dwThread, "Autorizacao: %s", authNumber);
  Log(dwThread, "Autorizacao: iAutorizacao OK");
  DateCheck(dwThread);
  CloseAtEnd(dwThread, true);
  return 0;
}

}  // namespace

int DoAuthorization(unsigned dwThread, char* authNumber, std::size_t size) {
  // The products of the request as the caller left them in FILE_TPRD. The
  // host's results replace them while an attempt runs, so an attempt that
  // fails after the first results would leave the next one a part of them.
  const std::vector<PrdRec> products = ReadTemporaryProducts(dwThread);
  return iRetry(dwThread, {"Autorizacao: Tentativa %d de Autorizacao", "Solicitação de Autorização, tentativa %d de %d"},
                EST_C_AUTO, [&](int n) {
                  if (n > 0 && !RestoreProducts(dwThread, products)) return 4;
                  return iAutorizacao(dwThread, n, authNumber, size);
                });
}
