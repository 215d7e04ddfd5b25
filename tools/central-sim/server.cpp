#include "server.h"

#include <exception>
#include <thread>

#include "codecio.h"
#include "base/numfield.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/socket.h"
#include "base/carddata.h"
#include "simlog.h"

namespace centralsim {

namespace {

// Longest single accept wait, so the stop flags and ended sessions are checked at least this
// often.
constexpr int kAcceptStepMs = 100;
constexpr int kBacklog = 8;

// Bytes no framing and no message can start with (0x80-0xFF without the
// block protocol's escaped values), always the same for a given length.
std::string Garbage(int length) {
  std::string g;
  // A fixed seed and a linear congruential step, so every call with the same length returns the
  // same bytes.
  std::uint32_t x = 0x2545F491u;
  while (static_cast<int>(g.size()) < length) {
    x = x * 1664525u + 1013904223u;
    // The state's top seven bits with the high bit forced on give a byte in 0x80-0xFF.
    unsigned char b = static_cast<unsigned char>(0x80 | ((x >> 24) & 0x7F));
    // Skipped values do not count toward the length, so the result always has exactly `length`
    // bytes; a length of zero or less gives an empty string.
    if (b == 0x8D || b == 0xD3) continue;
    g += static_cast<char>(b);
  }
  return g;
}

// Builds the comma-separated list of faults applied to an answer: "" plus "delay" gives "delay",
// and then adding "wrong-mti" gives "delay,wrong-mti".
std::string Join(const std::string& a, const char* b) { return a.empty() ? b : a + "," + b; }

}  // namespace

class Server::Session {
 public:
  // raw_fd_ is declared before conn_ and so is set before the fd is moved into it, which lets Stop
  // and the reset fault still reach the socket; stop_ is declared first, so conn_ gets a pointer
  // to an atomic that already exists.
  Session(platform::UniqueFd fd, const ServerConfig& config, Host& host, FaultSet& faults, Recorder& recorder)
      : raw_fd_(fd.get()),
        conn_(std::move(fd), config.framing, &stop_, config.block_size, config.timings),
        host_(host),
        faults_(faults),
        recorder_(recorder) {
    conn_.SetEventSink([this](const std::string& event, const std::string& detail) { recorder_.Event(event, detail); });
    // The thread starts last, once every member Serve uses is built.
    thread_ = std::thread([this] { Serve(); });
  }
  ~Session() {
    // Destroying a Session blocks until Serve has returned.
    Stop();
    if (thread_.joinable()) thread_.join();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Stop() {
    stop_.store(true);
    // A session that has ended needs no waking; its connection closes as it
    // was left (a reset stays a reset).
    if (!done_.load()) platform::SocketShutdown(raw_fd_);
  }
  bool done() const { return done_.load(); }

 private:
  // Waits ms milliseconds unless the session is stopped first.
  bool Pause(int ms) {
    // Sleeps in steps of at most 20 ms so a stop is seen quickly; true when the whole time passed,
    // false when stopped.
    std::int64_t end = platform::MonotonicMs() + ms;
    while (!stop_.load()) {
      std::int64_t left = end - platform::MonotonicMs();
      if (left <= 0) return true;
      platform::SleepMs(std::min<std::int64_t>(left, 20));
    }
    return false;
  }

  void Fault(const FaultSpec* f, const Message& request) {
    SimLog("fault %s on %s %s", f->text.c_str(), request.mti.c_str(), request.Get(3).c_str());
    recorder_.Event("fault", f->text);
  }

  // Serves one request; false when the connection is to end.
  bool Answer(const Message& request) {
    const std::string& mti = request.mti;
    std::string pc = request.Get(3);
    // Faults are tried in a fixed order: drop and reset before the host sees the request, then the
    // answer-shaping faults, then garbage in place of the answer, bad CRC while sending, and drop
    // after sending.
    if (const FaultSpec* f = faults_.Fire(FaultKind::DropBefore, mti, pc)) {
      Fault(f, request);
      return false;
    }
    if (const FaultSpec* f = faults_.Fire(FaultKind::ResetBefore, mti, pc)) {
      Fault(f, request);
      // The connection's close at the end of the session is then a reset.
      platform::SocketResetOnClose(raw_fd_);
      return false;
    }
    Message response;
    // When the host gives no answer, nothing is sent and the connection stays open.
    if (!host_.Handle(request, &response)) return true;
    std::string applied;
    // The host has already handled the request here, so its effects stand even though no answer
    // goes out.
    if (const FaultSpec* f = faults_.Fire(FaultKind::NoAnswer, mti, pc)) {
      Fault(f, request);
      return true;
    }
    if (const FaultSpec* f = faults_.Fire(FaultKind::Delay, mti, pc)) {
      Fault(f, request);
      // A stop during the delay ends the connection with the answer unsent.
      if (!Pause(f->ms)) return false;
      applied = Join(applied, "delay");
    }
    if (const FaultSpec* f = faults_.Fire(FaultKind::WrongMti, mti, pc)) {
      Fault(f, request);
      // Without a type named in the fault, the request's own type is echoed back.
      response.mti = f->as.empty() ? mti : f->as;
      applied = Join(applied, "wrong-mti");
    }
    if (const FaultSpec* f = faults_.Fire(FaultKind::WrongNsu, mti, pc)) {
      Fault(f, request);
      long long nsu = LeadingNumber(request.Get(11));
      char text[16];
      // The answer carries a different six-digit NSU: request 000123 gives 000124, and 999999
      // wraps to 000001.
      std::snprintf(text, sizeof text, "%06lld", nsu % 999999 + 1);
      response.Set(11, text);
      applied = Join(applied, "wrong-nsu");
    }
    if (const FaultSpec* f = faults_.Fire(FaultKind::InitRequest, mti, pc)) {
      Fault(f, request);
      response.Set(18, "7676");
      applied = Join(applied, "init-request");
    }
    if (const FaultSpec* f = faults_.Fire(FaultKind::Garbage, mti, pc)) {
      Fault(f, request);
      // Garbage goes out instead of the encoded answer and without any framing; the connection
      // goes on only if that raw send succeeds.
      return conn_.SendRaw(Garbage(f->bytes));
    }
    std::string bytes;
    int rc = EncodeMessage(response, &bytes);
    if (rc != 0) {
      SimWarn("answer %s could not be built (codec %d); not sent", response.mti.c_str(), rc);
      return true;
    }
    int bad_crc = 0;
    if (const FaultSpec* f = faults_.Fire(FaultKind::BadCrc, mti, pc)) {
      Fault(f, request);
      if (conn_.block_mode()) {
        // repeat is how many sends of the answer's first block carry a wrong CRC.
        bad_crc = f->repeat;
        applied = Join(applied, "bad-crc");
      } else {
        SimWarn("bad-crc applies to the block protocol only; answer sent as it is");
      }
    }
    // The terminal number from field 41 is used only by the CSI frame header.
    int terminal = static_cast<int>(LeadingNumber(response.Get(41)));
    bool sent = conn_.Send(bytes, bad_crc, terminal);
    // The answer is recorded even when sending it failed.
    recorder_.Message("out", response, applied);
    SimLog("%s %s answered with %s %s%s", mti.c_str(), pc.c_str(), response.mti.c_str(),
           response.Has(39) ? response.Get(39).c_str() : "", sent ? "" : " (link failed)");
    if (!sent) return false;
    if (const FaultSpec* f = faults_.Fire(FaultKind::DropAfter, mti, pc)) {
      Fault(f, request);
      return false;
    }
    return true;
  }

  void Serve() {
    // Block refusals are decided on the request's message type and
    // processing code, before the host sees it.
    Connection::NakPolicy nak = [this](const std::string& bytes) {
      Message m;
      DecodeMessage(bytes, &m);
      // The fault is looked up on the decoded message type and processing code of the request.
      const FaultSpec* f = faults_.Fire(FaultKind::NakFirst, m.mti, m.Get(3));
      if (!f) return 0;
      SimLog("fault %s on %s %s", f->text.c_str(), m.mti.c_str(), m.Get(3).c_str());
      recorder_.Event("fault", f->text);
      // The count returned is how many times ReceiveBlock refuses this request's block.
      return f->repeat;
    };
    for (;;) {
      std::string bytes, junk;
      int rc = conn_.Receive(&bytes, nak, &junk);
      // Skipped input is reported even when the same receive also ends the connection.
      if (!junk.empty()) {
        SimWarn("%zu unusable byte(s) from the terminal skipped", junk.size());
        recorder_.Raw("in", junk, 0);
      }
      // 0 means the peer closed or a stop was set.
      if (rc <= 0) break;
      Message request;
      int drc = DecodeMessage(bytes, &request);
      if (drc != 0) {
        SimWarn("message of %zu byte(s) not understood (codec %d); not answered", bytes.size(), drc);
        recorder_.Raw("in", bytes, drc);
        continue;
      }
      // The card number and tracks of the request: the log shows them
      // masked from here on.
      NoteCardData(request.Get(2), request.Get(45), request.Get(35));
      recorder_.Message("in", request);
      // Whatever a request does to the host, the simulator keeps serving:
      // a failure ends this connection only.
      bool go_on = false;
      try {
        go_on = Answer(request);
      } catch (const std::exception& e) {
        SimWarn("request %s %s failed: %s; connection dropped", request.mti.c_str(), request.Get(3).c_str(),
                e.what());
      }
      if (!go_on) break;
    }
    SimLog("connection closed");
    recorder_.Event("disconnect", "");
    // Set last, so Run destroys the session only after its logging is done; the destructor still
    // joins the thread.
    done_.store(true);
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  int raw_fd_;
  Connection conn_;
  Host& host_;
  FaultSet& faults_;
  Recorder& recorder_;
  std::thread thread_;
};

Server::Server(ServerConfig config) : config_(std::move(config)) {}

Server::~Server() = default;

bool Server::Listen(int port, int* bound_port) {
  // Port 0 asks the platform for a free port, which is then reported through bound_port.
  if (port < 0 || port > 65535) return false;
  std::uint16_t bound = 0;
  if (platform::SocketListen("127.0.0.1", static_cast<std::uint16_t>(port), kBacklog, &listen_, &bound) != 0)
    return false;
  if (bound_port) *bound_port = bound;
  return true;
}

void Server::Run(Host& host, FaultSet& faults, Recorder& recorder, const std::atomic<bool>& stop) {
  std::unique_ptr<Session> session;
  while (!stop.load() && !platform::StopSignalled()) {
    platform::UniqueFd fd;
    int rc = platform::SocketAccept(listen_.get(), kAcceptStepMs, &fd);
    // Each accept time-out gives Run the chance to destroy an ended session, whose thread has
    // already finished.
    if (rc == platform::WSAETIMEDOUT) {
      if (session && session->done()) session.reset();
      continue;
    }
    if (rc != 0) {
      SimWarn("accept failed");
      // Pausing after a failed accept keeps a lasting error from spinning the loop.
      platform::SleepMs(kAcceptStepMs);
      continue;
    }
    if (session) {
      SimLog("new connection replaces the one being served");
      // The old session is stopped and joined before the new one starts, so two sessions never
      // serve at once.
      session.reset();
    }
    SimLog("terminal connected");
    recorder.Event("connect", "");
    session = std::make_unique<Session>(std::move(fd), config_, host, faults, recorder);
  }
  // On exit the current session is stopped and joined before Run returns.
  session.reset();
}

}  // namespace centralsim
