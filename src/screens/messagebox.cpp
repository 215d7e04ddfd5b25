/*
 * Turns the terminal's style word into a QMessageBox: the 0xF0 bits pick the icon and the low four
 * bits pick OK, OK/Cancel or Yes/No. MB_DEFBUTTON2 and MB_SYSTEMMODAL set the default button and
 * keep the box on top, and the clicked button maps back to its ID answer.
 */
#include "screens/messagebox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "base/ui.h"
#include "screens/mainwindow.h"

namespace {

QMessageBox::Icon IconOf(unsigned style) {
  // Only the icon bits are looked at; any other value there gives no icon.
  switch (style & 0xF0) {
    case MB_ICONERROR:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONWARNING:
      return QMessageBox::Warning;
    case MB_ICONINFORMATION:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

struct ButtonSpec {
  const char* text;
  QMessageBox::ButtonRole role;
  int answer;
};

}  // namespace

int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style) {
  if (!owner) owner = MainWindow::Instance();
  QMessageBox box(IconOf(style), caption, text, QMessageBox::NoButton, owner);
  box.setObjectName(QStringLiteral("MessageBox"));
  // Plain text, so a character such as < in the message shows as typed.
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  if (style & MB_SYSTEMMODAL) box.setWindowFlag(Qt::WindowStaysOnTopHint);

  static constexpr ButtonSpec kOk[] = {{"OK", QMessageBox::AcceptRole, IDOK}};
  static constexpr ButtonSpec kOkCancel[] = {{"OK", QMessageBox::AcceptRole, IDOK},
                                             {"Cancelar", QMessageBox::RejectRole, IDCANCEL}};
  static constexpr ButtonSpec kYesNo[] = {{"&Sim", QMessageBox::YesRole, IDYES}, {"&Não", QMessageBox::NoRole, IDNO}};
  const ButtonSpec* specs = kOk;
  int count = 1;
  // Any button group other than OK/Cancel or Yes/No falls back to a single OK.
  if ((style & 0xF) == MB_OKCANCEL) {
    specs = kOkCancel;
    count = 2;
  } else if ((style & 0xF) == MB_YESNO) {
    specs = kYesNo;
    count = 2;
  }
  QPushButton* buttons[2] = {};
  for (int i = 0; i < count; ++i) buttons[i] = box.addButton(QString::fromUtf8(specs[i].text), specs[i].role);
  // MB_DEFBUTTON2 is ignored when there is one button, so index 1 is read only when it was filled.
  box.setDefaultButton(buttons[(style & MB_DEFBUTTON2) && count > 1 ? 1 : 0]);
  // Esc: Cancel, or No in a yes/no box; a box with OK alone closes with OK.
  box.setEscapeButton(buttons[count - 1]);

  box.exec();
  for (int i = 0; i < count; ++i)
    if (box.clickedButton() == buttons[i]) return specs[i].answer;
  // If no listed button was clicked, the answer is the last button's, the same one Esc gives.
  return specs[count - 1].answer;
}

int ShowMessageBox(QWidget* owner, const char* text, const char* caption, unsigned style) {
  return ShowMessageBox(owner, QString::fromUtf8(text), QString::fromUtf8(caption), style);
}
