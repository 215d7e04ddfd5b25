/*
 * Draws the printing layer's lines on a Qt printer, either a CUPS queue opened by name or a PDF
 * file, and lists the CUPS destinations for the setup screen. A device is made by Open or by the
 * PDF constructor, each of which reads the font and page metrics first. StartDoc, StartPage,
 * DrawLine, EndPage and EndDoc then come in that order, the painter existing only between StartDoc
 * and EndDoc.
 */
#include "screens/printerdevice.h"

#include <QFontMetrics>
#include <QPageLayout>
#include <QPainter>
#include <QPrinterInfo>
#include <cerrno>

#include <cups/cups.h>

#include "base/cp1252.h"

namespace {

// Courier New where it is installed; otherwise the fixed-pitch font
// fontconfig puts in its place (Liberation Mono, DejaVu Sans Mono).
QFont PrinterFont() {
  QFont font(QStringLiteral("Courier New"), 10);
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  return font;
}

}  // namespace

QtPrinterDevice::QtPrinterDevice() : printer_(QPrinter::HighResolution), font_(PrinterFont()) {}

QtPrinterDevice::QtPrinterDevice(const QString& pdfFile) : QtPrinterDevice() {
  printer_.setOutputFormat(QPrinter::PdfFormat);
  printer_.setOutputFileName(pdfFile);
  TakeMetrics();
}

QtPrinterDevice::~QtPrinterDevice() {
  if (painter_ && painter_->isActive()) painter_->end();
}

std::unique_ptr<PrinterDevice> QtPrinterDevice::Open(const std::string& queue, int* error) {
  const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(queue));
  if (info.isNull()) {
    *error = ENOENT;
    return nullptr;
  }
  std::unique_ptr<QtPrinterDevice> device(new QtPrinterDevice());
  device->printer_.setPrinterName(info.printerName());
  device->TakeMetrics();
  return device;
}

void QtPrinterDevice::TakeMetrics() {
  const QFontMetrics metrics(font_, &printer_);
  line_height_ = metrics.height();
  ascent_ = metrics.ascent();
  // Height of the printable area in device pixels at the printer's resolution, the same units as
  // the line height and the y that DrawLine receives.
  page_height_ = printer_.pageLayout().paintRectPixels(printer_.resolution()).height();
}

int QtPrinterDevice::StartDoc(const std::string& name) {
  printer_.setDocName(QString::fromStdString(name));
  painter_ = std::make_unique<QPainter>();
  // A painter that cannot begin is dropped, so every later page or line call returns false until
  // another StartDoc succeeds.
  if (!painter_->begin(&printer_)) {
    painter_.reset();
    return EIO;
  }
  painter_->setFont(font_);
  page_started_ = false;
  return 0;
}

bool QtPrinterDevice::StartPage() {
  if (!painter_) return false;
  // begin() opened the first page; every later one is a new page.
  if (page_started_ && !printer_.newPage()) return false;
  page_started_ = true;
  return true;
}

bool QtPrinterDevice::DrawLine(int y, const std::string& text) {
  if (!painter_ || !painter_->isActive()) return false;
  // y is the top of the line; adding the ascent puts the baseline there, so consecutive lines
  // LineHeight apart do not overlap.
  painter_->drawText(0, y + ascent_, QString::fromStdString(Cp1252ToUtf8(text)));
  return true;
}

bool QtPrinterDevice::EndPage() { return painter_ != nullptr; }

bool QtPrinterDevice::EndDoc() {
  if (!painter_) return false;
  const bool ok = painter_->end();
  painter_.reset();
  return ok;
}

void InstallQtPrinter() { SetPrinterOpener(&QtPrinterDevice::Open); }

namespace {

PrinterLister gLister = nullptr;

// The CUPS destinations, as Qt's print support names them.
PrinterList CupsPrinters() {
  PrinterList list;
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  if (count == 0) {
    // CUPS answers "not found" when it simply has no destination.
    const ipp_status_t status = cupsLastError();
    // Only IPP error statuses count, not found excepted; with a count of 0 the names stay empty
    // whether or not an error is set.
    if (status >= IPP_STATUS_ERROR_BAD_REQUEST && status != IPP_STATUS_ERROR_NOT_FOUND)
      list.error = static_cast<unsigned long>(status);
  }
  for (int i = 0; i < count; ++i) {
    QString name = QString::fromLocal8Bit(dests[i].name);
    if (dests[i].instance) name += QLatin1Char('/') + QString::fromLocal8Bit(dests[i].instance);
    list.names << name;
  }
  cupsFreeDests(count, dests);
  return list;
}

}  // namespace

PrinterList InstalledPrinters() { return gLister ? gLister() : CupsPrinters(); }

void SetPrinterLister(PrinterLister lister) { gLister = lister; }
