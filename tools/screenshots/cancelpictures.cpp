// The pictures of the cancellation screens for `make screenshots`: a new
// screen, a sale cancellation with its products, a convênio authorization,
// and SHOWCANDLG for an authorization, a sale and the main window's sample.
#include <QLineEdit>
#include <QRadioButton>
#include <cstdio>

#include "base/state.h"
#include "pictures.h"
#include "samples.h"
#include "screens/canceldialog.h"

template <>
void ScreenPictures::Shoot<CancelDialog>(QWidget* parent, ScreenShots& shots) {
  {
    // Each picture builds its own screen inside a separate block, so that screen is destroyed at
    // the block's end before the next one is built. finished_ is set on each screen just before
    // that happens.
    CancelDialog screen(parent, 0);
    shots.Save(&screen, QStringLiteral("CANCELDLG"));
    screen.finished_ = true;
  }
  {
    CancelDialog screen(parent, 0);
    // Each choice checks the radio button and then passes that same button to Choose, and pbm_ is
    // chosen before sale_.
    screen.pbm_->setChecked(true);
    screen.Choose(screen.pbm_);
    screen.sale_->setChecked(true);
    screen.Choose(screen.sale_);
    screen.number_->setText(QStringLiteral("100004"));
    screen.ecf_->setText(QStringLiteral("12"));
    screen.coupon_->setText(QStringLiteral("4521"));
    // Two products go through Add. The third is only typed into the product and quantity fields,
    // so the picture shows an entry still pending.
    for (const char* code : {"7891199083010", "7891192601815"}) {
      screen.product_->setText(QLatin1String(code));
      screen.quantity_->setText(QStringLiteral("1"));
      screen.Add();
    }
    screen.product_->setText(QStringLiteral("7896308657977"));
    screen.quantity_->setText(QStringLiteral("2"));
    shots.Save(&screen, QStringLiteral("CANCELDLG-sale"));
    screen.finished_ = true;
  }
  {
    CancelDialog screen(parent, 0);
    screen.convenio_->setChecked(true);
    screen.Choose(screen.convenio_);
    screen.number_->setText(QStringLiteral("100001"));
    shots.Save(&screen, QStringLiteral("CANCELDLG-convenio"));
    screen.finished_ = true;
  }
}

template <>
void ScreenPictures::Shoot<CancelResultDialog>(QWidget* parent, ScreenShots& shots) {
  // context is declared before every dialog, so it is destroyed after all of them when the
  // function returns.
  SampleContext context;
  // snprintf copies the number and always ends it with a terminator inside the buffer. The last
  // statement of the function empties it again by writing the terminator at index 0.
  std::snprintf(ThisTransaction().authNumber, sizeof ThisTransaction().authNumber, "%s", "100001");
  LotRec lot = TransactionContext();
  lot.LOT_TIPOTR = TIPOTR_CANCEL_AUTHORIZATION;
  context.Show(lot);
  {
    CancelResultDialog dialog(parent, 0);
    shots.Save(&dialog, QStringLiteral("SHOWCANDLG"));
  }
  // The same copied record is shown again with only its transaction type changed, before the
  // second dialog is built.
  lot.LOT_TIPOTR = TIPOTR_CANCEL_SALE;
  context.Show(lot);
  {
    CancelResultDialog dialog(parent, 0);
    shots.Save(&dialog, QStringLiteral("SHOWCANDLG-sale"));
  }
  // This dialog is built with kSample instead of 0, after both transaction pictures, and lives
  // until the function returns.
  CancelResultDialog sample(parent, CancelResultDialog::kSample);
  shots.Save(&sample, QStringLiteral("SHOWCANDLG-sample"));
  ThisTransaction().authNumber[0] = '\0';
}
