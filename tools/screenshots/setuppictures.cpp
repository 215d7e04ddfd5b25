// The pictures of the setup screens for `make screenshots`: the main setup
// screen of a numbered terminal, the link, dialling, modem, operation and
// scanner screens.

#include <QButtonGroup>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <cstring>

#include "store/params.h"
#include "base/state.h"
#include "pictures.h"
#include "screens/modemdialogs.h"
#include "screens/serialdialog.h"
#include "screens/setupcommdialog.h"
#include "screens/setupmaindialog.h"
#include "screens/setupoperdialog.h"

template <>
void ScreenPictures::Shoot<SetupMainDialog>(QWidget* parent, ScreenShots& shots) {
  // The setup screens of a terminal with its number (a new one has none yet).
  char kept[sizeof Pfix().PFIX_CODPOS];
  // The current terminal number is kept so the copy back at the end restores it after every
  // picture below, including the three sub-screen sets.
  std::memcpy(kept, Pfix().PFIX_CODPOS, sizeof kept);
  std::memcpy(EditPfix()->PFIX_CODPOS, "00012345", sizeof Pfix().PFIX_CODPOS);
  {
    // The block destroys this screen before the sub-screens are shot.
    SetupMainDialog screen(parent, 0);
    shots.Save(&screen, QStringLiteral("SETUPMAIN"));
  }
  // These run in order: comm (which also shoots dialling and modem), then operation, then serial.
  // All of them run while the sample number is in place.
  Shoot<SetupCommDialog>(parent, shots);
  Shoot<SetupOperDialog>(parent, shots);
  Shoot<SerialDialog>(parent, shots);
  std::memcpy(EditPfix()->PFIX_CODPOS, kept, sizeof kept);
}

template <>
void ScreenPictures::Shoot<SetupCommDialog>(QWidget* parent, ScreenShots& shots) {
  SetupCommDialog screen(parent, 0);
  screen.type_->setCurrentIndex(2);
  screen.address_->setText(QStringLiteral("autorizador.exemplo.com.br:3000"));
  screen.test_->setChecked(true);
  screen.testTimeout_->setText(QStringLiteral("5"));
  shots.Save(&screen, QStringLiteral("SETUPCOMM"));
  // The same screen, with its address and test fields still filled, is saved again after only the
  // type index changes.
  screen.type_->setCurrentIndex(4);
  shots.Save(&screen, QStringLiteral("SETUPCOMM-dialup"));
  // Called from here, so the dialling and modem pictures follow the two comm pictures.
  Shoot<DialingDialog>(parent, shots);
}

template <>
void ScreenPictures::Shoot<DialingDialog>(QWidget* parent, ScreenShots& shots) {
  DialingDialog dialing(parent);
  dialing.phone_->setText(QStringLiteral("3003-1234"));
  dialing.areaCode_->setText(QStringLiteral("11"));
  dialing.localArea_->setText(QStringLiteral("11"));
  shots.Save(&dialing, QStringLiteral("SETUPCOMM-dialling"));
  // The modem device dialog is saved as built, with no field filled.
  ModemDeviceDialog device(parent);
  shots.Save(&device, QStringLiteral("SETUPCOMM-modem"));
}

template <>
void ScreenPictures::Shoot<SetupOperDialog>(QWidget* parent, ScreenShots& shots) {
  SetupOperDialog screen(parent, 0);
  shots.Save(&screen, QStringLiteral("SETUPOPER"));
  // The first picture shows the defaults. Then button 1 of two groups and the CUSTOMER_D button
  // are clicked. QAbstractButton::click emits the same signals as a user click.
  screen.opmode_->button(1)->click();
  screen.price_->button(1)->click();
  screen.customer_->button(CUSTOMER_D)->click();
  shots.Save(&screen, QStringLiteral("SETUPOPER-pdv-exchange"));
}

template <>
void ScreenPictures::Shoot<SerialDialog>(QWidget* parent, ScreenShots& shots) {
  SerialDialog screen(parent, 0);
  screen.port_->setCurrentIndex(1);
  // Changed is called directly after each port change, before the test field is set.
  screen.Changed();
  screen.test_->setText(QStringLiteral("7891234567895"));
  shots.Save(&screen, QStringLiteral("SERIALDLG"));
  // The second picture returns to port index 0 and empties the test field.
  screen.port_->setCurrentIndex(0);
  screen.Changed();
  screen.test_->clear();
  shots.Save(&screen, QStringLiteral("SERIALDLG-none"));
}
