// What the printing tests share: a terminal directory with an open store, a
// preview list that keeps its lines, a printer that records what is drawn on
// it, and the printer settings written and loaded in one call.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "printing/printer.h"
#include "store/recordfile.h"
#include "support/tempstore.h"
#include "support/testing.h"

namespace printing_test {

class VectorPreview : public PreviewList {
 public:
  bool AppendLine(const std::string& text) override {
    if (refuse) return false;
    lines.push_back(text);
    return true;
  }
  void SetHorizontalExtent(int pixels) override { extent = pixels; }
  std::vector<std::string> lines;
  int extent = 0;
  bool refuse = false;
};

// Everything a recording printer was asked, one event per entry:
// "doc Quorvian", "page", "y=<y> <text>", "endpage", "enddoc".
class PrinterRecord {
 public:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  // Just the text drawn, in order.
  std::vector<std::string> Lines() const;
  int Count(const std::string& event) const;

  int line_height = 10;
  int page_height = 1000;
  int open_error = 0;       // non-zero: the printer cannot be opened
  int start_doc_error = 0;  // non-zero: documents cannot be started
  bool draw_fails = false;
  std::string opened;       // name the printer was opened with

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

// While it lives, reading a record of `file` (only record `recno`, when it
// is given) on the GUI thread's database connection fails as an I/O error
// would: the file is put out of the record cache and each statement that
// reads such a record is interrupted.
class ReadFault {
 public:
  explicit ReadFault(int file, int recno = -1);
  ~ReadFault();
  ReadFault(const ReadFault&) = delete;
  ReadFault& operator=(const ReadFault&) = delete;

 private:
  static int OnStatement(unsigned kind, void* self, void* statement, void* sql);
  static int OnProgress(void* self);

  sqlite3* db_ = nullptr;
  std::string match_;  // the reading statement with the file's number (and the record's) bound
  bool whole_ = false;  // match_ is the whole statement, not its start
  bool reading_ = false;
};

// The record the opener of InstallRecordingPrinter writes into.
PrinterRecord& Record();
// Installs an opener of recording printers and a fresh record.
void InstallRecordingPrinter();

class PrintingTest : public testing_support::TempStoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes the POSKit settings and loads them as the terminal does (as the
  // setup screen does with `followPrinter`).
  void LoadSettings(const std::string& device, int columns, int feedLines = 8, int useFF = 0,
                    bool followPrinter = false);
  // The preview at `columns` columns, emptied.
  void Preview(int columns);
  // Writes `rec` as record `recno` of `file` in the open store.
  template <typename Rec>
  void Write(int file, int recno, const Rec& rec) {
    ASSERT_EQ(POS_iFileWrite(0, file, recno, sizeof rec, &rec), 0);
  }
  testing_support::ScopedClock clock;
  VectorPreview preview;
};

}  // namespace printing_test
