// make screenshots: renders the main window (new and ready, and at its
// smallest), its menus, the tray menu, a message box and every screen of the
// command table in its main states (ScreenKind::shoot) into PNG files, on
// whatever platform Qt is given (the offscreen one by make), so that the
// screens can be looked at without a desktop. A screen with no pictures of
// its own here (ScreenPictures) is pictured once as it opens.
//
//   zolt-screenshots OUTPUT_DIR
#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QToolButton>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QThread>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include <cstring>

#include "base/state.h"
#include "fixture.h"
#include "pictures.h"
#include "screens/authrequestdialog.h"
#include "screens/authresultdialog.h"
#include "screens/balancedialog.h"
#include "screens/buttonbar.h"
#include "screens/canceldialog.h"
#include "screens/commandtable.h"
#include "screens/consultdialog.h"
#include "screens/dependentdialog.h"
#include "screens/downloaddialog.h"
#include "screens/gui.h"
#include "screens/manualpricedialog.h"
#include "screens/messagebox.h"
#include "screens/passworddialog.h"
#include "screens/printdialog.h"
#include "screens/saledialog.h"
#include "screens/setupmaindialog.h"
#include "screens/validationdialog.h"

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

struct Pictures {
  const char* name;  // the screen's resource name
  void (*shoot)(QWidget* parent, ScreenShots& shots);
};

template <class T>
constexpr Pictures Of() {
  return {T::kName, &ScreenPictures::Shoot<T>};
}

// The screens of the command table pictured in their main states.
const Pictures kPictures[] = {
    Of<AuthorizationRequestDialog>(), Of<AuthorizationResultDialog>(), Of<BalanceDialog>(),
    Of<CancelDialog>(),               Of<CancelResultDialog>(),        Of<ConsultDialog>(),
    Of<DependentDialog>(),            Of<DownloadDialog>(),            Of<ManualPriceDialog>(),
    Of<PasswordDialog>(),             Of<PrintDialog>(),               Of<SaleDialog>(),
    Of<SetupMainDialog>(),            Of<ValidationDialog>(),
};

using Shooter = void (*)(QWidget*, ScreenShots&);
Shooter PicturesOf(const char* name) {
  for (const Pictures& p : kPictures)
    if (std::strcmp(p.name, name) == 0) return p.shoot;
  return nullptr;
}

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
  SetScreensLook();
  const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  QDir().mkpath(out);
  DirShots shots(out);

  // A terminal of its own in a temporary directory, first as on a new
  // database, then initialized with every permission.
  // Its setup request is held back: the setup screens are pictured below.
  gbEmConfiguracao = true;
  screens_testing::Terminal terminal(false);
  if (!terminal.started()) return 1;
  MainWindow& window = terminal.window();
  // Once the table preload has ended and the poll thread has made a pass.
  for (int waited = 0; gbEmCarga && waited < 5000; waited += 100) Settle();
  QTest::qWait(700);
  shots.Save(&window, QStringLiteral("main-window-new"));
  terminal.MakeReady();
  gbEmConfiguracao = false;
  window.ShowStatus(0, QStringLiteral("Ocioso"));
  shots.Save(&window, QStringLiteral("main-window"));
  window.resize(550, 430);
  shots.Save(&window, QStringLiteral("main-window-smallest"));
  window.resize(775, 550);

  // The button bar's images: normal, under the pointer, disabled.
  {
    QWidget sheet;
    sheet.setWindowTitle(QStringLiteral("Imagens da barra de botões"));
    auto* grid = new QGridLayout(&sheet);
    int row = 0;
    for (QToolButton* button : window.buttonBar()->findChildren<QToolButton*>()) {
      grid->addWidget(new QLabel(button->toolTip(), &sheet), row, 0);
      int column = 1;
      for (QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Disabled}) {
        auto* image = new QLabel(&sheet);
        image->setPixmap(button->icon().pixmap(32, 32, mode));
        grid->addWidget(image, row, column++);
      }
      ++row;
    }
    shots.Save(&sheet, QStringLiteral("button-images"));
  }

  int i = 0;
  for (QAction* top : window.menuBar()->actions()) ShootMenu(shots, top->menu(), QStringLiteral("menu-%1").arg(++i));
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
    if (const Shooter shoot = PicturesOf(kind->name)) {
      shoot(&window, shots);
      continue;
    }
    OperatorScreen* screen = kind->make(&window, 0);
    shots.Save(screen, QString::fromUtf8(kind->name));
    delete screen;
  }
  return terminal.Stop() && !shots.failed ? 0 : 1;
}
