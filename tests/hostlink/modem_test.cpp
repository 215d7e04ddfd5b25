// The modem link against the fake Hayes modem on a pseudo-terminal: the
// dial's verdicts and what the operator sees of them, the checks of the line
// device, the own central's ENQ and the PAD dialogue byte for byte, the
// release of the line after every call, the modem log and the receive ring.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <regex>

#include "base/log.h"
#include "hostlink/connection.h"
#include "hostlink/modem.h"
#include "hostlink/modemdriver.h"
#include "hostlink/tcp.h"
#include "iso8583/codec.h"
#include "link_fixture.h"
#include "platform/linelock.h"
#include "platform/serial.h"
#include "store/settings.h"
#include "support/fake_modem.h"
#include "store/params.h"

using namespace link_test;
using testing_support::FakeModemProcess;
using testing_support::UseModemDevice;

namespace {

class ModemTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    std::memcpy(EditInit()->COM_TOUTCON1, "02", 2);
    SetTel(EditInit()->COM_TEL1, "33334444", sizeof Init().COM_TEL1);
    EditPfix()->PFIX_DIAL = 1;
  }

  // A fake modem with the given options, used as the terminal's line device.
  void StartModem(FakeModemProcess* modem, const std::vector<std::string>& options) {
    ASSERT_TRUE(modem->Start(dir_.path(), options));
    UseModemDevice(kThread, modem->device());
  }

  // The line is free again: nothing holds it open or locked.
  static bool LineFree(const std::string& device) {
    platform::SerialPort port;
    return port.Open(device, 9600) == platform::SerialError::kNone;
  }

  bool Shown(const std::string& text, std::size_t from = 0) const {
    std::vector<std::string> s = ui_.statuses();
    return std::find(s.begin() + static_cast<long>(std::min(from, s.size())), s.end(), text) != s.end();
  }

  bool Boxed(const std::string& text, const std::string& caption) const {
    for (const auto& b : ui_.boxes()) {
      if (b.text == text && b.caption == caption) return true;
    }
    return false;
  }

  void SetSetting(const char* key, const std::string& value) {
    POS_WriteProfileString(kThread, "Modem", key, value.c_str(), SettingsFile().c_str());
  }

  // The modem log's entries, each without its head and padding (every
  // entry used here fits one line).
  static std::vector<std::string> ModemLog() {
    std::vector<std::string> entries;
    for (std::string line : testing_support::ReadLines(ModemLogPath())) {
      if (line.size() < 28) continue;
      line.erase(0, 28);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      entries.push_back(line);
    }
    return entries;
  }

  static int Count(const std::vector<std::string>& entries, const std::string& prefix) {
    return static_cast<int>(
        std::count_if(entries.begin(), entries.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
  }

  // Whether the log holds the lines in this order.
  bool LoggedInOrder(const std::vector<std::string>& lines) const {
    const std::string log = LogText();
    std::size_t pos = 0;
    for (const std::string& l : lines) {
      pos = log.find(l, pos);
      if (pos == std::string::npos) return false;
      pos += l.size();
    }
    return true;
  }
};

TEST_F(ModemTest, DialVerdictsEndTheCallWithTheirTextsAndFreeTheLine) {
  struct Case {
    const char* onDial;
    const char* callText;  // the driver's status text
    const char* logLine;   // the connection manager's verdict
    const char* shown;     // what the manager shows
  } cases[] = {
      {"busy", "Linha está ocupada", "Util: CheckConnection: BUSY", "BUSY"},
      {"no-dialtone", "Desconectado: Sem tom de linha", "Util: CheckConnection: NODIALTONE", "NODIALTONE"},
      {"no-answer", "Desconectado: Sem resposta", "Util: CheckConnection: NOANSWER", "NOANSWER"},
      // Before the call is up, NO CARRIER means nobody answered as a modem.
      {"no-carrier", "Desconectado: Sem resposta", "Util: CheckConnection: NOANSWER", "NOANSWER"},
      // A modem that never gives a verdict is cut short after its carrier wait.
      {"mute", "Desconectado: Sem resposta", "Util: CheckConnection: NOANSWER", "NOANSWER"},
      {"error", "Desconectado: Endereço inválido", "Util: CheckConnection: ST_OFF", "Aguardando tom\rde linha"},
  };
  EditInit()->COM_TIPOCON1 = LINK_TYPE_OWN_CENTRAL;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onDial);
    FakeModemProcess modem;
    StartModem(&modem, {"--on-dial", c.onDial});
    platform::POS_iDeleteFile(LogFilePath());
    std::size_t from = ui_.statuses().size();

    EXPECT_EQ(iTalkHost(kThread), 0);

    EXPECT_TRUE(Shown(c.callText, from));
    EXPECT_TRUE(Shown(c.shown, from));
    EXPECT_EQ(LogCount(c.logLine), 1);
    EXPECT_TRUE(Boxed("Falha na Conexão Tente mais tarde", "ATENÇÃO"));
    // Tone dialling of the configured dialable address, then ATH.
    std::vector<std::string> events = modem.Events();
    EXPECT_NE(std::find(events.begin(), events.end(), "dial T33334444"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "cmd ATH"), events.end());
    EXPECT_GE(LogCount("Modem Closed"), 1);
    EXPECT_FALSE(ConnectionOpen());
    EXPECT_TRUE(LineFree(modem.device()));
  }
}

