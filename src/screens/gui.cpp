#include "screens/gui.h"

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/state.h"
#include "core/terminal.h"
#include "platform/fs.h"
#include "platform/service.h"
#include "platform/signals.h"
#include "price/pricework.h"
#include "screens/images.h"
#include "screens/instance.h"
#include "screens/mainwindow.h"
#include "screens/messagebox.h"
#include "screens/printerdevice.h"
#include "screens/qtui.h"

void SetScreensLook() {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setPalette(QApplication::style()->standardPalette());
  QFont font(QStringLiteral("DejaVu Sans"), 9);
  font.setStyleHint(QFont::SansSerif);
  QApplication::setFont(font);
  InitImages();
  QApplication::setWindowIcon(AppIcon());
}

namespace {

constexpr const char* kUsage =
    "uso: zolt-pdv-gui [--workdir DIR]\n"
    "       zolt-pdv-gui --help | --version\n";
constexpr const char* kAbout =
    "O terminal PDV do Sistema Quorvian com suas telas: a janela principal, os menus e as teclas\n"
    "de função, as telas de configuração e o ícone na área de notificação. zolt-pdv o inicia\n"
    "quando há uma tela.\n"
    "\n"
    "  --workdir DIR   diretório de trabalho (padrão: ";
constexpr const char* kOptions =
    "  -h, --help      este texto\n"
    "  --version       a versão\n"
    "\n"
    "Mais em zolt-pdv-gui(1) e zolt-pdv(1).\n";

}  // namespace

int SecondStart(const std::string& workdir, const std::string& error, int timeout_ms) {
  if (InstanceChannel::AskToShow(workdir, timeout_ms)) return 0;
  platform::WriteStandardError(platform::PRIORITY_ERROR, error);
  // Started from the desktop, the operator would otherwise see nothing at
  // all.
  const std::string text = error + ".\n\nUm terminal sem tela (o serviço) ou de outra sessão usa este diretório: "
                                   "as telas abrem quando ele for encerrado.";
  ShowMessageBox(nullptr, QString::fromStdString(text), QStringLiteral("Zoltara - Sistema PDV"), MB_OK | MB_ICONERROR);
  return 1;
}

int RunGui(int argc, char** argv) {
  // Stop signals are taken by the GUI thread only (every thread started later
  // inherits the block): SIGTERM at the end of the desktop session ends the
  // terminal in order, like the end of a Windows session.
  platform::BlockStopSignals();

  std::vector<std::string> args(argv + 1, argv + argc);
  TerminalOptions options;
  std::string error;
  if (!ParseTerminalOptions(args, &options, &error)) {
    std::fprintf(stderr, "zolt-pdv-gui: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  // Before Qt: no display is needed for them.
  if (options.help) {
    std::fprintf(stdout, "%s\n%s%s)\n%s", kUsage, kAbout, DefaultWorkingDir().c_str(), kOptions);
    return 0;
  }
  if (options.version) {
    std::fputs(VersionLine("zolt-pdv-gui").c_str(), stdout);
    return 0;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zolt-pdv"));
  // The terminal ends through its own orderly stop, not when its last window
  // is hidden in the notification area.
  QApplication::setQuitOnLastWindowClosed(false);
  SetScreensLook();
  const QString caption = QStringLiteral("Zoltara - Sistema PDV");

  if (!SetWorkingDir(options.workdir, &error)) {
    platform::WriteStandardError(platform::PRIORITY_ERROR, error);
    ShowMessageBox(nullptr, QString::fromStdString(error), caption, MB_OK | MB_ICONERROR);
    return 1;
  }
  // One terminal per directory: a second start brings the first one's window
  // back and leaves, before it writes anything.
  platform::FileLock instance;
  bool running = false;
  if (!LockWorkingDir(&instance, &running, &error)) {
    if (running) return SecondStart(WorkingDir(), error, 3000);
    platform::WriteStandardError(platform::PRIORITY_ERROR, error);
    ShowMessageBox(nullptr, QString::fromStdString(error), caption, MB_OK | MB_ICONERROR);
    return 1;
  }

  QtUi ui;
  SetUi(&ui);
  // The printer of the settings is a CUPS queue drawn on through QPrinter.
  InstallQtPrinter();
  int code = 0;
  {
    MainWindow window(&ui);
    InstanceChannel channel;
    QObject::connect(&channel, &InstanceChannel::showRequested, &window, [&window] {
      Log(THREAD_GUI, "Segunda execucao: janela trazida de volta");
      window.BringBack();
    });
    if (!channel.Listen(WorkingDir())) Log(THREAD_GUI, "Canal de instancia unica indisponivel");
    QObject::connect(&window, &MainWindow::terminated, &app, [](int exit_code) { QApplication::exit(exit_code); });

    QTimer stop_signals;
    QObject::connect(&stop_signals, &QTimer::timeout, &window, [&window] {
      if (const int sig = platform::WaitStopSignal(0)) {
        Log(THREAD_GUI, "Sinal %d recebido: encerrando", sig);
        window.LeaveWithoutAsking();
      }
    });
    stop_signals.start(500);

    code = window.Start();
    if (code == 0) code = QApplication::exec();
  }
  // The price worker ends: what the screens left it (a library's logoff)
  // gets a short while, a library that hangs is given up.
  StopPriceWork();
  // A receipt still being printed is sent now, before Qt goes away.
  ClosePrinter(THREAD_GUI);
  SetUi(nullptr);
  return code;
}
