// A small HTTP server on loopback for the tests of the update: each path
// answers as it is told, the faults of real servers and networks included (no
// Content-Length, a length that lies, a stall in the header or the body, an
// oversized header). It serves one connection at a time in its own thread and
// records the head of every request. Every wait is bounded; Stop (and the
// destructor) ends a stall at once.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"

namespace testing_support {

class HttpTestServer {
 public:
  struct Reply {
    int status = 200;
    std::string body{};
    // The Content-Length header: "auto" the body's length, "" none, anything
    // else sent as it is.
    std::string content_length = "auto";
    // When set, sent in place of the status line and the header.
    std::string raw_head{};
    // How much of the body is sent, and what follows: the connection closed,
    // or held open without another byte.
    std::size_t body_bytes = std::string::npos;
    bool stall = false;
    // Nothing at all is sent: the connection stalls before the header.
    bool stall_before_head = false;
  };

  HttpTestServer() = default;
  ~HttpTestServer() { Stop(); }
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  bool Start();
  void Stop();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path.
  std::string Url(const std::string& path) const;
  // What a GET of path gets; other paths get a 404.
  void Serve(const std::string& path, const Reply& reply);
  // The head of every request received, in order.
  std::vector<std::string> requests() const;
  // The paths asked for, in order.
  std::vector<std::string> paths() const;

 private:
  void Run();
  void Handle(platform::UniqueFd fd);

  platform::UniqueFd listen_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> requests_;
  std::vector<std::string> paths_;
};

}  // namespace testing_support
