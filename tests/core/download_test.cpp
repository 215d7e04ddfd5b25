// The update's downloads through libcurl against local servers over HTTP and
// HTTPS: the base URL's rules, where a redirect may lead, and the answers
// that are refused before anything is kept.
#include "core/download.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/log.h"
#include "base/state.h"
#include "platform/filereplace.h"
#include "platform/fs.h"
#include "platform/socket.h"
#include "support/testing.h"
#include "support/update_server.h"

using testing_support::JoinedLog;
using testing_support::TempDir;
using testing_support::TestPki;
using testing_support::UpdateTestServer;

namespace {

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.UseAsWorkingDir();
    ASSERT_TRUE(tls.Start(true)) << "the test update server (python3, openssl, minisign)";
    ASSERT_TRUE(plain.Start(false));
    options.idleTimeoutMs = 5000;
    options.deadlineMs = 30000;
    options.extraCaFile = TestPki().ca;
  }
  bool LogHas(std::string text) {
    std::string log = JoinedLog();
    log.erase(std::remove(log.begin(), log.end(), ' '), log.end());
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return log.find(text) != std::string::npos;
  }

  TempDir dir;
  UpdateTestServer tls, plain;
  DownloadOptions options;
};

TEST_F(Download, BaseUrlForms) {
  const std::string port = std::to_string(plain.port());
  platform::UniqueFd probe;
  std::uint16_t closed_port = 0;
  ASSERT_EQ(platform::SocketListen("127.0.0.1", 0, 1, &probe, &closed_port), 0);
  probe.reset();  // nobody listens there any more
  plain.Put("/ok", "conteudo");
  struct Case {
    std::string url;
    int expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/ok", 0},
      {"HTTP://127.0.0.1:" + port + "/ok", 0},
      {"http://127.0.0.1/ok", SOCKET_ERR_INVPARAM},
      {"https://127.0.0.1/ok", SOCKET_ERR_INVPARAM},
      {"http://127.0.0.1:/ok", SOCKET_ERR_INVPARAM},
      {"http://127.0.0.1:70000/ok", SOCKET_ERR_INVPARAM},
      {"http://127.0.0.1:8o/ok", SOCKET_ERR_INVPARAM},
      {"http://300.0.0.1:" + port + "/ok", SOCKET_ERR_INVPARAM},
      {"http://127.0.0:" + port + "/ok", SOCKET_ERR_INVPARAM},
      {"ftp://127.0.0.1:" + port + "/ok", SOCKET_ERR_HTTP},
      {"file:///etc/passwd", SOCKET_ERR_HTTP},
      {"http://127.0.0.1:" + port, SOCKET_ERR_HTTP},
      {"http://" + std::string(251, 'h') + ":" + port + "/ok", SOCKET_ERR_HTTP},
      {"http://127.0.0.1:" + port + "/o k", SOCKET_ERR_HTTP},
      {"http://127.0.0.1:" + port + "/ok\r\nX: 1", SOCKET_ERR_HTTP},
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/ok", SOCKET_ERR_NO_CONNECTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string body = "antes";
    EXPECT_EQ(DownloadText(THREAD_UPDATE, c.url, &body, options), c.expected);
    EXPECT_EQ(body, c.expected == 0 ? "conteudo" : "");
  }
  EXPECT_TRUE(LogHas("[W32Sock] lErrorCode SOCKET_ERR_INVPARAM (0)"));
  EXPECT_TRUE(LogHas("[W32Sock] lErrorCode SOCKET_ERR_NO_CONNECTION (10061)"));
}

