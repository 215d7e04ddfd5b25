#include "store/params.h"

#include "base/date6.h"
#include "base/log.h"
#include "base/state.h"
#include "store/recordfile.h"

namespace {
constexpr std::uint32_t kNsuMax = 999999;
}

int WriteOper(unsigned dwThread) {
  gstOper.OPER_DHINIT = Date6Now();
  if (iDate6Check(gstOper.OPER_DHINIT) != 0) ErrorReport(dwThread, "Erro na gravação da data");
  if (gstOper.OPER_NSU > kNsuMax) gstOper.OPER_NSU = 1;
  int rc = POS_iFileWrite(dwThread, FILE_OPER, 0, sizeof gstOper, &gstOper);
  if (rc != 0) {
    Log(dwThread, "WriteOper: Erro %d", rc);
    ErrorReport(dwThread, "Erro Gravação de Operação");
    return 1;
  }
  return 0;
}

std::uint32_t NewNsu(unsigned dwThread, int transClass) {
  const int cls = (transClass == TRANS_SALDO || transClass == TRANS_PBM || transClass == TRANS_CONV) ? transClass
                                                                                                      : TRANS_INIT;
  TransactionContext().LOT_CONVTP = static_cast<std::uint8_t>(cls);
  std::uint32_t nsu = gstOper.OPER_NSU + 1;
  if (nsu > kNsuMax || nsu == 0) nsu = 1;
  gstOper.OPER_NSU = nsu;
  if (WriteOper(dwThread) != 0) return 0;
  Log(dwThread, "Util: NewNsu, NSU %lu tipo %d", static_cast<unsigned long>(nsu), cls);
  return nsu;
}

namespace {

// Rewrites record 0 of a parameter file from its image; `name` is the
// writer's name in the log lines.
int WriteParameterRecord(unsigned dwThread, const char* name, int file, const void* image, int size) {
  Log(dwThread, "Util: %s", name);
  int rc = POS_iFileWrite(dwThread, file, 0, size, image);
  if (rc != 0) {
    Log(dwThread, "%s: Erro %d", name, rc);
    ErrorReport(dwThread, "Erro Gravação Inicialização");
    return 1;
  }
  return 0;
}

}  // namespace

int WriteInit(unsigned dwThread) {
  return WriteParameterRecord(dwThread, "WriteInit", FILE_INIT, &gstInit, sizeof gstInit);
}

int WritePfix(unsigned dwThread) {
  return WriteParameterRecord(dwThread, "WritePfix", FILE_PFIX, &gstPfix, sizeof gstPfix);
}
