// make screenshots: renders the main window (new and ready), its menus, the
// tray menu, a message box and every screen of the command table in its main
// states into PNG files, on whatever platform Qt is given (the offscreen one
// by make), so that the screens can be looked at without a desktop.
//
//   zolt-screenshots OUTPUT_DIR
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdlib.h>

#include "base/dailycheck.h"
#include "base/state.h"
#include "core/terminal.h"
#include "screens/buttonbar.h"
#include "screens/commandtable.h"
#include "screens/gui.h"
#include "screens/mainwindow.h"
#include "screens/messagebox.h"
#include "screens/qtui.h"

namespace {

void Settle() {
  for (int i = 0; i < 10; ++i) {
    QApplication::processEvents();
    QThread::msleep(10);
  }
}

// The offscreen platform draws no window frame: a plain title bar above the
// window's picture shows its caption (menus and pop-ups have none).
QPixmap WithTitle(QWidget* window) {
  const QPixmap body = window->grab();
  const QString title = window->windowTitle();
  if (title.isEmpty() || (window->windowFlags() & Qt::Popup) == Qt::Popup) return body;
  const int bar = 24;
  QPixmap framed(body.width() + 2, body.height() + bar + 1);
  framed.fill(QColor(0x4a, 0x55, 0x68));
  QPainter painter(&framed);
  painter.setPen(Qt::white);
  QFont font = QApplication::font();
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRect(8, 0, body.width() - 16, bar), Qt::AlignVCenter | Qt::AlignLeft, title);
  painter.drawPixmap(1, bar, body);
  return framed;
}

class DirShots : public ScreenShots {
 public:
  explicit DirShots(const QString& dir) : dir_(dir) {}
  void Save(QWidget* window, const QString& name) override {
    window->show();
    Settle();
    const QString path = dir_ + QLatin1Char('/') + name + QStringLiteral(".png");
    if (WithTitle(window).save(path)) {
      std::printf("%s\n", qPrintable(path));
    } else {
      std::fprintf(stderr, "zolt-screenshots: could not write %s\n", qPrintable(path));
      failed = true;
    }
  }
  bool failed = false;

 private:
  QString dir_;
};

// A menu as it drops down.
void ShootMenu(DirShots& shots, QMenu* menu, const QString& name) {
  menu->popup(QPoint(0, 0));
  shots.Save(menu, name);
  menu->hide();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "uso: zolt-screenshots DIRETORIO\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  SetScreensLook();
  const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  QDir().mkpath(out);
  DirShots shots(out);

  // A terminal of its own in a temporary directory.
  char tmpl[] = "/tmp/zolt-screenshots-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (!dir || !SetWorkingDir(dir)) return 1;
  int code = 0;
  {
    QtUi ui;
    SetUi(&ui);
    MainWindow window(&ui);
    bool gone = false;
    QObject::connect(&window, &MainWindow::terminated, [&gone](int) { gone = true; });
    if (window.Start() != 0) return 1;
    Settle();
    shots.Save(&window, QStringLiteral("main-window-new"));

    // Initialized today, open, every permission: the commands enabled.
    gstOper.OPER_TRINIT = Date6Now();
    gstOper.OPER_ESTADO = 1;
    std::memcpy(gstInit.FARM_FLAGS, "11111111", sizeof gstInit.FARM_FLAGS);
    gstInit.COM_TIPOCON1 = '2';
    gbConfigurado = true;
    MenuRefresh(1);
    window.ShowStatus(0, QStringLiteral("Ocioso"));
    shots.Save(&window, QStringLiteral("main-window"));
    window.resize(550, 430);
    shots.Save(&window, QStringLiteral("main-window-smallest"));
    window.resize(775, 550);

    int i = 0;
    for (QAction* top : window.menuBar()->actions())
      ShootMenu(shots, top->menu(), QStringLiteral("menu-%1").arg(++i));
    ShootMenu(shots, window.trayMenu(), QStringLiteral("tray-menu"));

    // The exit question, as every message box looks.
    QTimer::singleShot(200, [&shots] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        shots.Save(box, QStringLiteral("message-box"));
        box->reject();
      }
    });
    ShowMessageBox(&window, "Você deseja realmente fechar o Sistema ZOLT ?", "ATENÇÃO", MB_YESNO | MB_ICONWARNING);

    for (const ScreenKind* kind : AllScreens()) {
      if (!kind->make) {
        std::printf("(%s: screen not built yet)\n", kind->name);
        continue;
      }
      if (kind->shoot) {
        kind->shoot(&window, shots);
        continue;
      }
      OperatorScreen* screen = kind->make(&window, 0);
      shots.Save(screen, QString::fromUtf8(kind->name));
      delete screen;
    }

    window.LeaveWithoutAsking();
    for (int waited = 0; !gone && waited < 15000; waited += 10) {
      QApplication::processEvents();
      QThread::msleep(10);
    }
    code = gone && !shots.failed ? 0 : 1;
  }
  SetUi(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return code;
}
