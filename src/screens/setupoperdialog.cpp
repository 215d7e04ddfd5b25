/*
 * Builds the operation-mode setup screen from SetupOperStored, in two columns under the terminal
 * number row, and keeps the enabled state of its fields in step with the radio choices through
 * ApplyChoices. Every radio group and the dependents box run ApplyChoices again on each change;
 * only a price-mode click passes true, which lets it also reset "Aceita digitação". Confirm reads
 * every field, enabled or not, into SetupOperValues, lets SetupOperConfirm check and store them,
 * writes back the two directories it may have changed, and on a refusal focuses the widget that
 * fields_ maps the refused field code to.
 */
#include "screens/setupoperdialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "base/state.h"
#include "screens/setupmaindialog.h"
#include "screens/widgets.h"

namespace {

// The longest text a path field takes.
constexpr int kDirLength = 80;

// The id is what checkedId returns and what Select looks up, so it has to be unique within its
// group.
QRadioButton* Radio(QWidget* parent, QButtonGroup* group, const char* text, const char* name, int id) {
  auto* radio = new QRadioButton(QString::fromUtf8(text), parent);
  radio->setObjectName(QString::fromLatin1(name));
  group->addButton(radio, id);
  return radio;
}

void Select(QButtonGroup* group, int id) {
  // An id with no button in the group checks nothing and leaves the group with none checked;
  // Confirm then falls back to its defaults.
  if (QAbstractButton* b = group->button(id)) b->setChecked(true);
}

// A directory or file name field.
QLineEdit* PathField(QWidget* parent, const char* name, const std::string& text) {
  return TextField(parent, name, text, kDirLength);
}

// A time-out: digits only, narrow.
QLineEdit* TimeoutField(QWidget* parent, const char* name, const std::string& text, int digits) {
  // For 3 digits the pattern is "[0-9]{0,3}": empty up to three digits, the same limit as the
  // length.
  const std::string allowed = "[0-9]{0," + std::to_string(digits) + "}";
  return TextField(parent, name, text, digits, allowed.c_str(), 60);
}

}  // namespace

