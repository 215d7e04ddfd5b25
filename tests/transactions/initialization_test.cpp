// Initialization against the host simulator.
#include <gtest/gtest.h>

#include <cstring>

#include "base/date6.h"
#include "iso8583/response.h"
#include "sim_fixture.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "store/sql.h"
#include "store/stats.h"
#include "transactions/transactions.h"

namespace tx_test {
namespace {

// Adds nothing to TxTest; each test starts the host simulator itself, and only
// ClosingRunsFirstWhenDue opens the terminal before initializing.
class Initialization : public TxTest {};

TEST_F(Initialization, NewTerminalIsInitializedThenClosed) {
  StartCentral();
  // A first initialization on a new terminal stores the parameters and the four tables, opens the
  // terminal for the day and, since it was not open before, closes it again right away.
  ASSERT_EQ(DoInitialization(kThread), 0);

  // Parameters, tables and versions.
  EXPECT_EQ(std::string(Init().FARM_ID, 15), kPharmacyId);
  EXPECT_EQ(std::string(Init().COM_VERSAO, 4), "0001");
  EXPECT_EQ(std::string(Init().COM_TEL1, central.Address().size()), central.Address());
  EXPECT_EQ(Val(Init().INIT_CONV_VERSAO), 12);
  EXPECT_EQ(Count(FILE_CONV, REC_LEN_CONV), 4);
  EXPECT_EQ(Count(FILE_UFS, REC_LEN_UFS), 27);
  EXPECT_EQ(Count(FILE_MOT, REC_LEN_MOT), 7);
  EXPECT_EQ(Count(FILE_PRES, REC_LEN_PRES), 3);
  InitRec stored{};
  ASSERT_EQ(POS_iFileRead(kThread, FILE_INIT, 0, REC_LEN_INIT, &stored), 0);
  // The record read back from FILE_INIT must equal the in-memory parameters byte for byte, so what
  // Init() holds is exactly what was written.
  EXPECT_EQ(std::memcmp(&stored, &static_cast<const InitRec&>(Init()), sizeof stored), 0);

  // Open for today, closed right after on a terminal that was not open.
  OperRec oper{};
  ASSERT_EQ(POS_iFileRead(kThread, FILE_OPER, 0, REC_LEN_OPER, &oper), 0);
  EXPECT_EQ(Val(oper.OPER_ESTADO), 1);
  EXPECT_EQ(Date6DayDiff(oper.OPER_TRINIT, Date6Now()), 0);
  EXPECT_EQ(Date6DayDiff(oper.OPER_TRFECH, Date6Now()), 0);

  // Every initialization message draws its NSU; the version report ends the
  // initialization's exchange and the closing follows.
  std::vector<nlohmann::json> in = central.Seen("in");
  ASSERT_GE(in.size(), 4u);
  std::vector<std::string> mtis;
  for (const auto& m : in) mtis.push_back(m["mti"]);
  // Searches for the first 0820 whose field 18 reads as 1, the version report; if there is none,
  // the ASSERT_LT stops the test before `report` is used as an index.
  std::size_t report = 0;
  auto isReport = [&](std::size_t i) {
    std::string f18 = in[i]["fields"].value("18", "");
    // The empty check keeps std::stoi away from an absent field 18, which value() returns as an
    // empty string.
    return mtis[i] == "0820" && !f18.empty() && std::stoi(f18) == 1;
  };
  while (report < in.size() && !isReport(report)) ++report;
  ASSERT_LT(report, in.size());
  for (std::size_t i = 0; i < report; ++i) EXPECT_EQ(mtis[i], "0820") << i;
  for (std::size_t i = report + 1; i < in.size(); ++i) EXPECT_EQ(mtis[i], "0500") << i;
  // With seven messages and the report at index 4, 7 - 4 - 1 = 2 closings follow it.
  EXPECT_EQ(in.size() - report - 1, 2u);  // PBM and convênio closing
  std::vector<std::string> nsus;
  for (std::size_t i = 0; i < report; ++i) nsus.push_back(in[i]["fields"].value("11", ""));
  // Only neighbouring NSUs are compared, so this catches a repeat between consecutive 0820
  // messages only.
  for (std::size_t i = 1; i < nsus.size(); ++i) EXPECT_NE(nsus[i], nsus[i - 1]);

  // The identification file of the first attempt.
  std::string id = testing_support::ReadAll(dir.path() + "POS_00001234.TXT");
  // The first 30 bytes are the whole first line: 20 characters of label, 8 of terminal number,
  // then CR LF.
  EXPECT_EQ(id.substr(0, 30), "Numero do Terminal: 00001234\r\n");
  EXPECT_NE(id.find("                IP: 127.0.0.1\r\n"), std::string::npos);
}

TEST_F(Initialization, SecondInitializationOfTheDayMakesNoConnection) {
  StartCentral();
  ASSERT_EQ(DoInitialization(kThread), 0);
  std::size_t seen = central.Seen("in").size();
  EstatisData before = EstSnapshot();
  // The second call on the same day sends nothing to the host, yet it still adds one to EST_INIT.
  EXPECT_EQ(DoInitialization(kThread), 0);
  EXPECT_EQ(central.Seen("in").size(), seen);
  EXPECT_EQ(Val(EstSnapshot().EST_INIT), before.EST_INIT + 1);
}

TEST_F(Initialization, HostRequestForcesAnotherInitializationTheSameDay) {
  StartCentral();
  ASSERT_EQ(DoInitialization(kThread), 0);
  std::size_t seen = central.Requests("0820").size();
  // Setting the flag, as a host request would, makes a same-day initialization exchange 0820
  // messages again.
  InitRequested() = true;
  ASSERT_EQ(DoInitialization(kThread), 0);
  EXPECT_GT(central.Requests("0820").size(), seen);
}

TEST_F(Initialization, ClosingRunsFirstWhenDue) {
  StartCentral();
  OpenTerminal();
  Date6 yesterday = Date6Now();
  // A day of the month that is not today's: the closing is due.
  yesterday.day = static_cast<std::uint8_t>(yesterday.day == 1 ? 2 : yesterday.day - 1);
  EditOper()->OPER_TRINIT = yesterday;
  EditOper()->OPER_TRFECH = yesterday;
  ASSERT_EQ(DoInitialization(kThread), 0);
  std::vector<nlohmann::json> in = central.Seen("in");
  ASSERT_GE(in.size(), 4u);
  // The two 0500 closings come before any 0820.
  EXPECT_EQ(in[0]["mti"], "0500");
  EXPECT_EQ(in[1]["mti"], "0500");
  EXPECT_EQ(in[2]["mti"], "0820");
  EXPECT_EQ(in.back()["mti"], "0820");  // no closing after: the terminal was open
}

TEST_F(Initialization, TableInTwoPartsKeepsBothAndANewVersionReplacesIt) {
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 1; i <= 30; ++i) {
    char code[13];
    // Twelve zero-filled digits plus the terminator fill the 13-byte buffer, giving codes
    // 000000000501 through 000000000530.
    std::snprintf(code, sizeof code, "%012d", 500 + i);
    rows.push_back({{"code", code}, {"name", "CONVENIO " + std::to_string(i)}, {"kind", "2"}});
  }
  SimOptions first;
  first.patch = {{"convenios", {{"version", 12}, {"rows", rows}}}};
  StartCentral(first);
  ASSERT_EQ(DoInitialization(kThread), 0);
  // 30 rows of 69 bytes take three responses, plus the version report.
  std::vector<nlohmann::json> requests = central.Requests("0820");
  ASSERT_EQ(requests.size(), 4u);
  // The processing code moves from 000000 to 000001 between the first two requests, and each
  // request draws its own NSU.
  EXPECT_EQ(requests[0]["fields"].value("3", ""), "000000");
  EXPECT_EQ(requests[1]["fields"].value("3", ""), "000001");
  EXPECT_NE(requests[0]["fields"].value("11", ""), requests[1]["fields"].value("11", ""));
  EXPECT_EQ(Count(FILE_CONV, REC_LEN_CONV), 30);
  EXPECT_EQ(Val(Init().INIT_CONV_VERSAO), 12);
  central.Stop();

