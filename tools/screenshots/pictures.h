// The pictures `make screenshots` takes of each screen in its main states.
// The code that fills a screen's fields for a picture lives here, out of the
// shipped executables; ScreenPictures is a friend of the screens it fills.
#pragma once

#include <QString>

class QWidget;

// Where the pictures go.
class ScreenShots {
 public:
  virtual ~ScreenShots() = default;
  // Saves a picture of the widget (a whole window) as <name>.png.
  virtual void Save(QWidget* window, const QString& name) = 0;
};

class AuthorizationRequestDialog;
class AuthorizationResultDialog;
class BalanceDialog;
class CancelDialog;
class CancelResultDialog;
class ConsultDialog;
class DependentDialog;
class DialingDialog;
class DownloadDialog;
class ManualPriceDialog;
class PasswordDialog;
class PrintDialog;
class SaleDialog;
class SerialDialog;
class SetupCommDialog;
class SetupMainDialog;
class SetupOperDialog;
class ValidationDialog;

struct ScreenPictures {
  // Renders the main states of screen T; defined for the screens below.
  template <class T>
  static void Shoot(QWidget* parent, ScreenShots& shots);
};

template <> void ScreenPictures::Shoot<AuthorizationRequestDialog>(QWidget*, ScreenShots&);
template <> void ScreenPictures::Shoot<AuthorizationResultDialog>(QWidget*, ScreenShots&);
template <> void ScreenPictures::Shoot<BalanceDialog>(QWidget*, ScreenShots&);
template <> void ScreenPictures::Shoot<CancelDialog>(QWidget*, ScreenShots&);
template <> void ScreenPictures::Shoot<CancelResultDialog>(QWidget*, ScreenShots&);
template <> void ScreenPictures::Shoot<ConsultDialog>(QWidget*, ScreenShots&);
template <> void ScreenPictures::Shoot<DependentDialog>(QWidget*, ScreenShots&);
template <> void ScreenPictures::Shoot<DialingDialog>(QWidget*, ScreenShots&);
template <> void ScreenPictures::Shoot<DownloadDialog>(QWidget*, ScreenShots&);
template <> void ScreenPictures::Shoot<ManualPriceDialog>(QWidget*, ScreenShots&);
template <> void ScreenPictures::Shoot<PasswordDialog>(QWidget*, ScreenShots&);
template <> void ScreenPictures::Shoot<PrintDialog>(QWidget*, ScreenShots&);
template <> void ScreenPictures::Shoot<SaleDialog>(QWidget*, ScreenShots&);
template <> void ScreenPictures::Shoot<SerialDialog>(QWidget*, ScreenShots&);
template <> void ScreenPictures::Shoot<SetupCommDialog>(QWidget*, ScreenShots&);
template <> void ScreenPictures::Shoot<SetupMainDialog>(QWidget*, ScreenShots&);
template <> void ScreenPictures::Shoot<SetupOperDialog>(QWidget*, ScreenShots&);
template <> void ScreenPictures::Shoot<ValidationDialog>(QWidget*, ScreenShots&);
