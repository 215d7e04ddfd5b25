// The serial barcode scanner: the four serial operations on the COM ports of
// the scanner (COM1 and COM2, each a device named in the settings), and the
// reader thread ScanThread, which owns the port while a screen wants codes
// and hands each code read to that screen, or to the scanner setup window's
// test field while that window is open.
//
// Two flags coordinate the screens and the reader: the scanner-run flag
// (the reader sets it once its port is open and reads while it stays set;
// the screens clear it with StopScanner) and the reader-running flag (set
// while a reader exists). A stop that comes while a reader is still opening
// its port ends that reader too. Starting a reader stops the one before,
// and the new reader opens the port only once the previous one has closed
// it.
#pragma once

#include <memory>
#include <string>

#include "platform/serial.h"

// Results of the serial operations.
constexpr int SERIAL_BADPORT = -9;     // port outside 1-2
constexpr int SERIAL_BADOPTIONS = -8;  // options or line settings not accepted
constexpr int SERIAL_DEVICE = -80;     // device not opened or set up, or gone
constexpr int SERIAL_TIMEOUT = -209;   // no byte in time
constexpr int SERIAL_CLOSE = -2;

// Line options word: bits 0-3 data bits (0 = 8, 1 = 7, 2 = 6, 3 = 5), bits
// 4-7 stop bits (0 = one, 1 = two), bits 8-15 parity (0 none, 1 even, 2 odd).
unsigned SerialOptions(int dataBits, char parity, int stopBits);
// The options of the scanner settings' texts ("8", "Par"/"Impar"/..., "1"/"2").
unsigned ScannerOptions(const std::string& bits, const std::string& parity, const std::string& stopBits);

// Device of a COM port: setting Scanner/COM1 (default /dev/ttyS0), COM2
// (default /dev/ttyS1).
std::string ScannerDevice(unsigned dwThread, int port);

int POS_iSerialOpen(unsigned dwThread, int port, int speed, unsigned options, platform::SerialPort* handle);
// Discards everything pending in both directions.
int POS_iSerialPurge(platform::SerialPort* handle);
// 0 with the byte, SERIAL_TIMEOUT, or SERIAL_DEVICE when the port is gone.
int POS_iSerialReadByte(platform::SerialPort* handle, int timeout_ms, unsigned char* byte);
int POS_iSerialClose(platform::SerialPort* handle);

// The screen a reader types its codes into. EnterProduct sets the product
// code, quantity and daily-quantity fields and delivers the screen's include
// command, returning once the screen has handled it. It is called on the
// reader's thread; the screen marshals it to its own.
class ScanTarget {
 public:
  virtual ~ScanTarget() = default;
  virtual void EnterProduct(const std::string& code, const std::string& quantity,
                            const std::string& dailyQuantity) = 0;
};

// The setup window's test field; called on the reader's thread.
class ScanTestTarget {
 public:
  virtual ~ScanTestTarget() = default;
  virtual void ShowTestCode(const std::string& code) = 0;
};

// The test target while the setup window is open (null when it closes).
// While one is set, codes go there and never to a screen.
void SetScanTestTarget(std::shared_ptr<ScanTestTarget> target);

// Starts a reader for the target (null: the setup window's test field).
// False when the thread could not be created. The reader ends by itself.
bool StartScanThread(std::shared_ptr<ScanTarget> target);
// Clears the scanner-run flag: the reader stops within about 500 ms.
void StopScanner();
bool ScannerRunning();  // a reader exists
bool ScannerReading();  // the scanner-run flag
