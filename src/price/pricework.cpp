#include "price/pricework.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "price/pricelookup.h"

struct PriceWorker {
  struct Queued {
    std::shared_ptr<PriceJob> job;
    PriceWork work;
  };

  std::mutex mu;
  std::condition_variable wake;  // a job came, or the end
  std::condition_variable idle;  // nothing queued or under way
  std::deque<Queued> queue;
  std::shared_ptr<PriceJob> current;
  std::thread thread;
  bool stopping = false;

  void Run() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      wake.wait(lock, [this] { return stopping || !queue.empty(); });
      if (queue.empty()) return;
      Queued next = std::move(queue.front());
      queue.pop_front();
      // A cancel of the previous job is over; one of this job raises it
      // again from now on (Cancel takes the same lock).
      ResumePriceCalls();
      current = next.job;
      const bool skip = next.job->cancelled_;
      lock.unlock();
      if (!skip) next.work(next.job);
      next = Queued{};  // what the work held goes here, not under the lock
      lock.lock();
      current.reset();
      if (queue.empty()) idle.notify_all();
    }
  }

  // Never destroyed: a job may still be ending while the process exits.
  static PriceWorker& Get() {
    static PriceWorker* worker = new PriceWorker;
    return *worker;
  }
};

void PriceJob::Cancel() {
  PriceWorker& w = PriceWorker::Get();
  std::lock_guard<std::mutex> lock(w.mu);
  cancelled_ = true;
  if (w.current.get() == this) CancelPriceCalls();
}

std::shared_ptr<PriceJob> RunPriceJob(PriceWork work) {
  auto job = std::make_shared<PriceJob>();
  PriceWorker& w = PriceWorker::Get();
  std::lock_guard<std::mutex> lock(w.mu);
  if (w.stopping) {
    // The terminal is ending: nothing more is started.
    job->cancelled_ = true;
    return job;
  }
  w.queue.push_back({job, std::move(work)});
  if (!w.thread.joinable()) w.thread = std::thread([&w] { w.Run(); });
  w.wake.notify_one();
  return job;
}

void StopPriceWork(int grace_ms) {
  PriceWorker& w = PriceWorker::Get();
  std::unique_lock<std::mutex> lock(w.mu);
  if (!w.thread.joinable()) return;
  w.stopping = true;
  w.wake.notify_one();
  w.idle.wait_for(lock, std::chrono::milliseconds(grace_ms), [&w] { return w.queue.empty() && !w.current; });
  for (PriceWorker::Queued& q : w.queue) q.job->cancelled_ = true;
  if (w.current) {
    w.current->cancelled_ = true;
    CancelPriceCalls();
  }
  std::thread thread = std::move(w.thread);
  lock.unlock();
  thread.join();
  lock.lock();
  w.queue.clear();
  w.stopping = false;
  ResumePriceCalls();
}