// A modem that stays silent, one that refuses the initialization string and
// a missing number: no call is placed, and the log says so and shows the
// line being hung up and released like after any call.
TEST_F(ModemTest, DialThatCannotBePlacedLogsItsFailureAndTheHangUp) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* dialAddr;
    const char* box;
  } cases[] = {
      {"silent modem", {"--silent"}, "33334444", "Esta linha não está disponivel no momento."},
      {"initialization refused", {"--refuse", "AT&F"}, "33334444",
       "A linha selecionada é incompatível com esta aplicação"},
      {"no number", {}, "", "Sem Número"},
  };
  EditInit()->COM_TIPOCON1 = LINK_TYPE_OWN_CENTRAL;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeModemProcess modem;
    StartModem(&modem, c.options);
    SetSetting("DialAddr", c.dialAddr);
    platform::POS_iDeleteFile(LogFilePath());
    std::size_t from = ui_.statuses().size();

    EXPECT_EQ(iTalkHost(kThread), 0);

    EXPECT_TRUE(Boxed(c.box, "Aviso"));
    EXPECT_TRUE(Boxed("Erro de Hardware", "ATENÇÃO"));
    EXPECT_EQ(LogCount("[TAPI] DialCallInParts failed."), 1);
    EXPECT_EQ(LogCount("[TAPI] DialCallInParts succeeded."), 0);
    EXPECT_EQ(LogCount("[TAPI] Stopping Call in progress"), 1);
    EXPECT_TRUE(LoggedInOrder({"[TAPI] DialCallInParts failed.", "[TAPI] Stopping Call in progress",
                               "[TAPI] Call Dropped.", "[TAPI] Call Deallocated.", "[TAPI] Line Closed.",
                               "[TAPI] Call stopped"}))
        << LogText();
    EXPECT_TRUE(Shown("Pronto para iniciar discagem.", from));
    EXPECT_EQ(LogCount("ATD"), 0);
    for (const std::string& e : modem.Events()) EXPECT_NE(e.rfind("dial", 0), 0u) << e;
    EXPECT_TRUE(LineFree(modem.device()));
  }
}