SetupOperDialog::SetupOperDialog(QWidget* parent, int) : OperatorScreen(parent, kName) {
  setWindowTitle(QStringLiteral("Modo de Operação"));
  const SetupOperValues v = SetupOperStored(THREAD_GUI);

  // Operation mode and its directories.
  auto* mode = new QGroupBox(QStringLiteral("Modo de Operação"), this);
  auto* m = new QGridLayout(mode);
  opmode_ = new QButtonGroup(this);
  m->addWidget(Radio(mode, opmode_, "&PDV", "opPdv", OPMODE_PDV), 0, 0);
  m->addWidget(Radio(mode, opmode_, "&Balcão / Retaguarda Escravo", "opSlave", OPMODE_SLAVE), 1, 0);
  m->addWidget(Radio(mode, opmode_, "&Balcão / Retaguarda Autônomo", "opAutonomous", OPMODE_AUTONOMOUS), 2, 0);
  commandDir_ = PathField(mode, "commandDir", v.commandDir);
  responseDir_ = PathField(mode, "responseDir", v.responseDir);
  interfaceDir_ = PathField(mode, "interfaceDir", v.interfaceDir);
  // Each AddLabelOver uses two grid rows, label over field, hence rows 3, 5 and 7 after the radios
  // in rows 0 to 2.
  AddLabelOver(m, 3, "Comandos Para o Sistema Quorvian", commandDir_);
  AddLabelOver(m, 5, "Respostas do Sistema Quorvian", responseDir_);
  AddLabelOver(m, 7, "Arquivos de Interface / Log", interfaceDir_);

  auto* layoutBox = new QGroupBox(QStringLiteral("Layout dos Arquivos de Comando / Resposta"), this);
  auto* l = new QHBoxLayout(layoutBox);
  layout_ = new QButtonGroup(this);
  // The ids are the stored layout codes: V.2 is 2, V.3 is 3 and V.4 is 0, which is why
  // ApplyChoices tests for id 0.
  l->addWidget(Radio(layoutBox, layout_, "V.2", "layout2", 2));
  l->addWidget(Radio(layoutBox, layout_, "V.3", "layout3", 3));
  l->addWidget(Radio(layoutBox, layout_, "V.4", "layout4", 0));

  auto* depBox = new QGroupBox(QStringLiteral("Dependentes"), this);
  auto* d = new QHBoxLayout(depBox);
  dependents_ = new QCheckBox(QStringLiteral("Ativa Consulta a Dependentes"), depBox);
  dependents_->setObjectName(QStringLiteral("dependents"));
  dependTimeout_ = TimeoutField(depBox, "dependTimeout", v.dependTimeout, 3);
  d->addWidget(dependents_);
  d->addStretch(1);
  d->addWidget(BuddyLabel(depBox, "Timeout:", dependTimeout_));
  d->addWidget(dependTimeout_);

  auto* quantBox = new QGroupBox(QStringLiteral("Quantidade diária prescrita"), this);
  auto* q = new QHBoxLayout(quantBox);
  // Up to 8 characters of any kind, no validator, 90 pixels wide.
  quantDefault_ = TextField(quantBox, "quantDefault", v.quantDefault, 8, nullptr, 90);
  q->addWidget(BuddyLabel(quantBox, "Valor Padrão", quantDefault_));
  q->addWidget(quantDefault_);
  q->addStretch(1);

  auto* custBox = new QGroupBox(QStringLiteral("Consulta de Clientes"), this);
  auto* c = new QGridLayout(custBox);
  customer_ = new QButtonGroup(this);
  c->addWidget(Radio(custBox, customer_, "Ativa Consulta modo D", "customerD", CUSTOMER_D), 0, 0);
  c->addWidget(Radio(custBox, customer_, "Ativa Consulta modo PM", "customerPM", CUSTOMER_PM), 0, 1);
  c->addWidget(Radio(custBox, customer_, "Desativa Consultas", "customerNone", CUSTOMER_NONE), 0, 2);
  mdDir_ = PathField(custBox, "mdDir", v.mdDir);
  // Spans all three radio columns, in the two rows under them.
  AddLabelOver(c, 1, "Diretório Arquivos MD", mdDir_, 0, 3);

  // Price lookup.
  auto* priceBox = new QGroupBox(QStringLiteral("Consulta de Preços"), this);
  auto* p = new QGridLayout(priceBox);
  price_ = new QButtonGroup(this);
  // Each mode is both the radio id and the stored price code; the table order is only the
  // on-screen order.
  const struct {
    const char* text;
    int mode;
  } prices[] = {{"Desativada", 0},           {"Troca de Arquivos", 1}, {"Manual", 3}, {"Importação de Arquivo", 6},
                {"DLL Padrão Quorvian", 5}, {"Siac / Scope", 2},      {"DLL - IG", 4}, {"DLL - DSP", 7}};
  int row = 0;
  for (const auto& pm : prices) {
    // Mode 6, for example, gives the object name "price6".
    const std::string name = "price" + std::to_string(pm.mode);
    // Entry k goes to row k/2, column k%2: the fourth entry (k = 3, "Importação de Arquivo") sits
    // in row 1, column 1.
    p->addWidget(Radio(priceBox, price_, pm.text, name.c_str(), pm.mode), row / 2, row % 2);
    ++row;
  }
  // Rounds up the rows used: 8 entries give 4, the first free row.
  row = (row + 1) / 2;
  typePrice_ = new QCheckBox(QStringLiteral("Aceita digitação"), priceBox);
  typePrice_->setObjectName(QStringLiteral("typePrice"));
  typePrice_->setChecked(v.typePrice);
  p->addWidget(typePrice_, row, 0);
  priceTimeout_ = TimeoutField(priceBox, "priceTimeout", v.priceTimeout, 2);
  auto* timeoutRow = new QHBoxLayout;
  timeoutRow->addStretch(1);
  timeoutRow->addWidget(BuddyLabel(priceBox, "Timeout:", priceTimeout_));
  timeoutRow->addWidget(priceTimeout_);
  // The check box and the time-out share that row; row++ moves past it.
  p->addLayout(timeoutRow, row++, 1);
  convEnv_ = PathField(priceBox, "convEnv", v.convEnv);
  convResp_ = PathField(priceBox, "convResp", v.convResp);
  dllDir_ = PathField(priceBox, "dllDir", v.dllDir);
  importFile_ = PathField(priceBox, "importFile", v.importFile);
  // Each path uses two rows, so they start at row, row + 2, row + 4 and row + 6, over both
  // columns.
  AddLabelOver(p, row, "Envio de Consulta de Preços", convEnv_, 0, 2);
  AddLabelOver(p, row + 2, "Respostas de Consulta de Preços", convResp_, 0, 2);
  AddLabelOver(p, row + 4, "Diretório do arquivo DLL de Consulta de preços", dllDir_, 0, 2);
  AddLabelOver(p, row + 6, "Nome do arquivo de Importação de preços", importFile_, 0, 2);

  const OkCancelButtons buttons = MakeOkCancel(this, "OK");
  connect(buttons.ok, &QPushButton::clicked, this, &SetupOperDialog::Confirm);
  connect(buttons.cancel, &QPushButton::clicked, this, &SetupOperDialog::reject);

  auto* left = new QVBoxLayout;
  left->addWidget(mode);
  left->addWidget(layoutBox);
  left->addWidget(depBox);
  left->addWidget(quantBox);
  auto* right = new QVBoxLayout;
  right->addWidget(priceBox);
  right->addWidget(custBox);
  auto* columns = new QHBoxLayout;
  columns->addLayout(left);
  columns->addLayout(right);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(TerminalNumberRow(this));
  layout->addLayout(columns);
  layout->addWidget(buttons.box);

  // The stored choices are checked only after every widget exists, since ApplyChoices reads and
  // enables them; its first call passes false so the stored "Aceita digitação" is kept.
  Select(opmode_, v.opmode);
  Select(price_, v.price);
  Select(layout_, v.layout);
  Select(customer_, v.customer);
  dependents_->setChecked(v.dependents);
  ApplyChoices(false);
  // idClicked fires only on a click, not on the Select calls above.
  connect(opmode_, &QButtonGroup::idClicked, this, [this] { ApplyChoices(false); });
  connect(layout_, &QButtonGroup::idClicked, this, [this] { ApplyChoices(false); });
  connect(customer_, &QButtonGroup::idClicked, this, [this] { ApplyChoices(false); });
  connect(price_, &QButtonGroup::idClicked, this, [this] { ApplyChoices(true); });
  // toggled also fires when ApplyChoices itself unchecks the box, which runs it once more, nested;
  // that second run finds the box unchecked and changes nothing further.
  connect(dependents_, &QCheckBox::toggled, this, [this] { ApplyChoices(false); });

  // dllDir_ and quantDefault_ are not listed, so a refusal naming a code not here shows its
  // message without moving the focus.
  fields_ = {{SO_DEP_TIMEOUT, dependTimeout_},   {SO_MD_DIR, mdDir_},           {SO_COMMAND_DIR, commandDir_},
             {SO_RESPONSE_DIR, responseDir_},    {SO_PRICE_TIMEOUT, priceTimeout_}, {SO_INTERFACE_DIR, interfaceDir_},
             {SO_CONV_ENV, convEnv_},            {SO_CONV_RESP, convResp_},     {SO_IMPORT_FILE, importFile_}};
  // With no mode checked, the focus is left where Qt puts it.
  if (QAbstractButton* b = opmode_->checkedButton()) b->setFocus();
}

