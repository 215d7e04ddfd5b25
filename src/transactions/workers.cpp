#include "transactions/workers.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/dailycheck.h"
#include "base/log.h"
#include "base/state.h"
#include "base/ui.h"
#include "transactions/transactions.h"

char gszNumAutorizacao[AUTH_NUMBER_LEN + 1] = {};
char gszTrilha1[TRACK1_LEN + 1] = {};
char gszTrilha2[TRACK2_LEN + 1] = {};

std::atomic<int> giLastInit{0};
std::atomic<int> giLastAuto{0};
std::atomic<int> giLastVenda{0};
std::atomic<int> giLastCanc{0};
std::atomic<int> giLastFech{0};
std::atomic<int> giLastSaldo{0};

namespace {

// The worker threads started so far. A finished one is joined when the next
// one starts (or by JoinWorkers), so no thread is left detached.
struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};
std::mutex gWorkersMu;
std::vector<Worker> gWorkers;

std::atomic<bool> gCreateFails{false};
std::atomic<int> gLastCreateError{0};

void ReapFinished() {
  for (auto it = gWorkers.begin(); it != gWorkers.end();) {
    if (it->done->load()) {
      if (it->thread.joinable()) it->thread.join();
      it = gWorkers.erase(it);
    } else {
      ++it;
    }
  }
}

// Starts `body` in a new thread with its activity flag already set, so that a
// caller polling the flag right away sees the worker as running. The worker
// clears the flag as its last step.
template <typename Body>
bool Launch(Watched<bool>& activity, Body body) {
  std::lock_guard<std::mutex> lock(gWorkersMu);
  ReapFinished();
  if (gCreateFails) {
    gLastCreateError = EAGAIN;
    return false;
  }
  activity = true;
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread t([&activity, done, body = std::move(body)]() mutable {
      body();
      GetUi().StatusText(0, " ");
      activity = false;
      done->store(true);
    });
    gWorkers.push_back(Worker{std::move(t), done});
  } catch (const std::system_error& e) {
    gLastCreateError = e.code().value();
    activity = false;
    return false;
  }
  return true;
}

// Parameter text of a worker: at most `width` characters of `text`.
std::string Param(const std::string& text, std::size_t width) { return text.substr(0, width); }

}  // namespace

bool StartInicThread() {
  return Launch(gbEmInicializacao, [] {
    int result = iDoInicializacao(THREAD_WORKER);
    giLastInit = result;
    if (result == 0) MenuRefresh(1);
  });
}

bool StartAutoThread() {
  return Launch(gbEmAutorizacao, [] { giLastAuto = iDoAutorizacao(THREAD_WORKER, gszNumAutorizacao, AUTH_NUMBER_LEN); });
}

bool StartVendThread(const std::string& authNumber, const std::string& saleNumber) {
  return Launch(gbEmVenda, [auth = Param(authNumber, AUTH_NUMBER_LEN), sale = Param(saleNumber, SALE_NUMBER_LEN)] {
    giLastVenda = iDoVenda(THREAD_WORKER, auth.c_str(), sale.c_str());
  });
}

bool StartCancThread(int kind, const std::string& authNumber, const std::string& saleNumber) {
  return Launch(gbEmCancelamento,
                [kind, auth = Param(authNumber, AUTH_NUMBER_LEN), sale = Param(saleNumber, SALE_NUMBER_LEN)] {
                  giLastCanc = iDoCancelamento(THREAD_WORKER, kind, auth.c_str(), sale.c_str());
                });
}

bool StartFechThread() {
  return Launch(gbEmFechamento, [] { giLastFech = iDoFechamento(THREAD_WORKER); });
}

bool StartSaldThread() {
  return Launch(gbEmSaldo, [] { giLastSaldo = iDoSaldo(THREAD_WORKER); });
}

bool StartValCThread(ValidationView view) {
  return Launch(gbEmValidacao, [view = std::move(view)] {
    auto status = [&view](const char* text) {
      if (view.status) view.status(text);
    };
    status("Inicialização");
    if (iDoInicializacao(THREAD_WORKER) != 0) {
      status("Erro na Comunicação com Gestor");
    } else {
      status("Fechamento");
      if (iDoFechamento(THREAD_WORKER) != 0) {
        status("Erro na comunicação com Autorizador");
        if (view.enable_ok) view.enable_ok();
      } else {
        status("Comunicação Normal");
      }
    }
    if (view.ok_text) view.ok_text("OK");
  });
}

int WorkerLastError() { return gLastCreateError; }

void WorkerStartFailed(const char* threadName) {
  std::string text = std::string("Erro ao criar o processo ") + threadName + " !";
  GetUi().MessageBox(text, "Zoltara - Sistema PDV", MB_OK | MB_TASKMODAL | MB_ICONERROR);
  giEncerrando = 2;
  GetUi().Quit();
}

void WaitWorker(const Watched<bool>& activityFlag) {
  WaitUntil([&activityFlag] { return !activityFlag; }, -1);
}

int iDoInit(unsigned dwThread) {
  if (!StartInicThread()) {
    Log(dwThread, "iDoInit: Erro ao criar o processo InicThread: %ld", static_cast<long>(WorkerLastError()));
    return -1;
  }
  WaitWorker(gbEmInicializacao);
  return giLastInit;
}

void JoinWorkers() {
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(gWorkersMu);
    workers.swap(gWorkers);
  }
  for (Worker& w : workers)
    if (w.thread.joinable()) w.thread.join();
}

void SetWorkerCreateFails(bool fail) { gCreateFails = fail; }

