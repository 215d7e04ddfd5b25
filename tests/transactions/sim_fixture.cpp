/*
 * Runs the host simulator as a child process and reads back its line-per-message JSON record,
 * stands in for dial-up networking, hooks the worker's SQLite connection to refuse chosen commits,
 * and gives every transaction test a fresh store and short link waits. Central::Start must succeed
 * before Address, Seen or Requests mean anything. In CommitFault the statement trace arms a flag
 * when a write to the watched file's record runs, and the commit hook uses up that flag, spending
 * `spared` before refusing; a rollback disarms it. TearDown closes the link and joins workers
 * before stopping the simulator and restoring timings.
 */
#include "sim_fixture.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/date6.h"
#include "base/log.h"
#include "hostlink/connection.h"
#include "hostlink/status.h"
#include "iso8583/request.h"
#include "iso8583/response.h"
#include "platform/fs.h"
#include "scenario.h"
#include "store/connection.h"
#include "store/database.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "store/stats.h"
#include "transactions/transactions.h"
#include "transactions/workers.h"

namespace tx_test {

using testing_support::ReadAll;
using testing_support::WaitFor;

Central::~Central() { Stop(); }

bool Central::Start(const std::string& dir, const SimOptions& options) {
  // Old ready and record files are deleted first, so the wait below cannot see a port from an
  // earlier run and Seen reads only this run's messages.
  std::string ready = dir + "sim.ready";
  record_ = dir + "sim.record";
  platform::POS_iDeleteFile(ready);
  platform::POS_iDeleteFile(record_);
  // Port 0 lets the simulator choose its port, which it then writes into the ready file.
  std::vector<std::string> args = {"--port", "0", "--ready-file", ready, "--record", record_, "--framing",
                                   options.framing, "-q"};
  // A null patch keeps the built-in scenario; otherwise the JSON merge patch applies, where a null
  // value removes a key.
  if (!options.patch.is_null()) {
    nlohmann::json scenario = nlohmann::json::parse(centralsim::DefaultScenarioJson());
    scenario.merge_patch(options.patch);
    std::string path = dir + "scenario.json";
    if (!platform::WriteFile(path, scenario.dump())) return false;
    args.push_back("--scenario");
    args.push_back(path);
  }
  for (const std::string& f : options.faults) {
    args.push_back("--fault");
    args.push_back(f);
  }
  if (!child_.Start(testing_support::BuiltExecutable("central-sim"), args, dir + "sim.out", dir + "sim.err"))
    return false;
  // Waits up to 10000 ms for the ready file to have content.
  if (!WaitFor([&] { return platform::FileSize(ready) > 0; }, 10000)) return false;
  // atoi gives 0 for text that is not a number, which the check below turns into failure.
  port_ = std::atoi(ReadAll(ready).c_str());
  return port_ > 0;
}

void Central::Stop() {
  if (!child_.running()) return;
  child_.Signal(SIGTERM);
  int status = 0;
  // SIGTERM first, then SIGKILL if the child has not exited within 5000 ms.
  if (!child_.Wait(5000, &status)) child_.Signal(SIGKILL);
}

std::vector<nlohmann::json> Central::Seen(const std::string& direction) const {
  std::vector<nlohmann::json> out;
  std::istringstream in(ReadAll(record_));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // Parsing without exceptions; unparsable lines and lines without an "mti" are skipped.
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.value("dir", "") == direction && j.contains("mti")) out.push_back(j);
  }
  return out;
}

std::vector<nlohmann::json> Central::Requests(const std::string& mti) const {
  std::vector<nlohmann::json> out;
  // Each call re-reads and re-parses the whole record file.
  for (nlohmann::json& j : Seen("in"))
    if (j["mti"] == mti) out.push_back(j);
  return out;
}

// Always succeeds; ConnStatus is set so that code polling the connection status sees the call as
// up.
int FakeDialUp::Dial(unsigned) {
  ++dials;
  connected = true;
  ConnStatus() = CONN_CONNECT;
  return 0;
}

void FakeDialUp::HangUp(unsigned) {
  connected = false;
  ConnStatus() = CONN_OFF;
}

