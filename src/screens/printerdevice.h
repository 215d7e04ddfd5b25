// The terminal's printer on Qt PrintSupport: a QPrinter on the CUPS queue
// named by the settings (or, for tests and previews, a PDF file), drawn with
// a Courier-like monospace font one line of text at a time. The printing
// layer (printing/printer.h) decides lines, pages and the end of the job;
// this only draws.
#pragma once

#include <QFont>
#include <QPrinter>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "printing/printer.h"

class QPainter;

class QtPrinterDevice : public PrinterDevice {
 public:
  // The installed printer `queue`; null (with ENOENT in *error) when CUPS
  // does not know it.
  static std::unique_ptr<PrinterDevice> Open(const std::string& queue, int* error);
  // A printer that writes a PDF file.
  explicit QtPrinterDevice(const QString& pdfFile);
  ~QtPrinterDevice() override;

  int LineHeight() const override { return line_height_; }
  int PageHeight() const override { return page_height_; }
  int StartDoc(const std::string& name) override;
  bool StartPage() override;
  bool DrawLine(int y, const std::string& text) override;
  bool EndPage() override;
  bool EndDoc() override;

 private:
  QtPrinterDevice();
  void TakeMetrics();

  QPrinter printer_;
  QFont font_;
  std::unique_ptr<QPainter> painter_;
  int line_height_ = 0;
  int page_height_ = 0;
  int ascent_ = 0;
  bool page_started_ = false;  // the painter's first page is begun with it
};

// Installs QtPrinterDevice::Open as the printing layer's opener.
void InstallQtPrinter();

// The installed printers the setup screen offers: the CUPS destinations
// ("queue" or "queue/instance"). `error` is not 0 when CUPS could not be
// asked (its IPP status: the scheduler down or refusing); the names are then
// empty. No printer at all is an empty list, not an error.
struct PrinterList {
  QStringList names;
  unsigned long error = 0;
};
PrinterList InstalledPrinters();
// Replaces the list of installed printers (tests, with a PDF printer opener
// beside it); null: the system's list again.
using PrinterLister = PrinterList (*)();
void SetPrinterLister(PrinterLister lister);