  // Version 13 with 3 rows: the 30 rows are replaced.
  SimOptions second;
  // Keeps only the first three rows, codes ending in 501, 502 and 503.
  rows.erase(rows.begin() + 3, rows.end());
  second.patch = {{"convenios", {{"version", 13}, {"rows", rows}}}};
  StartCentral(second);
  InitRequested() = true;
  ASSERT_EQ(DoInitialization(kThread), 0);
  EXPECT_EQ(Count(FILE_CONV, REC_LEN_CONV), 3);
  EXPECT_EQ(Val(Init().INIT_CONV_VERSAO), 13);
  ConvRec conv{};
  // Record 2 holds code 503, the third new row, so the 30 old rows were replaced rather than
  // appended to.
  ASSERT_EQ(POS_iFileRead(kThread, FILE_CONV, 2, REC_LEN_CONV, &conv), 0);
  EXPECT_EQ(std::string(conv.CODIGO, 12), "000000000503");
}

TEST_F(Initialization, ResetBitsEmptyTheTablesSentAgain) {
  // The host sends every table again with the versions held, and the reset
  // bits of field 18: the rows replace those held instead of doubling them.
  SimOptions options;
  options.patch = {{"host", {{"send_all_tables", true}}}};
  StartCentral(options);
  ASSERT_EQ(DoInitialization(kThread), 0);
  InitRequested() = true;
  ASSERT_EQ(DoInitialization(kThread), 0);
  bool resetSeen = false;
  for (const auto& out : central.Seen("out"))
    if (out["mti"] == "0830" && out["fields"].value("18", "") != "") resetSeen = true;
  EXPECT_TRUE(resetSeen);
  // The counts equal those of the first initialization, so the tables sent again did not double
  // the rows.
  EXPECT_EQ(Count(FILE_CONV, REC_LEN_CONV), 4);
  EXPECT_EQ(Count(FILE_UFS, REC_LEN_UFS), 27);
  EXPECT_EQ(Count(FILE_MOT, REC_LEN_MOT), 7);
  EXPECT_EQ(Count(FILE_PRES, REC_LEN_PRES), 3);
}

// Sent flag of the day's statistics row.
int StatisticsSent() {
  // Returns -1 when the query fails or yields no row; otherwise the EST_SENT of the first row
  // returned.
  if (iDb_Query(kThread, "select EST_SENT from ESTATIS") != 0) return -1;
  int sent = -1;
  if (iDb_Step(kThread) == DB_ROW) {
    int length = 0;
    iDb_GetData(kThread, 1, DB_TYPE_INT, &sent, sizeof sent, &length);
  }
  // Runs whether or not a row was read, so the statement is finalized after every successful
  // query.
  iDb_Finalize(kThread);
  return sent;
}

TEST_F(Initialization, PendingStatisticsTravelAndAreMarkedSentAfterSuccess) {
  EstCount(EST_C_AUTO);
  // Leaves one statistics row with EST_SENT still 0.
  EstSave(kThread);
  ASSERT_EQ(StatisticsSent(), 0);
  // Every initialization message is dropped: nothing is marked.
  StartCentral({"plain", {"drop-before:mti=0820"}, {}});
  EXPECT_NE(DoInitialization(kThread), 0);
  // A failed initialization must not mark the counters as sent.
  EXPECT_EQ(StatisticsSent(), 0);
  central.Stop();

  StartCentral();
  ASSERT_EQ(DoInitialization(kThread), 0);
  EXPECT_EQ(StatisticsSent(), 1);
  std::vector<nlohmann::json> requests = central.Requests("0820");
  ASSERT_FALSE(requests.empty());
  // The counters travel in field 63 of the first 0820.
  std::string f63 = requests[0]["fields"].value("63", "");
  EXPECT_GT(f63.size(), 20u) << "configuration summary followed by the day's counters";
}

TEST_F(Initialization, FailureOnEveryAttemptClearsTheHostRequest) {
  StartCentral({"plain", {"wrong-mti:mti=0820"}, {}});
  InitRequested() = true;
  int rc = DoInitialization(kThread);
  EXPECT_EQ(rc, 3);
  // The host's request is cleared even though every attempt failed, so it does not force yet
  // another initialization.
  EXPECT_FALSE(InitRequested().load());
  EXPECT_EQ(central.Requests("0820").size(), 3u);
  ASSERT_EQ(Boxes().size(), 1u);  // only the last attempt speaks
  EXPECT_EQ(Boxes()[0].text, "0820 != 0830Mensagem Inválida");
  OperRec oper{};
  ASSERT_EQ(POS_iFileRead(kThread, FILE_OPER, 0, REC_LEN_OPER, &oper), 0);
  // The terminal is not opened when initialization fails.
  EXPECT_NE(Val(oper.OPER_ESTADO), 1);
}

}  // namespace
}  // namespace tx_test
