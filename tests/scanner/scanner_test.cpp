// The barcode scanner read from a pseudo-terminal that plays the scanner:
// codes with preamble and trailer, split across reads, too short, too long
// or not digits, the line's flow control and purge, a port that vanishes, a
// stop while the port is being opened, and the setup window's test field.
#include "scanner/scanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/state.h"
#include "platform/clock.h"
#include "platform/linelock.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "store/settings.h"
#include "support/tempstore.h"
#include "support/testing.h"

using testing_support::JoinedLog;
using testing_support::RecordingUi;
using testing_support::ScopedUi;
using testing_support::TempDir;

namespace {

// Codes as a screen receives them.
class Screen : public ScanTarget, public ScanTestTarget {
 public:
  void EnterProduct(const std::string& code, const std::string& quantity, const std::string& daily) override {
    std::lock_guard<std::mutex> lock(mu_);
    entered_.push_back(code + "|" + quantity + "|" + daily);
  }
  void ShowTestCode(const std::string& code) override {
    std::lock_guard<std::mutex> lock(mu_);
    shown_.push_back(code);
  }
  std::vector<std::string> entered() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entered_;
  }
  std::vector<std::string> shown() const {
    std::lock_guard<std::mutex> lock(mu_);
    return shown_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entered_, shown_;
};

// Waits up to 5 s for the condition.
template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    platform::SleepMs(10);
  }
  return done();
}

class Scanner : public testing_support::TempStoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempStoreTest::SetUp());
    NewPort();
    Set("Scanner", "Port", "1");
    Set("Scanner", "Speed", "9600");
    Set("Diretorios", "QuantRecDefault", "2");
    screen = std::make_shared<Screen>();
  }
  void TearDown() override {
    StopScanner();
    EXPECT_TRUE(Eventually([] { return !ScannerRunning(); }));
    SetScanTestTarget(nullptr);
    if (master >= 0) ::close(master);
    TempStoreTest::TearDown();
  }
  // A new scanner on COM1.
  void NewPort() {
    if (master >= 0) ::close(master);
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    Set("Scanner", "COM1", ::ptsname(master));
  }
  void Set(const char* section, const char* key, const std::string& value) {
    ASSERT_EQ(POS_WriteProfileString(0, section, key, value.c_str(), SettingsFile().c_str()), 0);
  }
  // Starts a reader and waits until it reads.
  void Start() {
    ASSERT_TRUE(StartScanThread(screen));
    ASSERT_TRUE(Eventually([] { return ScannerReading(); }));
  }
  void Send(const std::string& bytes) { ASSERT_EQ(::write(master, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  void Stop() {
    StopScanner();
    ASSERT_TRUE(Eventually([] { return !ScannerRunning(); }));
  }
  RecordingUi ui;
  ScopedUi scoped{&ui};
  int master = -1;
  std::shared_ptr<Screen> screen;
};

TEST_F(Scanner, CodesEnteredIntoTheScreen) {
  // A code goes into the product field only as a typed one would: digits,
  // at most the field's 13; anything else is refused with a log line and a
  // beep (too short a read is no code at all and passes silently).
  struct Case {
    const char* what;
    const char* pre;
    const char* post;
    std::vector<std::string> sent;  // written with a pause shorter than a code's gap between them
    std::vector<std::string> entered;
    const char* refused;  // the log line of a refused code, or null
  } cases[] = {
      {"preamble and trailer", "2", "2", {"\x02\x1b" "7891234567895\r\n"}, {"7891234567895|1|2"}, nullptr},
      {"split across reads", "0", "1", {"78912", "34567895\r"}, {"7891234567895|1|2"}, nullptr},
      {"short codes padded", "0", "0", {"123456"}, {"0000000123456|1|2"}, nullptr},
      {"five characters are not a code", "0", "0", {"12345"}, {}, nullptr},
      {"trailer only", "0", "2", {"\r\n"}, {}, nullptr},
      {"trailer not dropped", "0", "0", {"7891234567895\r"}, {},
       "Scanner: código recusado (14 bytes): 7891234567895\\x0D"},
      {"line feed inside", "0", "1", {"789123\n4567\r"}, {}, "Scanner: código recusado (11 bytes): 789123\\x0A4567"},
      {"a letter", "0", "0", {"78912345A"}, {}, "Scanner: código recusado (9 bytes): 78912345A"},
      {"longer than the field", "0", "0", {"78912345678951"}, {}, "Scanner: código recusado (14 bytes)"},
      {"longer than a product code", "0", "0", {std::string(30, '7')}, {}, "Scanner: código recusado (30 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Set("Scanner", "Pre", c.pre);
    Set("Scanner", "Pos", c.post);
    screen = std::make_shared<Screen>();
    const std::size_t logged = JoinedLog().size();
    const int beeps = ui.beeps();
    Start();
    for (const std::string& part : c.sent) {
      Send(part);
      platform::SleepMs(30);
    }
    // The code ends after 100 ms without a byte; then it is logged.
    ASSERT_TRUE(Eventually([&] { return JoinedLog().find("Lido do scanner:", logged) != std::string::npos; }));
    Stop();
    EXPECT_EQ(screen->entered(), c.entered);
    const std::string log = JoinedLog().substr(logged);
    if (c.refused) {
      EXPECT_NE(log.find(c.refused), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("Scanner: código recusado"), std::string::npos) << log;
    }
    EXPECT_EQ(ui.beeps(), beeps + (c.refused ? 1 : 0));
  }
}

// The line as the scanner sees it: no software flow control whatever an
// earlier program left on it, and a purge that empties both directions.
TEST_F(Scanner, LineWithoutFlowControlPurgedBothWays) {
  // An earlier user of the line left XON/XOFF set.
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios tio{};
  ASSERT_EQ(::tcgetattr(slave, &tio), 0);
  tio.c_iflag |= IXON | IXOFF | IXANY;
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &tio), 0);
  ::close(slave);
  // The master reports the line's flushes (packet mode).
  int on = 1;
  ASSERT_EQ(::ioctl(master, TIOCPKT, &on), 0);

  platform::SerialPort port;
  ASSERT_EQ(POS_iSerialOpen(0, 1, 9600, ScannerOptions("8", "Nenhuma", "1"), &port), 0);
  ASSERT_EQ(::tcgetattr(port.fd(), &tio), 0);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY), 0u);

  auto flushed = [this] {
    // The status byte of the flushes since the last read; 0 when none.
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 200) != 1) return 0;
    unsigned char status[64];
    return ::read(master, status, sizeof status) >= 1 ? static_cast<int>(status[0]) : 0;
  };
  flushed();  // what the open did
  ASSERT_EQ(POS_iSerialPurge(&port), 0);
  EXPECT_EQ(flushed(), TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE);
  EXPECT_EQ(POS_iSerialClose(&port), 0);
  on = 0;
  ::ioctl(master, TIOCPKT, &on);
}

