// A full session of command files that carry a card number and both
// magnetic tracks (authorization, sale, query, cancellation, balance): the
// day's log of the terminal and the simulator's log never show the card's
// digits or the tracks; the answers still work and the host still gets them.
#include "e2e/e2e_fixture.h"

#include <string>

#include "platform/fs.h"

using namespace e2e;
using testing_support::ReadAll;
using namespace std::string_literals;

namespace {

// Tracks of kCard as a card reader gives them.
const std::string kTrack2 = "6037000000000017=2912101987654321";
const std::string kTrack1 = "B6037000000000017^SILVA/MARIA APARECIDA^29121010000000000000";

class CardData : public E2eTest {};

}  // namespace

TEST_F(CardData, NoLogShowsTheCardNumberOrTheTracks) {
  // The simulator logs every request it serves, and its codec's dump.
  sim_quiet_ = false;
  ASSERT_TRUE(platform::MakeDirs(dir_.File("simlog")));
  StartAll(4, 1, {"--codec-log", dir_.File("simlog")});
  const std::string auth = Authorize("A000", {kMetformina});  // the day's initialization on the way
  ASSERT_FALSE(auth.empty());

  // Authorization with both tracks (V4 header: track 2 at column 55, track 1
  // at 92).
  std::string header = AuthHeader("A001");
  header.replace(55, kTrack2.size(), kTrack2);
  header.replace(92, kTrack1.size(), kTrack1);
  std::string r = Call("aut", File({header, AuthItem(kLosartana, 1)}), 90000);
  ASSERT_EQ(r.substr(0, 8), "A00101OK") << r;
  const std::string number = r.substr(55, 12);

  r = Call("venda", File({SaleHeader("V001", "0001000123", number), SaleItem(kLosartana, 1, 2300)}), 60000);
  EXPECT_EQ(r.substr(0, 8), "V00103OK") << r;
  r = Call("cons", "C001" "04" + number + "1\r\n", 60000);
  EXPECT_EQ(r.substr(0, 8), "C00104OK") << r;
  r = Call("canc", File({CancelHeader("X001", number, '1', "0001000123"), CancelItem(kLosartana, 1, 2300)}), 60000);
  EXPECT_EQ(r.substr(0, 8), "X00110OK") << r;
  r = Call("saldo", "S00170" + Pad(kCard, 19) + kConvVida + Pad(kTrack2, 37) + Pad(kTrack1, 76) + "\r\n", 60000);
  EXPECT_EQ(r.substr(0, 8), "S00170OK") << r;
  EXPECT_EQ(StopTerminal(), 0);

  const std::string terminal = TerminalLog();
  std::string sim = ReadAll(dir_.File("sim.err")) + ReadAll(dir_.File("sim.out"));
  for (const std::string& f : platform::ListDir(dir_.File("simlog"))) sim += ReadAll(dir_.File("simlog/" + f));
  ASSERT_NE(sim.find("card 603700******0017"), std::string::npos) << "the simulator logged its requests: " << sim;
  ASSERT_NE(terminal.find("Read line:A00101"), std::string::npos) << "the session was logged";
  ASSERT_NE(terminal.find("Field 002 : 603700******0017"), std::string::npos);
  for (const std::string& secret :
       {std::string(kCard), kTrack2, kTrack1, "0000000017"s, "=2912101"s, "^29121010"s, "SILVA/MARIA"s}) {
    EXPECT_EQ(terminal.find(secret), std::string::npos) << "terminal log shows " << secret;
    EXPECT_EQ(sim.find(secret), std::string::npos) << "simulator log shows " << secret;
  }
  // The host got the card itself.
  bool sent = false;
  for (const auto& line : SimRecord())
    if (line.value("mti", "") == "0100" && line.contains("fields") && line["fields"].value("2", "") == kCard)
      sent = true;
  EXPECT_TRUE(sent);
}
