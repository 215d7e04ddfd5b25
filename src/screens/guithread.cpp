#include "screens/guithread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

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

// Lives on the GUI thread; one wake-up per call queued. The wake-up is a
// queued call of Run made inside Qt and carries nothing: the call is taken
// from the queue under its lock.
class Queue : public QObject {
  Q_OBJECT

 public:
  void Add(Call call) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(std::move(call));
    }
    QMetaObject::invokeMethod(this, "Run", Qt::QueuedConnection);
  }

  // One call per wake-up: a call that opens a modal screen runs a nested
  // event loop, in which the next wake-up takes the next call in order.
  Q_INVOKABLE void Run() {
    Call call;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (calls_.empty()) return;
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    if (call.context) call.fn();
    call.fn = nullptr;  // what it carries goes on this thread, before the waiter goes on
    if (call.done) call.done->Set();
  }

 private:
  std::mutex mu_;
  std::deque<Call> calls_;
};

Queue& TheQueue() {
  // Never destroyed: wake-ups still posted at exit are dropped with the
  // application's event queue.
  static Queue* queue = [] {
    auto* q = new Queue;
    if (QCoreApplication* app = QCoreApplication::instance()) q->moveToThread(app->thread());
    return q;
  }();
  return *queue;
}

bool OnGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

void PostToGui(QObject* context, std::function<void()> fn) {
  TheQueue().Add(Call{context, std::move(fn), nullptr});
}

void RunOnGui(QObject* context, std::function<void()> fn) {
  if (OnGuiThread()) {
    if (context) fn();
    return;
  }
  auto done = std::make_shared<Done>();
  TheQueue().Add(Call{context, std::move(fn), done});
  done->Wait();
}

#include "guithread.moc"
