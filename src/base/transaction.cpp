/*
 * Keeps each thread's transaction and cancel flag in thread-local storage, and the last sale in
 * one mutex-guarded global that is copied in and out.
 */
#include "base/transaction.h"

#include <mutex>

namespace {

thread_local const std::atomic<bool>* gCancel = nullptr;

std::mutex gLastSaleMu;
LastSale gLastSale;

}  // namespace

TransactionData& ThisTransaction() {
  thread_local TransactionData data;
  return data;
}

namespace {
thread_local OperatorWaitHook gOperatorWait = nullptr;
}  // namespace

void SetOperatorWaitHook(OperatorWaitHook hook) { gOperatorWait = hook; }

void BeforeOperatorWait(unsigned dwThread) {
  if (gOperatorWait) gOperatorWait(dwThread);
}

bool TransactionCancelled() { return gCancel != nullptr && gCancel->load(); }

// The previous flag is saved and restored at destruction, so scopes nest and an inner one never
// leaves its flag behind.
CancelScope::CancelScope(const std::atomic<bool>* flag) : previous_(gCancel) { gCancel = flag; }

CancelScope::~CancelScope() { gCancel = previous_; }

LastSale LastSaleMade() {
  std::lock_guard<std::mutex> lock(gLastSaleMu);
  return gLastSale;
}

void SetLastSaleMade(const LastSale& sale) {
  std::lock_guard<std::mutex> lock(gLastSaleMu);
  gLastSale = sale;
}
