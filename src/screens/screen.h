// What every operator screen is to the main window: a dialog named for its
// resource ("SOLICITAV4DLG") that takes the commands the main window posts to
// it while it is the open modeless screen, and the kind of screen a command
// of the command table opens (how to make one). A new screen is one
// OperatorScreen class and one ScreenKind line of the command table
// (commandtable.cpp).
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "forms/running.h"

class OperatorScreen : public QDialog {
  Q_OBJECT

 public:
  // `name` is the screen's resource name, kept as its objectName.
  OperatorScreen(QWidget* parent, const char* name);

  // A command the main window posts while this is the open modeless screen:
  // OK (1, Enter), Cancel (2, Esc and Exit) and the buttons of F2, F9 and F12
  // (1045, 1049, 1116). Posted commands reach the screen whatever the state
  // of its buttons, as the keys always did. By default OK accepts, Cancel
  // rejects, and another id emits the clicked signal of the child button
  // "c<id>" when there is one.
  virtual void OnCommand(int id);
};

// The completion of a transaction a screen started: the outcome is posted to
// the GUI thread and handed to `done` there, unless the screen is gone by
// then (as after the operator abandoned the transaction).
Completion CompletionOn(QObject* screen, std::function<void(const TransactionOutcome&)> done);

// The picture code of `make screenshots` (tools/screenshots), not part of the
// executables: a friend of the screens whose fields it fills for a picture.
struct ScreenPictures;

struct ScreenKind {
  const char* name;  // resource name
  // Makes the screen with the command's parameter (the command id for the
  // screens that serve several commands); null while the screen is missing.
  OperatorScreen* (*make)(QWidget* parent, int param);
};

// The kind of a screen class T with T::kName and T(QWidget*, int).
template <class T>
constexpr ScreenKind Screen() {
  return {T::kName, [](QWidget* parent, int param) -> OperatorScreen* { return new T(parent, param); }};
}
// A screen that a command names but that is not built yet.
constexpr ScreenKind Missing(const char* name) { return {name, nullptr}; }

// The choice of the patient among a card holder's dependents, asked for by
// the authorization worker: the index chosen, or -1.
using DependentChooser = int (*)(QWidget* owner, const std::vector<std::string>& names);
