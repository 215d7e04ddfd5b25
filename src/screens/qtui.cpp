/*
 * Implements the Ui calls by running them on the GUI thread: one-way calls are posted through
 * Queue, questions through Ask, which blocks the asking thread on a Pending record until the GUI
 * thread or Close answers it. The records are shared by the asker, the posted lambda and the
 * pending_ list, which mu_ guards. Once closed_ is set, calls go to the headless interface or
 * answer as it would.
 */
#include "screens/qtui.h"

#include <QApplication>
#include <QThread>

#include "core/update.h"
#include "screens/downloaddialog.h"
#include "screens/guithread.h"
#include "screens/mainwindow.h"
#include "screens/manualpricedialog.h"
#include "screens/messagebox.h"

// One outstanding question: its own mutex and condition variable carry the answer from whichever
// side sets it first to the waiting thread; unattended is kept so Close can answer for it.
struct QtUi::Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int answer = 0;
  std::function<int()> unattended;

  // The first answer wins; false when it had been answered already.
  bool Answer(int value) {
    std::lock_guard<std::mutex> lock(mu);
    if (done) return false;
    done = true;
    answer = value;
    cv.notify_all();
    return true;
  }
};

QtUi::QtUi() = default;

QtUi::~QtUi() { Close(); }

void QtUi::SetView(MainWindow* view) { view_ = view; }

bool QtUi::OnGuiThread() const { return QThread::currentThread() == thread(); }

void QtUi::Close() {
  // closed_ is set before the list is taken, so a concurrent Ask either sees it under mu_ and
  // answers unattended, or has already pushed its record, which is answered here.
  closed_ = true;
  std::vector<std::shared_ptr<Pending>> pending;
  {
    std::lock_guard<std::mutex> lock(mu_);
    pending.swap(pending_);
  }
  // Answered outside mu_; an answer the GUI thread gave first is kept, since Answer ignores the
  // second one.
  for (const auto& p : pending) p->Answer(p->unattended());
}

void QtUi::Queue(std::function<void()> fn) {
  if (closed_) return;
  PostToGui(this, std::move(fn));
}

int QtUi::Ask(std::function<int()> ask, std::function<int()> unattended) {
  if (closed_) return unattended();
  // On the GUI thread the question runs directly: waiting here would block the event loop that has
  // to show it.
  if (OnGuiThread()) return ask();
  auto call = std::make_shared<Pending>();
  call->unattended = unattended;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Checked again under mu_, since Close may have taken the list since the first check; a record
    // pushed after that would never be answered.
    if (closed_) return unattended();
    pending_.push_back(call);
  }
  PostToGui(this, [this, call, ask = std::move(ask)] {
    {
      std::lock_guard<std::mutex> lock(call->mu);
      if (call->done) return;  // answered by Close meanwhile
    }
    call->Answer(ask());
    std::lock_guard<std::mutex> lock(mu_);
    std::erase(pending_, call);
  });
  std::unique_lock<std::mutex> lock(call->mu);
  // The predicate covers an answer given before the wait began and spurious wake-ups.
  call->cv.wait(lock, [&] { return call->done; });
  return call->answer;
}

void QtUi::StatusText(int part, const std::string& text) {
  if (closed_) return headless_.StatusText(part, text);
  auto show = [this, part, t = QString::fromStdString(text)] {
    if (view_) view_->ShowStatus(part, t);
  };
  OnGuiThread() ? show() : Queue(show);
}

int QtUi::MessageBox(const std::string& text, const std::string& caption, unsigned style) {
  return Ask(
      [this, text, caption, style] {
        return ShowMessageBox(view_.data(), QString::fromStdString(text), QString::fromStdString(caption), style);
      },
      [this, text, caption, style] { return headless_.MessageBox(text, caption, style); });
}

void QtUi::Beep(unsigned frequency, unsigned duration_ms) {
  (void)frequency;
  (void)duration_ms;
  if (closed_) return;
  OnGuiThread() ? QApplication::beep() : Queue([] { QApplication::beep(); });
}

void QtUi::MenuState(int command, bool enabled) {
  auto apply = [this, command, enabled] {
    if (view_) view_->SetCommandEnabled(command, enabled);
  };
  OnGuiThread() ? apply() : Queue(apply);
}

int QtUi::ChooseDependent(const std::vector<std::string>& names) {
  return Ask(
      [this, names] {
        if (!chooser_) return headless_.ChooseDependent(names);
        return chooser_(view_.data(), names);
      },
      [this, names] { return headless_.ChooseDependent(names); });
}

int QtUi::ManualPrice(std::int64_t* cents) {
  // The amount travels through the answer's holder: the asking thread may be
  // another one, and it reads the amount only once the screen has closed.
  auto amount = std::make_shared<std::int64_t>(0);
  const int rc = Ask(
      [this, amount] {
        ManualPriceDialog screen(view_.data(), 0);
        const int result = screen.exec();
        *amount = screen.cents();
        return result;
      },
      [this, amount] { return headless_.ManualPrice(amount.get()); });
  // Only an answer of 1 passes the amount back; any other leaves *cents untouched.
  if (rc == 1) *cents = *amount;
  return rc;
}

void QtUi::Quit() {
  if (closed_) return headless_.Quit();
  auto quit = [this] {
    if (view_) view_->LeaveWithoutAsking();
  };
  OnGuiThread() ? quit() : Queue(quit);
}

void QtUi::PostCommand(int command) {
  // Posted even from the GUI thread: the command runs after the caller's
  // own work, as a posted window message would.
  Queue([this, command] {
    if (view_) view_->RunPostedCommand(command);
  });
}

void QtUi::DownloadOpen() {
  if (closed_) return headless_.DownloadOpen();
  auto open = [this] {
    // A second open only raises the window; the QPointer turns null once the dialog deletes itself
    // on close, and a new one is made then.
    if (download_) return download_->raise();
    download_ = new DownloadDialog(view_.data(), 0);
    download_->setAttribute(Qt::WA_DeleteOnClose);
    download_->SetOnCancel([] { RequestUpdateCancel(); });
    download_->show();
  };
  OnGuiThread() ? open() : Queue(open);
}

void QtUi::DownloadProgress(int percent, const std::string& status, const std::string& message) {
  if (closed_) return headless_.DownloadProgress(percent, status, message);
  auto show = [this, percent, s = QString::fromStdString(status), m = QString::fromStdString(message)] {
    if (download_) download_->ShowProgress(percent, s, m);
  };
  OnGuiThread() ? show() : Queue(show);
}

void QtUi::DownloadClose() {
  if (closed_) return headless_.DownloadClose();
  auto close = [this] {
    if (download_) download_->Finish();
  };
  OnGuiThread() ? close() : Queue(close);
}
