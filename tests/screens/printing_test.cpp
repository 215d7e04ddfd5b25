// Real prints: the authorization receipt drawn by QPrinter into a PDF file
// and read back with pdftotext (every line, in order), and printed through a
// CUPS queue of the cups-pdf driver that the test sets up (starting the CUPS
// scheduler when none runs) and removes again, the job seen to complete.
#include <QTest>
#include <pwd.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "store/params.h"
#include "base/cp1252.h"
#include "base/state.h"
#include "fixture.h"
#include "printing/printer.h"
#include "printing/receipts.h"
#include "screens/printerdevice.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "store/settings.h"
#include "support/process.h"
#include "support/tempstore.h"
#include "support/testing.h"

using testing_support::ChildProcess;
using testing_support::PutField;
using testing_support::RunProgram;
using testing_support::WaitFor;

namespace {

constexpr const char* kQueue = "ZoltPdvTeste";

std::string gPdfPath;

class Lines : public PreviewList {
 public:
  bool AppendLine(const std::string& text) override {
    lines.push_back(Cp1252ToUtf8(text));
    return true;
  }
  std::vector<std::string> lines;
};

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// A line with its blank runs made single and its ends trimmed: pdftotext
// places the words of a line but not every blank between them.
std::string Words(const std::string& line) {
  std::string out;
  for (char c : line) {
    const bool blank = c == ' ' || c == '\f' || c == '\r' || c == '\t';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The text of a PDF file, "" when pdftotext cannot read it.
std::string PdfText(const std::string& path) {
  std::string out;
  if (RunProgram("/usr/bin/pdftotext", {"-layout", "-enc", "UTF-8", path, "-"}, 30000, &out) != 0) return "";
  return out;
}

// Every non-blank line of `expected` is a line of `text`, in order.
bool AllLinesInOrder(const std::vector<std::string>& expected, const std::string& text, std::string* missing) {
  const std::vector<std::string> got = Split(text);
  std::size_t at = 0;
  for (const std::string& line : expected) {
    const std::string want = Words(line);
    if (want.empty()) continue;
    while (at < got.size() && Words(got[at]) != want) ++at;
    if (at == got.size()) {
      *missing = want;
      return false;
    }
    ++at;
  }
  return true;
}

}  // namespace

class PrintingTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void authorizationReceiptToPdf();
  void authorizationReceiptThroughCups();

 private:
  // The receipt's lines as the preview shows them.
  std::vector<std::string> PreviewLines();
  void LoadPrinter(const std::string& device);
  std::unique_ptr<testing_support::TempDir> dir_;
};

void PrintingTest::init() {
  dir_ = std::make_unique<testing_support::TempDir>();
  QVERIFY(testing_support::OpenStoreIn(*dir_));
  ResetPrinterForTest();
  Settings().gszPathInterface = dir_->path() + "INT";
  PutField(EditInit()->FARM_NOME, "FARMÁCIA SÃO JOÃO");
  PutField(EditInit()->FARM_REC1, "RUA DAS AÇUCENAS, 12");
  PutField(EditInit()->FARM_ID, "123456789012345");
  PutField(EditPfix()->PFIX_CODPOS, "00012345");
  LotRec lot{};
  lot.LOT_TIPOTR = TIPOTR_AUTHORIZATION;
  lot.LOT_NSUHOST = 987654;
  lot.LOT_NSUPOS = 42;
  lot.LOT_CONVTP = TRANS_PBM;
  PutField(lot.LOT_NOME_PACIENTE, "JOSÉ DA SILVA");
  PutField(lot.LOT_NUM_CART, "6012345678901234");
  std::memcpy(lot.LOT_DATAVEN, "090326", 6);
  QCOMPARE(POS_iFileWrite(0, FILE_LOT, 0, REC_LEN_LOT, &lot), 0);
  const char* names[] = {"DIPIRONA SÓDICA 500MG", "INSULINA HUMANA NPH 100UI/ML FRASCO 10ML", "PROTETOR SOLAR"};
  for (int i = 0; i < 3; ++i) {
    PrdRec p{};
    p.PRD_NSUPOS = 42;
    p.PRD_CONVTP = TRANS_PBM;
    p.PRD_TIPO = i < 2 ? 1 : 0;
    PutField(p.PRD_NOME, names[i]);
    p.PRD_QTDAPROV = static_cast<std::uint16_t>(3 - i);
    p.PRD_PMC = 987654;
    p.PRD_PFABRICA = 5;
    p.PRD_PFINAL = 1000;
    std::memcpy(p.PRD_MOT, "  ", 2);
    QCOMPARE(POS_iFileWrite(0, FILE_PRD, i, REC_LEN_PRD, &p), 0);
  }
}

void PrintingTest::cleanup() {
  ResetPrinterForTest();
  SetPrinterOpener(nullptr);
  SetPreviewList(nullptr);
  POS_DBClose(-1);
  dir_.reset();
}

std::vector<std::string> PrintingTest::PreviewLines() {
  Lines preview;
  SetPreviewList(&preview);
  iImpAutorizacao(0, "987654", false);
  SetPreviewList(nullptr);
  return preview.lines;
}

void PrintingTest::LoadPrinter(const std::string& device) {
  const std::string ini = SettingsFile();
  POS_WriteProfileString(0, "POSKit", "PrnDev", device.c_str(), ini.c_str());
  POS_WriteProfileString(0, "POSKit", "ExtPrnCol", "40", ini.c_str());
  POS_WriteProfileString(0, "POSKit", "UseFF", "1", ini.c_str());
  LoadPrinterSettings(0, ini.c_str());
}

void PrintingTest::authorizationReceiptToPdf() {
  gPdfPath = dir_->path() + "recibo.pdf";
  screens_testing::PrintToPdf(gPdfPath);
  LoadPrinter("arquivo-pdf");
  QVERIFY(PrinterOpen());
  const std::vector<std::string> expected = PreviewLines();
  QVERIFY(expected.size() > 30);
  {
    ScopedPrinterOutput output;
    QCOMPARE(iImpAutorizacao(0, "987654", false), 0);
  }
  // The job ends by itself 1.5 s after the last line; then the file is there.
  QVERIFY(WaitFor([] { return !PrinterJobOpen(); }, 10000));
  const std::string text = PdfText(gPdfPath);
  QVERIFY2(!text.empty(), "pdftotext read nothing");
  std::string missing;
  QVERIFY2(AllLinesInOrder(expected, text, &missing), ("missing or out of order: " + missing).c_str());
}

void PrintingTest::authorizationReceiptThroughCups() {
  if (geteuid() != 0) QSKIP("setting up a CUPS queue needs root");
  // The scheduler: the running one, or one started for the test.
  ChildProcess cupsd;
  auto schedulerUp = [] {
    std::string out;
    return RunProgram("/usr/bin/lpstat", {"-r"}, 10000, &out) == 0 && out.find("is running") != std::string::npos &&
           out.find("not running") == std::string::npos;
  };
  if (!schedulerUp()) {
    QVERIFY(cupsd.Start("/usr/sbin/cupsd", {"-f"}));
    QVERIFY2(WaitFor(schedulerUp, 20000), "cupsd did not come up");
  }
  std::string err;
  QCOMPARE(RunProgram("/usr/sbin/lpadmin",
                      {"-p", kQueue, "-v", "cups-pdf:/", "-E", "-m", "lsb/usr/cups-pdf/CUPS-PDF_noopt.ppd"}, 30000,
                      nullptr, &err),
           0);
  // Undone whatever happens: the queue, then a scheduler the test started.
  struct Teardown {
    ChildProcess* cupsd;
    ~Teardown() {
      RunProgram("/usr/sbin/lpadmin", {"-x", kQueue}, 30000);
      if (cupsd->running()) {
        cupsd->Signal(SIGTERM);
        int status = 0;
        cupsd->Wait(20000, &status);
      }
    }
  } teardown{&cupsd};
  const passwd* pw = getpwuid(geteuid());
  QVERIFY(pw != nullptr);
  const std::filesystem::path outDir = std::filesystem::path(pw->pw_dir) / "PDF";
  auto pdfs = [&outDir] {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(outDir, ec))
      if (e.path().extension() == ".pdf") out.push_back(e.path());
    return out;
  };
  const auto before = pdfs();

