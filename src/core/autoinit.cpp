#include "core/autoinit.h"

#include <memory>

#include "base/dailycheck.h"
#include "base/log.h"
#include "base/state.h"
#include "hostlink/connection.h"
#include "transactions/workers.h"

namespace {

// The automatic initialization started and whose end is not yet noticed
// (poll thread only).
std::shared_ptr<RunningTransaction> gAutoInit;

}  // namespace

void AutoInit(unsigned dwThread) {
  int due = bCheckInit(dwThread, false);
  if (!due || gAutoInit) {
    if (gAutoInit && gAutoInit->Done()) {
      // What it reported is the poll thread's last error text now.
      TakeOutcome(gAutoInit->Wait());
      const int result = gAutoInit->Wait().result;
      if (result == 0)
        Log(dwThread, "AutoInit: Inicializacao Automatica com Sucesso");
      else
        Log(dwThread, "AutoInit: Inicializacao Automatica com ERRO:%d", result);
      gbSilencioso = false;
      gbEmAutoInit = false;
      gAutoInit.reset();
      CloseHost(dwThread);
    }
    return;
  }
  Log(dwThread, "AutoInit: Necessidade de Inicializacao detectada");
  gbSilencioso = true;
  gbEmAutoInit = true;
  // Nobody watches it: its failures are logged, never shown.
  Transaction init = TransactionHere(Worker::kInicThread);
  init.data.quiet = true;
  gAutoInit = StartTransaction(std::move(init));
  if (!gAutoInit) {
    Log(THREAD_GUI, "AutoInit: Erro ao criar o processo InicThread: %ld", static_cast<long>(WorkerLastError()));
    // Nothing runs: leave the terminal as it was so that command files are
    // polled again and the next hourly call tries once more.
    gbEmAutoInit = false;
    gbSilencioso = false;
  }
}
