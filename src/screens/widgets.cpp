/*
 * Implements the shared widget builders. Each gives its widget the caller's parent, so Qt's parent
 * ownership deletes it with the screen, and applies length, validator and width limits only when
 * they are asked for. Validators are parented to their line edit and are deleted with it. Labels
 * are set as buddies, so a label's mnemonic moves the focus to its field. Only AcceptRejectButtons
 * connects any signals; every other button is left for the caller to connect.
 */
#include "screens/widgets.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

QLineEdit* DigitsField(QWidget* parent, const char* name, int max, const char* pattern) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QLatin1String(name));
  edit->setMaxLength(max);
  // QRegularExpressionValidator matches the whole text, so the default "[0-9]*" accepts digit
  // strings only, the empty one included.
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QLatin1String(pattern)), edit));
  return edit;
}

QLineEdit* TextField(QWidget* parent, const char* name, const std::string& text, int max, const char* allowed,
                     int maxWidth) {
  auto* edit = new QLineEdit(QString::fromStdString(text), parent);
  edit->setObjectName(QLatin1String(name));
  // A max of 0 or below keeps Qt's default length limit.
  if (max > 0) edit->setMaxLength(max);
  if (allowed) edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(allowed)), edit));
  if (maxWidth > 0) edit->setMaximumWidth(maxWidth);
  return edit;
}

QLineEdit* PasswordField(QWidget* parent, const char* name, int max) {
  // Uses the default "[0-9]*" pattern, so only digits are accepted.
  QLineEdit* edit = DigitsField(parent, name, max);
  edit->setEchoMode(QLineEdit::Password);
  return edit;
}

QLabel* PlainLabel(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QLabel* BuddyLabel(QWidget* parent, const char* text, QWidget* buddy) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setBuddy(buddy);
  return label;
}

void AddLabelledRow(QGridLayout* grid, int row, const char* text, QWidget* field, int column, int span) {
  // The label takes the field's parent, so the field needs its parent before it is added.
  grid->addWidget(BuddyLabel(field->parentWidget(), text, field), row, column);
  grid->addWidget(field, row, column + 1, 1, span);
}

void AddLabelOver(QGridLayout* grid, int row, const char* text, QWidget* field, int column, int span) {
  grid->addWidget(BuddyLabel(field->parentWidget(), text, field), row, column, 1, span);
  // Uses two grid rows, the label in `row` and the field in row + 1.
  grid->addWidget(field, row + 1, column, 1, span);
}

QComboBox* ChoiceList(QWidget* parent, const char* name, std::initializer_list<const char*> items,
                      const std::string& stored) {
  auto* list = new QComboBox(parent);
  list->setObjectName(QLatin1String(name));
  for (const char* item : items) list->addItem(QString::fromUtf8(item));
  const int at = list->findText(QString::fromStdString(stored));
  // findText returns -1 for a stored text that is empty or not in the list, which selects the
  // first item.
  list->setCurrentIndex(at >= 0 ? at : 0);
  return list;
}

QPushButton* PushButton(QWidget* parent, const QString& text, const char* name) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QLatin1String(name));
  button->setAutoDefault(false);
  return button;
}

QHBoxLayout* ButtonRow(std::initializer_list<QWidget*> buttons, ButtonsAt at) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  for (QWidget* b : buttons) row->addWidget(b);
  // With the leading stretch alone the buttons sit at the right; a trailing one of equal weight
  // centres them.
  if (at == ButtonsAt::kCentre) row->addStretch(1);
  return row;
}

OkCancelButtons MakeOkCancel(QWidget* dialog, const char* okText) {
  OkCancelButtons b{};
  b.box = new QDialogButtonBox(dialog);
  // Clicks on these buttons also make the box emit accepted or rejected, which only
  // AcceptRejectButtons connects.
  b.ok = b.box->addButton(QLatin1String(okText), QDialogButtonBox::AcceptRole);
  b.ok->setObjectName(QStringLiteral("c1"));
  b.ok->setDefault(true);
  b.cancel = b.box->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  b.cancel->setObjectName(QStringLiteral("c2"));
  return b;
}

QDialogButtonBox* AcceptRejectButtons(QDialog* dialog, const char* okText) {
  const OkCancelButtons b = MakeOkCancel(dialog, okText);
  QObject::connect(b.box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(b.box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return b.box;
}
