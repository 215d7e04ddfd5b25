// The modem's dialogs of the communication setup: the dialling properties
// (the number to call: country, area code and phone; where the terminal
// dials from: its country, area code, outside-line prefix and carrier) and
// the device settings (which line device, its speed and initialization
// string). Their rules are in hostlink/modemsettings.h.
#pragma once

#include <QDialog>

#include "screens/screen.h"

class QComboBox;
class QLabel;
class QLineEdit;

class DialingDialog : public QDialog {
  Q_OBJECT

 public:
  explicit DialingDialog(QWidget* parent);
  friend struct ScreenPictures;

  void accept() override;

 private:
  void ShowTranslation();

  QComboBox* country_;
  QLineEdit* areaCode_;
  QLineEdit* phone_;
  QLineEdit* localCountry_;
  QLineEdit* localArea_;
  QLineEdit* prefix_;
  QLineEdit* carrier_;
  QLabel* dialled_;
};

class ModemDeviceDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ModemDeviceDialog(QWidget* parent);

  void accept() override;

 private:
  QComboBox* device_;
  QComboBox* speed_;
  QLineEdit* init_;
  int devices_ = 0;
};
