// The hourly automatic initialization: when the day's initialization is due
// and none runs, the poll thread starts a quiet one by itself, and notices its
// end an hour later.
#pragma once

// Hourly: starts a quiet initialization when one is due and none runs, or
// notices the end of the one started before.
void AutoInit(unsigned dwThread);
