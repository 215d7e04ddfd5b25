// The terminal's message boxes on screen: caption, icon, buttons, default
// button and modality from the style word the rest of the terminal uses
// (MB_... of base/ui.h), with Portuguese button texts. Every box of the
// screens goes through here.
#pragma once

#include <QString>

class QWidget;

// Shows the box over `owner` (the main window when null and one exists),
// modal to the whole application, and returns IDOK, IDCANCEL, IDYES or IDNO.
int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style);
// The same with UTF-8 texts.
int ShowMessageBox(QWidget* owner, const char* text, const char* caption, unsigned style);
