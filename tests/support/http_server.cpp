/*
 * Serves canned HTTP replies on a loopback port to one client at a time, from a background thread.
 * Start binds an ephemeral port and launches Run, which polls accept every 50 ms until Stop sets
 * stop_. Each connection is read up to the blank line, logged, and answered with the reply that
 * Serve set for its GET path. The reply, request and path tables are shared with the test thread
 * under mu_. Every loop checks stop_, so Stop's join returns promptly even during a stall.
 */
#include "support/http_server.h"

#include "platform/clock.h"
#include "platform/socket.h"
#include "support/socket_peer.h"

namespace testing_support {

bool HttpTestServer::Start() {
  std::uint16_t bound = 0;
  // Port 0 lets the system choose a free port, and bound receives the port actually used.
  if (platform::SocketListen("127.0.0.1", 0, 8, &listen_, &bound) != 0) return false;
  port_ = bound;
  // Cleared before the thread starts, so a server can be started again after Stop.
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void HttpTestServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  // The listening socket is closed only after the thread has been joined, because Run accepts on
  // it.
  listen_.reset();
}

std::string HttpTestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::Serve(const std::string& path, const Reply& reply) {
  std::lock_guard<std::mutex> lock(mu_);
  replies_[path] = reply;
}

std::vector<std::string> HttpTestServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<std::string> HttpTestServer::paths() const {
  std::lock_guard<std::mutex> lock(mu_);
  return paths_;
}

void HttpTestServer::Run() {
  while (!stop_) {
    platform::UniqueFd fd;
    if (platform::SocketAccept(listen_.get(), 50, &fd) == 0) Handle(std::move(fd));
  }
}

void HttpTestServer::Handle(platform::UniqueFd fd) {
  SocketPeer peer(std::move(fd));
  std::string head;
  const std::int64_t end = platform::MonotonicMs() + 3000;
  // Reads until the blank line, 3 s, or Stop. A head that never completes is still logged and
  // answered with whatever arrived.
  while (head.find("\r\n\r\n") == std::string::npos && platform::MonotonicMs() < end && !stop_) {
    std::string some = peer.ReadSome(100, 5);
    head += some;
  }
  std::string path;
  // The path is the text between "GET " and the next space. Any other method gives an empty path,
  // which gets a 404 unless "" was served.
  if (head.rfind("GET ", 0) == 0) path = head.substr(4, head.find(' ', 4) - 4);
  Reply reply;
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(head);
    paths_.push_back(path);
    auto it = replies_.find(path);
    if (it != replies_.end()) {
      reply = it->second;
    } else {
      reply.status = 404;
      reply.body = "nao encontrado";
    }
  }

  auto hold = [&] {
    // Until the client gives up (or the test ends).
    while (!stop_ && !peer.WaitClosed(50)) {
    }
  };
  if (reply.stall_before_head) return hold();
  std::string out = reply.raw_head;
  if (out.empty()) {
    // Every status other than 200 gets the reason text " Erro".
    out = "HTTP/1.1 " + std::to_string(reply.status) + (reply.status == 200 ? " OK" : " Erro") + "\r\n";
    if (reply.content_length == "auto") {
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    } else if (!reply.content_length.empty()) {
      out += "Content-Length: " + reply.content_length + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
  }
  // The default npos sends the whole body, and substr clamps any count past its end.
  out += reply.body.substr(0, reply.body_bytes);
  peer.Write(out);
  if (reply.stall) hold();
}

}  // namespace testing_support
