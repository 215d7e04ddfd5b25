// Printer output: the four line primitives every receipt and report is
// composed with (a line, an empty line, a text centred in a band of fill
// characters, a separator) and the end of a document, sent either to the
// preview list of a print screen or to the terminal's printer; the printer
// settings of section POSKit, the print job (pages, the job ended by itself
// 1.5 s after its last line) and the printer-output flag.
//
// Lines are Windows-1252 bytes, one byte per column. The printer itself is a
// PrinterDevice opened by name through the opener the screens install (Qt
// PrintSupport on a CUPS queue); without an opener there is no printer and
// printer lines do nothing. The preview list is whatever list the open print
// screen installs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Results of the primitives (besides 0).
constexpr int PRN_PREVIEW_FAILED = -205;  // the preview list refused a line
constexpr int PRN_PRINTER_FAILED = -206;  // the printer could not take a line

// Printer-output flag: while raised the primitives print; otherwise they
// write to the preview list. Each thread has its own, so the lines a thread
// produces go where it asked: the screens raise it around an operator's
// print action, and only while the printer-available flag
// (base/dailycheck.h) is set.
bool& PrinterOutput();

// Raises the printer-output flag for its lifetime.
class ScopedPrinterOutput {
 public:
  ScopedPrinterOutput() { PrinterOutput() = true; }
  ~ScopedPrinterOutput() { PrinterOutput() = false; }
  ScopedPrinterOutput(const ScopedPrinterOutput&) = delete;
  ScopedPrinterOutput& operator=(const ScopedPrinterOutput&) = delete;
};

// An open printer. Calls come from the printing thread and from the job
// watcher, never at the same time. Positions are in the device's units.
class PrinterDevice {
 public:
  virtual ~PrinterDevice() = default;
  virtual int LineHeight() const = 0;  // height of one line of the printer font
  virtual int PageHeight() const = 0;  // printable height of a page
  // 0, or a system error code when the document could not be started.
  virtual int StartDoc(const std::string& name) = 0;
  virtual bool StartPage() = 0;
  // Draws one line (Windows-1252) at the left margin, `y` from the top.
  virtual bool DrawLine(int y, const std::string& text) = 0;
  virtual bool EndPage() = 0;
  virtual bool EndDoc() = 0;
};

// Opens the named printer, or returns null with a system error code.
using PrinterOpener = std::unique_ptr<PrinterDevice> (*)(const std::string& name, int* error);
// Installed by the screens; null: no printer can be opened.
void SetPrinterOpener(PrinterOpener opener);

// The preview list of the open print screen.
class PreviewList {
 public:
  virtual ~PreviewList() = default;
  // Appends a line (Windows-1252) and moves the selection to it; false when
  // the list refuses it.
  virtual bool AppendLine(const std::string& text) = 0;
  // Horizontal scroll extent, for reports wider than the list.
  virtual void SetHorizontalExtent(int pixels) { (void)pixels; }
};
// Installed while a print screen is open; null: no list (preview lines fail
// with PRN_PREVIEW_FAILED).
void SetPreviewList(PreviewList* list);
PreviewList* GetPreviewList();

// The primitives. Each logs its line and returns 0, PRN_PRINTER_FAILED or
// PRN_PREVIEW_FAILED. `logText` replaces the text in the log where the line
// holds what must not be logged whole (a card number).
int PrintLine(unsigned dwThread, const std::string& text, const char* logText = nullptr);
int PrintEmptyLine(unsigned dwThread);
int PrintCenter(unsigned dwThread, const std::string& text, char fill);
// `logLine`, when given, is logged in place of the separator's own line
// ("PrintSep: %c"): the reports log their separators as 40 of the character.
int PrintSep(unsigned dwThread, char c, const char* logLine = nullptr);
// End of a document: on the printer `ExtPrnLin` empty lines, then a form feed
// when `UseFF` is set; nothing on the preview.
int PrintEndDocument(unsigned dwThread);

// Draws one line (or ends the page, for a single form feed) on the printer,
// opening the document and pages as needed. 1 on success, 0 on failure.
int fWritePrinter(unsigned dwThread, const char* text, int length);
// Opens the printer named by the settings: 1, or 0 when none is named or it
// could not be opened.
int fOpenPrinter(unsigned dwThread);
// Reads PrnDev, UseFF, ExtPrnCol, ExtPrnLin and ModPort of section POSKit,
// fixes the layout width on the first load, and opens the printer (or
// releases it when PrnDev is "nenhuma"). With `followPrinter` the layout
// width is fixed again for the printer named now: a printer chosen on the
// setup screen prints its receipts at its own width at once, not indented
// for the 24 columns of a terminal that had none (nor cut by the indent).
void LoadPrinterSettings(unsigned dwThread, const char* settingsFile, bool followPrinter = false);
// Ends a job still open and releases the printer (at shutdown).
void ClosePrinter(unsigned dwThread);

// Line width in characters (`ExtPrnCol`). Reports wider than a receipt set it
// while they print and restore it afterwards; their printer lines are not
// indented for a narrower layout.
int PrinterColumns();
void SetPrinterColumns(int columns);
// Width receipts are composed for: fixed at the first load of the settings
// and by a load that follows the printer chosen.
int PrinterLayoutWidth();
// True while a printer device is open.
bool PrinterOpen();
// True while a print job is open (lines drawn, not yet ended).
bool PrinterJobOpen();

// A line as it goes out: bytes below blank dropped, cut to `columns`.
std::string PreparedLine(std::string_view text, int columns);
// `text` centred in a line of `fill` with a blank on each side, or as it
// stands when it is too wide for that.
std::string CenteredLine(std::string_view text, char fill, int columns);

// Test seam: the clock of the job's end time (monotonic milliseconds by
// default); null restores it.
void SetPrinterClock(std::int64_t (*nowMs)());
// Test seam: releases the printer and forgets the settings, so that the next
// load is a first load again.
void ResetPrinterForTest();
