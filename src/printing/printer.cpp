/*
 * Sends receipt and report lines either to a printer device or to a preview list, chosen per
 * thread by PrinterOutput. One Printer object holds the POSKit settings, the device made by the
 * installed opener and the state of the open document and page, and every access to it takes its
 * mutex. Each line loses its control characters and is cut to the column count, with plain lines
 * indented when the layout is narrower than the paper. The first line opens a document, pages turn
 * as the height runs out, and a watcher thread ends the document 1.5 s after the last write.
 * LoadPrinterSettings opens the device and ClosePrinter drops it.
 */
#include "printing/printer.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/cp1252.h"
#include "base/log.h"
#include "platform/clock.h"
#include "store/settings.h"

// The choice is per thread: true sends lines to the printer, false (every thread's start value) to
// the preview list.
bool& PrinterOutput() {
  thread_local bool output = false;
  return output;
}

namespace {

constexpr int kDefaultColumns = 24;
constexpr int kMaxColumns = 255;  // widest report is 98; anything past this is a bad setting
constexpr int kMaxFeedLines = 99;
// Lines written within this time of each other go into the same document; the watcher ends it once
// this much time passes without a write.
constexpr std::int64_t kJobEndDelayMs = 1500;
constexpr auto kWatchPeriod = std::chrono::milliseconds(100);
constexpr const char* kDocumentName = "Quorvian";

// The clock for job end times; SetPrinterClock replaces it.
std::int64_t (*gNow)() = platform::MonotonicMs;

// The printer, its settings and its job. The printing thread draws and the
// watcher ends the job; both work under `mu`, so the watcher never ends a job
// in the middle of a line.
struct Printer {
  std::mutex mu;
  std::condition_variable wake;

  std::string device_name;  // PrnDev
  bool use_ff = false;
  int columns = kDefaultColumns;
  int feed_lines = 8;
  int mod_port = 1;
  int layout_width = kDefaultColumns;
  int paper_columns = kDefaultColumns;  // ExtPrnCol as loaded, whatever a report sets meanwhile
  bool loaded = false;

  PrinterOpener opener = nullptr;
  std::unique_ptr<PrinterDevice> device;
  int line_height = 0;
  int page_height = 0;

  bool doc_open = false;
  bool page_open = false;
  int y = 0;
  long bytes = 0;
  std::int64_t end_time = 0;  // 0 while a line is being written or no job

  std::thread watcher;
  bool stop_watcher = false;

  ~Printer() { StopWatcher(); }

  // Ends the open page and document. Under mu.
  void EndJob() {
    // Does nothing without an open document; resetting y and end_time means the next Write opens a
    // fresh document at the top.
    if (!doc_open) return;
    if (page_open) device->EndPage();
    device->EndDoc();
    doc_open = false;
    page_open = false;
    y = 0;
    end_time = 0;
  }

  // The job watcher: every 100 ms, ends the job once its end time is reached.
  void Watch() {
    std::unique_lock<std::mutex> lock(mu);
    while (!stop_watcher) {
      // The wait releases mu, so writes go on meanwhile; StopWatcher's notify cuts it short, and
      // an end_time of 0 means no end is pending.
      wake.wait_for(lock, kWatchPeriod);
      if (doc_open && end_time != 0 && gNow() >= end_time) EndJob();
    }
  }

  void StartWatcher() {
    // After StopWatcher has joined the thread it is no longer joinable, so the next job starts a
    // new watcher with the stop flag cleared.
    if (watcher.joinable()) return;
    stop_watcher = false;
    watcher = std::thread([this] { Watch(); });
  }