// Recomputes every enabled state from the current choices, so the order of the operator's clicks
// does not matter.
void SetupOperDialog::ApplyChoices(bool priceEdited) {
  const bool files = TakesCommandFiles(opmode_->checkedId());
  // Disabled fields keep their text, and Confirm still reads it.
  commandDir_->setEnabled(files);
  responseDir_->setEnabled(files);
  for (QAbstractButton* b : layout_->buttons()) b->setEnabled(files);

  // The dependents lookup exists only in layout V.4.
  const bool v4 = layout_->checkedId() == 0;
  // Leaving V.4 clears the dependents lookup, and returning to V.4 does not restore it.
  if (!v4) dependents_->setChecked(false);
  dependents_->setEnabled(files && v4);
  // The time-out is editable only while the lookup is both possible and checked.
  dependTimeout_->setEnabled(files && v4 && dependents_->isChecked());

  const int price = price_->checkedId();
  // Price codes: 1 uses both exchange directories and the time-out; 2, 4, 5 and 7 use the library
  // directory; 6 uses the import file; 0 and 3 use none of them.
  const bool exchange = price == 1;
  const bool library = price == 2 || price == 4 || price == 5 || price == 7;
  const bool import = price == 6;
  convEnv_->setEnabled(exchange);
  convResp_->setEnabled(exchange);
  priceTimeout_->setEnabled(exchange);
  dllDir_->setEnabled(library);
  importFile_->setEnabled(import);
  // For 0 and 3 the box is disabled but keeps whatever state it has.
  typePrice_->setEnabled(exchange || library || import);
  // Only after a price click: 0 and 6 clear the box and 3 sets it, so clicking "Manual" leaves it
  // checked though disabled; the other modes keep the operator's choice.
  if (priceEdited && (price == 0 || price == 3 || import)) typePrice_->setChecked(price == 3);

  // The MD directory is used only by the D lookup.
  mdDir_->setEnabled(customer_->checkedId() == CUSTOMER_D);
}

