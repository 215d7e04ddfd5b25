// The price sources' work off the GUI thread. Loading and logging on to a
// price library, asking a price and the customer search can each take as
// long as a foreign library or the automation software takes (up to the
// call's time-out, or for ever when a library hangs); the screens hand them
// to one worker thread of the process and show their wait state meanwhile.
// The worker runs the jobs one at a time in the order they were asked for,
// so a library is loaded, asked and unloaded in that order whichever screen
// asked. A job is cancelled from any thread: the call it is making into a
// library ends at once (CancelPriceCalls) and it asks the operator nothing
// more.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

class PriceJob;
using PriceWork = std::function<void(const std::shared_ptr<PriceJob>& job)>;

class PriceJob {
 public:
  // The job does not start, or the library call it is making ends now and
  // it asks the operator nothing more. The work still runs to its end (at
  // once); whoever takes its result checks cancelled() first.
  void Cancel();
  bool cancelled() const { return cancelled_; }

 private:
  friend struct PriceWorker;
  friend std::shared_ptr<PriceJob> RunPriceJob(PriceWork work);
  friend void StopPriceWork(int grace_ms);
  std::atomic<bool> cancelled_{false};
};

// Runs `work` on the price worker once the jobs asked before it have ended;
// the work is handed its own job. The worker starts with the first job.
std::shared_ptr<PriceJob> RunPriceJob(PriceWork work);

// Ends the worker at the end of the terminal: the jobs asked so far get up
// to grace_ms to end (an unload logs off from its library), then the one
// under way is cancelled and the rest are dropped. Returns once the worker
// has ended; a later RunPriceJob starts a new one.
void StopPriceWork(int grace_ms = 2000);