  // Not under mu.
  void StopWatcher() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stop_watcher = true;
    }
    wake.notify_all();
    // Joined without the lock, because Watch needs mu to leave its wait.
    if (watcher.joinable()) watcher.join();
  }

  // Ends any job and drops the device. Not under mu.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mu);
      // The job is ended before the watcher stops and the device is dropped, so EndPage and EndDoc
      // still reach the device.
      if (device) EndJob();
    }
    StopWatcher();
    std::lock_guard<std::mutex> lock(mu);
    device.reset();
  }

  // One line or a form feed on the printer. Under mu.
  int Write(unsigned dwThread, const std::string& text) {
    end_time = 0;
    if (!doc_open) {
      int rc = device->StartDoc(kDocumentName);
      if (rc != 0) {
        Log(dwThread, "fWritePrinter: Erro StartDoc: %d", rc);
        return 0;
      }
      doc_open = true;
      // A failed StartPage leaves page_open false; the next line tries a new page again.
      page_open = device->StartPage();
      y = 0;
      bytes = 0;
      StartWatcher();
    }
    bool ok = true;
    if (text == "\f") {
      if (page_open) ok = device->EndPage();
      page_open = false;
      y = 0;
    } else {
      // A new page starts once fewer than five line heights remain: with line height 20 and page
      // height 1000, a line at y 920 goes to a new page.
      if (!page_open || y + 5 * line_height > page_height) {
        if (page_open) device->EndPage();
        page_open = device->StartPage();
        y = 0;
      }
      // y is moved by PrinterLine, not here, so a form feed or raw fWritePrinter text does not
      // move it.
      ok = page_open && device->DrawLine(y, text);
    }
    // A failed line leaves the job to end by itself like any other.
    end_time = gNow() + kJobEndDelayMs;
    if (!ok) return 0;
    bytes += static_cast<long>(text.size());
    return 1;
  }
};

Printer& ThePrinter() {
  static Printer printer;
  return printer;
}

PreviewList* gPreview = nullptr;

std::string ForLog(const std::string& text) { return Cp1252ToUtf8(PreparedLine(text, static_cast<int>(text.size()))); }

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20; }

// A line on the printer. `plain` lines are indented when the layout is
// narrower than the paper; not those of a report that set its own width
// (they would be pushed off the line).
int PrinterLine(unsigned dwThread, const std::string& text, bool plain) {
  Printer& p = ThePrinter();
  std::lock_guard<std::mutex> lock(p.mu);
  std::string line = text;
  // Indents by half the spare width: 40 columns and a layout of 24 put 8 spaces in front; a report
  // that changed columns gets none.
  if (plain && p.columns == p.paper_columns && p.layout_width + 1 < p.columns)
    line = std::string(static_cast<std::size_t>((p.columns - p.layout_width) / 2), ' ') + line;
  // Without a device the line is dropped and counted as printed (0).
  if (!p.device) return 0;
  if (text.size() == 1 && IsControl(text[0])) {
    // A form feed (or another single control character) goes to the printer
    // as it is; there is no text to draw with it.
    return p.Write(dwThread, text) ? 0 : PRN_PRINTER_FAILED;
  }
  if (!p.Write(dwThread, PreparedLine(line, p.columns))) return PRN_PRINTER_FAILED;
  p.y += p.line_height;
  return 0;
}

int PreviewLine(const std::string& text) {
  PreviewList* list = gPreview;
  // Preview lines are cut to the current columns but never indented.
  if (!list || !list->AppendLine(PreparedLine(text, PrinterColumns()))) return PRN_PREVIEW_FAILED;
  return 0;
}

int OutLine(unsigned dwThread, const std::string& text, bool plain) {
  return PrinterOutput() ? PrinterLine(dwThread, text, plain) : PreviewLine(text);
}

// A PrnDev of "nenhuma…" or nothing means there is no printer.
bool NoPrinterNamed(const std::string& name) { return name.empty() || name.rfind("nenhuma", 0) == 0; }

}  // namespace

// Control characters are dropped and do not count toward the width: "ab\x1bcd" at 3 columns gives
// "abc".
std::string PreparedLine(std::string_view text, int columns) {
  std::string out;
  for (char c : text) {
    if (static_cast<int>(out.size()) >= columns) break;
    if (!IsControl(c)) out += c;
  }
  return out;
}

