// The terminal killed in the middle of an authorization and started again.
#include <signal.h>

#include <cstdlib>

#include "e2e/e2e_fixture.h"
#include "platform/clock.h"
#include "platform/fs.h"

using namespace e2e;
using testing_support::WaitFor;

namespace {

class Restart : public E2eTest {
 protected:
  int StoredTransactions() { return std::atoi(Query("SELECT COUNT(*) FROM files_pos WHERE file_num = 9").c_str()); }
  int StoredProducts() { return std::atoi(Query("SELECT COUNT(*) FROM files_pos WHERE file_num = 10").c_str()); }
};

}  // namespace

TEST_F(Restart, KilledDuringAnAuthorizationKeepsWhatWasStored) {
  // The third authorization is answered 15 s late, once.
  StartAll(4, 1, {"--fault", "delay:ms=15000:mti=0100:skip=2:times=1"});
  ASSERT_FALSE(Authorize("A001", {kLosartana}).empty());
  const std::string auth = Authorize("A002", {kMetformina});
  ASSERT_FALSE(auth.empty());
  ASSERT_EQ(Call("venda", File({SaleHeader("V001", "0001000999", auth), SaleItem(kMetformina, 1, 1100)}), 60000)
                .substr(0, 8),
            "V00103OK");
  const int stored = StoredTransactions();
  ASSERT_GE(stored, 3);

  Send("aut3", File({AuthHeader("A003"), AuthItem(kCaptopril)}));
  ASSERT_TRUE(WaitFor([&] { return Requests("0100") >= 3; }, 30000));
  KillTerminal();

  EXPECT_EQ(Query("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(StoredTransactions(), stored);

  // Started again, it answers the command left behind, whose request the
  // host may hold, as pending there without sending it again, and serves
  // the next one.
  ASSERT_TRUE(StartTerminal());
  std::optional<std::string> r = Await("aut3", 60000);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->substr(0, 36), "A00301ERPendente no autorizador NSU ") << *r;
  EXPECT_EQ(Requests("0100"), 3);
  EXPECT_EQ(Call("t97", "ABCD97\r\n"), "ABCD97OK\r\n");
  EXPECT_EQ(Call("cons", "C00104" + auth + "1\r\n", 60000).substr(0, 8), "C00104OK");
  ASSERT_EQ(StopTerminal(), 0);
  EXPECT_EQ(Query("PRAGMA integrity_check"), "ok");
  EXPECT_GE(StoredTransactions(), stored + 1);  // the query's
}

TEST_F(Restart, KilledWhileAnAuthorizationIsStoredKeepsItWhole) {
  // An authorization of many products stores its record and every product
  // with it. The terminal is killed the moment the record can be seen: the
  // products must be there too, or the record must not.
  StartAll();
  std::vector<std::string> lines = {AuthHeader("A001")};
  for (int i = 0; i < 40; ++i) {
    char ean[14];
    std::snprintf(ean, sizeof ean, "78900000%05d", i);
    lines.push_back(AuthItem(ean));
  }
  const std::string first = Call("aut1", File(lines), 90000);
  ASSERT_EQ(first.substr(0, 8), "A00101OK") << first;
  const int perAuthorization = static_cast<int>(Lines(first).size()) - 1;
  ASSERT_GE(perAuthorization, 40);
  const int lots = StoredTransactions();
  const int products = StoredProducts();
  ASSERT_EQ(products, perAuthorization);

  lines[0] = AuthHeader("A002");
  Send("aut2", File(lines));
  const std::int64_t end = platform::MonotonicMs() + 60000;
  while (StoredTransactions() == lots && platform::MonotonicMs() < end) {
  }
  KillTerminal();
  ASSERT_EQ(StoredTransactions(), lots + 1);
  EXPECT_EQ(StoredProducts(), products + perAuthorization);
}

TEST_F(Restart, KilledBetweenItsNsuAndItsAnswerACommandIsNeverSentAgain) {
  // The terminal killed at each step between the commit of a request's NSU
  // and the commit of the transaction's answer (ZOLT_KILL_AT), then started
  // again. Once its request may have left, the command is not carried out
  // again: it is answered ER, pending at the host under its NSU, logged and
  // kept for the transactions report. Once its answer is stored, the stored
  // answer is given.
  StartAll();
  // The day's initialization first, so that the kills fall in the commands'
  // own requests.
  ASSERT_FALSE(Authorize("A000", {kLosartana}).empty());
  struct Case {
    const char* step;
    bool sale;
    int sentToHost;  // requests of the command the host received
    bool pending;    // answered as pending at the host
  };
  const Case cases[] = {
      {"nsu", false, 0, true},      {"sent", false, 1, true},     {"answered", false, 1, true},
      {"stored", false, 1, false},  {"sent", true, 1, true},      {"answered", true, 1, true},
      {"stored", true, 1, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sale ? "sale, killed at " : "authorization, killed at ") + c.step);
    const std::string id = (c.sale ? "V" : "A") + std::to_string(100 + ++n);
    const std::string name = "cmd" + std::to_string(n);
    const std::string mti = c.sale ? "0200" : "0100";
    // Each sale of an authorization of its own.
    const std::string auth = c.sale ? Authorize("P" + std::to_string(100 + n), {kLosartana}) : "";
    ASSERT_EQ(auth.empty(), !c.sale);
    const std::string bytes =
        c.sale ? File({SaleHeader(id, "000100" + std::to_string(1000 + n), auth), SaleItem(kLosartana, 1, 1000)})
               : File({AuthHeader(id), AuthItem(kLosartana)});
    const int before = Requests(mti);
    const int pendingBefore = std::atoi(Query("SELECT COUNT(*) FROM host_pending").c_str());

    ASSERT_EQ(StopTerminal(), 0);
    ::setenv("ZOLT_KILL_AT", c.step, 1);
    const bool started = StartTerminal();
    ::unsetenv("ZOLT_KILL_AT");
    ASSERT_TRUE(started);
    Send(name, bytes);
    int status = 0;
    ASSERT_TRUE(term_.Wait(60000, &status));
    ASSERT_EQ(status, 128 + SIGKILL);

    ASSERT_TRUE(StartTerminal());
    const std::optional<std::string> r = Await(name, 60000);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(Requests(mti) - before, c.sentToHost);
    const int pendingNow = std::atoi(Query("SELECT COUNT(*) FROM host_pending").c_str());
    if (c.pending) {
      const std::string nsu = Query("SELECT printf('%06d', nsu) FROM host_pending ORDER BY rowid DESC LIMIT 1");
      EXPECT_EQ(r->substr(0, 8), id + (c.sale ? "03ER" : "01ER")) << *r;
      EXPECT_EQ(r->substr(8, 40), "Pendente no autorizador NSU " + nsu + "      ") << *r;
      EXPECT_EQ(pendingNow, pendingBefore + 1);
      EXPECT_EQ(Query("SELECT name FROM host_pending ORDER BY rowid DESC LIMIT 1"), name);
      EXPECT_NE(TerminalLog().find("Comando " + name + ": transacao NSU " + nsu), std::string::npos);
    } else {
      EXPECT_EQ(r->substr(0, 8), id + (c.sale ? "03OK" : "01OK")) << *r;
      EXPECT_EQ(pendingNow, pendingBefore);
    }
  }
  ASSERT_EQ(StopTerminal(), 0);
  EXPECT_EQ(Query("PRAGMA integrity_check"), "ok");
}
