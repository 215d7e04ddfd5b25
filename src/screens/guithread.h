// Calls from the workers, the scanner's reader and the price jobs onto the
// GUI thread. It owns the queue of such calls: each waits there under a lock
// of ours, and a Qt event only wakes the GUI thread to run what waits. The
// function and everything it carries so cross under a lock that every
// checker sees (Qt's own queue is guarded by locks a ThreadSanitizer run does
// not see into), and the calls run in the order they were made, nested event
// loops included.
#pragma once

#include <QObject>
#include <functional>

// Runs fn on the GUI thread, later; from any thread. It is dropped when
// context has been destroyed by then, as a queued call to a deleted object
// is.
void PostToGui(QObject* context, std::function<void()> fn);

// Runs fn on the GUI thread and returns once it has run (or was dropped).
// From the GUI thread it runs fn at once. The GUI thread must not be waiting
// for the caller meanwhile.
void RunOnGui(QObject* context, std::function<void()> fn);
