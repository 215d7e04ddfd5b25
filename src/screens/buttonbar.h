// The bar of large image buttons across the top of the main window
// (BUTTONDLG): help, authorization, Farmácia Popular, initialization,
// closing, balance, sale, cancellation and exit, each with our own 32 x 32
// image (normal, and highlighted under the pointer), a two-line label and a
// tooltip; each forwards its command to the main window as the menu does.
#pragma once

#include <QWidget>
#include <map>

class QToolButton;

class ButtonBar : public QWidget {
  Q_OBJECT

 public:
  explicit ButtonBar(QWidget* parent);

  // Enables or disables the button of a command (when the bar has one).
  void SetCommandEnabled(int id, bool enabled);
  QToolButton* button(int id) const;

 signals:
  void commandChosen(int id);

 private:
  std::map<int, QToolButton*> buttons_;
};
