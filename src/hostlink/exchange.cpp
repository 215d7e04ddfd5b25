#include "hostlink/exchange.h"

#include <atomic>
#include <string>

#include "base/date6.h"
#include "base/log.h"
#include "base/state.h"
#include "base/ui.h"
#include "hostlink/codec_link.h"
#include "hostlink/connection.h"
#include "iso8583/codec.h"
#include "iso8583/errors.h"
#include "store/database.h"
#include "store/params.h"
#include "store/stats.h"

namespace {

constexpr int kMinTimeout = 30;
constexpr int kDefaultTimeout = 60;

std::atomic<int> g_msg_count{0};
std::atomic<int> g_msg_limit{0};

void Status(const char* text) { GetUi().StatusText(0, text); }

// Stamps the time of the last transaction into OPER and writes it; 0 or
// EXCH_OPER_WRITE.
int StampOper(unsigned dwThread) {
  Date6 now = Date6Now();
  if (Date6Check(now) != 0) {
    ErrorReport(dwThread, "Erro na gravação da data");
  } else {
    EditOper()->OPER_DHTRAN = now;
  }
  return WriteOper(dwThread) != 0 ? EXCH_OPER_WRITE : 0;
}

// Before a request leaves: what its sender holds (its NSU, the operation
// record just stamped) and what it stores with the request (a command's
// intent) are one commit. False when that could not be stored (reported):
// the request does not leave.
bool CommitBeforeSend(unsigned dwThread) {
  const auto& sentWith = ThisTransaction().sentWith;
  if (sentWith && !sentWith(dwThread, Channel(dwThread).mti)) {
    POS_iHoldCommit(dwThread);
    ErrorReport(dwThread, "Erro Gravação de Operação");
    return false;
  }
  if (POS_iHoldCommit(dwThread) != 0) {
    ErrorReport(dwThread, "Erro Gravação de Operação");
    return false;
  }
  POS_KillPoint("nsu");
  return true;
}

}  // namespace

const char* ExpectedResponseMti(int kind) {
  switch (kind) {
    case TIPOTR_AUTHORIZATION:
    case TIPOTR_CANCEL_AUTHORIZATION: return "0110";
    case TIPOTR_SALE:
    case TIPOTR_CANCEL_SALE: return "0210";
    case TIPOTR_INITIALIZATION: return "0830";
    case TIPOTR_CLOSING: return "0510";
    default: return nullptr;
  }
}

int ResponseTimeout() {
  const InitRec init = Init();
  const char* t = init.COM_TOUTMSG;
  if (t[0] < '0' || t[0] > '9' || t[1] < '0' || t[1] > '9') return kDefaultTimeout;
  int seconds = (t[0] - '0') * 10 + (t[1] - '0');
  return seconds < kMinTimeout ? kDefaultTimeout : seconds;
}

void SetMessageBudget(int limit) {
  g_msg_count.store(0);
  g_msg_limit.store(limit);
}

int MessageCount() { return g_msg_count.load(); }

int iSendReceive(unsigned dwThread, int kind) {
  const char* expected = ExpectedResponseMti(kind);
  if (!expected) return ISO8583_BADPARAM;
  Log(dwThread, "Msgs: iSendReceive acionada para %s", expected);
  if (g_msg_count.load() > g_msg_limit.load()) {
    Log(dwThread, "Msgs: Excedido limite de mensagens: %d", g_msg_count.load());
    ErrorReport(dwThread, "Falha na comunicação");
    return EXCH_SEND_FAILED;
  }
  // An abandoned transaction sends nothing more.
  if (TransactionCancelled()) {
    Log(dwThread, "Msgs: transacao abandonada, nada enviado");
    return ISO8583_CANCEL;
  }
  g_msg_count.fetch_add(1);
  Status("Enviando Dados");
  if (StampOper(dwThread) != 0) return EXCH_OPER_WRITE;
  if (!CommitBeforeSend(dwThread)) return EXCH_OPER_WRITE;
  int rc = ISO8583_SendMessage(dwThread);
  if (rc != 0) {
    CloseHost(dwThread);
    ISO8583_Error(dwThread, rc);
    return EXCH_SEND_FAILED;
  }
  POS_KillPoint("sent");
  MarkLinkActivity();
  EstCount(EST_C_TX);
  int timeout = ResponseTimeout();
  Status("Aguardando Recebimento de Dados");
  char mti[5] = "";
  rc = ISO8583_ReceiveMessage(dwThread, timeout, mti);
  // The answer of an abandoned transaction, or the wait for it, is set
  // aside: nothing of it is read, stored or shown.
  if (TransactionCancelled()) {
    CloseHost(dwThread);
    Log(dwThread, "Msgs: transacao abandonada, resposta descartada");
    return ISO8583_CANCEL;
  }
  if (rc != 0) {
    CloseHost(dwThread);
    if (rc == ISO8583_CONNABORT) return rc;
    ISO8583_Error(dwThread, rc);
    return EXCH_NO_RESPONSE;
  }
  MarkLinkActivity();
  EstCount(EST_C_RX);
  if (std::string(mti) == expected) {
    Log(dwThread, "Msgs: iSendReceive OK");
    // What the answer changes is held until it is stored with the rest.
    POS_HoldResume(dwThread);
    POS_KillPoint("answered");
    return 0;
  }
  CloseHost(dwThread);
  ErrorReport(dwThread, (std::string(mti) + " != " + expected + "Mensagem Inválida").c_str());
  return EXCH_WRONG_MTI;
}