// For file 7 the texts are "INSERT INTO files_pos VALUES(7," (a prefix) and "WHERE file_num = 7
// AND" inside an UPDATE files_pos statement.
CommitFault::CommitFault(int file, int spared)
    : insert_("INSERT INTO files_pos VALUES(" + std::to_string(file) + ","),
      update_("WHERE file_num = " + std::to_string(file) + " AND"),
      spared_(spared) {
  {
    // The slot lock is held only while the connection is fetched.
    store::SlotLock lock(kThread);
    db_ = lock.db();
  }
  if (!db_) {
    ADD_FAILURE() << "the worker's database connection is not open";
    return;
  }
  // A nonzero return from the commit hook makes SQLite roll the transaction back instead of
  // committing.
  sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &CommitFault::OnStatement, this);
  sqlite3_commit_hook(db_, &CommitFault::OnCommit, this);
  sqlite3_rollback_hook(db_, &CommitFault::OnRollback, this);
}

CommitFault::~CommitFault() {
  if (!db_) return;
  store::SlotLock lock(kThread);
  sqlite3_trace_v2(db_, 0, nullptr, nullptr);
  sqlite3_commit_hook(db_, nullptr, nullptr);
  sqlite3_rollback_hook(db_, nullptr, nullptr);
}

int CommitFault::OnStatement(unsigned, void* self, void* statement, void*) {
  auto* fault = static_cast<CommitFault*>(self);
  char* text = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
  if (!text) return 0;
  const std::string sql(text);
  sqlite3_free(text);
  // rfind at position 0 is a prefix test.
  const bool insert = sql.rfind(fault->insert_, 0) == 0;
  const bool update = sql.rfind("UPDATE files_pos", 0) == 0 && sql.find(fault->update_) != std::string::npos;
  if (insert || update) fault->armed_ = true;
  return 0;
}

int CommitFault::OnCommit(void* self) {
  auto* fault = static_cast<CommitFault*>(self);
  // exchange clears the flag, so each armed transaction is judged once and commits that wrote
  // nothing of the file pass.
  if (!fault->armed_.exchange(false)) return 0;
  // fetch_sub returns the old value: with spared 2 the first two armed commits see 2 and 1 and
  // pass, the third sees 0 and is refused, and every later one too.
  if (fault->spared_.fetch_sub(1) > 0) return 0;
  ++fault->refused_;
  return 1;
}

// Disarming here keeps a rolled-back transaction's flag from carrying over to the next commit.
void CommitFault::OnRollback(void* self) { static_cast<CommitFault*>(self)->armed_ = false; }

void TxTest::SetUp() {
  ASSERT_NO_FATAL_FAILURE(TempStoreTest::SetUp());
  EstCheckTables(kThread);
  // Kept so TearDown can restore the timings after they are shortened below.
  saved_timings = CurrentLinkTimings();
  LinkTimings& t = CurrentLinkTimings();
  t.connectAttemptMs = 2000;
  t.connectPauseMs = 10;
  t.ackWaitMs = 1000;
  t.byteReadMs = 300;
  t.npp1ReplyMs = 1000;
  t.recvPollMs = 5;
  t.statusPollMs = 5;
  t.followPollMs = 5;
  t.dialToneWaitMs = 5;
  t.managerPauseMs = 5;
  t.rasHangupPauseMs = 5;
  CurrentTransTimings().initRetryPauseBound = 20;
  CurrentTransTimings().versionReportPause = 20;

  *EditPfix() = PfixRec{};
  std::memcpy(EditPfix()->PFIX_CODPOS, kTerminal, 8);
  EditPfix()->PFIX_OPMODE = OPMODE_AUTONOMOUS;
  EditPfix()->PFIX_LINHA = 1;
  *EditInit() = InitRec{};
  EditInit()->COM_TIPOCON1 = LINK_TYPE_TCP;
  std::memcpy(EditInit()->COM_TOUTMSG, "30", 2);
  std::memcpy(EditInit()->FARM_FLAGS, "11111111", 8);
  *EditOper() = OperRec{};
  EditOper()->OPER_NSU = 1000;
  TransactionContext() = LotRec{};
  InitRequested() = false;
  gbSilencioso = false;
  ThisTransaction().authNumber[0] = '\0';
  ThisTransaction().track1[0] = '\0';
  ThisTransaction().track2[0] = '\0';
  ASSERT_EQ(WritePfix(kThread), 0);
  ASSERT_EQ(WriteInit(kThread), 0);
  ASSERT_EQ(WriteOper(kThread), 0);
}