TEST_F(ModemTest, LineDeviceChecksNameTheFault) {
  FakeModemProcess modem;
  ASSERT_TRUE(modem.Start(dir_.path(), {}));
  const std::string missing = dir_.File("ttyMISSING");
  platform::SerialPort holder;
  struct Case {
    std::string devices;
    int deviceId;
    bool hold;  // another program has the line
    const char* box;
  } cases[] = {
      {missing + ";/dev/null", 0, false, "Linha selecionada está desconectada"},
      {"/dev/null", 0, false, "A linha selecionada não suporta a classe de device COMM/DATAMODEM"},
      {modem.device(), 3, false, "Erro na linha solicitada"},
      {modem.device(), 0, true, "Linha solicitada está em uso"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    SetSetting("Devices", c.devices);
    SetSetting("DeviceID", std::to_string(c.deviceId));
    SetSetting("DialAddr", "33334444");
    if (c.hold) {
      ASSERT_EQ(holder.Open(modem.device(), 9600), platform::SerialError::kNone);
    }
    ASSERT_EQ(ISO8583_Open(kThread, 0x3600, 9600), 0);
    EXPECT_EQ(ISO8583_Connect(kThread, "", "33334444", 0, 1, "", 3, 2, 0), ISO8583_HWERR);
    EXPECT_TRUE(Boxed(c.box, "Aviso"));
    ISO8583_Close(kThread);
    holder.Close();
  }
  // The line of the in-use case was never taken from its holder.
  EXPECT_TRUE(modem.Events().empty());

  // No line device at all: the modem cannot even be opened.
  SetSetting("Devices", missing);
  EXPECT_EQ(ISO8583_Open(kThread, 0x3600, 9600), ISO8583_HWERR);
  EXPECT_EQ(LogCount("[TAPI] Nenhum modem instalado."), 1);
}

// The lock directory is writable by everyone: a link to /dev/zero or a FIFO
// under the line's lock name once made the call's worker read for ever or
// block in the open. Now the line is refused as one in use, the terminal goes
// on, and the foreign file is logged once however often the line is asked for.
TEST_F(ModemTest, LockFileThatIsALinkOrAFifoRefusesTheLineAndIsLoggedOnce) {
  FakeModemProcess modem;
  StartModem(&modem, {});
  const std::string locks = dir_.File("lock");
  ASSERT_TRUE(platform::MakeDirs(locks));
  platform::SetLineLockDir(locks);
  const std::string lock = platform::JoinPath(locks, platform::LineLockName(modem.device()));
  struct Case {
    const char* what;
    int (*plant)(const char* path);
    const char* kind;
  } cases[] = {
      {"link to /dev/zero", [](const char* p) { return ::symlink("/dev/zero", p); }, "(link simbólico)"},
      {"FIFO", [](const char* p) { return ::mkfifo(p, 0666); }, "(FIFO)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.plant(lock.c_str()), 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
      ASSERT_EQ(ISO8583_Open(kThread, 0x3600, 9600), 0);
      EXPECT_EQ(ISO8583_Connect(kThread, "", "33334444", 0, 1, "", 3, 2, 0), ISO8583_HWERR);
      ISO8583_Close(kThread);
    }
    EXPECT_TRUE(Boxed("Linha solicitada está em uso", "Aviso"));
    EXPECT_EQ(LongLogCount(c.kind), 1);
    EXPECT_TRUE(modem.Events().empty());  // the line itself was never opened
    ASSERT_EQ(::unlink(lock.c_str()), 0);
  }
  EXPECT_EQ(LongLogCount("considerada"), 2);
  // Once the file is gone the line is the terminal's again.
  EXPECT_TRUE(LineFree(modem.device()));
  platform::SetLineLockDir("");
}

TEST_F(ModemTest, OwnCentralIsReadyOnEnqAndHangsUpWithEscapeAndAth) {
  EditInit()->COM_TIPOCON1 = LINK_TYPE_OWN_CENTRAL;
  FakeModemProcess modem;
  StartModem(&modem, {"--far", "enq"});

  ASSERT_EQ(iTalkHost(kThread), 1);
  EXPECT_TRUE(Shown("Conectado a '+55 (11) 3333-4444'"));
  EXPECT_EQ(LogCount("Util: CheckConnection: CONNECT"), 1);
  EXPECT_TRUE(Channel(kThread).mode & MODE_LINK_READY);

  CloseHost(kThread);
  // No modem control lines on a pseudo-terminal: the escape, then ATH.
  std::vector<std::string> events = modem.Events();
  auto escape = std::find(events.begin(), events.end(), "escape");
  auto ath = std::find(events.begin(), events.end(), "cmd ATH");
  ASSERT_NE(escape, events.end());
  ASSERT_NE(ath, events.end());
  EXPECT_LT(escape, ath);
  EXPECT_NE(std::find(events.begin(), events.end(), "hangup"), events.end());
  EXPECT_EQ(LogCount("Modem hanguped"), 1);
  EXPECT_TRUE(Shown("Pronto para iniciar discagem."));
  EXPECT_TRUE(LineFree(modem.device()));
}

TEST_F(ModemTest, OwnCentralWithoutEnqIsASyncError) {
  EditInit()->COM_TIPOCON1 = LINK_TYPE_OWN_CENTRAL;
  FakeModemProcess modem;
  StartModem(&modem, {"--far", "none"});

  EXPECT_EQ(iTalkHost(kThread), 0);
  EXPECT_EQ(LogCount("Util: CheckConnection: SYNCERROR"), 1);
  EXPECT_TRUE(LineFree(modem.device()));
  // The byte waits that ran out: in the modem log as they are, in the
  // diagnostic log as the driver's.
  const int timeouts = Count(ModemLog(), "POS_iModemRx timed out!");
  EXPECT_GE(timeouts, 1);
  EXPECT_EQ(LogCount("[TAPI] POS_iModemRx timed out!"), timeouts);
  EXPECT_EQ(LogCount("POS_iModemRx timed out!"), timeouts);
}

// Every close of the modem leaves its two entries, whatever came before.
TEST_F(ModemTest, EveryCloseIsInTheModemLog) {
  FakeModemProcess modem;
  StartModem(&modem, {});
  struct Case {
    const char* what;
    std::function<void()> before;
  } cases[] = {
      {"never opened", [] {}},
      {"opened", [] { ASSERT_EQ(ISO8583_Open(kThread, 0x3600, 9600), 0); }},
      {"call placed",
       [] {
         ASSERT_EQ(ISO8583_Open(kThread, 0x3600, 9600), 0);
         ASSERT_EQ(ISO8583_Connect(kThread, "", "33334444", 0, 1, "", 3, 2, 0), 0);
       }},
      {"no line device",
       [&] {
         SetSetting("Devices", dir_.File("ttyMISSING"));
         ASSERT_EQ(ISO8583_Open(kThread, 0x3600, 9600), ISO8583_HWERR);
         UseModemDevice(kThread, modem.device());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    platform::POS_iDeleteFile(ModemLogPath());

    EXPECT_EQ(GetModemLink().Close(kThread), 0);

    EXPECT_EQ(ModemLog(), (std::vector<std::string>{"Modem Closed", "Buffer cleared"}));
    EXPECT_TRUE(LineFree(modem.device()));
    ISO8583_Close(kThread);
  }
}

TEST_F(ModemTest, PadDialogueSendsProfileAndAddressWithEvenParity) {
  EditInit()->COM_TIPOCON1 = LINK_TYPE_RENPAC;
  std::memcpy(EditInit()->COM_ENDRPAC1, "12345678XXXX", 12);
  FakeModemProcess modem;
  StartModem(&modem, {"--far", "pad"});

  ASSERT_EQ(iTalkHost(kThread), 1);

  // CR CR, the profile and the address (first 8 characters) with bit 7 set
  // on the characters that have an odd number of one bits, then the NPP1
  // init string as it is.
  const std::string expected = std::string("\r\r") + "\xF0\x72\x6F\x66\x33\x8D" +
                               "\xB1\xB2\x33\xB4\x35\x36\xB7\xB8\x8D" + "\x1FNPP1\r";
  testing_support::WaitFor([&] { return modem.Captured().size() >= expected.size(); }, 5000);
  EXPECT_EQ(modem.Captured(), expected);
  EXPECT_TRUE(modem.WaitEvent("pad address 12345678"));
  for (const char* line : {"[ISO8583] RENPAC - Prompt Renpac found 1", "[ISO8583] RENPAC - Prompt Renpac found 2",
                           "[ISO8583] RENPAC - Sending address : 12345678",
                           "[ISO8583] RENPAC - Connection string found", "[ISO8583] RENPAC - Connected !",
                           "[ISO8583] Sending NPP1 init string"}) {
    EXPECT_EQ(LogCount(line), 1) << line;
  }
  // In the modem log every byte of the texts (CR CR, profile, address) has
  // its own line and nothing more; only the NPP1 init string is a block.
  std::vector<std::string> log = ModemLog();
  EXPECT_EQ(Count(log, "Sending char "), 2 + 6 + 9);
  EXPECT_EQ(Count(log, "Sending char .=013 (.=013)"), 2);
  EXPECT_EQ(Count(log, "Sending char .=240 (p=112)"), 1);
  EXPECT_EQ(Count(log, "Sending   "), 1);
  EXPECT_EQ(Count(log, "Sending   [1F][4E][50][50][31][0D]"), 1);
}

TEST_F(ModemTest, PadFailuresFailTheCall) {
  struct Case {
    std::vector<std::string> options;
    const char* logLine;
  } cases[] = {
      // A profile never confirmed: the fifth PROFILE ERROR fails the call.
      {{"--far", "pad", "--pad-profile", "mute"}, "Util: CheckConnection: PROFILE ERROR 5"},
      // A call the PAD refuses: what it said, control characters as ".".
      {{"--far", "pad", "--pad-confirm", "refuse"}, "[ISO8583] RENPAC - Received error ..CLR OCC..."},
  };
  EditInit()->COM_TIPOCON1 = LINK_TYPE_RENPAC;
  std::memcpy(EditInit()->COM_ENDRPAC1, "12345678", 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logLine);
    FakeModemProcess modem;
    StartModem(&modem, c.options);
    platform::POS_iDeleteFile(LogFilePath());

    EXPECT_EQ(iTalkHost(kThread), 0);
    EXPECT_EQ(LogCount(c.logLine), 1);
    EXPECT_FALSE(ConnectionOpen());
    EXPECT_TRUE(LineFree(modem.device()));
  }
}

TEST(ModemLog, EntriesAreFiftyCharacterPiecesAlsoInTheDiagnosticLog) {
  testing_support::TempDir dir;
  dir.UseAsWorkingDir();
  const std::string longText(120, 'x');
  ModemLogEntry("Modem opened");
  ModemLogEntry(longText);
  ModemLogEntry("taxa 5%f");
  ModemLogEntry(std::string(1500, 'y'));

  std::vector<std::string> lines = testing_support::ReadLines(ModemLogPath());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "");  // every entry starts a new line
  lines.erase(lines.begin());
  const std::regex format(R"(\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\.\d{3} >>> .{50})");
  for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, format)) << l;
  ASSERT_EQ(lines.size(), 1u + 3u + 1u + 20u);  // the last one cut at 1000 characters
  EXPECT_EQ(lines[0].substr(28), "Modem opened" + std::string(38, ' '));
  EXPECT_EQ(lines[3].substr(28), std::string(20, 'x') + std::string(30, ' '));
  EXPECT_EQ(lines[4].substr(28, 8), "taxa 5&f");
  EXPECT_NE(testing_support::ReadAll(LogFilePath()).find("Modem opened"), std::string::npos);
  UseWorkingDir("");
}