TEST_F(Scanner, TestFieldTakesEveryCodeWhileTheSetupWindowIsOpen) {
  SetScanTestTarget(screen);
  Set("Scanner", "Parity", "Par");
  Start();
  Send("12\xff" "4");  // a byte 0xFF, which an even-parity line marks
  ASSERT_TRUE(Eventually([&] { return screen->shown().size() == 1; }));
  Send(std::string(120, '5'));
  ASSERT_TRUE(Eventually([&] { return screen->shown().size() == 3; }));
  Stop();
  EXPECT_EQ(screen->shown()[0], "12\xff" "4");
  EXPECT_EQ(screen->shown()[1], std::string(99, '5'));  // a code holds 99 bytes at most
  EXPECT_EQ(screen->shown()[2], std::string(21, '5'));
  EXPECT_TRUE(screen->entered().empty());
}

TEST_F(Scanner, ReaderEnds) {
  // The port vanishes while the reader waits for a code.
  Start();
  ::close(master);
  master = -1;
  EXPECT_TRUE(Eventually([] { return !ScannerRunning(); }));
  EXPECT_NE(JoinedLog().find("Finalizando ScanThread 3"), std::string::npos);

  // A preamble byte that does not come ends the reading.
  NewPort();
  Set("Scanner", "Pre", "3");
  Start();
  Send("\x02");
  EXPECT_TRUE(Eventually([] { return !ScannerRunning(); }));
  EXPECT_TRUE(screen->entered().empty());
}

TEST_F(Scanner, PortsThatDoNotOpen) {
  struct Case {
    const char* port;
    const char* device;
    const char* logged;
  } cases[] = {
      {"0", nullptr, "Finalizando ScanThread 1"},
      {"nenhum", nullptr, "Finalizando ScanThread 1"},
      {"3", nullptr, "Finalizando ScanThread 2 (-9)"},
      {"2", "/nonexistent/tty", "Finalizando ScanThread 2 (-80)"},
  };
  for (const Case& c : cases) {
    Set("Scanner", "Port", c.port);
    if (c.device) Set("Scanner", "COM2", c.device);
    ASSERT_TRUE(StartScanThread(screen));
    ASSERT_TRUE(Eventually([] { return !ScannerRunning(); }));
    EXPECT_NE(JoinedLog().find(c.logged), std::string::npos) << c.port;
  }
  const std::string log = JoinedLog();
  std::size_t failures = 0;
  for (std::size_t at = 0; (at = log.find("Erro em POS_iSerialOpen: -9", at)) != std::string::npos; ++at) ++failures;
  EXPECT_EQ(failures, 4u);
}

