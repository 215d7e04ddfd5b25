#include "base/carddata.h"

#include <gtest/gtest.h>

#include <string>

#include "base/log.h"
#include "base/textformat.h"
#include "support/testing.h"

using testing_support::ReadAll;
using testing_support::TempDir;
using namespace std::string_literals;

namespace {

constexpr const char* kCard = "6037000000000017";
constexpr const char* kTrack2 = "6037000000000017=29121019876543210";
constexpr const char* kTrack1 = "B6037000000000017^SILVA/MARIA^2912101000000000000";

class CardDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetCardData();
    NoteCardData(kCard + "   "s, kTrack2 + "  "s, kTrack1);
  }
  void TearDown() override { ForgetCardData(); }
};

TEST_F(CardDataTest, NotedValuesAreMaskedInTextAndInPackedDigits) {
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"card in a text", "cartao 6037000000000017 ok", "cartao 603700******0017 ok"},
      {"card twice", "60370000000000176037000000000017", "603700******0017603700******0017"},
      {"track 2 shows its length only", "T2=" + std::string(kTrack2) + ";", "T2=" + std::string(34, '*') + ";"},
      {"track 1", std::string(kTrack1), std::string(49, '*')},
      // A product code, an NSU and a card that was never noted stay.
      {"other numbers", "7891192601815 000123 4111111111111111", "7891192601815 000123 4111111111111111"},
      // Packed digits of a binary message, on either nibble boundary: the
      // masked nibbles become F.
      {"packed card", "\x01\x60\x37\x00\x00\x00\x00\x00\x17\x02"s, "\x01\x60\x37\x00\xFF\xFF\xFF\x00\x17\x02"s},
      {"packed card, odd start", "\x06\x03\x70\x00\x00\x00\x00\x01\x70\x00"s,
       "\x06\x03\x70\x0F\xFF\xFF\xF0\x01\x70\x00"s},
      {"packed track 2", "\x60\x37\x00\x00\x00\x00\x00\x17\xD2\x91\x21\x01\x98\x76\x54\x32\x10"s,
       std::string(17, '\xFF')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string s = c.in;
    MaskCardData(s);
    EXPECT_EQ(s, c.out);
  }
  EXPECT_EQ(TrackForLog(kTrack2), "(34 bytes)");
  EXPECT_EQ(CardForLog(kCard), "603700******0017");
}

TEST_F(CardDataTest, ShortValuesAreNotNotedAndForgettingClearsAll) {
  ForgetCardData();
  NoteCardData("1234567890", "12=4567");  // as short as an NSU or an amount
  EXPECT_FALSE(CardDataNoted());
  EXPECT_EQ(MaskedCardData("1234567890 12=4567"), "1234567890 12=4567");
  NoteCardData(kCard);
  EXPECT_EQ(MaskedCardData(kCard), "603700******0017");
  ForgetCardData();
  EXPECT_EQ(MaskedCardData(kCard), kCard);
}

// The log masks the whole message before cutting it into 60-character
// lines, so a card number across a cut is still masked.
TEST_F(CardDataTest, LogLinesNeverShowANotedCard) {
  TempDir dir;
  dir.UseAsWorkingDir();
  Log(2, "%s%s|%s", std::string(52, 'x').c_str(), kCard, kTrack1);
  LogModem("modem %s", kTrack2);
  const std::string log = ReadAll(LogFilePath());
  for (const char* secret : {"6037000000000017", "0000000017", "SILVA/MARIA", "=2912101"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  EXPECT_NE(log.find("603700**"), std::string::npos) << log;
}

}  // namespace
