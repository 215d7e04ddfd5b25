// An unreachable host, the line limit, sub-directories, operation mode 0 and
// command files of every odd shape: each gets its answer (or none), and the
// terminal goes on.
#include <signal.h>

#include "e2e/e2e_fixture.h"
#include "platform/clock.h"
#include "platform/fs.h"

using namespace e2e;
using testing_support::ReadAll;

namespace {

class Failures : public E2eTest {};

}  // namespace

TEST_F(Failures, UnreachableHostAnswersErWithTheLastErrorText) {
  // A port where nobody listens: the simulator is started for a free port
  // and stopped again.
  ASSERT_TRUE(StartSim());
  // The simulator has already taken a free port; stopping it leaves that port with no listener, so
  // the terminal configured next points at a dead link.
  sim_.Signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(sim_.Wait(10000, &status));
  // Configure runs only after the bounded wait, so the simulator has ended before the terminal is
  // pointed at its port.
  ASSERT_TRUE(Configure());
  ASSERT_TRUE(StartTerminal());

  std::string r = Call("aut", File({AuthHeader("A001"), AuthItem(kLosartana)}), 120000);
  ASSERT_EQ(r.size(), 110u) << r;
  EXPECT_EQ(r.substr(0, 8), "A00101ER");
  const std::string text = r.substr(8, 40);
  // The ER text must carry a real message, not 40 blanks.
  EXPECT_NE(text, std::string(40, ' '));
  // The text is one the terminal reported.
  EXPECT_NE(TerminalLog().find("Error: " + text.substr(0, 10)), std::string::npos) << text;
  // The command file is taken from the command directory even though the host never answered.
  EXPECT_FALSE(platform::FileExists(platform::JoinPath(Dir("ENV"), "aut")));

  // Balance request: id S001, command 70, card padded to 19 columns, then the convênio.
  r = Call("saldo", "S00170" + Pad(kCard, 19) + kConvVida + "\r\n", 120000);
  EXPECT_EQ(r.substr(0, 8), "S00170ER") << r;
  EXPECT_EQ(r.size(), 63u);
  // Commands without the host still answer.
  EXPECT_EQ(Call("t97", "ABCD97\r\n"), "ABCD97OK\r\n");
  EXPECT_EQ(StopTerminal(), 0);
}

TEST_F(Failures, LineLimitAndSubDirectories) {
  StartAll();
  ASSERT_TRUE(platform::MakeDirs(platform::JoinPath(Dir("ENV"), "pasta")));
  // This file sits in a sub-directory of ENV, and the checks further down expect the terminal to
  // leave it in place.
  ASSERT_TRUE(platform::WriteFile(platform::JoinPath(Dir("ENV"), "pasta/dentro.txt"), "ABCD97\r\n"));

  std::string many = "ABCD97\r\n";
  // Sixty more lines after the command line go past the terminal's line limit, yet the first
  // line's command is still answered.
  for (int i = 0; i < 60; ++i) many += "linha seguinte\r\n";
  EXPECT_EQ(Call("longo", many), "ABCD97OK\r\n");
  EXPECT_NE(TerminalLog().find("Excedido o número máximo de linhas, ABORTANDO"), std::string::npos);

  // The next command shows that the terminal went on after the abort.
  EXPECT_EQ(Call("depois", "EFGH97\r\n"), "EFGH97OK\r\n");
  EXPECT_EQ(ReadAll(platform::JoinPath(Dir("ENV"), "pasta/dentro.txt")), "ABCD97\r\n");
  EXPECT_FALSE(platform::FileExists(platform::JoinPath(Dir("REC"), "pasta")));
  EXPECT_FALSE(platform::FileExists(platform::JoinPath(Dir("REC"), "dentro.txt")));
}

