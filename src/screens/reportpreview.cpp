#include "screens/reportpreview.h"

#include <QDialog>
#include <QFont>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "base/cp1252.h"
#include "base/log.h"
#include "base/state.h"
#include "printing/printer.h"
#include "printing/receipts.h"
#include "screens/commandtable.h"
#include "transactions/workers.h"

namespace {

// The lines of a receipt as the preview list takes them.
class LinesList : public PreviewList {
 public:
  explicit LinesList(QListWidget* list) : list_(list) {}
  bool AppendLine(const std::string& text) override {
    list_->addItem(QString::fromStdString(Cp1252ToUtf8(text)));
    list_->setCurrentRow(list_->count() - 1);
    return true;
  }

 private:
  QListWidget* list_;
};

// The stand-in for the print screen: the receipt's lines and "&OK".
void PlainPreview(QWidget* parent, int report) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("PREVIEW"));
  dialog.setWindowTitle(QStringLiteral("Impressão"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* list = new QListWidget(&dialog);
  list->setObjectName(QStringLiteral("lines"));
  QFont font(QStringLiteral("DejaVu Sans Mono"));
  font.setStyleHint(QFont::TypeWriter);
  font.setPixelSize(14);
  font.setBold(true);
  list->setFont(font);
  layout->addWidget(list);
  auto* ok = new QPushButton(QStringLiteral("&OK"), &dialog);
  ok->setObjectName(QStringLiteral("c1"));
  ok->setDefault(true);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  LinesList lines(list);
  SetPreviewList(&lines);
  if (report == 7) iImpRecibo(THREAD_GUI);
  if (report == 9) iImpCancel(THREAD_GUI, gszNumAutorizacao, gstTabelaTrans.LOT_NSUHOST);
  SetPreviewList(nullptr);
  dialog.resize(list->sizeHintForColumn(0) + 60, 520);
  dialog.exec();
}

}  // namespace

void OpenReportPreview(QWidget* parent, int report) {
  giRelatorio = report;
  for (const ScreenKind* kind : AllScreens()) {
    if (std::strcmp(kind->name, "PRINTDLG") != 0) continue;
    if (!kind->make) break;
    OperatorScreen* screen = kind->make(parent, report);
    screen->exec();
    delete screen;
    return;
  }
  if (report == 7 || report == 9) {
    PlainPreview(parent, report);
    return;
  }
  Log(THREAD_GUI, "Tela PRINTDLG ainda nao disponivel");
}
