// A stop asked while a command is under way: no new attempt, resend or
// connection begins, an exchange already on the wire runs to its end, and a
// command the stop kept from the host is carried out at the next start.
#include "e2e/e2e_fixture.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/socket.h"
#include "support/socket_peer.h"

using namespace e2e;
using testing_support::WaitFor;

namespace {

class Stop : public E2eTest {
 protected:
  // What the terminal logged after it was asked to stop.
  std::string LogAfterTheStop() const {
    const std::string log = TerminalLog();
    const std::size_t at = log.rfind("recebido: encerrando");
    return at == std::string::npos ? "" : log.substr(at);
  }
  int StoredTransactions() { return std::atoi(Query("SELECT COUNT(*) FROM files_pos WHERE file_num = 9").c_str()); }
  // Points the stopped terminal at another host.
  bool SetHost(int port) {
    return testing_support::RunProgram(testing_support::BuiltExecutable("zolt-pdv"),
                                       {"config", "--workdir", Workdir(), "host=127.0.0.1:" + std::to_string(port)},
                                       30000) == 0;
  }
};

}  // namespace

TEST_F(Stop, DuringRetriesTheCommandIsLeftForTheNextStart) {
  StartAll();
  ASSERT_FALSE(Authorize("A000", {kMetformina}).empty());  // the day's initialization
  const int requests = Requests("0100");
  ASSERT_EQ(StopTerminal(), 0);

  // A host that never takes a connection: it listens, but its queue is full,
  // so that every connection the terminal tries waits for its time-out and
  // is tried again.
  platform::UniqueFd host;
  std::uint16_t hostPort = 0;
  ASSERT_EQ(platform::SocketListen("127.0.0.1", 0, 0, &host, &hostPort), 0);
  testing_support::SocketPeer queued;
  ASSERT_TRUE(queued.Connect(hostPort));
  ASSERT_TRUE(SetHost(hostPort));
  // The day's log already holds the first authorization's attempt: only one
  // logged after this start counts.
  const std::size_t logged = TerminalLog().size();
  ASSERT_TRUE(StartTerminal());
  Send("aut", File({AuthHeader("S001"), AuthItem(kLosartana)}));
  ASSERT_TRUE(WaitFor([&] { return TerminalLog().find("Autorizacao: Tentativa 0", logged) != std::string::npos; },
                      30000));
  platform::SleepMs(1000);
  ASSERT_EQ(StopTerminal(20000), 0);

  const std::string after = LogAfterTheStop();
  ASSERT_FALSE(after.empty());
  for (const char* begun : {"Tentativa de conex", "Tentativa 1 de", "Tentativa 2 de", "iDialHost Acionada"})
    EXPECT_EQ(after.find(begun), std::string::npos) << begun << " after the stop:\n" << after;
  EXPECT_NE(after.find("Comando mantido para o proximo inicio"), std::string::npos) << after;
  EXPECT_TRUE(platform::FileExists(platform::JoinPath(Dir("ENV"), "aut")));
  EXPECT_FALSE(platform::FileExists(platform::JoinPath(Dir("REC"), "aut")));

  // Started again, against the host that answers, the command is carried
  // out once.
  ASSERT_TRUE(SetHost(port_));
  ASSERT_TRUE(StartTerminal());
  std::optional<std::string> r = Await("aut", 60000);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->substr(0, 8), "S00101OK") << *r;
  EXPECT_EQ(Requests("0100"), requests + 1);
}

TEST_F(Stop, DuringAnExchangeItsAnswerIsWaitedForAndGiven) {
  // The answer to the authorization comes 3 s late.
  StartAll(4, 1, {"--fault", "delay:ms=3000:mti=0100:times=1"});
  const int stored = StoredTransactions();
  Send("aut", File({AuthHeader("S002"), AuthItem(kLosartana)}));
  ASSERT_TRUE(WaitFor([&] { return Requests("0100") == 1; }, 60000));
  ASSERT_EQ(StopTerminal(30000), 0);

  const std::string response = testing_support::ReadAll(platform::JoinPath(Dir("REC"), "aut"));
  EXPECT_EQ(response.substr(0, 8), "S00201OK") << response;
  EXPECT_FALSE(platform::FileExists(platform::JoinPath(Dir("ENV"), "aut")));
  EXPECT_EQ(StoredTransactions(), stored + 1);
  EXPECT_EQ(Requests("0100"), 1);
}