TEST(ModemLog, KeptBelowItsLimitAndCannotForgeALine) {
  testing_support::TempDir dir;
  dir.UseAsWorkingDir();
  // Months of calls: a log that has reached its limit becomes modem.log.1
  // (replacing the one before) and the entry starts a new modem.log.
  ASSERT_TRUE(platform::WriteFile(ModemLogPath() + ".1", "a mais antiga"));
  ASSERT_TRUE(platform::WriteFile(ModemLogPath(), "anterior"));
  ASSERT_EQ(::truncate(ModemLogPath().c_str(), MODEM_LOG_LIMIT - 1), 0);
  ModemLogEntry("ainda cabe");
  EXPECT_EQ(testing_support::ReadAll(ModemLogPath() + ".1"), "a mais antiga");
  // Bytes from the line with a line break and a head of their own.
  ModemLogEntry("Received \r\n01-01-2009 00:00:00.000 >>> forjada\x1b");
  EXPECT_GT(platform::FileSize(ModemLogPath() + ".1"), MODEM_LOG_LIMIT);
  const std::string now = testing_support::ReadAll(ModemLogPath());
  EXPECT_LT(now.size(), 1000u);
  EXPECT_EQ(now.find("\r\n01-01-2009"), std::string::npos);
  EXPECT_NE(now.find("Received \\r\\n01-01-2009 00:00:00.000 >>>"), std::string::npos);
  UseWorkingDir("");
}

TEST(RxRing, KeepsOrderAndTakesOnlyWhatFits) {
  RxRing ring;
  std::string in(1500, '\0');
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<char>(i % 251);
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  ASSERT_EQ(ring.Push(bytes, 1500), RxRing::kSize);
  EXPECT_EQ(ring.Free(), 0);
  std::string out;
  unsigned char b;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(ring.Pop(&b, 0, nullptr), 1);
    out.push_back(static_cast<char>(b));
  }
  // The rest, pushed once there is room, follows in order across the wrap.
  ASSERT_EQ(ring.Push(bytes + RxRing::kSize, 1500 - RxRing::kSize), 1500 - RxRing::kSize);
  while (ring.Pop(&b, 0, nullptr) == 1) out.push_back(static_cast<char>(b));
  EXPECT_EQ(out, in);
  // Empty: a time-out, or at once -1 when the call is gone.
  EXPECT_EQ(ring.Pop(&b, 10, [] { return false; }), 0);
  EXPECT_EQ(ring.Pop(&b, 60000, [] { return true; }), -1);
}

}  // namespace
