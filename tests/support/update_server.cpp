/*
 * Drives the Python update server and the key material the tests share. TestPki builds, once per
 * process, a temporary directory holding the authority, the server certificate and two minisign
 * key pairs by running the script's pki command. UpdateTestServer::Start needs that material,
 * launches the script's serve command on its own root directory and waits for the port the script
 * writes. Put, Remove, Rule, Sign and Publish then change files under that root, where the running
 * script reads them, and paths reads back the script's log of requests.
 */
#include "support/update_server.h"

#include <signal.h>

#include <cstdio>

#include "platform/fs.h"

namespace testing_support {

namespace {

const std::string kScript = std::string(ZOLT_SOURCE_DIR) + "/tests/support/update_server.py";

}  // namespace

const UpdatePki& TestPki(bool* ok) {
  // Function-local statics: the directory lives until the program exits, and the lambda runs only
  // on the first call, so later calls only report the outcome recorded then.
  static TempDir dir;
  static bool made = false;
  static const UpdatePki pki = [] {
    UpdatePki p;
    p.dir = dir.path();
    p.ca = p.dir + "ca.crt";
    p.cert = p.dir + "server.crt";
    p.key = p.dir + "server.key";
    p.keys = p.dir + "keys/";
    p.trusted_key = p.dir + "trusted.key";
    p.unknown_key = p.dir + "unknown.key";
    std::string err;
    // Success needs all three steps in order (the script exits 0, the keys directory exists,
    // trusted.pub is copied into it); a failed script skips the other two.
    made = RunProgram("/usr/bin/python3", {kScript, "pki", p.dir}, 60000, nullptr, &err) == 0 &&
           platform::MakeDirs(p.keys) && platform::CopyFile(p.dir + "trusted.pub", p.keys + "trusted.pub");
    if (!made) std::fprintf(stderr, "update_server.py pki: %s\n", err.c_str());
    return p;
  }();
  if (ok) *ok = made;
  return pki;
}

bool UpdateTestServer::Start(bool tls) {
  bool ok = false;
  const UpdatePki& pki = TestPki(&ok);
  // No server is started when the key material could not be made.
  if (!ok) return false;
  tls_ = tls;
  const std::string ready = root_.File(".port");
  std::vector<std::string> args = {kScript, "serve", "--root", root_.path(), "--ready", ready};
  if (tls) args.insert(args.end(), {"--cert", pki.cert, "--key", pki.key});
  if (!process_.Start("/usr/bin/python3", args, root_.File(".stdout"), root_.File(".stderr"))) return false;
  std::string text;
  // The script writes its port into .port; the wait ends once that file reads non-empty, or fails
  // after 20000 ms.
  if (!WaitFor([&] { return platform::ReadFile(ready, &text) && !text.empty(); }, 20000)) return false;
  port_ = std::stoi(text);
  return true;
}

void UpdateTestServer::Stop() {
  if (!process_.running()) return;
  // SIGTERM first with 5000 ms to exit; SIGKILL only when the process is still running after that.
  process_.Signal(SIGTERM);
  if (!process_.Wait(5000, nullptr)) {
    process_.Signal(SIGKILL);
    process_.Wait(5000, nullptr);
  }
}

std::string UpdateTestServer::Url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

// The root path already ends in '/', so the path's leading '/' is dropped; the path must be
// non-empty and start with '/'.
std::string UpdateTestServer::File(const std::string& path) const { return root_.path() + path.substr(1); }

void UpdateTestServer::Put(const std::string& path, const std::string& content) {
  const std::string file = File(path);
  // Parent directories are made first, so a test can put a file at a path that does not exist yet.
  platform::MakeDirs(file.substr(0, file.find_last_of('/')));
  platform::WriteFile(file, content);
}

void UpdateTestServer::Remove(const std::string& path) { platform::POS_iDeleteFile(File(path)); }

void UpdateTestServer::Rule(const std::string& path, const std::string& json) {
  rules_[path] = json;
  std::string text = "{";
  // The whole map is rewritten on each call, sorted by path, with JSON inserted as given; e.g.
  // "/a" with {"status":404} and then "/b" with {} write {"/a":{"status":404},"/b":{}}, a comma
  // coming once anything follows the "{".
  for (const auto& [p, r] : rules_) text += (text.size() > 1 ? ",\"" : "\"") + p + "\":" + r;
  // Written atomically, so a reader sees the old or the new set of rules, never part of one.
  platform::WriteFileAtomic(root_.File(".rules.json"), text + "}");
}

void UpdateTestServer::ClearRules() {
  rules_.clear();
  platform::WriteFileAtomic(root_.File(".rules.json"), "{}");
}

bool UpdateTestServer::Sign(const std::string& path, const std::string& comment, const std::string& key,
                            bool legacy) {
  const UpdatePki& pki = TestPki();
  // Any key name other than "trusted" selects the unknown key.
  std::vector<std::string> args = {"-S", "-s", key == "trusted" ? pki.trusted_key : pki.unknown_key, "-m", File(path),
                                   "-x", File(path) + ".minisig", "-t", comment};
  if (legacy) args.push_back("-l");
  std::string err;
  const bool ok = RunProgram("/usr/bin/minisign", args, 20000, nullptr, &err) == 0;
  if (!ok) std::fprintf(stderr, "minisign: %s\n", err.c_str());
  return ok;
}

bool UpdateTestServer::Publish(const std::vector<std::pair<std::string, std::string>>& files,
                               const std::string& version) {
  // The build directory and the copies in it are removed when the call returns.
  TempDir build;
  // The script gets the trusted secret key, the version and the served "/atualiza/" directory,
  // then each file in the order given, so the first stays the main one.
  std::vector<std::string> args = {TestPki().trusted_key, version, File("/atualiza/")};
  for (const auto& [name, content] : files) {
    platform::WriteFile(build.File(name), content);
    args.push_back(build.File(name));
  }
  std::string out, err;
  const bool ok =
      RunProgram(std::string(ZOLT_SOURCE_DIR) + "/scripts/publish-update", args, 60000, &out, &err) == 0;
  if (!ok) std::fprintf(stderr, "publish-update: %s%s\n", out.c_str(), err.c_str());
  return ok;
}

// The script's request log holds one path per line, separated by "\n".
std::vector<std::string> UpdateTestServer::paths() const { return ReadLines(root_.File(".requests"), "\n"); }

}  // namespace testing_support