  InstallQtPrinter();
  LoadPrinter(kQueue);
  QVERIFY2(PrinterOpen(), "the queue is not seen as a printer");
  {
    ScopedPrinterOutput output;
    QCOMPARE(iImpAutorizacao(0, "987654", false), 0);
  }
  QVERIFY(WaitFor([] { return !PrinterJobOpen(); }, 10000));
  // The job completes at the queue and leaves its PDF in the owner's home.
  QVERIFY2(WaitFor(
               [] {
                 std::string out;
                 RunProgram("/usr/bin/lpstat", {"-W", "completed", "-o", kQueue}, 10000, &out);
                 return out.find(std::string(kQueue) + "-") != std::string::npos;
               },
               60000),
           "no completed job on the queue");
  std::filesystem::path made;
  QVERIFY(WaitFor(
      [&] {
        for (const auto& p : pdfs())
          if (std::find(before.begin(), before.end(), p) == before.end()) made = p;
        return !made.empty();
      },
      30000));
  // The driver runs the job through PostScript and back, which keeps the
  // page but not the text's Unicode mapping: the lines themselves are read
  // back from the direct PDF above. Here one page came out of the queue.
  std::string info;
  QCOMPARE(RunProgram("/usr/bin/pdfinfo", {made.string()}, 30000, &info), 0);
  std::filesystem::remove(made);
  QVERIFY2(Words(info).find("Pages: 1\n") != std::string::npos, info.c_str());
  QVERIFY2(info.find("Quorvian") != std::string::npos, info.c_str());  // the document's name
}

QTEST_MAIN(PrintingTest)
#include "printing_test.moc"
