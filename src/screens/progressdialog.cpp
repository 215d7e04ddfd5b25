/*
 * Shows the main window's activity texts in its list and steps a bar from 0 up to the host's
 * answer time-out once a second, then starts over. The constructor hands the list to the window
 * and the destructor takes it back, so the window never writes to a deleted list.
 */
#include "screens/progressdialog.h"

#include <QListWidget>
#include <algorithm>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/numfield.h"
#include "base/state.h"
#include "screens/mainwindow.h"

ProgressDialog::ProgressDialog(QWidget* parent, MainWindow* window)
    : QDialog(parent), window_(window) {
  setObjectName(QLatin1String(kName));
  setWindowTitle(QStringLiteral("Progresso da Comunicação"));
  // The host's answer time-out in seconds (two digits of INIT).
  timeout_ = FieldToInt32(Init().COM_TOUTMSG, sizeof Init().COM_TOUTMSG);
  // A time-out of 0 or less becomes 1 second, so the bar always has a non-empty range.
  if (timeout_ <= 0) timeout_ = 1;
  auto* layout = new QVBoxLayout(this);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("list"));
  layout->addWidget(list_, 1);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("bar"));
  bar_->setRange(0, timeout_);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  layout->addWidget(bar_);
  auto* hide = new QPushButton(QStringLiteral("Ocultar"), this);
  hide->setObjectName(QStringLiteral("c1"));
  layout->addWidget(hide, 0, Qt::AlignHCenter);
  connect(hide, &QPushButton::clicked, this, &QDialog::close);
  connect(&timer_, &QTimer::timeout, this, &ProgressDialog::Step);
  timer_.start(1000);
  if (window_) window_->SetProgressList(list_);
  resize(420, 300);
}

ProgressDialog::~ProgressDialog() {
  if (window_) window_->SetProgressList(nullptr);
}

void ProgressDialog::Step() {
  // With a time-out of 3 the bar shows 0, 1, 2, 3 and then 0 again: after showing 3 the counter
  // becomes 4, which passes 3 and wraps to 0.
  bar_->setValue(std::min(counter_, timeout_));
  ++counter_;
  if (counter_ > timeout_) counter_ = 0;
}
