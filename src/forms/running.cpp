/*
 * Starts workers for the screens: each builds a transaction for its worker with TransactionHere
 * and hands it to StartTransaction, and a command whose worker cannot start is reported through
 * WorkerStartFailed.
 */
#include "forms/running.h"

#include <utility>

bool StartCommandWorker(Worker worker) {
  if (StartTransaction(TransactionHere(worker))) return true;
  WorkerStartFailed(worker);
  return false;
}

std::shared_ptr<RunningTransaction> StartValidation(std::function<void(const std::string&)> status,
                                                    std::function<void(const std::string&)> finished) {
  ValidationView view;
  view.status = std::move(status);
  view.ok_text = std::move(finished);
  Transaction validation = TransactionHere(Worker::kValCThread);
  validation.validation = std::move(view);
  return StartTransaction(std::move(validation));
}
