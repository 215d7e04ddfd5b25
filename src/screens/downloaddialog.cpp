/*
 * Builds the download window and keeps it in step with the transfer: ShowProgress updates the bar
 * and both texts, Finish closes it quietly, and reject runs the cancel callback at most once.
 * Finish and reject share the finished_ flag, so a Cancel after Finish, or a second Cancel, only
 * closes the window and never calls on_cancel_ again.
 */
#include "screens/downloaddialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "screens/widgets.h"

DownloadDialog::DownloadDialog(QWidget* parent, int) : OperatorScreen(parent, kName) {
  setWindowTitle(QStringLiteral("File Download"));
  auto* layout = new QVBoxLayout(this);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("progress"));
  bar_->setRange(0, 100);
  bar_->setValue(0);
  layout->addWidget(bar_);

  auto* form = new QFormLayout;
  message_ = PlainLabel(this);
  message_->setObjectName(QStringLiteral("message"));
  status_ = PlainLabel(this);
  status_->setObjectName(QStringLiteral("status"));
  // The texts change while the window is open; a fixed width keeps the
  // window from jumping with them.
  message_->setMinimumWidth(260);
  status_->setMinimumWidth(260);
  form->addRow(QStringLiteral("Mensagem do IE:"), message_);
  form->addRow(QStringLiteral("Situação atual:"), status_);
  layout->addLayout(form);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("c2"));
  // Cancel is the only button, so it is also the default: Enter cancels the download.
  cancel->setDefault(true);
  connect(buttons, &QDialogButtonBox::rejected, this, &DownloadDialog::reject);
  layout->addWidget(buttons);
  setFixedSize(sizeHint());
}

void DownloadDialog::ShowProgress(int percent, const QString& status, const QString& message) {
  // Example: 130 shows as 100, and -5 shows as 0.
  bar_->setValue(std::clamp(percent, 0, 100));
  status_->setText(status);
  message_->setText(message);
}

void DownloadDialog::Finish() {
  finished_ = true;
  // done(0) closes the window directly, bypassing reject(), so on_cancel_ never runs here.
  done(0);
}

void DownloadDialog::reject() {
  if (!finished_ && on_cancel_) {
    finished_ = true;
    on_cancel_();
  }
  done(0);
}