TEST_F(Scanner, LockFileThatIsAFifoKeepsTheReaderOffAndTheScreenWorking) {
  // A FIFO under the line's lock name once held the reader's open for ever
  // (and a screen waiting for the reader with it). Now the four attempts
  // fail at once, the reader ends, and the foreign file is logged once.
  TempDir locks;
  platform::SetLineLockDir(locks.path());
  const std::string lock = locks.File(platform::LineLockName(::ptsname(master)));
  ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0);
  ASSERT_TRUE(StartScanThread(screen));
  EXPECT_TRUE(Eventually([] { return !ScannerRunning(); }));
  platform::SetLineLockDir("");
  const std::string log = JoinedLog();
  EXPECT_NE(log.find("Finalizando ScanThread 2 (-80)"), std::string::npos);
  std::size_t notes = 0;
  for (std::size_t at = 0; (at = log.find("(FIFO)", at)) != std::string::npos; ++at) ++notes;
  EXPECT_EQ(notes, 1u);
}

TEST_F(Scanner, StopWhileOpeningEndsTheReader) {
  // Opening a missing device is tried four times, 250 ms apart; the stop
  // ends the reader before its attempts are used up.
  Set("Scanner", "COM1", "/nonexistent/tty");
  ASSERT_TRUE(StartScanThread(screen));
  StopScanner();
  ASSERT_TRUE(Eventually([] { return !ScannerRunning(); }));
  const std::string log = JoinedLog();
  std::size_t failures = 0;
  for (std::size_t at = 0; (at = log.find("Erro em POS_iSerialOpen", at)) != std::string::npos; ++at) ++failures;
  EXPECT_LT(failures, 4u);

  // A port that opens: the stop that came meanwhile keeps the reader from
  // reading at all.
  Set("Scanner", "COM1", ::ptsname(master));
  ASSERT_TRUE(StartScanThread(screen));
  StopScanner();
  ASSERT_TRUE(Eventually([] { return !ScannerRunning(); }));
  EXPECT_FALSE(ScannerReading());
}

TEST_F(Scanner, NewReaderTakesThePortOnceThePreviousOneHasClosedIt) {
  // The first reader is in the middle of a slow code (bytes 90 ms apart,
  // over a second) when a second screen starts its own reader: the first
  // finishes its code and closes the port, and only then does the second
  // open it, instead of spending its four attempts (750 ms) on a port that
  // is still held.
  Start();
  auto second = std::make_shared<Screen>();
  std::thread slow([this] {
    for (char digit : std::string("7890000000017")) {
      Send(std::string(1, digit));
      platform::SleepMs(90);
    }
  });
  platform::SleepMs(100);
  ASSERT_TRUE(StartScanThread(second));
  slow.join();
  EXPECT_TRUE(Eventually([&] { return screen->entered().size() == 1; }));
  ASSERT_TRUE(Eventually([] { return ScannerReading(); }));
  Send("7891234567895");
  ASSERT_TRUE(Eventually([&] { return second->entered().size() == 1; }));
  EXPECT_EQ(second->entered()[0], "7891234567895|1|2");
  EXPECT_EQ(screen->entered(), std::vector<std::string>{"7890000000017|1|2"});
  EXPECT_EQ(JoinedLog().find("Erro em POS_iSerialOpen"), std::string::npos);
  Stop();
}

TEST(SerialOptions, WordAndRefusals) {
  EXPECT_EQ(ScannerOptions("8", "Nenhuma", "1"), 0x000u);
  EXPECT_EQ(ScannerOptions("7", "Par", "2"), 0x111u);
  EXPECT_EQ(ScannerOptions("5", "impar", "1"), 0x203u);
  EXPECT_EQ(ScannerOptions("6", "x", "3"), 0x002u);
  platform::SerialPort port;
  EXPECT_EQ(POS_iSerialOpen(0, 3, 9600, 0, &port), SERIAL_BADPORT);
  EXPECT_EQ(POS_iSerialOpen(0, 0, 9600, 0, &port), SERIAL_BADPORT);
  EXPECT_EQ(POS_iSerialOpen(0, 1, 9600, 0x004, &port), SERIAL_BADOPTIONS);
  EXPECT_EQ(POS_iSerialOpen(0, 1, 9600, 0x300, &port), SERIAL_BADOPTIONS);
  unsigned char byte;
  EXPECT_EQ(POS_iSerialReadByte(&port, 0, &byte), SERIAL_DEVICE);
  EXPECT_EQ(POS_iSerialClose(&port), SERIAL_CLOSE);
}

}  // namespace
