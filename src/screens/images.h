// Our own images, drawn for the terminal as SVG (src/resources/) and built
// into the program: the button bar's icons (normal and highlighted), the
// window and tray icon, and the picture in the middle of the main window.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// Makes the images reachable (once; the resources live in a static library).
void InitImages();
// The icon of a button-bar image: <name>.svg normal, <name>-hot.svg under
// the pointer (and pressed); the disabled look is derived from the normal one.
QIcon BarIcon(const char* name);
// The terminal's icon (window title, notification area).
QIcon AppIcon();
// The picture of the main window's background at its own size.
QPixmap Backdrop(qreal device_pixel_ratio);
