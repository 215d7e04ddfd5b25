/*
 * Holds the process-wide flags, settings and parameter images, and the wake-up by which threads
 * wait on them. Every change of a Watched value calls StateChanged, which notifies the one
 * condition variable WaitUntil sleeps on, so a waiter looks at its predicate again at each change
 * instead of polling. The settings and the three images are function-local statics built on their
 * first call. The stop state moves from 0 to 1 to 2 through RequestStop and StopReached.
 */
#include "base/state.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/service.h"

namespace {

std::mutex gStateMu;
std::condition_variable gStateCv;
std::atomic<void (*)()> gStateHook{nullptr};

}  // namespace

void StateChanged() {
  // Taking the lock orders the change before a waiter's next look: one that
  // has just looked and not yet slept cannot miss the wake-up.
  { std::lock_guard<std::mutex> lock(gStateMu); }
  gStateCv.notify_all();
  if (void (*hook)() = gStateHook.load()) hook();
}

void SetStateChangedHook(void (*hook)()) { gStateHook = hook; }

bool WaitUntil(const std::function<bool()>& pred, std::int64_t timeout_ms) {
  std::unique_lock<std::mutex> lock(gStateMu);
  // A keep-alive interval of 0, or a thread that is not the watchdog's keeper, takes the plain
  // condition-variable wait; in either path pred is called with gStateMu held.
  const std::int64_t keepAlive = platform::WatchdogKeeper() ? platform::KeepAliveIntervalMs() : 0;
  if (keepAlive == 0) {
    if (timeout_ms < 0) {
      gStateCv.wait(lock, pred);
      return true;
    }
    return gStateCv.wait_for(lock, std::chrono::milliseconds(timeout_ms), pred);
  }
  // The watchdog's keeper waits in slices and keeps the service alive
  // between them: it is waiting, not stuck.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (pred()) return true;
    auto slice = std::chrono::milliseconds(keepAlive);
    if (timeout_ms >= 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      // The slice is cut to what is left before the deadline plus 1 ms, so the wait ends just past
      // it and the check above returns false: 300 ms left with a 5000 ms interval gives a 301 ms
      // slice.
      slice = std::min(slice, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                  std::chrono::milliseconds(1));
    }
    if (gStateCv.wait_for(lock, slice, pred)) return true;
    // Not under the lock: the manager's socket must never hold up the
    // threads that change the state.
    lock.unlock();
    platform::ServiceKeepAlive();
    lock.lock();
  }
}

namespace {
std::string gWorkingDir;
}  // namespace

const std::string& WorkingDir() { return gWorkingDir; }
void UseWorkingDir(std::string dir) { gWorkingDir = std::move(dir); }

Watched<int> giEncerrando{0};
std::atomic<int> giPedidoCancela{0};
std::atomic<bool> gbSilencioso{false};
std::atomic<bool> gbConfigurado{false};
std::atomic<bool> gbEmConfiguracao{false};
std::atomic<int> giRelatorio{0};

Watched<bool> gbEmAutorizacao{false};
Watched<bool> gbEmFechamento{false};
Watched<bool> gbEmInicializacao{false};
Watched<bool> gbEmCancelamento{false};
Watched<bool> gbEmSaldo{false};
Watched<bool> gbEmValidacao{false};
Watched<bool> gbEmCarga{false};
Watched<bool> gbEmVenda{false};
Watched<bool> gbEmAutoInit{false};


ParameterImage<PfixRec>& PfixImage() {
  static ParameterImage<PfixRec> image;
  return image;
}

ParameterImage<InitRec>& InitImage() {
  static ParameterImage<InitRec> image;
  return image;
}

ParameterImage<OperRec>& OperImage() {
  static ParameterImage<OperRec> image;
  return image;
}

void RequestStop() {
  int running = 0;
  // Only 0 becomes 1, so a second request, or one after StopReached, leaves the value as it is and
  // sends no wake-up.
  giEncerrando.compare_exchange_strong(running, 1);
}

void StopReached() { giEncerrando = 2; }

TerminalSettings& Settings() {
  static TerminalSettings settings;
  return settings;
}

std::string GetURLDownload() { return Settings().gszURLDownload.get(); }

void SetURLDownload(const std::string& url) { Settings().gszURLDownload = url; }

namespace {
// Starts raised so that the poll thread's first take returns true and reads the directory.
std::atomic<bool> g_command_dir_changed{true};
}  // namespace

void SetCommandDirChanged() { g_command_dir_changed = true; }
bool TakeCommandDirChanged() { return g_command_dir_changed.exchange(false); }

// Validation, the load and the automatic initialization are not counted here.
bool TransactionRunning() {
  return gbEmAutorizacao || gbEmFechamento || gbEmInicializacao || gbEmCancelamento || gbEmSaldo || gbEmVenda;
}

bool StopRequested() { return giEncerrando.load() > 0; }

// WaitUntil returns true when the stop is seen, so the negation is true only when the whole pause
// ran out; a negative ms has no limit and ends only at a stop.
bool PauseUnlessStopped(std::int64_t ms) { return !WaitUntil(StopRequested, ms); }

// When several flags are set, the first raised one in this order names the activity.
const char* ActivityText() {
  if (gbEmAutorizacao) return "Solicitação de Autorização";
  if (gbEmFechamento) return "Fechamento";
  if (gbEmInicializacao) return "Inicialização";
  if (gbEmCancelamento) return "Cancelamento";
  if (gbEmSaldo) return "Consulta de Saldo";
  if (gbEmValidacao) return "Validação de Comunicação";
  if (gbEmCarga) return "Carga em Memória";
  if (gbEmVenda) return "Venda";
  if (gbEmAutoInit) return "Inicialização Automática";
  return ACTIVITY_IDLE;
}