std::string CenteredLine(std::string_view text, char fill, int columns) {
  int visible = 0;
  for (char c : text)
    if (!IsControl(c)) ++visible;
  // Text that fills all the columns but one or more comes back unchanged. Otherwise the fill
  // frames the text with one space on each side, and control characters widen the line so they
  // take no column: "ABC" with '*' at 10 columns gives "** ABC ***".
  if (visible >= columns - 1) return std::string(text);
  const int hidden = static_cast<int>(text.size()) - visible;
  std::string line(static_cast<std::size_t>(columns + hidden), fill);
  const std::size_t c = static_cast<std::size_t>((columns - visible) / 2);
  line[c - 1] = ' ';
  line.replace(c, text.size(), text);
  line[c + text.size()] = ' ';
  return line;
}

void SetPrinterOpener(PrinterOpener opener) {
  Printer& p = ThePrinter();
  std::lock_guard<std::mutex> lock(p.mu);
  p.opener = opener;
}

void SetPreviewList(PreviewList* list) { gPreview = list; }
PreviewList* GetPreviewList() { return gPreview; }

int PrintLine(unsigned dwThread, const std::string& text, const char* logText) {
  Log(dwThread, "PrintLine: %s", logText ? logText : ForLog(text).c_str());
  return OutLine(dwThread, text, true);
}

int PrintEmptyLine(unsigned dwThread) {
  Log(dwThread, "%s", "");
  return OutLine(dwThread, "", true);
}

int PrintCenter(unsigned dwThread, const std::string& text, char fill) {
  Log(dwThread, "PrintCenter: %c %s", fill, ForLog(text).c_str());
  return OutLine(dwThread, CenteredLine(text, fill, PrinterColumns()), false);
}

int PrintSep(unsigned dwThread, char c, const char* logLine) {
  if (logLine)
    Log(dwThread, "%s", logLine);
  else
    Log(dwThread, "PrintSep: %c", c);
  return OutLine(dwThread, std::string(static_cast<std::size_t>(PrinterColumns()), c), false);
}

int PrintEndDocument(unsigned dwThread) {
  // A preview gets no feed lines or form feed.
  if (!PrinterOutput()) return 0;
  int feed;
  bool ff;
  {
    Printer& p = ThePrinter();
    // Read under the lock and then let go, because PrinterLine takes the same mutex.
    std::lock_guard<std::mutex> lock(p.mu);
    feed = p.feed_lines;
    ff = p.use_ff;
  }
  for (int i = 0; i < feed; ++i) {
    int rc = PrinterLine(dwThread, "", false);
    if (rc != 0) return rc;
  }
  return ff ? PrinterLine(dwThread, "\f", false) : 0;
}

int fWritePrinter(unsigned dwThread, const char* text, int length) {
  Printer& p = ThePrinter();
  std::lock_guard<std::mutex> lock(p.mu);
  if (!p.device) return 0;
  // A negative length writes an empty text, which still opens a job and sets its end time.
  return p.Write(dwThread, std::string(text, static_cast<std::size_t>(length > 0 ? length : 0)));
}

int fOpenPrinter(unsigned dwThread) {
  Printer& p = ThePrinter();
  std::string name;
  PrinterOpener opener;
  {
    std::lock_guard<std::mutex> lock(p.mu);
    name = p.device_name;
    opener = p.opener;
  }
  // Without a printer name the open device, if any, is kept and 0 returned.
  if (name.empty()) return 0;
  // The old device's job ends before the opener runs, and the opener runs without the lock.
  p.Release();
  int error = ENODEV;
  // ENODEV is logged when no opener is installed or the opener leaves the error untouched.
  std::unique_ptr<PrinterDevice> device = opener ? opener(name, &error) : nullptr;
  if (!device) {
    Log(dwThread, "fOpenPrinter: Erro fOpenPrinter: %d", error);
    return 0;
  }
  std::lock_guard<std::mutex> lock(p.mu);
  p.line_height = device->LineHeight();
  p.page_height = device->PageHeight();
  p.device = std::move(device);
  return 1;
}

