// The STX/ESC/CRC block protocol of the modem links and of TCP links on which
// the host accepted NPP1: a block is STX, a two-digit packet number, the
// escaped payload, ESC, four hex digits of CRC-16 and CR; every block is
// acknowledged (ACK with its number) or refused (NAK) and sent up to three
// times. A response too long for one block arrives as concatenated blocks
// (markers 0x7F, 0x7E ..., 0x7D) that are reassembled here. The packet number
// and the block buffers are process-wide: one block exchange at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

constexpr int BLOCK_TX_SIZE = 20051;   // transmit block buffer
constexpr int BLOCK_RX_SIZE = 20041;   // one received block, as collected
constexpr int BLOCK_MAX_INPUT = 20000; // ProtocolTx input and ProtocolRx capacity

constexpr unsigned char STX = 0x02;
constexpr unsigned char ACK = 0x06;
constexpr unsigned char LF = 0x0A;
constexpr unsigned char CR = 0x0D;
constexpr unsigned char NAK = 0x15;
constexpr unsigned char ESC = 0x1B;
constexpr unsigned char BLOCK_ESCAPE = 0xD3;

// What a receive on a socket gives when the host has closed the connection
// (end of file): nothing more will arrive on it. Only inside the link: an
// awaited response ends as a receive time-out, a block awaiting its ACK as a
// lost connection.
constexpr int LINK_CLOSED = -2099;

// Where the block protocol gets and puts its bytes: the modem, or the socket
// of an NPP1 link.
class ByteLink {
 public:
  virtual ~ByteLink() = default;
  // Sends one whole block; 0 or a result code.
  virtual int SendBlock(unsigned dwThread, const unsigned char* bytes, int length) = 0;
  // One byte within timeoutMs: 0, ISO8583_TIMEOUT, LINK_CLOSED or another
  // result code.
  virtual int ReadByte(unsigned dwThread, int timeoutMs, unsigned char* out) = 0;
  // Whether the packet network's prompt (LF and four NULs) can show up here.
  virtual bool WatchesPadPrompt() const { return false; }
};

// CRC-16 with polynomial 0x1021, initial value 0, MSB first, no reflection,
// no final XOR.
std::uint16_t Crc16(const unsigned char* bytes, std::size_t length, std::uint16_t crc = 0);

// The process-wide packet number (0-99) of the next block.
int PacketNumber();
void SetPacketNumber(int number);
// Re-seeds the packet number for a new connection.
void ReseedPacketNumber();

// Serializes the block protocol between channels; held by the framing layer
// around a whole block send or a whole (reassembled) block receive.
std::mutex& BlockProtocolLock();

// Sends payload + ESC + "0000" + CR as one block and waits for its ACK.
// The caller holds BlockProtocolLock().
int ProtocolTx(ByteLink& link, unsigned dwThread, const unsigned char* bytes, int length);
// Receives one block, acknowledges it and unescapes its payload into
// bufferOut. The caller holds BlockProtocolLock().
int ProtocolRx(ByteLink& link, unsigned dwThread, int firstByteTimeoutMs, int capacity, unsigned char* bufferOut,
               int* lengthOut);
// Receives one message: a single block, or a 0x7F block and its 0x7E/0x7D
// continuations reassembled, all of it within timeoutMs (ISO8583_TIMEOUT
// once that has passed). The caller holds BlockProtocolLock().
int ReceiveBlockMessage(ByteLink& link, unsigned dwThread, int timeoutMs, unsigned char* out, int capacity,
                        int* lengthOut);

// The same on the link of the thread's channel (modem, or the socket of an
// NPP1 link), taking the lock themselves.
int ProtocolTx(unsigned dwThread, const unsigned char* bytes, int length);
int ProtocolRx(unsigned dwThread, int firstByteTimeoutMs, int capacity, unsigned char* bufferOut, int* lengthOut);
