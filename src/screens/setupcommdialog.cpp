/*
 * Builds and confirms the communications setup screen: the link type to the central, its address,
 * an optional connection test with a timeout, and the dial-up entry with its user, password,
 * retyped password and modem options. The type list drives the rest through TypeChanged, which
 * relabels and limits the address field, reloads it when switching to or from type 1, and enables
 * the address only for types other than 0 and the dial-up group only for type 4. Confirm stores
 * the type first, updates the disconnect menu item and, when that type needs the modem,
 * initializes it and runs the dialing dialog. It then confirms the remaining values, and a refusal
 * keeps the screen open.
 */
#include "screens/setupcommdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/state.h"
#include "base/ui.h"
#include "core/config.h"
#include "forms/commands.h"
#include "forms/setupforms.h"
#include "screens/modemdialogs.h"
#include "screens/setupmaindialog.h"
#include "screens/widgets.h"

SetupCommDialog::SetupCommDialog(QWidget* parent, int) : OperatorScreen(parent, kName) {
  setWindowTitle(QStringLiteral("Configuração de Comunicações"));
  const SetupCommValues stored = SetupCommStored(THREAD_GUI);

  auto* link = new QGroupBox(QStringLiteral("Conexão com a Central"), this);
  auto* grid = new QGridLayout(link);
  type_ = new QComboBox(link);
  type_->setObjectName(QStringLiteral("type"));
  // Types are added in value order, so a type's position in the list is its offset from
  // LINK_TYPE_OWN_CENTRAL; stored.type and Confirm's v.type are such positions.
  for (char t = LINK_TYPE_OWN_CENTRAL; t <= LINK_TYPE_SCOPE; ++t) type_->addItem(QString::fromUtf8(LinkTypeName(t)));
  type_->setCurrentIndex(stored.type);  // -1: no selection
  AddLabelledRow(grid, 0, "&Tipo", type_, 0, 3);
  addressLabel_ = new QLabel(link);
  address_ = new QLineEdit(QString::fromStdString(stored.address), link);
  address_->setObjectName(QStringLiteral("address"));
  address_->setMinimumWidth(260);
  addressLabel_->setBuddy(address_);
  grid->addWidget(addressLabel_, 1, 0);
  grid->addWidget(address_, 1, 1, 1, 3);
  test_ = new QCheckBox(QStringLiteral("Testar"), link);
  test_->setObjectName(QStringLiteral("test"));
  test_->setChecked(stored.test);
  testTimeout_ = TextField(link, "testTimeout", stored.testTimeout, 2, "[0-9]{0,2}", 50);
  testTimeout_->setEnabled(stored.test);
  grid->addWidget(test_, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("Timeout em Segundos"), link), 2, 2, Qt::AlignRight);
  grid->addWidget(testTimeout_, 2, 3);
  // The initial enabled state was set above from stored.test, since toggled fires only on later
  // changes.
  connect(test_, &QCheckBox::toggled, testTimeout_, &QWidget::setEnabled);

  dialUp_ = new QGroupBox(QStringLiteral("Internet Discada"), this);
  auto* ras = new QGridLayout(dialUp_);
  entry_ = new QComboBox(dialUp_);
  entry_->setObjectName(QStringLiteral("entry"));
  entry_->addItem(QStringLiteral("nenhuma"));
  const std::vector<std::string> entries = DialUpEntries();
  for (const std::string& e : entries) entry_->addItem(QString::fromStdString(e));
  // MatchFixedString compares without regard to case; a stored entry not among the listed ones
  // falls back to index 0, "nenhuma".
  const int chosen = entry_->findText(QString::fromStdString(stored.entry), Qt::MatchFixedString);
  entry_->setCurrentIndex(chosen >= 0 ? chosen : 0);
  user_ = new QLineEdit(QString::fromStdString(stored.user), dialUp_);
  user_->setObjectName(QStringLiteral("user"));
  password_ = new QLineEdit(QString::fromStdString(stored.password), dialUp_);
  password_->setObjectName(QStringLiteral("password"));
  retyped_ = new QLineEdit(QString::fromStdString(stored.retyped), dialUp_);
  retyped_->setObjectName(QStringLiteral("retyped"));
  for (QLineEdit* e : {password_, retyped_}) e->setEchoMode(QLineEdit::Password);
  sound_ = new QCheckBox(QStringLiteral("Som do Modem"), dialUp_);
  sound_->setObjectName(QStringLiteral("sound"));
  sound_->setChecked(stored.sound);
  compress_ = new QCheckBox(QStringLiteral("Compressão de Dados"), dialUp_);
  compress_->setObjectName(QStringLiteral("compress"));
  compress_->setChecked(stored.compress);
  int row = 0;
  for (auto [text, field] : {std::pair<const char*, QWidget*>{"Conexão", entry_}, {"Usuário", user_},
                             {"Senha", password_}, {"Rep.Senha", retyped_}})
    AddLabelledRow(ras, row++, text, field);
  if (entries.empty()) {
    // Say why the list holds only "nenhuma" rather than leave it puzzling.
    auto* none = new QLabel(QStringLiteral("Nenhuma conexão discada configurada (/etc/ppp/peers)"), dialUp_);
    none->setObjectName(QStringLiteral("noEntries"));
    ras->addWidget(none, row++, 0, 1, 2);
  }
  ras->addWidget(sound_, row, 0);
  ras->addWidget(compress_, row, 1);

  const OkCancelButtons buttons = MakeOkCancel(this, "OK");
  connect(buttons.ok, &QPushButton::clicked, this, &SetupCommDialog::Confirm);
  connect(buttons.cancel, &QPushButton::clicked, this, &SetupCommDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(TerminalNumberRow(this));
  layout->addWidget(link);
  layout->addWidget(dialUp_);
  layout->addWidget(buttons.box);
  connect(type_, &QComboBox::currentIndexChanged, this, &SetupCommDialog::TypeChanged);
  // The index was set before the connect, so nothing ran yet; this call gives the initial label,
  // length, address and enabling for the stored type, including -1.
  TypeChanged(stored.type);
  type_->setFocus();
}

