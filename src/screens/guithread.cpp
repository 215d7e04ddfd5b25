#include "screens/guithread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

namespace {

// Set by the GUI thread when a waited call has run or was dropped.
struct Done {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;

  void Set() {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [this] { return done; });
  }
};

struct Call {
  QPointer<QObject> context;
  std::function<void()> fn;
  std::shared_ptr<Done> done;  // null for a call nobody waits for
};

// The calls waiting for the GUI thread. Every thread reaches them through
// Waiting(), whose first call builds them: the GUI thread too, so it sees
// them built even when a worker made the first call.
struct Calls {
  std::mutex mu;
  std::deque<Call> waiting;
};

Calls& Waiting() {
  static Calls calls;
  return calls;
}

// Runs the next call waiting. One call per wake-up: a call that opens a
// modal screen runs a nested event loop, in which the next wake-up takes
// the next call in order.
void RunNext() {
  Calls& calls = Waiting();
  Call call;
  {
    std::lock_guard<std::mutex> lock(calls.mu);
    if (calls.waiting.empty()) return;
    call = std::move(calls.waiting.front());
    calls.waiting.pop_front();
  }
  if (call.context) call.fn();
  call.fn = nullptr;  // what it carries goes on this thread, before the waiter goes on
  if (call.done) call.done->Set();
}

// Lives on the GUI thread and wakes it: one queued call of Run per call
// waiting, made inside Qt and carrying nothing.
class Waker : public QObject {
  Q_OBJECT

 public:
  Q_INVOKABLE void Run() { RunNext(); }
};

void Add(Call call) {
  {
    Calls& calls = Waiting();
    std::lock_guard<std::mutex> lock(calls.mu);
    calls.waiting.push_back(std::move(call));
  }
  // Built in place, never destroyed (wake-ups still posted at exit go with
  // the application's event queue), and holding nothing of ours that the
  // GUI thread reads: whichever thread builds it, the GUI thread only
  // receives its wake-ups.
  alignas(Waker) static unsigned char place[sizeof(Waker)];
  static Waker* waker = [] {
    auto* w = new (place) Waker;
    if (QCoreApplication* app = QCoreApplication::instance()) w->moveToThread(app->thread());
    return w;
  }();
  QMetaObject::invokeMethod(waker, "Run", Qt::QueuedConnection);
}

bool OnGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

void PostToGui(QObject* context, std::function<void()> fn) {
  Add(Call{context, std::move(fn), nullptr});
}

void RunOnGui(QObject* context, std::function<void()> fn) {
  if (OnGuiThread()) {
    if (context) fn();
    return;
  }
  auto done = std::make_shared<Done>();
  Add(Call{context, std::move(fn), done});
  done->Wait();
}

#include "guithread.moc"
