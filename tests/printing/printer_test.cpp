// The line primitives on the preview list and on the printer: line
// preparation, centring, the layout centred on wider paper, the end of a
// document, pages, the job that ends by itself and the printer's failures.
#include "printing/printer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "printing_fixture.h"
#include "support/testing.h"

using printing_test::PrintingTest;
using printing_test::Record;
using testing_support::JoinedLog;

namespace {

std::atomic<std::int64_t> gNowMs{0};
std::int64_t FakeNow() { return gNowMs.load(); }

// Waits (bounded) until the print job is closed.
bool JobEnds() {
  for (int i = 0; i < 100 && PrinterJobOpen(); ++i) platform::SleepMs(50);
  return !PrinterJobOpen();
}

TEST(PrinterLines, CentringAndPreparation) {
  struct Case {
    const char* text;
    char fill;
    int columns;
    const char* centred;   // CenteredLine
    const char* prepared;  // PreparedLine of it
  } cases[] = {
      {"ABC", '*', 24, "********* ABC **********", "********* ABC **********"},
      {"", '=', 10, "====  ====", "====  ===="},
      // A control character does not count as a column: the band grows by
      // it and preparation takes it out again.
      {"A\tB", '-', 10, "--- A\tB ---", "--- AB ---"},
      // Too wide for a blank on each side: the text as it stands.
      {"12345678901234567890123", '*', 24, "12345678901234567890123", "12345678901234567890123"},
      {"123456789012345678901234567890", '*', 24, "123456789012345678901234567890", "123456789012345678901234"},
      // Windows-1252 letters are one column each.
      {"S\xC3O JO\xC3O", '-', 12, "- S\xC3O JO\xC3O -", "- S\xC3O JO\xC3O -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CenteredLine(c.text, c.fill, c.columns), c.centred);
    EXPECT_EQ(PreparedLine(CenteredLine(c.text, c.fill, c.columns), c.columns), c.prepared);
  }
  EXPECT_EQ(PreparedLine("\x01" "AB\r\n\x1f" "C", 24), "ABC");
  EXPECT_EQ(PreparedLine("\x01" "ABCDEF", 3), "ABC");
}

TEST_F(PrintingTest, PreviewListGetsEveryPreparedLine) {
  LoadSettings("nenhuma", 24);
  EXPECT_EQ(PrintLine(0, std::string(30, 'X')), 0);
  EXPECT_EQ(PrintCenter(0, "ABC", '*'), 0);
  EXPECT_EQ(PrintSep(0, '-'), 0);
  EXPECT_EQ(PrintEmptyLine(0), 0);
  EXPECT_EQ(PrintLine(0, "FARM\xC1" "CIA"), 0);
  EXPECT_EQ(PrintEndDocument(0), 0);  // nothing on the preview
  const std::vector<std::string> expected = {std::string(24, 'X'), "********* ABC **********", std::string(24, '-'), "",
                                             "FARM\xC1" "CIA"};
  EXPECT_EQ(preview.lines, expected);
  const std::string log = JoinedLog();
  EXPECT_NE(log.find("PrintCenter: * ABC"), std::string::npos);
  EXPECT_NE(log.find("PrintSep: -"), std::string::npos);
  EXPECT_NE(log.find("PrintLine: FARMÁCIA"), std::string::npos);  // the log is UTF-8

  preview.refuse = true;
  EXPECT_EQ(PrintLine(0, "A"), PRN_PREVIEW_FAILED);
  SetPreviewList(nullptr);
  EXPECT_EQ(PrintSep(0, '='), PRN_PREVIEW_FAILED);
  EXPECT_TRUE(Record().Events().empty());
}

TEST_F(PrintingTest, WithoutAPrinterPrinterLinesDoNothing) {
  for (const char* device : {"", "nenhuma", "nenhuma (sem impressora)"}) {
    SCOPED_TRACE(device);
    LoadSettings(device, 40);
    ScopedPrinterOutput output;
    EXPECT_EQ(PrintLine(0, "A"), 0);
    EXPECT_EQ(PrintCenter(0, "B", '*'), 0);
    EXPECT_EQ(PrintSep(0, '-'), 0);
    EXPECT_EQ(PrintEndDocument(0), 0);
    EXPECT_FALSE(PrinterOpen());
    EXPECT_EQ(Record().opened, "");
    EXPECT_TRUE(Record().Events().empty());
    EXPECT_TRUE(preview.lines.empty());
  }
}

TEST_F(PrintingTest, LayoutOfTheFirstLoadIsCentredOnWiderPaper) {
  struct Case {
    const char* firstDevice;  // the first load fixes the layout width
    int firstColumns;
    int columns;  // then the printer is loaded with this width
    int indent;
    bool follow = false;  // the second load follows the printer (the setup screen's choice)
  } cases[] = {
      {"nenhuma", 24, 40, 8},   // layout 24 on 40 columns
      {"Termica", 40, 40, 0},   // a printer named at the first load: its own width
      {"nenhuma", 24, 25, 0},   // one column wider is not worth an indent
      {"nenhuma", 24, 27, 1},
      {"nenhuma", 24, 40, 0, true},  // chosen on the setup screen: its own width at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.firstColumns) + " -> " + std::to_string(c.columns));
    ResetPrinterForTest();
    printing_test::InstallRecordingPrinter();
    LoadSettings(c.firstDevice, c.firstColumns);
    LoadSettings("Termica", c.columns, 8, 0, c.follow);
    ASSERT_TRUE(PrinterOpen());
    EXPECT_EQ(Record().opened, "Termica");
    ScopedPrinterOutput output;
    const std::string indent(static_cast<std::size_t>(c.indent), ' ');
    ASSERT_EQ(PrintLine(0, "ABC"), 0);
    ASSERT_EQ(PrintEmptyLine(0), 0);
    ASSERT_EQ(PrintLine(0, std::string(60, 'X')), 0);
    ASSERT_EQ(PrintSep(0, '-'), 0);
    ASSERT_EQ(PrintCenter(0, "ABC", '*'), 0);
    const std::vector<std::string> expected = {indent + "ABC", indent,
                                               indent + std::string(static_cast<std::size_t>(c.columns - c.indent), 'X'),
                                               std::string(static_cast<std::size_t>(c.columns), '-'),
                                               CenteredLine("ABC", '*', c.columns)};
    EXPECT_EQ(Record().Lines(), expected);
  }
}

TEST_F(PrintingTest, EndOfDocumentFeedsLinesThenFormFeeds) {
  struct Case {
    int useFF;
    int feed;
  } cases[] = {{1, 8}, {0, 3}, {1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("UseFF " + std::to_string(c.useFF) + " ExtPrnLin " + std::to_string(c.feed));
    ResetPrinterForTest();
    printing_test::InstallRecordingPrinter();
    LoadSettings("Termica", 40, c.feed, c.useFF);
    ScopedPrinterOutput output;
    ASSERT_EQ(PrintLine(0, "A"), 0);
    ASSERT_EQ(PrintEndDocument(0), 0);
    std::vector<std::string> expected = {"doc Quorvian", "page", "y=0 A"};
    for (int i = 1; i <= c.feed; ++i) expected.push_back("y=" + std::to_string(10 * i) + " ");
    if (c.useFF) expected.push_back("endpage");
    EXPECT_EQ(Record().Events(), expected);
    // The next line goes on a fresh page of the same job after a form feed.
    ASSERT_EQ(PrintLine(0, "B"), 0);
    EXPECT_EQ(Record().Events().back(), c.useFF ? "y=0 B" : "y=" + std::to_string(10 * (c.feed + 1)) + " B");
    EXPECT_EQ(Record().Count("doc Quorvian"), 1);
  }
}

TEST_F(PrintingTest, PageEndsWhenFiveMoreLinesWouldNotFit) {
  Record().line_height = 10;
  Record().page_height = 100;
  LoadSettings("Termica", 40);
  ScopedPrinterOutput output;
  for (int i = 0; i < 13; ++i) ASSERT_EQ(PrintLine(0, std::to_string(i)), 0);
  std::vector<std::string> expected = {"doc Quorvian", "page"};
  for (int i = 0; i < 13; ++i) {
    if (i == 6 || i == 12) {
      expected.push_back("endpage");
      expected.push_back("page");
    }
    expected.push_back("y=" + std::to_string(10 * (i % 6)) + " " + std::to_string(i));
  }
  EXPECT_EQ(Record().Events(), expected);
}

TEST_F(PrintingTest, JobEndsByItselfOneAndAHalfSecondsAfterItsLastLine) {
  gNowMs = 1000000;
  SetPrinterClock(FakeNow);
  LoadSettings("Termica", 40);
  ScopedPrinterOutput output;
  ASSERT_EQ(PrintLine(0, "A"), 0);
  gNowMs += 1000;
  ASSERT_EQ(PrintLine(0, "B"), 0);  // the job now ends 1.5 s after this line
  gNowMs += 1499;
  platform::SleepMs(300);  // the watcher looks every 100 ms
  EXPECT_TRUE(PrinterJobOpen());
  EXPECT_EQ(Record().Count("enddoc"), 0);
  gNowMs += 1;
  ASSERT_TRUE(JobEnds());
  std::vector<std::string> expected = {"doc Quorvian", "page", "y=0 A", "y=10 B", "endpage", "enddoc"};
  EXPECT_EQ(Record().Events(), expected);

  // A later receipt is a second job.
  ASSERT_EQ(PrintLine(0, "C"), 0);
  EXPECT_EQ(Record().Count("doc Quorvian"), 2);
  EXPECT_EQ(Record().Events().back(), "y=0 C");
  ClosePrinter(0);  // ends the open job at once
  EXPECT_EQ(Record().Events().back(), "enddoc");
  EXPECT_FALSE(PrinterOpen());
}

TEST_F(PrintingTest, PrinterFailures) {
  struct Case {
    const char* name;
    int openError, startDocError;
    bool drawFails;
    int expected;
    const char* logLine;
  } cases[] = {
      // A printer that cannot be opened is no printer: nothing is printed.
      {"open", 2, 0, false, 0, "fOpenPrinter: Erro fOpenPrinter: 2"},
      {"start", 0, 5, false, PRN_PRINTER_FAILED, "fWritePrinter: Erro StartDoc: 5"},
      {"draw", 0, 0, true, PRN_PRINTER_FAILED, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetPrinterForTest();
    printing_test::InstallRecordingPrinter();
    Record().open_error = c.openError;
    Record().start_doc_error = c.startDocError;
    Record().draw_fails = c.drawFails;
    LoadSettings("Termica", 40);
    ScopedPrinterOutput output;
    EXPECT_EQ(PrintLine(0, "A"), c.expected);
    EXPECT_EQ(PrintSep(0, '-'), c.expected);
    if (c.logLine) {
      EXPECT_NE(JoinedLog().find(c.logLine), std::string::npos);
    }
  }
}

}  // namespace
