#include "fixture.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/dailycheck.h"
#include "base/log.h"
#include "base/state.h"
#include "core/terminal.h"
#include "platform/clock.h"
#include "price/pricework.h"
#include "printing/printer.h"
#include "screens/gui.h"
#include "screens/printerdevice.h"
#include "store/params.h"

namespace screens_testing {

namespace {

// A modal window that no watcher takes holds the test inside exec() until
// the test runner kills the whole program, which then says nothing about
// where it stopped. The same modal window open for two minutes is named in
// a warning and closed, so the test fails at its next check instead.
void GuardModals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct Open {
    QPointer<QWidget> window;
    std::int64_t since = 0;
  };
  auto open = std::make_shared<Open>();
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [open] {
    QWidget* modal = QApplication::activeModalWidget();
    const std::int64_t now = platform::MonotonicMs();
    if (modal != open->window) {
      open->window = modal;
      open->since = now;
      return;
    }
    if (!modal || now - open->since < 120000) return;
    qWarning("Modal window '%s' (%s) left open for 2 minutes with nothing to answer it: closed",
             qPrintable(modal->objectName()), qPrintable(modal->windowTitle()));
    open->since = now;
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
  });
  timer->start(500);
}

}  // namespace

Terminal::Terminal(bool ready, const std::string& dir) : path_(dir.empty() ? temp_.path() : dir) {
  QApplication::setQuitOnLastWindowClosed(false);
  GuardModals();
  SetScreensLook();
  // The printers the setup screen offers are the test's own: none, unless
  // the test lists some; never the machine's.
  SetPrinterLister([] { return PrinterList{}; });
  ui_ = std::make_unique<QtUi>();
  SetUi(ui_.get());
  window_ = std::make_unique<MainWindow>(ui_.get());
  QObject::connect(window_.get(), &MainWindow::terminated, [this](int code) {
    terminated_ = true;
    exit_code_ = code;
  });
  if (!SetWorkingDir(path_)) return;
  started_ = window_->Start() == 0;
  if (started_ && ready) MakeReady();
}

void Terminal::MakeReady() {
  EditOper()->OPER_TRINIT = Date6Now();
  EditOper()->OPER_ESTADO = 1;
  std::memcpy(EditInit()->FARM_FLAGS, "11111111", sizeof Init().FARM_FLAGS);
  EditInit()->COM_TIPOCON1 = LINK_TYPE_TCP;
  gbConfigurado = true;
  MenuRefresh(1);
}

Terminal::~Terminal() {
  if (started_ && !terminated_) Stop();
  window_.reset();
  StopPriceWork();
  SetUi(nullptr);
  ui_.reset();
  giEncerrando = 0;
}

std::string Terminal::LogText() const { return testing_support::ReadAll(LogFilePath()); }

bool Terminal::WaitTerminated(int timeout_ms, int* exit_code) {
  const bool done = QTest::qWaitFor([this] { return terminated_; }, timeout_ms);
  if (exit_code) *exit_code = exit_code_;
  return done;
}

bool Terminal::Stop(int timeout_ms) {
  window_->LeaveWithoutAsking();
  return WaitTerminated(timeout_ms);
}

namespace {

// Polls every 20 ms until `act` takes the active modal widget, or the time
// is up. The modal widget is offered only once it is the active window, as
// the operator's keys reach a window only then: a window shown by exec()
// is activated by the window system a moment later, and until then the
// application has no focus widget, so a key sent earlier would be taken by
// a screen's own Enter order as coming from no field (on a busy machine the
// first tick often comes before the activation). A modal window that is not
// active is asked to become so, as a window manager does for a dialog that
// comes up or whose window on top has closed (the offscreen platform does
// not always). A watcher still waiting when the test program ends goes with
// the application.
void WhenModal(std::function<bool(QWidget*)> act, int timeout_ms) {
  auto* timer = new QTimer(qApp);
  auto deadline = platform::MonotonicMs() + timeout_ms;
  QObject::connect(timer, &QTimer::timeout, [timer, act, deadline] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && !modal->isActiveWindow()) {
      modal->activateWindow();
      modal = nullptr;  // offered at a later tick, once active
    }
    if ((modal && act(modal)) || platform::MonotonicMs() > deadline) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(20);
}

}  // namespace

std::shared_ptr<Seen> AnswerNextBox(const QString& button, int timeout_ms, const QString& text,
                                    std::function<void()> inspect) {
  auto seen = std::make_shared<Seen>();
  WhenModal(
      [seen, button, text, inspect](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box || (!text.isEmpty() && box->text() != text)) return false;
        if (inspect) inspect();
        seen->seen = true;
        seen->name = box->objectName();
        seen->caption = box->windowTitle();
        seen->text = box->text();
        for (QAbstractButton* b : box->buttons())
          if (b->text() == button) {
            b->click();
            return true;
          }
        box->reject();
        return true;
      },
      timeout_ms);
  return seen;
}

std::shared_ptr<Seen> OnNextDialog(const QString& name, std::function<void(QWidget*)> act, int timeout_ms) {
  auto seen = std::make_shared<Seen>();
  WhenModal(
      [seen, name, act](QWidget* modal) {
        if (modal->objectName() != name) return false;
        seen->seen = true;
        seen->name = name;
        seen->caption = modal->windowTitle();
        act(modal);
        return true;
      },
      timeout_ms);
  return seen;
}

std::shared_ptr<Seen> CloseNextDialog(const QString& name, std::function<void(QWidget*)> inspect, int timeout_ms) {
  return OnNextDialog(
      name,
      [inspect](QWidget* modal) {
        if (inspect) inspect(modal);
        QTest::keyClick(modal, Qt::Key_Escape);
      },
      timeout_ms);
}

namespace {
std::string gPdfPath;  // where PrintToPdf's printer writes
}  // namespace

void PrintToPdf(const std::string& path) {
  gPdfPath = path;
  SetPrinterOpener([](const std::string&, int*) -> std::unique_ptr<PrinterDevice> {
    return std::make_unique<QtPrinterDevice>(QString::fromStdString(gPdfPath));
  });
}

}  // namespace screens_testing
