/*
 * Shows the report selected by giRelatorio in a list and lets the operator print it again. The
 * constructor saves the printing module's preview target, installs its own Preview over the list
 * and calls ShowReport, which appends each line through it; the destructor puts the saved target
 * back only if its own is still installed.
 */
#include "screens/printdialog.h"

#include <QFont>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/cp1252.h"
#include "base/dailycheck.h"
#include "base/date6.h"
#include "base/log.h"
#include "base/state.h"
#include "forms/printform.h"
#include "screens/widgets.h"

// The list as the printing module's preview: every line appended and made
// the current one.
class PrintDialog::Preview : public PreviewList {
 public:
  explicit Preview(QListWidget* list) : list_(list) {}
  bool AppendLine(const std::string& text) override {
    list_->addItem(QString::fromStdString(Cp1252ToUtf8(text)));
    // The last appended line is always the current one, so the list follows the report as it
    // grows.
    list_->setCurrentRow(list_->count() - 1);
    return true;
  }

 private:
  QListWidget* list_;
};

PrintDialog::PrintDialog(QWidget* parent, int param)
    : OperatorScreen(parent, kName), report_(giRelatorio), reprint_(param == kReprint) {
  setWindowTitle(QStringLiteral("Impressão"));
  auto* layout = new QVBoxLayout(this);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("c1012"));
  QFont font(QStringLiteral("DejaVu Sans Mono"));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPixelSize(14);
  font.setBold(true);
  list_->setFont(font);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  layout->addWidget(list_, 1);

  auto* ok = new QPushButton(QStringLiteral("&OK"), this);
  ok->setObjectName(QStringLiteral("c1"));
  ok->setDefault(true);
  print_ = new QPushButton(QStringLiteral("&Imprime"), this);
  print_->setObjectName(QStringLiteral("c1013"));
  print_->setEnabled(gbImpressoraDisponivel);
  layout->addLayout(ButtonRow({ok, print_}, ButtonsAt::kCentre));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(print_, &QPushButton::clicked, this, &PrintDialog::Print);

  preview_ = new Preview(list_);
  // The target in place before this screen is kept for the destructor; the report is drawn only
  // after this dialog's preview is installed, so its lines land in the list.
  previous_ = GetPreviewList();
  SetPreviewList(preview_);
  Log(THREAD_GUI, "PrintDlg: relatorio %d", report_);
  ShowReport(THREAD_GUI, report_, reprint_);
  // Wide reports are read from their first column.
  list_->horizontalScrollBar()->setValue(0);
  ok->setFocus();
  resize(report_ == 4 || report_ == 8 ? 900 : report_ == 3 || report_ == 5 ? 820 : 420, 520);
}

PrintDialog::~PrintDialog() {
  // Another screen may have installed its own preview since; only this dialog's own is taken out,
  // and it is deleted either way.
  if (GetPreviewList() == preview_) SetPreviewList(previous_);
  delete preview_;
}

void PrintDialog::Print() { PrintReportOnPrinter(THREAD_GUI, report_, reprint_); }