TEST_F(Failures, OperationModeZeroNeverTouchesTheCommandDirectory) {
  ASSERT_TRUE(StartSim());
  ASSERT_TRUE(Configure(4, 0));
  ASSERT_TRUE(platform::MakeDirs(Dir("ENV")));
  // The command file is already there before the terminal starts, so operation mode 0 has
  // something it could take.
  ASSERT_TRUE(platform::WriteFile(platform::JoinPath(Dir("ENV"), "cmd"), "ABCD97\r\n"));
  ASSERT_TRUE(StartTerminal());
  // The sleep counts from the launch log line, not from the process start.
  ASSERT_TRUE(testing_support::WaitFor([&] { return TerminalLog().find("Launching...") != std::string::npos; }, 10000));
  platform::SleepMs(2500);  // five passes
  EXPECT_EQ(ReadAll(platform::JoinPath(Dir("ENV"), "cmd")), "ABCD97\r\n");
  EXPECT_FALSE(platform::FileExists(platform::JoinPath(Dir("REC"), "cmd")));
  EXPECT_EQ(TerminalLog().find("Treating new file"), std::string::npos);
  EXPECT_EQ(StopTerminal(), 0);
}

TEST_F(Failures, OddCommandFilesAreAnsweredOrDroppedAndNothingIsLost) {
  StartAll();
  std::string junk;
  // The bytes come from a fixed formula, the low byte of i*37+11 (i=0 gives 11, i=1 gives 48), so
  // every run sends the same junk.
  for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  // 6 + 99994 = 100000 columns before CR LF.
  std::string longLine = "LONG97" + std::string(99994, 'x') + "\r\n";
  std::string tenThousand = "MANY97\r\n";
  for (int i = 1; i < 10000; ++i) tenThousand += "linha " + std::to_string(i) + "\r\n";
  std::string shortSale = SaleHeader("SALE", "0000000001", "000000000001") + "\r\n";
  // None of the 10000 "curta" lines is read as a product, so the sale is refused with "Nenhum
  // produto informado".
  for (int i = 0; i < 10000; ++i) shortSale += "curta\r\n";
  // The name holds non-ASCII bytes, spaces and parentheses.
  const std::string odd = "pedido 7 \xe7\xe3o (c\xf3pia).txt";
  const std::string longName = std::string(250, 'n');

  struct Case {
    std::string name;
    std::string bytes;
    std::string response;
  };
  // A response of "*" accepts any answer or none; "<no response>" requires that no response file
  // appears.
  const Case cases[] = {
      {"binario.bin", junk, "*"},  // any answer, or none
      {"vazio.txt", "", "<no response>"},
      {"linha-longa.txt", longLine, "LONG97OK\r\n"},
      {"dez-mil.txt", tenThousand, "MANY97OK\r\n"},
      {"venda-curta.txt", shortSale, "SALE03ER" + Er("Nenhum produto informado") + std::string(19, '0') + "\r\n"},
      {odd, "NOME97\r\n", "NOME97OK\r\n"},
      {longName, "LONG97\r\n", "LONG97OK\r\n"},
      {"sem-fim", "SEMF97", "SEMF97OK\r\n"},
  };
  // All at once: they are taken in the order of their names.
  for (const Case& c : cases) Send(c.name, c.bytes);
  for (const Case& c : cases) {
    std::optional<std::string> r = Await(c.name, 120000);
    if (c.response == "<no response>") {
      EXPECT_FALSE(r.has_value()) << c.name.substr(0, 40);
      // The empty file gets no answer but is still removed from ENV.
      EXPECT_FALSE(platform::FileExists(platform::JoinPath(Dir("ENV"), c.name))) << c.name.substr(0, 40);
    } else if (c.response != "*") {
      EXPECT_EQ(r.value_or("<none>"), c.response) << c.name.substr(0, 40);
    }
  }
  // Every one of the eight files was taken, whatever its shape.
  EXPECT_TRUE(platform::ListDir(Dir("ENV")).empty());
  // The terminal is still there, and only whole responses are in their directory.
  EXPECT_EQ(Call("fim", "FIM 97\r\n"), "FIM 97OK\r\n");
  // A name starting with '.' would be a response still being written.
  for (const std::string& f : platform::ListDir(Dir("REC"))) EXPECT_NE(f[0], '.') << f;
  EXPECT_EQ(StopTerminal(), 0);
}
