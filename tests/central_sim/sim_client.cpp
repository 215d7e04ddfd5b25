/*
 * Runs the central simulator as a child process in a temporary directory and drives it through the
 * terminal's own ISO 8583 link layer on one fixed channel. SimProcess launches the executable with
 * port 0 and waits until the ready file holds a newline-terminated port number. It later rereads
 * the JSON-lines record and the stderr file the child wrote into that same directory. TerminalLink
 * opens the channel for its framing's protocol word at construction, so Connect, Send and Receive
 * all assume an open channel, and Close reopens it for reuse. Request fills the header fields the
 * tests share, and InitializationFlag sets a global flag for one scope.
 */
#include "sim_client.h"

#include <csignal>
#include <sstream>

#include "base/state.h"
#include "hostlink/codec_link.h"
#include "hostlink/tcp.h"
#include "iso8583/codec.h"
#include "platform/clock.h"

namespace simtest {

namespace {

// Every TerminalLink opens, uses and closes this same codec channel.
constexpr unsigned kChannel = 2;

// Sitef, Scope and Csi each add their own flag to TCP|ASCII. Any other framing, Plain and Npp1
// included, gets bare TCP|ASCII.
int ProtocolWord(centralsim::Framing f) {
  switch (f) {
    case centralsim::Framing::Sitef: return PROT_TCP | PROT_ASCII | PROT_SITEF;
    case centralsim::Framing::Scope: return PROT_TCP | PROT_ASCII | PROT_SCOPE;
    case centralsim::Framing::Csi: return PROT_TCP | PROT_ASCII | PROT_CSI;
    default: return PROT_TCP | PROT_ASCII;
  }
}

}  // namespace

// The defaults are set first and `fields` is applied after them, so a caller's entry for 3, 11,
// 24, 40, 41 or 42 is the one set last.
Message Request(const std::string& mti, const std::string& pc, std::map<int, std::string> fields) {
  Message m;
  m.mti = mti;
  m.Set(3, pc);
  m.Set(11, "000321");
  m.Set(24, "9");
  // For example, Closing() builds MTI 0500 and gets "001" here, while a 0100 or 0200 request gets
  // "004".
  m.Set(40, mti == "0500" ? "001" : "004");
  m.Set(41, "00000012");
  m.Set(42, "000000000004217");
  for (auto& [f, v] : fields) m.Set(f, v);
  return m;
}

// An ASSERT failure can leave a test before it calls Stop, so a simulator still running at
// destruction is killed outright.
SimProcess::~SimProcess() {
  if (child_.running()) Stop(SIGKILL);
}

bool SimProcess::Start(const std::vector<std::string>& args) {
  dir_.UseAsWorkingDir();
  // Port 0 leaves the choice of port to the simulator, which reports it through the ready file.
  // The test's own arguments follow these.
  std::vector<std::string> all{"--port", "0", "--ready-file", dir_.File("port"), "--record", dir_.File("record.jsonl")};
  all.insert(all.end(), args.begin(), args.end());
  if (!child_.Start(testing_support::BuiltExecutable("central-sim"), all, dir_.File("stdout"),
                    dir_.File("stderr")))
    return false;
  std::string text;
  // Polls for up to 10000 ms. The trailing newline is what marks the port file as completely
  // written, so a half-written number is never parsed.
  bool up = testing_support::WaitFor(
      [&] {
        return platform::ReadFile(dir_.File("port"), &text) && !text.empty() && text.back() == '\n';
      },
      10000);
  if (!up) return false;
  // atoi stops at the newline. Unreadable or non-numeric text yields 0, and Start then returns
  // false.
  port_ = std::atoi(text.c_str());
  return port_ > 0;
}

// Returns -1 when no child runs or when it outlasts the 10 s wait. In that case it is killed and
// waited for up to 5 s more, but -1 is still returned, so a test expecting 0 passes only on a
// timely exit.
int SimProcess::Stop(int sig) {
  if (!child_.running()) return -1;
  child_.Signal(sig);
  int status = -1;
  if (!child_.Wait(10000, &status)) {
    child_.Signal(SIGKILL);
    child_.Wait(5000, &status);
    return -1;
  }
  return status;
}

// Rereads the whole file on each call. A line that fails to parse, such as a partly written last
// line, is skipped because parse is called without exceptions and yields a discarded value.
std::vector<nlohmann::json> SimProcess::Records() const {
  std::vector<nlohmann::json> out;
  std::string text;
  platform::ReadFile(dir_.File("record.jsonl"), &text);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(j);
  }
  return out;
}

