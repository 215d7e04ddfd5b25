// The update's HTTP client against a local server that plays a good server
// and the faults of bad ones and of the network.
#include "core/httpget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/log.h"
#include "base/records.h"
#include "base/state.h"
#include "platform/fs.h"
#include "platform/socket.h"
#include "support/http_server.h"
#include "support/process.h"
#include "support/testing.h"

using testing_support::HttpTestServer;
using testing_support::ReadAll;
using testing_support::TempDir;

namespace {

using Reply = HttpTestServer::Reply;

// Each byte is (i * 131 + 7) & 0xFF: i = 0 gives 7, i = 1 gives 138, and i = 2 gives 13 (CR).
// Since 131 is odd, any 256 consecutive bytes hold every value once, zero and LF included, so a
// transfer that treats the body as text would not match.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

// Each test gets a fresh working directory, a download directory and a running local server.
class HttpGet : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.UseAsWorkingDir();
    // The target lives inside baixados/, so the directory must exist before any download.
    ASSERT_TRUE(platform::MakeDirs(downloads));
    ASSERT_TRUE(server.Start());
    options.idleTimeoutMs = 1000;  // a stall costs a second; a loaded machine still answers in time
  }
  // What the download directory holds besides the target: a failed or
  // cancelled transfer must leave nothing behind.
  std::vector<std::string> Leftovers() {
    // Only the target may remain. Any other name, such as a temporary file, shows that a transfer
    // left something behind.
    std::vector<std::string> names = platform::ListDir(downloads);
    std::erase(names, "arquivo.bin");
    return names;
  }

  TempDir dir;
  // Members are built in declaration order: dir before downloads, and downloads before target,
  // which is built from it. Reordering them would use an unbuilt string.
  std::string downloads = dir.File("baixados/");
  std::string target = downloads + "arquivo.bin";
  HttpTestServer server;
  HttpGetOptions options;
};

TEST_F(HttpGet, DownloadsTheBodyWithTheTerminalsRequestAndProgress) {
  // 30000 bytes is more than two 10240-byte steps, so progress is reported more than once.
  const std::string body = Pattern(30000);
  server.Serve("/atualiza/versao.dat", Reply{.body = body});
  std::vector<std::pair<std::int64_t, std::int64_t>> steps;
  options.progress = [&](std::int64_t received, std::int64_t total) { steps.emplace_back(received, total); };
  // The old content must be replaced, not appended to.
  ASSERT_TRUE(platform::WriteFile(target, "anterior"));

  EXPECT_EQ(iHttpGet(THREAD_UPDATE, server.Url("/atualiza/versao.dat"), target, options), 0);

  EXPECT_EQ(ReadAll(target), body);
  ASSERT_EQ(server.requests().size(), 1u);
  // The request is exactly these bytes: the Host holds the port, and there are no headers beyond
  // these three.
  EXPECT_EQ(server.requests()[0], "GET /atualiza/versao.dat HTTP/1.1\r\nHost: 127.0.0.1:" +
                                      std::to_string(server.port()) + "\r\nUser-Agent: POS/PDV Versao " +
                                      PROG_VERSION + "\r\nConnection: close\r\n\r\n");
  // Progress comes at each whole 10240 bytes; the last 9520 bytes of the 30000 produce no call.
  EXPECT_EQ(steps, (std::vector<std::pair<std::int64_t, std::int64_t>>{{10240, 30000}, {20480, 30000}}));
  EXPECT_TRUE(Leftovers().empty());
}

