// Transactions over the modem links against the host simulator: the fake
// modem on a pseudo-terminal plays the own central (ENQ) or the packet
// network's PAD and, once the call is up, bridges the line to the simulator.
// What the terminal put on the line is checked block by block.
#include <gtest/gtest.h>

#include <cstring>

#include "hostlink/connection.h"
#include "hostlink/timings.h"
#include "iso8583/codec.h"
#include "platform/serial.h"
#include "sim_fixture.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "support/fake_modem.h"
#include "transactions/transactions.h"
#include "transactions/workers.h"

namespace tx_test {
namespace {

constexpr const char* kCard = "6037000000000017";
constexpr const char* kPadAddress = "12345678";

// CRC-16 of the block protocol (polynomial 0x1021, initial 0), written out
// here so that the check does not lean on the terminal's own.
std::uint16_t Crc(const std::string& bytes) {
  std::uint16_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= static_cast<std::uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

struct LineFrames {
  int dataBlocks = 0;
  int acks = 0;
  std::string fault;  // the first byte sequence that is not a well-formed frame
};

// Splits what the terminal sent into data blocks (STX, two digits, payload,
// ESC, four hex CRC digits, CR) and acknowledgements (STX ACK two digits CR).
LineFrames ReadFrames(const std::string& line) {
  LineFrames f;
  std::size_t pos = 0;
  while (pos < line.size() && f.fault.empty()) {
    if (line[pos] != '\x02') {
      f.fault = "no STX at " + std::to_string(pos);
      break;
    }
    if (pos + 1 < line.size() && line[pos + 1] == '\x06') {
      if (line.size() - pos < 5 || line[pos + 4] != '\r') f.fault = "bad ACK at " + std::to_string(pos);
      ++f.acks;
      pos += 5;
      continue;
    }
    std::size_t cr = line.find('\r', pos);
    if (cr == std::string::npos || cr - pos < 9 || line[cr - 5] != '\x1B') {
      f.fault = "bad block at " + std::to_string(pos);
      break;
    }
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04X", Crc(line.substr(pos, cr - 5 - pos)));
    if (line.substr(cr - 4, 4) != hex) f.fault = "bad CRC at " + std::to_string(pos);
    ++f.dataBlocks;
    pos = cr + 1;
  }
  return f;
}

class ModemLinks : public TxTest {
 protected:
  void SetUp() override {
    TxTest::SetUp();
    LinkTimings& t = CurrentLinkTimings();
    t.modemReplyMs = 2000;
    t.modemGuardMs = 50;
    t.modemDtrDropMs = 20;
    t.modemFlushMs = 100;
    t.enqWaitMs = 2000;
    t.padPromptMs = 200;
    t.padProfileMs = 300;
    t.padConfirmMs = 2000;
    EditPfix()->PFIX_DIAL = 1;  // tone
  }

  // The simulator in the block protocol, its communication record keeping
  // the terminal on this link type, and the fake modem bridging to it.
  void StartModemCentral(char type, const std::vector<std::string>& extra = {}) {
    SimOptions options;
    options.framing = "npp1";
    options.patch = {{"communication",
                      {{"link_type", std::string(1, type)}, {"address", "33334444"}, {"pad_address", kPadAddress}}}};
    StartCentral(options);
    std::vector<std::string> args = {"--host", central.Address()};
    if (type == '0') {
      args.insert(args.end(), {"--far", "enq", "--npp1"});
    } else {
      args.insert(args.end(), {"--far", "pad"});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(modem.Start(dir.path(), args));
    testing_support::UseModemDevice(kThread, modem.device());
    EditInit()->COM_TIPOCON1 = type;
    std::memset(EditInit()->COM_TEL1, ' ', sizeof Init().COM_TEL1);
    std::memcpy(EditInit()->COM_TEL1, "33334444", 8);
    std::memcpy(EditInit()->COM_ENDRPAC1, kPadAddress, 8);
    std::memcpy(EditInit()->COM_TOUTCON1, "05", 2);
    ASSERT_EQ(WriteInit(kThread), 0);
  }

  // An initialization and an authorization over the link type; what went on
  // the line (after `prefix`) is nothing but well-formed blocks and
  // acknowledgements, at least one block for every message the host took.
  void InitializeAndAuthorize(char type, const std::string& prefix) {
    StartModemCentral(type);
    ASSERT_EQ(Initialize(), 0);
    EXPECT_EQ(Init().COM_TIPOCON1, type);
    EXPECT_EQ(Val(Oper().OPER_ESTADO), 1);
    PrepareAuthorization(kCard, 0, 3);
    ASSERT_EQ(DoAuthorization(kThread, ThisTransaction().authNumber, AUTH_NUMBER_LEN), 0);
    EXPECT_EQ(central.Requests("0100").size(), 1u);
    CloseHost(kThread);

    std::vector<std::string> events = modem.Events();
    EXPECT_NE(std::find(events.begin(), events.end(), "dial T33334444"), events.end());
    std::string line = modem.Captured();
    ASSERT_EQ(line.substr(0, prefix.size()), prefix);
    LineFrames frames = ReadFrames(line.substr(prefix.size()));
    EXPECT_EQ(frames.fault, "");
    EXPECT_GE(frames.dataBlocks, static_cast<int>(central.Seen("in").size()));
    EXPECT_GE(frames.acks, static_cast<int>(central.Seen("out").size()));
    EXPECT_TRUE(LineFree());
  }

  // The initialization as its worker runs it (its messages compressed).
  int Initialize() {
    gbEmInicializacao = true;
    int rc = DoInitialization(kThread);
    gbEmInicializacao = false;
    return rc;
  }

  bool LineFree() {
    platform::SerialPort port;
    return port.Open(modem.device(), 9600) == platform::SerialError::kNone;
  }

  testing_support::FakeModemProcess modem;
};

TEST_F(ModemLinks, InitializationAndAuthorizationOverTheOwnCentral) { InitializeAndAuthorize('0', ""); }

TEST_F(ModemLinks, InitializationAndAuthorizationOverRenpac) {
  // The PAD dialogue as it goes on the line: CR CR, the profile and the
  // address with even parity, then the NPP1 offer.
  InitializeAndAuthorize('1',
                         std::string("\r\r") + "\xF0\x72\x6F\x66\x33\x8D" +
                             "\xB1\xB2\x33\xB4\x35\x36\xB7\xB8\x8D" + "\x1FNPP1\r");
}

TEST_F(ModemLinks, CarrierLostInTheMiddleOfAnAnswerFailsAtOnceAndReleasesTheLine) {
  // 5 bytes of ACK, then the carrier goes within the host's answer.
  StartModemCentral('0', {"--drop-after", "30"});

  EXPECT_NE(Initialize(), 0);

  EXPECT_TRUE(modem.WaitEvent("carrier dropped"));
  std::vector<std::string> statuses = ui.statuses();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Parte remota desconectou"), statuses.end());
  // The connection failure, not a wait for the answer's time-out.
  EXPECT_EQ(LogCount("ISO8583_Error: -213"), 1);
  EXPECT_EQ(LogCount("POS_iModemRx timed out!"), 0);
  EXPECT_FALSE(ConnectionOpen());
  EXPECT_TRUE(modem.WaitEvent("cmd ATH"));
  EXPECT_TRUE(LineFree());
  EXPECT_EQ(Val(Oper().OPER_ESTADO), 0);
}

}  // namespace
}  // namespace tx_test