// A record without a "dir" key compares as "", so it matches only an empty dir.
std::vector<nlohmann::json> SimProcess::Records(const std::string& dir) const {
  std::vector<nlohmann::json> out;
  for (const nlohmann::json& j : Records())
    if (j.value("dir", "") == dir) out.push_back(j);
  return out;
}

// Each poll takes a fresh snapshot of the record, so pred sees the file grow while the child
// writes.
bool SimProcess::WaitRecords(const std::function<bool(const std::vector<nlohmann::json>&)>& pred,
                             int timeout_ms) const {
  return testing_support::WaitFor([&] { return pred(Records()); }, timeout_ms);
}

std::string SimProcess::Stderr() const { return testing_support::ReadAll(dir_.File("stderr")); }

TerminalLink::TerminalLink(centralsim::Framing framing) : framing_(framing) {
  ISO8583_Open(kChannel, ProtocolWord(framing), 0);
}

TerminalLink::~TerminalLink() { Close(); }

// The link's connect is called with a loopback address on the given port. Its result code is
// returned unchanged, and the tests expect 0.
int TerminalLink::Connect(int port) {
  std::string address = "127.0.0.1:" + std::to_string(port);
  return ISO8583_ConnectRetry(kChannel, "", "", 0, 0, address.c_str(), 3, 0, 0);
}

// Reads the channel's protocol word after Connect. The tests expect this bit only when the
// simulator runs with npp1 framing.
bool TerminalLink::npp1() const { return (Channel(kChannel).iProtocol & PROT_NPP1) != 0; }

// The MTI is set first, then fields go in ascending field number (map order). The first nonzero
// code aborts before anything is sent.
int TerminalLink::Send(const Message& request) {
  int rc = ISO8583_SetMessage(kChannel, request.mti.c_str());
  if (rc != 0) return rc;
  for (const auto& [field, value] : request.fields) {
    rc = ISO8583_PutField(kChannel, field, value.data(), static_cast<int>(value.size()));
    if (rc != 0) return rc;
  }
  return ISO8583_SendMessage(kChannel);
}

// The answer is cleared first, so a failed receive leaves an empty message rather than stale
// fields.
int TerminalLink::Receive(Message* answer, int timeout_seconds) {
  *answer = Message();
  // Four MTI digits plus a terminator.
  char mti[5] = {};
  int rc = ISO8583_ReceiveMessage(kChannel, timeout_seconds, mti);
  if (rc != 0) return rc;
  answer->mti = mti;
  unsigned char bitmap[16];
  for (int i = 0; i < 16; ++i) bitmap[i] = Channel(kChannel).bitmap[i];
  // A set top bit in the first bitmap byte means a secondary bitmap, so fields run up to 128;
  // otherwise they stop at 64.
  int last = (bitmap[0] & 0x80) ? 128 : 64;
  std::vector<char> buf(ISO8583_BUFSIZE);
  for (int f = 2; f <= last; ++f) {
    // Field f sits in byte (f-1)/8 under mask 0x80>>((f-1)%8). For example, field 11 gives byte 1
    // and mask 0x20. The loop starts at 2 because bit 1 is the bitmap flag itself.
    if (!(bitmap[(f - 1) / 8] & (0x80 >> ((f - 1) % 8)))) continue;
    int length = 0;
    rc = ISO8583_GetField(kChannel, f, buf.data(), static_cast<int>(buf.size()), &length);
    if (rc != 0) return rc;
    answer->Set(f, std::string(buf.data(), static_cast<std::size_t>(length)));
  }
  return 0;
}

// When the send fails, no receive is attempted and the send's code is returned.
int TerminalLink::Exchange(const Message& request, Message* answer, int timeout_seconds) {
  int rc = Send(request);
  if (rc != 0) return rc;
  return Receive(answer, timeout_seconds);
}

// Reopening right after closing leaves the channel ready, so the same link can Connect again.
void TerminalLink::Close() {
  ISO8583_Close(kChannel);
  ISO8583_Open(kChannel, ProtocolWord(framing_), 0);
}

// The flag is stored true here and false in the destructor.
InitializationFlag::InitializationFlag() { gbEmInicializacao.store(true); }
InitializationFlag::~InitializationFlag() { gbEmInicializacao.store(false); }

}  // namespace simtest