// Every answer that is not a whole 200 with its announced length fails with
// its code, and the file under the target name stays what it was.
TEST_F(HttpGet, BadAnswersFailAndKeepThePreviousFile) {
  const std::string big_head = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX-Enchimento: " + std::string(1000, 'x') +
                               "\r\n\r\n";
  // The bare header is 43 bytes: 17 for the status line, 19 for Content-Length and 7 for "X: "
  // with the two CR LFs. 981 'y's go into the X value just before the final CR LF CR LF, making
  // exactly 1024. That much is accepted, while big_head, at over 1000 bytes, overflows.
  std::string exact_head = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX: \r\n\r\n";
  exact_head.insert(exact_head.size() - 4, std::string(1024 - exact_head.size(), 'y'));
  ASSERT_EQ(exact_head.size(), 1024u);
  struct Case {
    const char* name;
    Reply reply;
    int expected;
  };
  // "length that lies" sends 100 of 200 bytes and then closes. The 22-character length has the
  // value 3 but is refused for its size. The stalls end after idleTimeoutMs.
  const Case cases[] = {
      {"not found", {.status = 404, .body = "x"}, SOCKET_ERR_HTTP},
      {"no Content-Length", {.body = "abc", .content_length = ""}, SOCKET_ERR_HTTP},
      {"zero length", {.body = "", .content_length = "0"}, SOCKET_ERR_HTTP},
      {"length not a number", {.body = "abc", .content_length = "abc"}, SOCKET_ERR_HTTP},
      {"negative length", {.body = "abc", .content_length = "-3"}, SOCKET_ERR_HTTP},
      {"length with trailing text", {.body = "abc", .content_length = "3abc"}, SOCKET_ERR_HTTP},
      {"length over 20 characters", {.body = "abc", .content_length = std::string(21, '0') + "3"}, SOCKET_ERR_HTTP},
      {"status 2000", {.body = "abc", .raw_head = "HTTP/1.1 2000 OK\r\nContent-Length: 3\r\n\r\n"}, SOCKET_ERR_HTTP},
      {"length that lies", {.body = Pattern(100), .content_length = "200"}, SOCKET_ERR_NO_CONNECTION},
      {"closed in the header", {.raw_head = "HTTP/1.1 200 OK\r\nContent-Le"}, SOCKET_ERR_NO_CONNECTION},
      {"stall in the body", {.body = Pattern(100), .body_bytes = 40, .stall = true}, SOCKET_ERR_RX_TIMEOUT},
      {"stall before the header", {.stall_before_head = true}, SOCKET_ERR_RX_TIMEOUT},
      {"header over 1 024 bytes", {.body = "abc", .raw_head = big_head}, SOCKET_ERR_BUF_OVERFLOW},
      {"header of exactly 1 024 bytes", {.body = "abc", .raw_head = exact_head}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same old content, since only a success may change it.
    ASSERT_TRUE(platform::WriteFile(target, "anterior"));
    server.Serve("/f", c.reply);
    EXPECT_EQ(iHttpGet(THREAD_UPDATE, server.Url("/f"), target, options), c.expected);
    EXPECT_EQ(ReadAll(target), c.expected == 0 ? c.reply.body : "anterior");
    EXPECT_TRUE(Leftovers().empty());
  }
}

// The forms of the URL: what is refused is refused before any connection.
TEST_F(HttpGet, UrlForms) {
  server.Serve("/ok", Reply{.body = "ok"});
  const std::string port = std::to_string(server.port());
  std::uint16_t closed_port = 0;
  {
    platform::UniqueFd probe;
    ASSERT_EQ(platform::SocketListen("127.0.0.1", 0, 1, &probe, &closed_port), 0);
  }
  struct Case {
    std::string url;
    int expected;
    bool reaches_server;
  };
  // Missing, empty, out-of-range or non-digit ports and malformed addresses give
  // SOCKET_ERR_INVPARAM. Other schemes, no path, a host of 251 characters, a space, or a CR LF
  // that would split the request line give SOCKET_ERR_HTTP.
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/ok", 0, true},
      {"HTTP://127.0.0.1:" + port + "/ok", 0, true},
      {"http://localhost:" + port + "/ok", 0, true},
      {"http://127.0.0.1/ok", SOCKET_ERR_INVPARAM, false},
      {"http://127.0.0.1:/ok", SOCKET_ERR_INVPARAM, false},
      {"http://127.0.0.1:70000/ok", SOCKET_ERR_INVPARAM, false},
      {"http://127.0.0.1:8o/ok", SOCKET_ERR_INVPARAM, false},
      {"http://300.0.0.1:" + port + "/ok", SOCKET_ERR_INVPARAM, false},
      {"http://127.0.0:" + port + "/ok", SOCKET_ERR_INVPARAM, false},
      {"ftp://127.0.0.1:" + port + "/ok", SOCKET_ERR_HTTP, false},
      {"http://127.0.0.1:" + port, SOCKET_ERR_HTTP, false},
      {"http://" + std::string(251, 'h') + ":" + port + "/ok", SOCKET_ERR_HTTP, false},
      {"http://127.0.0.1:" + port + "/o k", SOCKET_ERR_HTTP, false},
      {"http://127.0.0.1:" + port + "/ok\r\nX: 1", SOCKET_ERR_HTTP, false},
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/ok", SOCKET_ERR_NO_CONNECTION, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::size_t before = server.requests().size();
    // The target is deleted first, so its presence afterwards comes from this case alone.
    platform::POS_iDeleteFile(target);
    EXPECT_EQ(iHttpGet(THREAD_UPDATE, c.url, target, options), c.expected);
    // Only the successful forms may add a request. Even the closed port never reaches this server,
    // since it is a different port.
    EXPECT_EQ(server.requests().size(), before + (c.reaches_server ? 1 : 0));
    EXPECT_EQ(platform::FileExists(target), c.expected == 0);
  }
  const std::string log = ReadAll(LogFilePath());
  EXPECT_NE(log.find("[W32Sock] lErrorCode SOCKET_ERR_INVPARAM (0)"), std::string::npos);
  EXPECT_NE(log.find("[W32Sock] lErrorCode SOCKET_ERR_NO_CONNECTION (10061)"), std::string::npos);
}

// A cancel is seen between two pieces of the body and during a wait that
// would otherwise last the whole idle time-out; nothing is kept.
TEST_F(HttpGet, CancelEndsTheTransferAndKeepsNothing) {
  std::atomic<bool> cancel{false};
  options.cancel = &cancel;
  server.Serve("/grande", Reply{.body = Pattern(100000)});
  // The first progress call sets the flag, so the 100000-byte body is cut after its first step.
  options.progress = [&](std::int64_t, std::int64_t) { cancel = true; };
  EXPECT_EQ(iHttpGet(THREAD_UPDATE, server.Url("/grande"), target, options), SOCKET_ERR_CANCELLED);
  EXPECT_FALSE(platform::FileExists(target));

  cancel = false;
  options.progress = nullptr;
  // With a minute of idle time-out, only the cancel can end the stalled wait before the helper
  // threads give up.
  options.idleTimeoutMs = 60000;
  server.Serve("/parado", Reply{.body = Pattern(100), .body_bytes = 10, .stall = true});
  // Once the second request (after /grande) has arrived, a 200 ms pause leaves the client waiting
  // in the stall when the flag is set.
  std::thread canceller([&] {
    testing_support::WaitFor([&] { return server.requests().size() == 2; }, 5000);
    platform::SleepMs(200);
    cancel = true;
  });
  EXPECT_EQ(iHttpGet(THREAD_UPDATE, server.Url("/parado"), target, options), SOCKET_ERR_CANCELLED);
  // Joined before the checks, so the thread never outlives the variables it captured.
  canceller.join();
  EXPECT_FALSE(platform::FileExists(target));
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
