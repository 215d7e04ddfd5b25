// The update server of the tests: tests/support/update_server.py on
// loopback, over HTTPS with a certificate of a test authority (or plain
// HTTP), serving the files a test puts there, each path answering as a rule
// tells it (a status, a redirect, a lying length, a body cut short, one that
// trickles or stalls). The authority and two minisign key pairs ("trusted",
// "unknown") are made once per test program with openssl and minisign; no
// key is kept in the sources. Every wait is bounded.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/testing.h"

namespace testing_support {

struct UpdatePki {
  std::string dir;         // with trailing '/'
  std::string ca;          // the test authority (ca.crt)
  std::string cert, key;   // the server's
  std::string keys;        // a directory holding only trusted.pub
  std::string trusted_key, unknown_key;  // secret keys
};
// Made at the first call; false in *ok when openssl or minisign failed.
const UpdatePki& TestPki(bool* ok = nullptr);

class UpdateTestServer {
 public:
  UpdateTestServer() = default;
  ~UpdateTestServer() { Stop(); }
  UpdateTestServer(const UpdateTestServer&) = delete;
  UpdateTestServer& operator=(const UpdateTestServer&) = delete;

  bool Start(bool tls = true);
  void Stop();
  int port() const { return port_; }
  // "https://127.0.0.1:<port>" (or http) + path.
  std::string Url(const std::string& path) const;
  // The server's directory; a path "/atualiza/x" is the file root() + "atualiza/x".
  std::string File(const std::string& path) const;
  void Put(const std::string& path, const std::string& content);
  void Remove(const std::string& path);
  // How the path answers: a JSON object of update_server.py's rules; "{}"
  // as a file would.
  void Rule(const std::string& path, const std::string& json);
  void ClearRules();
  // Signs the file of path (path + ".minisig") with the test's "trusted" or
  // "unknown" key; legacy: over the file itself instead of its hash.
  bool Sign(const std::string& path, const std::string& comment, const std::string& key = "trusted",
            bool legacy = false);
  // Publishes executables (name and content; the first is the main one)
  // with scripts/publish-update: versao.dat, the files and their signatures
  // under "/atualiza/". Each content must carry VERSION_MARK + version.
  bool Publish(const std::vector<std::pair<std::string, std::string>>& files, const std::string& version);
  bool Publish(const std::string& name, const std::string& content, const std::string& version) {
    return Publish({{name, content}}, version);
  }
  // The paths asked for, in order.
  std::vector<std::string> paths() const;

 private:
  TempDir root_;
  ChildProcess process_;
  int port_ = 0;
  bool tls_ = true;
  std::map<std::string, std::string> rules_;
};

}  // namespace testing_support