// A redirect leads on only to HTTPS, or over plain HTTP to the same server
// (scheme, host and port), and at most three times. What a refused Location
// said is quoted as printable ASCII.
TEST_F(Download, RedirectsOnlyToTheSameServerOrToHttps) {
  const std::string tls_port = std::to_string(tls.port());
  const std::string plain_port = std::to_string(plain.port());
  tls.Put("/f", "pelo https");
  plain.Put("/f", "pelo http");
  auto to = [](const std::string& url) { return "{\"status\": 302, \"location\": \"" + url + "\"}"; };
  plain.Rule("/mesmo-host", to("/f"));
  plain.Rule("/para-https", to("https://localhost:" + tls_port + "/f"));
  plain.Rule("/outro-host", to("http://127.0.0.2:" + plain_port + "/f"));
  plain.Rule("/outra-porta", to("http://127.0.0.1:" + tls_port + "/f"));
  plain.Rule("/mesma-porta", to("http://127.0.0.1:" + plain_port + "/f"));
  plain.Rule("/escape", to("http://127.0.0.2:" + plain_port + "/\\u001b]0;x\\u0007\\u001b[2J\\u00c2\\u009b"));
  tls.Rule("/para-http", to("http://127.0.0.1:" + plain_port + "/f"));
  tls.Rule("/um", to("/dois"));
  tls.Rule("/dois", to("/tres"));
  tls.Rule("/tres", to("/f"));
  tls.Rule("/zero", to("/um"));
  struct Case {
    std::string url;
    int expected;
    const char* body;
    const char* refusal;
  };
  const Case cases[] = {
      {plain.Url("/mesmo-host"), 0, "pelo http", ""},
      {plain.Url("/para-https"), 0, "pelo https", ""},
      {tls.Url("/um"), 0, "pelo https", ""},
      {plain.Url("/mesma-porta"), 0, "pelo http", ""},
      {plain.Url("/outro-host"), SOCKET_ERR_HTTP, "", "redirecionamento recusado para http://127.0.0.2:"},
      {plain.Url("/outra-porta"), SOCKET_ERR_HTTP, "", "redirecionamento recusado para http://127.0.0.1:"},
      {tls.Url("/para-http"), SOCKET_ERR_HTTP, "", "redirecionamento recusado para http://127.0.0.1:"},
      {tls.Url("/zero"), SOCKET_ERR_HTTP, "", "mais de 3 redirecionamentos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string body;
    DownloadError error;
    EXPECT_EQ(DownloadText(THREAD_UPDATE, c.url, &body, options, &error), c.expected);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(error.refusal.rfind(c.refusal, 0), 0u) << error.refusal;
  }
  // The refused redirects were never followed: the plain server's file was
  // asked for by the two redirects to the same server, the TLS server's by
  // those to HTTPS.
  const std::vector<std::string> asked = plain.paths();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/f"), 2);
  const std::vector<std::string> asked_tls = tls.paths();
  EXPECT_EQ(std::count(asked_tls.begin(), asked_tls.end(), "/f"), 2);

  // A Location holding escape sequences reaches neither the refusal nor
  // the log as such.
  std::string body;
  DownloadError error;
  EXPECT_EQ(DownloadText(THREAD_UPDATE, plain.Url("/escape"), &body, options, &error), SOCKET_ERR_HTTP);
  EXPECT_EQ(error.refusal,
            "redirecionamento recusado para http://127.0.0.2:" + plain_port + "/\\x1B]0;x\\x07\\x1B[2J\\xC2\\x9B");
  EXPECT_EQ(JoinedLog().find('\x1b'), std::string::npos);
}

// Answers that leave nothing behind: the staged file is abandoned, the
// previous file stays, no temporary file is left, and only those the server
// cannot be trusted with are refusals.
TEST_F(Download, AnswersThatKeepNothing) {
  tls.Put("/f", std::string(3000, 'x'));
  const std::string target = dir.File("baixado");
  struct Case {
    const char* name;
    const char* rule;
    std::int64_t max_body;
    int expected;
    bool refused;
  };
  const Case cases[] = {
      {"whole", "{}", 0, 0, false},
      {"not found", "{\"status\": 404}", 0, SOCKET_ERR_HTTP, false},
      {"no Content-Length", "{\"length\": null}", 0, SOCKET_ERR_HTTP, false},
      {"zero length", "{\"length\": 0, \"send\": 0}", 0, SOCKET_ERR_HTTP, false},
      {"cut short", "{\"send\": 1000}", 0, SOCKET_ERR_NO_CONNECTION, false},
      {"over the limit", "{}", 2999, SOCKET_ERR_HTTP, true},
      {"announced over the free space", "{\"length\": \"1000000000000000\", \"send\": 10}", 1LL << 62,
       SOCKET_ERR_HTTP, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::WriteFile(target, "anterior"));
    tls.Rule("/f", c.rule);
    options.maxBody = c.max_body;
    DownloadError error;
    platform::ReplacingFile staged;
    ASSERT_TRUE(staged.Open(target, 0600));
    const int rc = DownloadFile(THREAD_UPDATE, tls.Url("/f"), &staged, options, &error);
    EXPECT_EQ(rc, c.expected);
    if (rc == 0) {
      EXPECT_EQ(staged.Size(), 3000);
      EXPECT_TRUE(staged.Commit());
    }
    staged.Abandon();
    EXPECT_EQ(!error.refusal.empty(), c.refused) << error.refusal;
    EXPECT_EQ(testing_support::ReadAll(target), c.expected == 0 ? std::string(3000, 'x') : "anterior");
    for (const std::string& name : platform::ListDir(dir.path()))
      EXPECT_NE(name.rfind(".zolt-novo-", 0), 0u) << name;
  }
}

}  // namespace