void TxTest::TearDown() {
  CloseHost(kThread);
  JoinWorkers();
  central.Stop();
  SetDialUp(nullptr);
  CurrentLinkTimings() = saved_timings;
  CurrentTransTimings() = TransTimings{};
  gbSilencioso = false;
  InitRequested() = false;
  TempStoreTest::TearDown();
}

void TxTest::StartCentral(const SimOptions& options) {
  ASSERT_TRUE(central.Start(dir.path(), options)) << ReadAll(dir.path() + "sim.err");
  // The field is zeroed first so a shorter address leaves nothing of a longer one behind.
  std::memset(EditInit()->COM_TEL1, 0, sizeof Init().COM_TEL1);
  std::string address = central.Address();
  std::memcpy(EditInit()->COM_TEL1, address.data(), address.size());
  ASSERT_EQ(WriteInit(kThread), 0);
}

void TxTest::OpenTerminal() {
  std::memcpy(EditInit()->FARM_ID, kPharmacyId, 15);
  EditOper()->OPER_ESTADO = 1;
  EditOper()->OPER_TRINIT = Date6Now();
  EditOper()->OPER_TRFECH = Date6Now();
  ASSERT_EQ(WriteInit(kThread), 0);
  ASSERT_EQ(WriteOper(kThread), 0);
}

std::string TxTest::Ean(int index) {
  // Built once for all calls; at() throws for an index outside the list.
  static const centralsim::Scenario sc = centralsim::DefaultScenario();
  return sc.products.at(static_cast<std::size_t>(index)).ean;
}

void TxTest::PrepareAuthorization(const std::string& card, std::uint32_t conv, int count, int cls) {
  TransactionContext() = LotRec{};
  std::memcpy(TransactionContext().LOT_NUM_CART, card.data(), card.size());
  TransactionContext().LOT_CONV = conv;
  TransactionContext().LOT_DATAREC = Date6Now();
  TransactionContext().LOT_IDPROTP = 0;
  TransactionContext().LOT_IDPRO = 67890;
  std::memcpy(TransactionContext().LOT_UFMED, "SP", 2);
  // A zero NSU means none could be drawn; the ASSERT ends only this helper.
  std::uint32_t nsu = NewNsu(kThread, cls);
  ASSERT_NE(nsu, 0u);
  TransactionContext().LOT_NSUPOS = nsu;
  POS_iFileDel(kThread, FILE_TPRD);
  for (int i = 0; i < count; ++i) {
    PrdRec p{};
    p.PRD_NSUPOS = nsu;
    p.PRD_CONVTP = static_cast<std::uint8_t>(cls);
    p.PRD_TIPO = 1;
    // The index wraps before 19: with 21 products the indices run 0 to 18, then 0 and 1.
    std::string ean = Ean(i % 19);  // 19 is a product the host refuses
    std::memcpy(p.PRD_CODIGO, ean.data(), 13);
    p.PRD_QTDSOL = 1;
    ASSERT_EQ(POS_iFileWrite(kThread, FILE_TPRD, i, REC_LEN_PRD, &p), 0);
  }
  ThisTransaction().authNumber[0] = '\0';
}

int TxTest::Count(int file, int recordLength) const { return POS_iFileRecords(kThread, file, recordLength); }

std::vector<LotRec> TxTest::Lots() const {
  std::vector<LotRec> out;
  int n = Count(FILE_LOT, REC_LEN_LOT);
  for (int i = 0; i < n; ++i) {
    LotRec l{};
    POS_iFileRead(kThread, FILE_LOT, i, REC_LEN_LOT, &l);
    out.push_back(l);
  }
  return out;
}

std::vector<PrdRec> TxTest::Products(int file) const {
  std::vector<PrdRec> out;
  int n = Count(file, REC_LEN_PRD);
  for (int i = 0; i < n; ++i) {
    PrdRec p{};
    POS_iFileRead(kThread, file, i, REC_LEN_PRD, &p);
    out.push_back(p);
  }
  return out;
}

std::string TxTest::LogText() const { return ReadAll(LogFilePath()); }

int TxTest::LogCount(const std::string& text) const {
  std::string log = LogText();
  int n = 0;
  // The search resumes one byte after each match, so overlapping matches count: "aa" occurs twice
  // in "aaa".
  for (std::size_t pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1)) ++n;
  return n;
}

}  // namespace tx_test
