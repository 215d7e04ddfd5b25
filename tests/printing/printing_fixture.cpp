/*
 * Records what the printing code asks of its printer, and lets a test make store reads fail. A
 * recording device turns each call into an event string in the PrinterRecord that gRecord points
 * at, and the installed opener hands that device out or fails with the record's open_error.
 * ReadFault hooks the SQLite connection of slot 0 so that the statements it picks are interrupted.
 * InstallRecordingPrinter must run before Record() is used, since Record() dereferences gRecord.
 * SetUp does this, and TearDown undoes the preview, printer, opener and clock in reverse.
 */
#include "printing_fixture.h"

#include "base/cp1252.h"
#include "store/connection.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "store/settings.h"

namespace printing_test {

namespace {

PrinterRecord* gRecord = nullptr;

class RecordingPrinter : public PrinterDevice {
 public:
  explicit RecordingPrinter(PrinterRecord* record) : r_(record) {}
  int LineHeight() const override { return r_->line_height; }
  int PageHeight() const override { return r_->page_height; }
  // A non-zero start_doc_error is returned as the failure code, and no "doc" event is recorded.
  int StartDoc(const std::string& name) override {
    if (r_->start_doc_error) return r_->start_doc_error;
    r_->Add("doc " + name);
    return 0;
  }
  bool StartPage() override {
    r_->Add("page");
    return true;
  }
  bool DrawLine(int y, const std::string& text) override {
    if (r_->draw_fails) return false;
    r_->Add("y=" + std::to_string(y) + " " + text);
    return true;
  }
  bool EndPage() override {
    r_->Add("endpage");
    return true;
  }
  bool EndDoc() override {
    r_->Add("enddoc");
    return true;
  }

 private:
  PrinterRecord* r_;
};

// opened is set only when the open succeeds, so a failing open leaves it empty, as PrinterFailures
// expects for the "open" case.
std::unique_ptr<PrinterDevice> OpenRecording(const std::string& name, int* error) {
  if (gRecord->open_error) {
    *error = gRecord->open_error;
    return nullptr;
  }
  gRecord->opened = name;
  return std::make_unique<RecordingPrinter>(gRecord);
}

}  // namespace

// With a record number the whole expanded statement must match. Without one, match_ ends in a
// blank and only its start is compared, so file 1 gives "... file_num = 1 ", which a read of
// file_num = 12 does not start with.
ReadFault::ReadFault(int file, int recno)
    : match_("SELECT file_data FROM files_pos WHERE file_num = " + std::to_string(file) +
             (recno < 0 ? std::string(" ") : " AND recno = " + std::to_string(recno))),
      whole_(recno >= 0) {
  {
    // The connection is fetched under the slot lock, which ends with this block, before the hooks
    // are installed.
    store::SlotLock lock(0);
    db_ = lock.db();
  }
  if (!db_) {
    ADD_FAILURE() << "the database connection of thread 0 is not open";
    return;
  }
  // Evicting the file sends its next reads through SQL, where the hooks see them; a record served
  // from the cache would never reach the database.
  POS_CacheEvictFile(file);
  sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &ReadFault::OnStatement, this);
  // The progress callback runs every virtual-machine step, and returning 1 while reading_ is set
  // makes SQLite abort that statement as interrupted.
  sqlite3_progress_handler(db_, 1, &ReadFault::OnProgress, this);
}

ReadFault::~ReadFault() {
  if (!db_) return;
  store::SlotLock lock(0);
  sqlite3_trace_v2(db_, 0, nullptr, nullptr);
  sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

int ReadFault::OnStatement(unsigned, void* self, void* statement, void*) {
  auto* fault = static_cast<ReadFault*>(self);
  char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
  // Recomputed as each statement starts, so reading_ holds only while a matching statement runs.
  fault->reading_ = sql && (fault->whole_ ? std::string(sql) == fault->match_ : std::string(sql).rfind(fault->match_, 0) == 0);
  sqlite3_free(sql);
  return 0;
}

int ReadFault::OnProgress(void* self) { return static_cast<ReadFault*>(self)->reading_ ? 1 : 0; }

std::vector<std::string> PrinterRecord::Lines() const {
  std::vector<std::string> out;
  for (const std::string& e : Events())
    if (e.rfind("y=", 0) == 0) out.push_back(e.substr(e.find(' ') + 1));
  return out;
}

int PrinterRecord::Count(const std::string& event) const {
  int n = 0;
  for (const std::string& e : Events()) n += e == event;
  return n;
}

PrinterRecord& Record() { return *gRecord; }

void InstallRecordingPrinter() {
  // A function-level static owns the record across tests, and each reassignment frees the previous
  // one.
  static std::unique_ptr<PrinterRecord> record;
  record = std::make_unique<PrinterRecord>();
  gRecord = record.get();
  SetPrinterOpener(OpenRecording);
}

void PrintingTest::SetUp() {
  ASSERT_NO_FATAL_FAILURE(TempStoreTest::SetUp());
  clock.clock.SetLocal(2009, 3, 26, 10, 15, 2);
  ResetPrinterForTest();
  InstallRecordingPrinter();
  SetPreviewList(&preview);
  PrinterOutput() = false;
}

void PrintingTest::TearDown() {
  PrinterOutput() = false;
  SetPreviewList(nullptr);
  ResetPrinterForTest();
  SetPrinterOpener(nullptr);
  SetPrinterClock(nullptr);
  TempStoreTest::TearDown();
}

void PrintingTest::LoadSettings(const std::string& device, int columns, int feedLines, int useFF,
                               bool followPrinter) {
  const std::string ini = SettingsFile();
  POS_WriteProfileString(0, "POSKit", "PrnDev", device.c_str(), ini.c_str());
  POS_WriteProfileInt(0, "POSKit", "ExtPrnCol", columns, ini.c_str());
  POS_WriteProfileInt(0, "POSKit", "ExtPrnLin", feedLines, ini.c_str());
  POS_WriteProfileInt(0, "POSKit", "UseFF", useFF, ini.c_str());
  LoadPrinterSettings(0, ini.c_str(), followPrinter);
}

void PrintingTest::Preview(int columns) {
  ResetPrinterForTest();
  LoadSettings("nenhuma", columns);
  preview.lines.clear();
}

}  // namespace printing_test
