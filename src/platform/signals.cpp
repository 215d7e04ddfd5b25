/*
 * Offers two ways of taking SIGINT and SIGTERM. In one, they are blocked and collected with a
 * bounded sigtimedwait. In the other, a handler only sets an atomic flag that StopSignalled reads.
 */
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <ctime>

namespace platform {

namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int WaitStopSignal(int timeout_ms) {
  sigset_t set = StopSet();
  if (timeout_ms < 0) timeout_ms = 0;
  // Example: 1500 ms becomes 1 s and 500000000 ns. A negative timeout only checks for a signal
  // already pending.
  struct timespec wait = {timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
  int sig = sigtimedwait(&set, nullptr, &wait);
  return sig == SIGINT || sig == SIGTERM ? sig : 0;
}

namespace {

std::atomic<bool> g_stop{false};

extern "C" void OnStopSignal(int) { g_stop.store(true); }

}  // namespace

void InstallStopSignals() {
  struct sigaction stop{};
  // Since no SA_RESTART flag is set, a blocking call that a stop signal interrupts fails with
  // EINTR.
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

bool StopSignalled() { return g_stop.load(); }

}  // namespace platform
