/*
 * Two dialogs for the modem line. The dialling dialog loads the stored modem settings and dialling
 * location, shows the translated number as the fields change, and on OK validates through
 * TranslateDialing and saves through SaveDialing. Its button opens the device dialog, which picks
 * the device, speed and init string, then checks and saves them. On a failure, each dialog shows a
 * warning, stays open and puts focus on the field at fault.
 */
#include "screens/modemdialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "base/state.h"
#include "base/ui.h"
#include "forms/setupforms.h"
#include "screens/messagebox.h"
#include "screens/widgets.h"

namespace {

// The shared shortcut for the dialogs' text fields, always passing 0 as TextField's fourth
// argument.
QLineEdit* Field(QWidget* parent, const char* name, const std::string& text, const char* allowed, int width) {
  return TextField(parent, name, text, 0, allowed, width);
}

}  // namespace

// ---------------------------------------------------------------------------
// Dialling properties.

DialingDialog::DialingDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("DialDialog"));
  setWindowTitle(QStringLiteral("Propriedades de Discagem"));
  const ModemSettings stored = ReadModemSettings(THREAD_GUI);
  const DialLocation location = ReadDialLocation(THREAD_GUI);

  auto* number = new QGroupBox(QStringLiteral("Número a discar"), this);
  auto* n = new QGridLayout(number);
  country_ = new QComboBox(number);
  country_->setObjectName(QStringLiteral("country"));
  for (const DialCountry& c : DialCountries())
    country_->addItem(QStringLiteral("%1 (%2)").arg(QString::fromUtf8(c.name), QString::fromLatin1(c.code)),
                      QString::fromLatin1(c.code));
  // A stored countryArea of 0 selects code 55; a code missing from the list falls back to the
  // first country.
  const int stored_country = country_->findData(QString::number(stored.countryArea ? stored.countryArea : 55));
  country_->setCurrentIndex(stored_country >= 0 ? stored_country : 0);
  areaCode_ = Field(number, "areaCode", stored.areaCode, "[0-9]{0,5}", 70);
  phone_ = Field(number, "phone", stored.phone, nullptr, 0);
  phone_->setMaxLength(30);
  AddLabelledRow(n, 0, "&País", country_);
  AddLabelledRow(n, 1, "Código de &Área", areaCode_);
  AddLabelledRow(n, 2, "&Telefone", phone_);

  auto* from = new QGroupBox(QStringLiteral("Local de Discagem"), this);
  auto* f = new QGridLayout(from);
  localCountry_ = Field(from, "localCountry", location.country, "[0-9]{0,3}", 70);
  localArea_ = Field(from, "localArea", location.areaCode, "[0-9]{0,5}", 70);
  // Besides digits, the outside-line prefix allows dial characters such as *, #, comma and the
  // letters W, P and T, up to 10 in all.
  prefix_ = Field(from, "prefix", location.outsidePrefix, "[0-9*#,WwPpTt!@]{0,10}", 100);
  carrier_ = Field(from, "carrier", location.carrier, "[0-9]{0,2}", 50);
  AddLabelledRow(f, 0, "Código do País", localCountry_);
  AddLabelledRow(f, 1, "Código de Área", localArea_);
  AddLabelledRow(f, 2, "Prefixo para linha externa", prefix_);
  AddLabelledRow(f, 3, "Operadora de longa distância", carrier_);

  dialled_ = new QLabel(this);
  dialled_->setObjectName(QStringLiteral("dialled"));
  auto* device = new QPushButton(QStringLiteral("&Configurar Modem..."), this);
  device->setObjectName(QStringLiteral("device"));
  // Not auto-default, so Enter in a field presses OK rather than opening the device settings.
  device->setAutoDefault(false);
  connect(device, &QPushButton::clicked, this, [this] {
    // The device dialog runs modally over this one and saves on its own; nothing it changes is
    // read back here.
    ModemDeviceDialog dialog(this);
    dialog.exec();
  });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(number);
  layout->addWidget(from);
  layout->addWidget(dialled_);
  layout->addWidget(device, 0, Qt::AlignLeft);
  layout->addWidget(AcceptRejectButtons(this, "OK"));
  // Any edit or country change runs the translation again, so the preview line follows the current
  // fields.
  for (QLineEdit* e : {areaCode_, phone_, localCountry_, localArea_, prefix_, carrier_})
    connect(e, &QLineEdit::textChanged, this, &DialingDialog::ShowTranslation);
  connect(country_, &QComboBox::currentIndexChanged, this, &DialingDialog::ShowTranslation);
  // Called once so the preview shows before the first edit.
  ShowTranslation();
  phone_->setFocus();
}

namespace {

DialLocation LocationOf(QLineEdit* country, QLineEdit* area, QLineEdit* prefix, QLineEdit* carrier) {
  DialLocation l;
  l.country = country->text().toStdString();
  l.areaCode = area->text().toStdString();
  l.outsidePrefix = prefix->text().toStdString();
  l.carrier = carrier->text().toStdString();
  return l;
}

}  // namespace