// Type 0 or 1 labels the field "NIU Renpac", others "Endereço TCP"; the length limit is 20 only
// for type 1. The text is reloaded only when shownType_ is -2 or the change crosses type 1. For
// example, going from 2 to 3 keeps what was typed, while going from 1 to 2 loads the stored
// address for type 2.
void SetupCommDialog::TypeChanged(int type) {
  addressLabel_->setText(type == 0 || type == 1 ? QStringLiteral("NIU &Renpac") : QStringLiteral("Endereço TCP"));
  address_->setMaxLength(type == 1 ? 20 : 50);
  // RENPAC keeps its NIU apart from the host of the other types.
  if (shownType_ == -2 || (shownType_ == 1) != (type == 1))
    address_->setText(QString::fromStdString(StoredLinkAddress(type)));
  shownType_ = type;
  address_->setEnabled(type != 0);
  dialUp_->setEnabled(type == 4);
}

void SetupCommDialog::Confirm() {
  SetupCommValues v;
  v.type = type_->currentIndex();
  v.address = address_->text().toStdString();
  v.test = test_->isChecked();
  v.testTimeout = testTimeout_->text().toStdString();
  v.entry = entry_->currentText().toStdString();
  v.user = user_->text().toStdString();
  v.password = password_->text().toStdString();
  v.retyped = retyped_->text().toStdString();
  v.sound = sound_->isChecked();
  v.compress = compress_->isChecked();

  // The type is stored before the other values are confirmed, so a refusal below leaves the stored
  // type, the menu state and any dialing already done in place.
  const bool modem = SetupCommStoreType(v);
  // Disconnecting means something only on the links that keep a connection.
  GetUi().MenuState(IDM_DESCONECTA, LinkOffersDisconnect());
  // Both the modem initialization and the dialing dialog, which runs modally here, come before the
  // remaining values are checked.
  if (modem) {
    InitializeModem(THREAD_GUI);
    DialingDialog dialing(this);
    dialing.exec();
  }
  const SetupRefusal refusal = SetupCommConfirm(THREAD_GUI, v);
  if (refusal) {
    // An address refusal points at the address field, a timeout refusal at the timeout field, and
    // every other field value at the password.
    QWidget* field = refusal.field == SC_ADDRESS ? static_cast<QWidget*>(address_)
                     : refusal.field == SC_TIMEOUT ? static_cast<QWidget*>(testTimeout_)
                                                   : static_cast<QWidget*>(password_);
    ShowSetupRefusal(this, refusal, field);
    // The screen stays open so the operator can correct the field shown.
    return;
  }
  // The dialog closes with result 1 only when SetupCommConfirm returned no refusal.
  done(1);
}
