// The start-up sequence of the terminal (the steps that need no screen):
// database, serial number and registry identity, statistics, record-file
// checks, parameter records, first-run import, settings and configuration
// log, then the threads, the daily check and the start stamp; the table-load
// thread CargaThread; and the orderly stop.
#pragma once

#include <string>

// What later parts of the terminal plug into the sequence. A missing hook
// is skipped.
struct StartupHooks {
  // Loads the printer settings.
  void (*printer_setup)(unsigned dwThread) = nullptr;
  // Starts the poll thread; false when it cannot be created. At the stop the
  // thread answers giEncerrando 1 with 2; join_poll_thread then waits for it.
  bool (*start_poll_thread)() = nullptr;
  void (*join_poll_thread)() = nullptr;
  // Loads the dial-up library; false when it is not available.
  bool (*load_dialup)() = nullptr;
  // Drops the host connection.
  void (*drop_host)() = nullptr;
  // The daily initialization check (without message at start-up, and after
  // the terminal code was changed).
  int (*check_init)(unsigned dwThread, bool showMessage) = nullptr;
  // The operator's frame, after the statistics: status bar, tray icon and
  // button bar (made once; a re-run of the sequence finds them made).
  void (*create_frame)(unsigned dwThread) = nullptr;
  // The window's last steps, after the daily check: the setup request when
  // the link is not configured, the activity text, the housekeeping timer,
  // the saved placement, then shown (or left in the tray).
  void (*show_frame)(unsigned dwThread) = nullptr;
};
const StartupHooks& GetStartupHooks();
void SetStartupHooks(const StartupHooks& hooks);

// Path of the first-run INI file (terminal directory + "ZOLT.INI").
std::string FirstRunIniPath();

// The steps without threads: scrambling and store directory, database open,
// printer, system serial number ([Info] ID), statistics, registry identity,
// record-file checks, parameter records, first-run import, settings,
// configuration log, command directories. 0, or 1 when the database cannot
// be opened (after the message box; the process then ends with 1).
int StartupStore(unsigned dwThread);
// The whole start-up: StartupStore, CargaThread, the poll thread, the
// dial-up library, the daily initialization check and the start stamp in
// the registry. 0; 1 when the database cannot be opened; 2 when the poll
// thread cannot be created (the terminal ends).
int Startup(unsigned dwThread);
// The orderly stop: the poll thread is asked to stop and waited for, the
// host connection dropped, today's statistics saved, the database closed and
// the stop stamped in the registry.
void Shutdown(unsigned dwThread);
// The service reset, once the poll thread has answered the stop (giEncerrando
// 2) and no worker runs: the threads are joined, the record files
// initialized ("Sistema de Arquivos Inicializado 4"), today's statistics
// saved and the database closed, so that Startup can run the whole sequence
// again.
void ServiceReset(unsigned dwThread);
// Closes the database after StartupStore alone (the config command).
void StartupCloseStore(unsigned dwThread);

// Start-up pieces, also used on their own.
// The terminal's own files in its directory (database, logs, modem log,
// registry file) get the mode the terminal makes them with: 0600 where
// others may read them, or exactly 0660 in a directory shared with a group
// (narrowed or widened; a file of another user is left as it is). One log
// line names those narrowed, another those widened.
void SetOwnFileModes(unsigned dwThread);
// Whether this process may write the database, its companion files and the
// directory; the first it may not write is reported (with its owner and
// mode) and false returned.
bool StoreWritable(unsigned dwThread);
// PFIX, INIT and OPER into their images, re-initializing what is missing or
// damaged.
void CheckParameterRecords(unsigned dwThread);
// On a new database: terminal number, CNPJ, host address and price lookup
// from the first-run INI file.
void FirstRunImport(unsigned dwThread);
// An empty command or response directory in the command-file modes becomes
// the ENV or REC directory of the terminal, written back to its setting.
void DefaultCommandDirs(unsigned dwThread);

// Reads the convênios, products, transactions, reasons and states once so
// that the record cache holds them; gbEmCarga is set meanwhile.
void CargaThread();
void StartCargaThread();
// Waits for CargaThread to end (it ends by itself).
void JoinCargaThread();
