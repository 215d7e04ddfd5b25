#include "screens/validationdialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "base/log.h"
#include "base/state.h"
#include "base/ui.h"
#include "forms/running.h"
#include "screens/guithread.h"
#include "screens/messagebox.h"
#include "screens/widgets.h"

ValidationDialog::ValidationDialog(QWidget* parent, int param) : OperatorScreen(parent, kName) {
  setWindowTitle(QStringLiteral("Validação da Comunicação"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* layout = new QVBoxLayout(this);
  status_ = PlainLabel(this);
  status_->setObjectName(QStringLiteral("c1060"));
  status_->setAlignment(Qt::AlignCenter);
  status_->setMinimumSize(340, 48);
  QFont font = status_->font();
  font.setPixelSize(16);
  font.setBold(true);
  status_->setFont(font);
  layout->addWidget(status_);
  button_ = new QPushButton(QStringLiteral("Cancela"), this);
  button_->setObjectName(QStringLiteral("c1"));
  button_->setDefault(true);
  layout->addLayout(ButtonRow({button_}, ButtonsAt::kCentre));
  connect(button_, &QPushButton::clicked, this, &ValidationDialog::Button);
  if (param < 0) return;  // the pictures: no worker

  // The worker's reports reach the screen through the GUI thread; the screen
  // outlives the worker, which it waits for before it closes.
  QPointer<ValidationDialog> self(this);
  auto status = [self](const std::string& text) {
    PostToGui(qApp, [self, text] {
      if (self) self->status_->setText(QString::fromStdString(text));
    });
  };
  auto finished = [self](const std::string& text) {
    PostToGui(qApp, [self, text] {
      if (self) self->Finished(QString::fromStdString(text));
    });
  };
  running_ = StartValidation(status, finished);
  if (!running_) {
    ShowMessageBox(this, "Erro ao criar o processo ValCThread !", "Zoltara - Sistema PDV", MB_OK | MB_ICONERROR);
    QTimer::singleShot(0, this, [this] { done(1); });
  }
  button_->setFocus();
}

void ValidationDialog::Finished(const QString& text) {
  running_.reset();
  button_->setText(text);
}

void ValidationDialog::Button() {
  if (running_) {
    // The validation stops at its next step and then says "OK".
    Log(THREAD_GUI, "Validacao: cancelamento solicitado");
    running_->Cancel();
    return;
  }
  done(0);
}

// Esc and the close request act as the button: they stop the validation
// while it runs, and close the screen afterwards.
void ValidationDialog::reject() { Button(); }
