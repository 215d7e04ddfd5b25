// The small builders every screen makes its layout with, so that a field, a
// labelled row or a row of buttons is built one way on every screen: digit
// and text fields, a label with its buddy beside or over its field, a list
// of fixed choices, plain push buttons, a row of buttons and the OK and
// Cancel buttons the small dialogs end with. Controls carry the objectName
// they are given ("c" + id where they have an id).
#pragma once

#include <QString>
#include <initializer_list>
#include <string>

class QComboBox;
class QDialog;
class QDialogButtonBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// A line edit named `name` taking at most `max` characters of `pattern`.
QLineEdit* DigitsField(QWidget* parent, const char* name, int max, const char* pattern = "[0-9]*");
// A line edit named `name` holding `text` (UTF-8): at most `max` characters
// (0: no limit), only those of `allowed` when given, at most `maxWidth`
// pixels wide when not 0.
QLineEdit* TextField(QWidget* parent, const char* name, const std::string& text, int max = 0,
                     const char* allowed = nullptr, int maxWidth = 0);
// A masked field of at most `max` digits.
QLineEdit* PasswordField(QWidget* parent, const char* name, int max);

// A label that shows its text as it is, never read as rich text: for what
// comes from the host, the tables or a worker (messages, names, error and
// status texts), where "<b>" must show as those characters.
QLabel* PlainLabel(QWidget* parent, const QString& text = QString());
// A label (UTF-8, with its mnemonic) whose buddy is `buddy`.
QLabel* BuddyLabel(QWidget* parent, const char* text, QWidget* buddy);
// The label in `column` of `row` and its field beside it, over `span` columns.
void AddLabelledRow(QGridLayout* grid, int row, const char* text, QWidget* field, int column = 0, int span = 1);
// The label in `row` and its field under it, both over `span` columns.
void AddLabelOver(QGridLayout* grid, int row, const char* text, QWidget* field, int column = 0, int span = 1);

// A drop-down list named `name` of `items` (UTF-8) with `stored` selected
// (the first item when it is not there).
QComboBox* ChoiceList(QWidget* parent, const char* name, std::initializer_list<const char*> items,
                      const std::string& stored);

// A push button named `name` that Enter does not press by itself: the
// screens with their own Enter order move the focus instead.
QPushButton* PushButton(QWidget* parent, const QString& text, const char* name);

// A row of buttons in the given order, pushed to the right or centred.
enum class ButtonsAt { kRight, kCentre };
QHBoxLayout* ButtonRow(std::initializer_list<QWidget*> buttons, ButtonsAt at);

// The OK and Cancel buttons the small dialogs end with: OK the default
// button, named "c1", Cancel named "c2". `okText` is OK's label ("&OK" or
// "OK"). Each dialog connects them as it needs.
struct OkCancelButtons {
  QDialogButtonBox* box;
  QPushButton* ok;
  QPushButton* cancel;
};
OkCancelButtons MakeOkCancel(QWidget* dialog, const char* okText);
// The same, OK accepting and Cancel rejecting the dialog.
QDialogButtonBox* AcceptRejectButtons(QDialog* dialog, const char* okText);
