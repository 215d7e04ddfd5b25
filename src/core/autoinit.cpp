#include "core/autoinit.h"

#include <atomic>

#include "base/dailycheck.h"
#include "base/log.h"
#include "base/state.h"
#include "hostlink/connection.h"
#include "iso8583/response.h"
#include "transactions/workers.h"

namespace {

// An automatic initialization was started and its end not yet noticed.
std::atomic<bool> gbAutoInitThread{false};

}  // namespace

void AutoInit(unsigned dwThread) {
  int due = bCheckInit(dwThread, false);
  if (!due || gbAutoInitThread) {
    if (!gbEmInicializacao && gbEmAutoInit) {
      int result = giLastInit;
      if (result == 0)
        Log(dwThread, "AutoInit: Inicializacao Automatica com Sucesso");
      else
        Log(dwThread, "AutoInit: Inicializacao Automatica com ERRO:%d", result);
      gbSilencioso = false;
      gbEmAutoInit = false;
      gbAutoInitThread = false;
      CloseHost(dwThread);
    }
    return;
  }
  Log(dwThread, "AutoInit: Necessidade de Inicializacao detectada");
  gbSilencioso = true;
  gbEmAutoInit = true;
  if (!StartInicThread()) {
    Log(THREAD_GUI, "AutoInit: Erro ao criar o processo InicThread: %ld", static_cast<long>(WorkerLastError()));
    // Nothing runs: leave the terminal as it was so that command files are
    // polled again and the next hourly call tries once more.
    gbEmAutoInit = false;
    gbSilencioso = false;
    return;
  }
  gbAutoInitThread = true;
}
