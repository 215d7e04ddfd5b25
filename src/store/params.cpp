#include "store/params.h"

#include <functional>
#include <mutex>

#include "base/date6.h"
#include "base/log.h"
#include "base/state.h"
#include "store/database.h"
#include "store/recordfile.h"

namespace {

constexpr std::uint32_t kNsuMax = 999999;

// One write of a parameter file at a time. A writer takes it while it still
// holds the image, whose copy it then writes: the writes go in the order of
// the copies, so the file never goes back to an older image. (The image is
// always taken first, so that nobody waits for the image while holding this.)
std::mutex gWriteMu;

// Writes record 0 of `file` from the image, after `change` (when given) has
// changed it; the store's result.
template <typename Record>
int StoreImage(unsigned dwThread, int file, ParameterImage<Record>& image,
               const std::function<void(Record&)>& change = {}) {
  auto edit = image.Lock();
  if (change) change(*edit);
  const Record copy = *edit;
  std::lock_guard<std::mutex> writing(gWriteMu);
  edit.Release();
  return POS_iFileWrite(dwThread, file, 0, sizeof copy, &copy);
}

// Rewrites a parameter record from its image; `name` is the writer's name
// in the log lines.
template <typename Record>
int WriteParameterRecord(unsigned dwThread, const char* name, int file, ParameterImage<Record>& image) {
  Log(dwThread, "Util: %s", name);
  const int rc = StoreImage(dwThread, file, image);
  if (rc != 0) {
    Log(dwThread, "%s: Erro %d", name, rc);
    ErrorReport(dwThread, "Erro Gravação Inicialização");
    return 1;
  }
  return 0;
}

}  // namespace

int WriteOper(unsigned dwThread) {
  bool dated = true;
  const int rc = StoreImage<OperRec>(dwThread, FILE_OPER, OperImage(), [&dated](OperRec& oper) {
    oper.OPER_DHINIT = Date6Now();
    dated = Date6Check(oper.OPER_DHINIT) == 0;
    if (oper.OPER_NSU > kNsuMax) oper.OPER_NSU = 1;
  });
  if (!dated) ErrorReport(dwThread, "Erro na gravação da data");
  if (rc != 0) {
    Log(dwThread, "WriteOper: Erro %d", rc);
    ErrorReport(dwThread, "Erro Gravação de Operação");
    return 1;
  }
  return 0;
}

std::uint32_t NsuAfter(std::uint32_t nsu) { return nsu >= kNsuMax ? 1 : nsu + 1; }

namespace {

// Takes the next NSU in the image and sets the class of the calling thread's
// transaction.
std::uint32_t TakeNext(int transClass, int* cls) {
  *cls = (transClass == TRANS_SALDO || transClass == TRANS_PBM || transClass == TRANS_CONV) ? transClass : TRANS_INIT;
  TransactionContext().LOT_CONVTP = static_cast<std::uint8_t>(*cls);
  auto oper = EditOper();
  const std::uint32_t nsu = NsuAfter(oper->OPER_NSU);
  oper->OPER_NSU = nsu;
  return nsu;
}

}  // namespace

std::uint32_t NewNsu(unsigned dwThread, int transClass) {
  int cls = 0;
  const std::uint32_t nsu = TakeNext(transClass, &cls);
  if (WriteOper(dwThread) != 0) return 0;
  Log(dwThread, "Util: NewNsu, NSU %lu tipo %d", static_cast<unsigned long>(nsu), cls);
  return nsu;
}

std::uint32_t DrawNsu(unsigned dwThread, int transClass) {
  int cls = 0;
  const std::uint32_t nsu = TakeNext(transClass, &cls);
  // A database that takes no write now would not store the NSU before the
  // request leaves either: the draw fails as NewNsu's would.
  const int rc = POS_iWriteCheck(dwThread);
  if (rc != 0) {
    Log(dwThread, "WriteOper: Erro %d", rc);
    ErrorReport(dwThread, "Erro Gravação de Operação");
    return 0;
  }
  Log(dwThread, "Util: NewNsu, NSU %lu tipo %d", static_cast<unsigned long>(nsu), cls);
  return nsu;
}

int WriteInit(unsigned dwThread) { return WriteParameterRecord(dwThread, "WriteInit", FILE_INIT, InitImage()); }

int WritePfix(unsigned dwThread) { return WriteParameterRecord(dwThread, "WritePfix", FILE_PFIX, PfixImage()); }