void SetupOperDialog::Confirm() {
  SetupOperValues v;
  // checkedId is -1 for a group with nothing checked; each such group falls back, the mode to
  // autonomous, the price to 0, the layout to 0 (V.4) and the customer lookup to none.
  v.opmode = opmode_->checkedId() < 0 ? OPMODE_AUTONOMOUS : opmode_->checkedId();
  v.commandDir = commandDir_->text().toStdString();
  v.responseDir = responseDir_->text().toStdString();
  v.interfaceDir = interfaceDir_->text().toStdString();
  v.price = price_->checkedId() < 0 ? 0 : price_->checkedId();
  v.typePrice = typePrice_->isChecked();
  v.priceTimeout = priceTimeout_->text().toStdString();
  v.convEnv = convEnv_->text().toStdString();
  v.convResp = convResp_->text().toStdString();
  v.dllDir = dllDir_->text().toStdString();
  v.importFile = importFile_->text().toStdString();
  v.layout = layout_->checkedId() < 0 ? 0 : layout_->checkedId();
  v.dependents = dependents_->isChecked();
  v.dependTimeout = dependTimeout_->text().toStdString();
  v.quantDefault = quantDefault_->text().toStdString();
  v.customer = customer_->checkedId() < 0 ? CUSTOMER_NONE : customer_->checkedId();
  v.mdDir = mdDir_->text().toStdString();
  // v goes by pointer because SetupOperConfirm may change the directories in it; they are written
  // back before the refusal test, so the new text shows even when refused.
  const SetupRefusal refusal = SetupOperConfirm(THREAD_GUI, &v);
  // The command and response directories show what was checked.
  commandDir_->setText(QString::fromStdString(v.commandDir));
  responseDir_->setText(QString::fromStdString(v.responseDir));
  if (refusal) {
    // A field code missing from fields_ gives nullptr, and the message is shown with no change of
    // focus.
    auto f = fields_.find(refusal.field);
    ShowSetupRefusal(this, refusal, f == fields_.end() ? nullptr : f->second);
    return;
  }
  done(1);
}