void LoadPrinterSettings(unsigned dwThread, const char* settingsFile, bool followPrinter) {
  // PrnDev is read without settingsFile, unlike the other keys.
  std::string name = GetProfileString(dwThread, "POSKit", "PrnDev", "", 260);
  const unsigned use_ff = POS_uiGetProfileInt(dwThread, "POSKit", "UseFF", 0, settingsFile);
  unsigned columns = POS_uiGetProfileInt(dwThread, "POSKit", "ExtPrnCol", kDefaultColumns, settingsFile);
  unsigned feed = POS_uiGetProfileInt(dwThread, "POSKit", "ExtPrnLin", 8, settingsFile);
  const unsigned mod_port = POS_uiGetProfileInt(dwThread, "POSKit", "ModPort", 1, settingsFile);
  // An out-of-range column count falls back to 24; too many feed lines are capped at 99.
  if (columns < 1 || columns > kMaxColumns) {
    Log(dwThread, "PrinterSettings: ExtPrnCol %u fora de 1-%d, usando %d", columns, kMaxColumns, kDefaultColumns);
    columns = kDefaultColumns;
  }
  if (feed > kMaxFeedLines) feed = kMaxFeedLines;
  Printer& p = ThePrinter();
  {
    std::lock_guard<std::mutex> lock(p.mu);
    p.device_name = NoPrinterNamed(name) ? std::string() : name;
    p.use_ff = use_ff != 0;
    p.columns = static_cast<int>(columns);
    // paper_columns follows each load, so a width set by SetPrinterColumns stops the indentation
    // until the next load.
    p.paper_columns = p.columns;
    p.feed_lines = static_cast<int>(feed);
    p.mod_port = static_cast<int>(mod_port);
    // The layout width is fixed at the first load and changes later only when followPrinter is
    // set; without a printer it is 24.
    if (!p.loaded || followPrinter) {
      p.layout_width = p.device_name.empty() ? kDefaultColumns : p.columns;
      p.loaded = true;
    }
  }
  // Opening and releasing take the lock themselves, so they run after it is let go.
  if (NoPrinterNamed(name))
    p.Release();
  else
    fOpenPrinter(dwThread);
}

void ClosePrinter(unsigned) { ThePrinter().Release(); }

int PrinterColumns() {
  Printer& p = ThePrinter();
  std::lock_guard<std::mutex> lock(p.mu);
  return p.columns;
}

void SetPrinterColumns(int columns) {
  // Out-of-range widths are ignored, leaving the current one.
  if (columns < 1 || columns > kMaxColumns) return;
  Printer& p = ThePrinter();
  std::lock_guard<std::mutex> lock(p.mu);
  p.columns = columns;
}

int PrinterLayoutWidth() {
  Printer& p = ThePrinter();
  std::lock_guard<std::mutex> lock(p.mu);
  return p.layout_width;
}

bool PrinterOpen() {
  Printer& p = ThePrinter();
  std::lock_guard<std::mutex> lock(p.mu);
  return p.device != nullptr;
}

bool PrinterJobOpen() {
  Printer& p = ThePrinter();
  std::lock_guard<std::mutex> lock(p.mu);
  return p.doc_open;
}

// A null clock puts the monotonic clock back.
void SetPrinterClock(std::int64_t (*nowMs)()) { gNow = nowMs ? nowMs : platform::MonotonicMs; }

// The device is released first; the opener stays installed.
void ResetPrinterForTest() {
  Printer& p = ThePrinter();
  p.Release();
  std::lock_guard<std::mutex> lock(p.mu);
  p.device_name.clear();
  p.use_ff = false;
  p.columns = kDefaultColumns;
  p.feed_lines = 8;
  p.mod_port = 1;
  p.layout_width = kDefaultColumns;
  p.paper_columns = kDefaultColumns;
  p.loaded = false;
}
