// What the screens reach of the workers: a transaction a form prepared runs
// on its worker and its outcome comes back through a Completion; the
// commands that start a worker with nothing to prepare (initialization,
// closing) and the link test start it here. The screens include this, not
// the workers' own header.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "transactions/workers.h"

// A command's worker started on the GUI thread's transaction, which nobody
// waits for: it tells of itself on the status line and in its messages.
// False after reporting that it could not be created.
bool StartCommandWorker(Worker worker);

// The link test (ValCThread): `status` gets each activity text as it runs,
// `finished` the button's text at its end (both on the worker's thread).
// Null when it could not be created.
std::shared_ptr<RunningTransaction> StartValidation(std::function<void(const std::string&)> status,
                                                    std::function<void(const std::string&)> finished);