void DialingDialog::ShowTranslation() {
  // Built the same way as in accept: the country's dial code is taken from the item data, not from
  // its visible text.
  const DialingEntry entry{country_->currentData().toString().toStdString(), areaCode_->text().toStdString(),
                           phone_->text().toStdString()};
  const DialingResult r = TranslateDialing(LocationOf(localCountry_, localArea_, prefix_, carrier_), entry);
  // A non-empty message means the fields do not translate, so the preview shows a dash instead of
  // a partial number.
  dialled_->setText(r.message.empty() ? QStringLiteral("Discar: %1").arg(QString::fromStdString(r.dialAddr))
                                      : QStringLiteral("Discar: -"));
}

void DialingDialog::accept() {
  const DialLocation location = LocationOf(localCountry_, localArea_, prefix_, carrier_);
  const DialingEntry entry{country_->currentData().toString().toStdString(), areaCode_->text().toStdString(),
                           phone_->text().toStdString()};
  const DialingResult r = TranslateDialing(location, entry);
  // Invalid input keeps the dialog open and moves focus to the field TranslateDialing names; any
  // other field value lands on the phone.
  if (!r.message.empty()) {
    ShowMessageBox(this, r.message.c_str(), "Aviso", MB_OK | MB_ICONWARNING);
    QWidget* field = r.field == DialField::kAreaCode  ? static_cast<QWidget*>(areaCode_)
                     : r.field == DialField::kCountry ? static_cast<QWidget*>(country_)
                     : r.field == DialField::kLocation ? static_cast<QWidget*>(localArea_)
                                                       : static_cast<QWidget*>(phone_);
    field->setFocus();
    return;
  }
  bool locationChanged = false;
  // A non-zero return is a failure; the dialog stays open so OK can be pressed again.
  if (SaveDialing(THREAD_GUI, location, entry, r, &locationChanged) != 0) {
    ShowMessageBox(this, "Erro Interno: Incapaz de definir configuração de linha.\nTente novamente.", "Aviso",
                   MB_OK | MB_ICONERROR);
    return;
  }
  // When SaveDialing reports that the location changed, the operator is told before the dialog
  // closes.
  if (locationChanged) ShowMessageBox(this, "Configuração de local foi modificada.", "Aviso", MB_OK | MB_ICONINFORMATION);
  QDialog::accept();
}

// ---------------------------------------------------------------------------
// Device settings.

ModemDeviceDialog::ModemDeviceDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ModemConfig"));
  setWindowTitle(QStringLiteral("Configuração do Modem"));
  const ModemSettings stored = ReadModemSettings(THREAD_GUI);
  auto* grid = new QGridLayout;
  device_ = new QComboBox(this);
  device_->setObjectName(QStringLiteral("device"));
  for (const std::string& d : stored.devices) device_->addItem(QString::fromStdString(d));
  // The device count is kept so it can be passed to CheckModemDevice on OK.
  devices_ = static_cast<int>(stored.devices.size());
  // A stored device index beyond the list selects the first device.
  device_->setCurrentIndex(stored.deviceId < devices_ ? stored.deviceId : 0);
  speed_ = new QComboBox(this);
  speed_->setObjectName(QStringLiteral("speed"));
  // Item 0 carries speed 0 and reads as the line's own speed.
  speed_->addItem(QStringLiteral("Velocidade da linha"), 0);
  for (int s : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}) speed_->addItem(QString::number(s), s);
  const int at = speed_->findData(stored.speed);
  // A stored speed not in the list selects item 0; for example, 9600 is found at index 4, after
  // item 0 and 1200, 2400 and 4800.
  speed_->setCurrentIndex(at >= 0 ? at : 0);
  init_ = new QLineEdit(QString::fromStdString(stored.init), this);
  init_->setObjectName(QStringLiteral("init"));
  init_->setMaxLength(60);
  init_->setMinimumWidth(220);
  AddLabelledRow(grid, 0, "&Dispositivo", device_);
  AddLabelledRow(grid, 1, "&Velocidade", speed_);
  AddLabelledRow(grid, 2, "String de &inicialização", init_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(AcceptRejectButtons(this, "OK"));
}

void ModemDeviceDialog::accept() {
  ModemDevice d;
  d.deviceId = device_->currentIndex();
  d.speed = speed_->currentData().toInt();
  d.init = init_->text().toStdString();
  std::string message = CheckModemDevice(d, devices_);
  // The save runs only when the check found nothing, and either step leaves its reason in message.
  if (message.empty() && SaveModemDevice(THREAD_GUI, d, &message) == 0) {
    QDialog::accept();
    return;
  }
  // The warning text chooses the focused control: the init-string and speed messages go to their
  // own fields, and any other message goes to the device list.
  ShowMessageBox(this, message.c_str(), "Aviso", MB_OK | MB_ICONWARNING);
  (message == "String de inicialização inválida" ? static_cast<QWidget*>(init_)
   : message == "Velocidade inválida"            ? static_cast<QWidget*>(speed_)
                                                 : static_cast<QWidget*>(device_))
      ->setFocus();
}
