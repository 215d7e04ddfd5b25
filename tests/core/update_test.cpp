// The self-update against a local HTTPS update server: versao.dat and its
// signature, the download beside a stand-in executable, its size, checksum
// and signature, the swap and its every step interrupted by a kill; every way
// a server, a network or a publisher's mistake can offer something that must
// not be installed; the trusted keys; the package manager's executables, the
// download window, one update thread at a time, and the housekeeping check.
#include "core/update.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "base/crc64.h"
#include "base/dailycheck.h"
#include "base/log.h"
#include "base/version.h"
#include "base/state.h"
#include "base/textformat.h"
#include "platform/filereplace.h"
#include "platform/fs.h"
#include "support/process.h"
#include "support/testing.h"
#include "support/update_server.h"
#include "store/params.h"

using testing_support::JoinedLog;
using testing_support::ReadAll;
using testing_support::RecordingUi;
using testing_support::ScopedUi;
using testing_support::TempDir;
using testing_support::TestPki;
using testing_support::UpdateTestServer;
using testing_support::WaitFor;

namespace {

constexpr const char* kOld = "#!/bin/sh\necho velho\n";

// An executable built as `version` (its mark inside, as the build puts it):
// five steps of the download window, and every 512-byte block different, so
// that two blocks swapped keep the checksum (a sum of the blocks' CRCs) and
// change the file.
std::string NewExecutable(const std::string& version = "5.0.1.0", char first = 'a') {
  std::string s;
  for (int block = 0; block < 100; ++block) s += std::string(512, static_cast<char>(first + block % 26));
  s.replace(0, 20, "#!/bin/sh\necho novo\n");
  const std::string mark = VERSION_MARK + version + '\0';
  s.replace(600, mark.size(), mark);
  return s;
}

std::string ChecksumOf(const std::string& content, const TempDir& dir) {
  const std::string path = dir.File("soma.tmp");
  platform::WriteFile(path, content);
  std::string text = Fmt("%llX", static_cast<unsigned long long>(ExecutableChecksum(path)));
  platform::POS_iDeleteFile(path);
  return text;
}

// The log without its blanks, so that a text is found whatever blank ended a
// 60-character piece.
bool LogHas(const std::string& text) {
  auto squeeze = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
  };
  return squeeze(JoinedLog()).find(squeeze(text)) != std::string::npos;
}

// Download leftovers beside the executable.
std::vector<std::string> TempFiles(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : platform::ListDir(dir))
    if (name.rfind(".zolt-pdv_new-", 0) == 0) found.push_back(name);
  return found;
}

class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.UseAsWorkingDir();
    ASSERT_TRUE(platform::MakeDirs(dir.File("bin")));
    ASSERT_TRUE(platform::WriteFile(exe, kOld));
    ASSERT_TRUE(platform::SetFileMode(exe, 0755));
    ASSERT_TRUE(server.Start()) << "the test update server (python3, openssl, minisign)";
    SetURLDownload(server.Url("/atualiza/"));
    target.executable = exe;
    // The package manager's query: a package owns the paths listed in
    // "owned" beside it.
    target.package_query = dir.File("dpkg-query");
    ASSERT_TRUE(platform::WriteFile(target.package_query,
                                    "#!/bin/sh\n[ \"$1\" = -S ] && [ \"$2\" = -- ] || exit 2\n"
                                    "echo \"zolt-pdv: $3\"\ngrep -qxF -- \"$3\" \"$(dirname \"$0\")/owned\"\n"));
    ASSERT_TRUE(platform::SetFileMode(target.package_query, 0755));
    target.keys.staging_dir = TestPki().keys;
    target.extra_ca_file = TestPki().ca;
    target.idle_timeout_ms = 1000;  // a stall costs a second; a loaded machine still answers in time
    target.small_files_deadline_ms = 30000;
    target.executables_grace_ms = 30000;
    gbAtualizado = false;
    *EditPfix() = PfixRec{};
    gbSilencioso = false;
  }
  void TearDown() override {
    SetUpdateTarget(nullptr);
    SetURLDownload("");
    gbAtualizado = false;
  }
  // versao.dat with its text, signed with the trusted key and the comment.
  void PutDescriptor(const std::string& text, const std::string& comment) {
    server.Put("/atualiza/versao.dat", text);
    ASSERT_TRUE(server.Sign("/atualiza/versao.dat", comment));
  }
  // A run in a child process that stalls while the executable arrives, its
  // temporary file there; -1 when it did not get that far in time.
  pid_t StalledRun(const std::string& version) {
    if (!server.Publish("zolt-pdv", NewExecutable(version), version)) return -1;
    server.Rule("/atualiza/zolt-pdv", "{\"send\": 20000, \"stall\": true}");
    UpdateTarget patient = target;
    patient.idle_timeout_ms = 60000;
    const pid_t pid = ::fork();
    if (pid == 0) {
      RunUpdate(THREAD_UPDATE, false, patient);
      ::_exit(0);
    }
    if (pid > 0 && !WaitFor([&] { return !TempFiles(dir.File("bin")).empty(); }, 20000)) {
      Kill(pid);
      return -1;
    }
    return pid;
  }
  static void Kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  std::vector<std::string> Asked(std::size_t since) const {
    std::vector<std::string> paths = server.paths();
    return std::vector<std::string>(paths.begin() + static_cast<long>(std::min(since, paths.size())), paths.end());
  }

  TempDir dir;
  std::string exe = dir.File("bin/zolt-pdv");
  std::string fresh = exe + "_new";
  std::string old = exe + "_old";
  UpdateTestServer server;
  UpdateTarget target;
  RecordingUi ui;
  ScopedUi scoped{&ui};
};

TEST_F(Update, NewerSignedVersionIsDownloadedCheckedAndPutInPlace) {
  const std::string next = NewExecutable("5.0.0.1");
  ASSERT_TRUE(server.Publish("zolt-pdv", next, "5.0.0.1"));

  std::string summary;
  EXPECT_EQ(RunUpdate(THREAD_UPDATE, true, target, &summary), UPDATE_DONE);

  EXPECT_EQ(ReadAll(exe), next);
  EXPECT_EQ(platform::FileMode(exe), 0755);
  EXPECT_EQ(ReadAll(old), kOld);
  EXPECT_FALSE(platform::FileExists(fresh));
  EXPECT_TRUE(gbAtualizado);
  EXPECT_EQ(summary, "Versão 5.0.0.1 instalada; reinicie o programa para usá-la");
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/atualiza/versao.dat", "/atualiza/versao.dat.minisig",
                                                      "/atualiza/zolt-pdv.minisig", "/atualiza/zolt-pdv"}));
  EXPECT_TRUE(platform::FileExists(dir.File("versao.dat")));
  EXPECT_TRUE(ui.boxes().empty());
  EXPECT_EQ(ui.downloads(), (std::vector<std::string>{"open",
                                                      "20% Baixados 10240 de 51200 | Baixando aplicativo",
                                                      "40% Baixados 20480 de 51200 | Baixando aplicativo",
                                                      "60% Baixados 30720 de 51200 | Baixando aplicativo",
                                                      "80% Baixados 40960 de 51200 | Baixando aplicativo",
                                                      "100% Baixados 51200 de 51200 | Baixando aplicativo",
                                                      "close"}));
  for (const char* line : {"Update: iniciando", "Update: dados de versao recuperados: 5.0.0.1",
                           "Update: atualização bem sucedida, saindo"})
    EXPECT_TRUE(LogHas(line)) << line;

  // The installed file says 5.0.0.1 now, whatever the running build is: the
  // same version again is no update.
  EXPECT_EQ(RunUpdate(THREAD_UPDATE, false, target), UPDATE_SAME_VERSION);
  EXPECT_EQ(ReadAll(old), kOld);

  // A second update finds an "_old" of the first and replaces it. Its
  // versions compare as numbers (5.0.10.0 after 5.0.0.1), versao.dat's
  // line 2 names no file (the running executable's own name is meant) and
  // both files are signed the legacy way, over the file itself.
  const std::string third = NewExecutable("5.0.10.0") + "3";
  PutDescriptor("5.0.10.0\r\n\r\n" + ChecksumOf(third, dir) + "\r\nzolt-pdv " + std::to_string(third.size()) + " " +
                    ChecksumOf(third, dir) + "\r\n",
                "versao.dat 5.0.10.0");
  ASSERT_TRUE(server.Sign("/atualiza/versao.dat", "versao.dat 5.0.10.0", "trusted", true));
  server.Put("/atualiza/zolt-pdv", third);
  ASSERT_TRUE(server.Sign("/atualiza/zolt-pdv", "zolt-pdv 5.0.10.0", "trusted", true));
  EXPECT_EQ(RunUpdate(THREAD_UPDATE, false, target), UPDATE_DONE);
  EXPECT_EQ(ReadAll(exe), third);
  EXPECT_EQ(ReadAll(old), next);
}

// Everything that must not be installed, and the failures of the way: the
// executable stays, no "_new", "_old", temporary file or versao.dat is kept,
// no restart is asked for; a refusal is one log line and, as the operator
// asked, one message; a failure of the network only its log lines.
TEST_F(Update, RefusalsAndFailuresChangeNothing) {
  const std::string next = NewExecutable();
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* name;
    std::function<void(UpdateTestServer&, UpdateTarget&)> change;
    int expected;
    const char* log;
    bool told;  // a refusal the operator hears of
  };
  auto executable_rule = [](const char* json) {
    return [json](UpdateTestServer& s, UpdateTarget&) { s.Rule("/atualiza/zolt-pdv", json); };
  };
  const std::string redirect = "{\"status\": 302, \"location\": \"http://127.0.0.2:" + port + "/atualiza/zolt-pdv\"}";
  // versao.dat as published, changed by `edit` and signed again with the
  // trusted key (what a publisher's mistake would give).
  auto descriptor = [](std::function<std::string(std::string)> edit) {
    return [edit](UpdateTestServer& s, UpdateTarget&) {
      s.Put("/atualiza/versao.dat", edit(ReadAll(s.File("/atualiza/versao.dat"))));
      s.Sign("/atualiza/versao.dat", "versao.dat 5.0.1.0");
    };
  };
  const Case cases[] = {
      {"executable changed after signing",
       [](UpdateTestServer& s, UpdateTarget&) {
         std::string changed = NewExecutable();
         changed[2000] = 'X';
         s.Put("/atualiza/zolt-pdv", changed);
       },
       UPDATE_CHECKSUM, "Update: checksum não confere, saindo", true},
      {"executable grown after signing",
       [](UpdateTestServer& s, UpdateTarget&) { s.Put("/atualiza/zolt-pdv", NewExecutable() + "x"); },
       UPDATE_REFUSED, "Update: atualização recusada: tamanho 51201 acima do limite de 51200 (", true},
      {"executable cut after signing, served whole",
       [](UpdateTestServer& s, UpdateTarget&) { s.Put("/atualiza/zolt-pdv", NewExecutable().substr(0, 51000)); },
       UPDATE_REFUSED, "Update: atualização recusada: tamanho de zolt-pdv não confere (51000, esperado 51200)", true},
      {"executable changed after signing, checksum kept (two blocks swapped)",
       [](UpdateTestServer& s, UpdateTarget&) {
         std::string swapped = NewExecutable();
         std::swap_ranges(swapped.begin() + 512, swapped.begin() + 1024, swapped.begin() + 1024);
         s.Put("/atualiza/zolt-pdv", swapped);
       },
       UPDATE_REFUSED, "Update: atualização recusada: assinatura de zolt-pdv não confere", true},
      {"versao.dat changed after signing",
       [](UpdateTestServer& s, UpdateTarget&) {
         std::string text = ReadAll(s.File("/atualiza/versao.dat"));
         text[text.find("\r\n") + 2] = 'Z';
         s.Put("/atualiza/versao.dat", text);
       },
       UPDATE_REFUSED, "Update: atualização recusada: assinatura de versao.dat não confere", true},
      {"versao.dat signed by an unknown key",
       [](UpdateTestServer& s, UpdateTarget&) { s.Sign("/atualiza/versao.dat", "versao.dat 5.0.1.0", "unknown"); },
       UPDATE_REFUSED, "Update: atualização recusada: versao.dat assinado por chave desconhecida", true},
      {"executable signed by an unknown key",
       [](UpdateTestServer& s, UpdateTarget&) { s.Sign("/atualiza/zolt-pdv", "zolt-pdv 5.0.1.0", "unknown"); },
       UPDATE_REFUSED, "Update: atualização recusada: zolt-pdv assinado por chave desconhecida", true},
      {"no signature of versao.dat",
       [](UpdateTestServer& s, UpdateTarget&) { s.Remove("/atualiza/versao.dat.minisig"); }, UPDATE_REFUSED,
       "Update: atualização recusada: sem assinatura (versao.dat.minisig)", true},
      {"no signature of the executable",
       [](UpdateTestServer& s, UpdateTarget&) { s.Remove("/atualiza/zolt-pdv.minisig"); }, UPDATE_REFUSED,
       "Update: atualização recusada: sem assinatura (zolt-pdv.minisig)", true},
      {"the executable's signature served as versao.dat's",
       [](UpdateTestServer& s, UpdateTarget&) {
         s.Put("/atualiza/versao.dat.minisig", ReadAll(s.File("/atualiza/zolt-pdv.minisig")));
       },
       UPDATE_REFUSED, "Update: atualização recusada: comentário confiável de versao.dat.minisig não nomeia versao.dat",
       true},
      {"lower version, signed",
       [](UpdateTestServer& s, UpdateTarget&) { s.Publish("zolt-pdv", NewExecutable("4.9.99.99"), "4.9.99.99"); },
       UPDATE_REFUSED, "Update: atualização recusada: versão 4.9.99.99 anterior à atual 5.0.0.0", true},
      {"same version among blanks",
       [](UpdateTestServer& s, UpdateTarget&) {
         s.Put("/atualiza/versao.dat", " \t5.0.0.0  \r\nzolt-pdv\r\n0\r\n");
         s.Sign("/atualiza/versao.dat", "versao.dat 5.0.0.0");
       },
       UPDATE_SAME_VERSION, "Update: versao igual à atual detectada, saindo", false},
      {"version that is no version",
       [](UpdateTestServer& s, UpdateTarget&) {
         s.Put("/atualiza/versao.dat", "5.0  0.1\r\nzolt-pdv\r\n0\r\n");
         s.Sign("/atualiza/versao.dat", "versao.dat 5.0.0.1");
       },
       UPDATE_REFUSED, "Update: atualização recusada: versão inválida: 5.0 0.1", true},
      {"executable's trusted comment naming another version",
       [](UpdateTestServer& s, UpdateTarget&) { s.Sign("/atualiza/zolt-pdv", "zolt-pdv 5.0.2.0"); }, UPDATE_REFUSED,
       "Update: atualização recusada: comentário confiável de zolt-pdv.minisig não nomeia a versão 5.0.1.0", true},
      {"versao.dat naming a file in another directory",
       [](UpdateTestServer& s, UpdateTarget&) {
         s.Put("/atualiza/versao.dat", "5.0.1.0\r\n../zolt-pdv\r\n0\r\nzolt-pdv 51200 0\r\n");
         s.Sign("/atualiza/versao.dat", "versao.dat 5.0.1.0");
       },
       UPDATE_REFUSED, "Update: atualização recusada: versao.dat incoerente: ../zolt-pdv", true},
      {"versao.dat listing a file in another directory",
       descriptor([](std::string t) { return t.replace(t.rfind("zolt-pdv "), 8, "../zolt-pdv"); }), UPDATE_REFUSED,
       "Update: atualização recusada: nome de arquivo inválido: ../zolt-pdv", true},
      {"versao.dat of an earlier publisher, without the list of files",
       descriptor([](std::string t) { return t.substr(0, t.rfind("zolt-pdv ")); }), UPDATE_REFUSED,
       "Update: atualização recusada: versao.dat não lista os arquivos da instalação", true},
      {"versao.dat whose line 3 is not the listed checksum",
       descriptor([](std::string t) { return t.replace(t.find("\r\n", t.find("\r\n") + 2) + 2, 1, "0"); }),
       UPDATE_REFUSED, "Update: atualização recusada: versao.dat incoerente: zolt-pdv", true},
      {"versao.dat with a line that lists no file",
       descriptor([](std::string t) { return t + "zolt-pdv-gui grande 1A\r\n"; }), UPDATE_REFUSED,
       "Update: atualização recusada: versao.dat: linha inválida: zolt-pdv-gui grande 1A", true},
      {"versao.dat listing a file twice",
       descriptor([](std::string t) { return t + t.substr(t.rfind("zolt-pdv ")); }), UPDATE_REFUSED,
       "Update: atualização recusada: versao.dat lista zolt-pdv duas vezes", true},
      {"server certificate not trusted",
       [](UpdateTestServer&, UpdateTarget& t) { t.extra_ca_file.clear(); }, UPDATE_REFUSED,
       "Update: atualização recusada: certificado do servidor não confiável", true},
      {"redirect to another host over plain HTTP", executable_rule(redirect.c_str()), UPDATE_REFUSED,
       "Update: atualização recusada: redirecionamento recusado para http://127.0.0.2:", true},
      {"Content-Length over the announced size",
       executable_rule("{\"length\": \"1000000000000000\", \"send\": 0}"), UPDATE_REFUSED,
       "Update: atualização recusada: tamanho 1000000000000000 acima do limite de 51200", true},
      {"announced size over the free space",
       [descriptor](UpdateTestServer& s, UpdateTarget& t) {
         t.executable_max = 1LL << 62;
         descriptor([](std::string d) { return d.replace(d.find(" 51200 "), 7, " 1000000000000000 "); })(s, t);
         s.Rule("/atualiza/zolt-pdv", "{\"length\": \"1000000000000000\", \"send\": 0}");
       },
       UPDATE_REFUSED, "Update: atualização recusada: espaço livre insuficiente para 1000000000000000 bytes", true},
      {"executable over the size limit", [](UpdateTestServer&, UpdateTarget& t) { t.executable_max = 50000; },
       UPDATE_REFUSED, "Update: atualização recusada: tamanho 51200 de zolt-pdv acima do limite de 50000", true},
      {"body cut short", executable_rule("{\"send\": 30000}"), SOCKET_ERR_NO_CONNECTION,
       "Update: falha -10 baixando arquivo", false},
      {"body trickling past the deadline",
       [](UpdateTestServer& s, UpdateTarget& t) {
         t.executables_grace_ms = 1500;
         t.executables_min_rate = 1LL << 40;
         s.Rule("/atualiza/zolt-pdv", "{\"trickle_ms\": 50}");
       },
       SOCKET_ERR_RX_TIMEOUT, "Update: falha -12 baixando arquivo", false},
      {"signatures trickling past their deadline",
       [](UpdateTestServer& s, UpdateTarget& t) {
         t.small_files_deadline_ms = 1500;
         s.Rule("/atualiza/zolt-pdv.minisig", "{\"trickle_ms\": 100}");
       },
       SOCKET_ERR_RX_TIMEOUT, "Update: falha -12 baixando arquivo zolt-pdv.minisig", false},
      {"executable stalls", executable_rule("{\"send\": 20000, \"stall\": true}"), SOCKET_ERR_RX_TIMEOUT,
       "[W32Sock] nenhum byte em 1000 ms", false},
      {"executable not found", executable_rule("{\"status\": 404}"), SOCKET_ERR_HTTP,
       "Update: falha -20 baixando arquivo", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server.Publish("zolt-pdv", next, "5.0.1.0"));
    server.ClearRules();
    UpdateTarget changed = target;
    c.change(server, changed);
    const std::size_t boxes = ui.boxes().size();

    std::string summary;
    EXPECT_EQ(RunUpdate(THREAD_UPDATE, true, changed, &summary), c.expected);

    EXPECT_TRUE(LogHas(c.log)) << c.log << "\n" << summary;
    EXPECT_EQ(ReadAll(exe), kOld);
    EXPECT_EQ(platform::FileMode(exe), 0755);
    EXPECT_FALSE(platform::FileExists(fresh));
    EXPECT_FALSE(platform::FileExists(old));
    EXPECT_TRUE(TempFiles(dir.File("bin")).empty());
    EXPECT_EQ(platform::FileExists(dir.File("versao.dat")), c.expected == UPDATE_SAME_VERSION);
    EXPECT_FALSE(gbAtualizado);
    const std::vector<RecordingUi::Box> shown = ui.boxes();
    ASSERT_EQ(shown.size() - boxes, c.told ? 1u : 0u);
    if (c.told) {
      EXPECT_EQ(shown.back().text, "Sistema Quorvian\n" + summary);
      EXPECT_EQ(summary.rfind("Atualização recusada: ", 0), 0u) << summary;
    }
  }
}

TEST_F(Update, DescriptorMissingOrBaseUrlUnusable) {
  // No versao.dat on the server.
  EXPECT_EQ(RunUpdate(THREAD_UPDATE, false, target), SOCKET_ERR_HTTP);
  EXPECT_TRUE(LogHas("Update: falha -20 baixando arquivo "));
  // A base URL without a port fails before any connection; an empty one ends
  // the run at once.
  SetURLDownload("https://127.0.0.1/atualiza/");
  EXPECT_EQ(RunUpdate(THREAD_UPDATE, false, target), SOCKET_ERR_INVPARAM);
  SetURLDownload("");
  EXPECT_EQ(RunUpdate(THREAD_UPDATE, false, target), UPDATE_NO_URL);
  EXPECT_EQ(server.paths().size(), 1u);
  EXPECT_EQ(ReadAll(exe), kOld);
}

// Without a trusted key nothing is fetched: a log line at every check and,
// for the operator's "A&tualiza", a message.
TEST_F(Update, NoTrustedKeyTurnsTheUpdateOff) {
  ASSERT_TRUE(server.Publish("zolt-pdv", NewExecutable(), "5.0.1.0"));
  TempDir empty;
  target.keys = UpdateKeySources{};
  target.keys.staging_dir = empty.path();
  target.keys.system_dir = dir.File("nao-existe/");

  EXPECT_EQ(RunUpdate(THREAD_UPDATE, false, target), UPDATE_NO_KEY);
  EXPECT_TRUE(ui.boxes().empty());
  std::string summary;
  EXPECT_EQ(RunUpdate(THREAD_UPDATE, true, target, &summary), UPDATE_NO_KEY);
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, MSG_UPDATE_NO_KEY);
  EXPECT_EQ(summary, MSG_UPDATE_NO_KEY);
  EXPECT_TRUE(server.paths().empty());
  EXPECT_EQ(ReadAll(exe), kOld);
  std::string log = JoinedLog();
  log.erase(std::remove(log.begin(), log.end(), ' '), log.end());
  std::size_t lines = 0;
  for (std::size_t at = log.find("nenhumachavedeassinatura"); at != std::string::npos;
       at = log.find("nenhumachavedeassinatura", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u);
}

// The keys: the built-in one, those of the root's directory only when nobody
// but root can change the directory and the file, those of the staging
// directory unless others can change them. Whatever is refused is logged.
TEST(UpdateKeys, OnlyKeysNobodyElseCouldHaveChanged) {
  TempDir dir;
  dir.UseAsWorkingDir();
  const std::string pub = ReadAll(TestPki().keys + "trusted.pub");
  UpdateKey trusted;
  ASSERT_TRUE(ParseUpdateKey(pub, &trusted));
  const std::string line = pub.substr(pub.find('\n') + 1, 56);
  UpdateKey from_line;
  ASSERT_TRUE(ParseUpdateKey(line, &from_line));
  EXPECT_EQ(from_line.id, trusted.id);

  auto keys_dir = [&](const std::string& name, unsigned dir_mode, unsigned file_mode) {
    const std::string d = dir.File(name) + "/";
    EXPECT_TRUE(platform::MakeDirs(d));
    EXPECT_TRUE(platform::WriteFile(d + "a.pub", pub));
    EXPECT_TRUE(platform::WriteFile(d + "leia-me.txt", "nao e chave"));
    EXPECT_EQ(::chmod((d + "a.pub").c_str(), file_mode), 0);
    EXPECT_EQ(::chmod(d.c_str(), dir_mode), 0);
    return d;
  };
  struct Case {
    const char* name;
    UpdateKeySources sources;
    std::size_t keys;
    const char* log;
  };
  const bool root = ::geteuid() == 0;
  const Case cases[] = {
      {"built in, a line", {.built_in = line}, 1, nullptr},
      {"built in, not a key", {.built_in = "RWQnaoeumachave"}, 0, "Update: chave embutida recusada"},
      {"staging", {.staging_dir = keys_dir("staging", 0700, 0644)}, 1, nullptr},
      {"staging directory others can write", {.staging_dir = keys_dir("aberto", 0777, 0644)}, 0,
       "recusado: pode ser alterado por outros usuarios"},
      {"staging key others can write", {.staging_dir = keys_dir("chave-aberta", 0755, 0666)}, 0,
       "recusada: pode ser alterada por outros usuarios"},
      {"staging directory missing", {.staging_dir = dir.File("nenhum/")}, 0, "Update: diretorio de chaves"},
      // Ours, as the tests run: trusted only when that is root.
      {"system directory", {.system_dir = keys_dir("sistema", 0755, 0644)}, root ? 1u : 0u,
       root ? nullptr : "outro usuario alem do root"},
      {"system directory its group can write", {.system_dir = keys_dir("grupo", 0775, 0644)}, 0,
       "recusado: pode ser alterado por outro usuario alem do root"},
      {"system directory missing: quietly none", {.system_dir = dir.File("nenhum-sistema/")}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<UpdateKey> keys = LoadUpdateKeys(THREAD_UPDATE, c.sources);
    ASSERT_EQ(keys.size(), c.keys);
    if (c.keys) {
      EXPECT_EQ(keys[0].id, trusted.id);
    }
    if (c.log) {
      EXPECT_TRUE(LogHas(c.log)) << c.log;
    }
  }
  // A link in place of a key file is not followed.
  const std::string linked = keys_dir("ligado", 0700, 0644);
  ASSERT_EQ(::symlink((linked + "a.pub").c_str(), (linked + "b.pub").c_str()), 0);
  EXPECT_EQ(LoadUpdateKeys(THREAD_UPDATE, {.staging_dir = linked}).size(), 1u);
  EXPECT_TRUE(LogHas("b.pub recusada: erro " + std::to_string(ELOOP)));
}

// Signature files that are not what they claim: each is refused with a
// reason, never taken.
TEST(UpdateSignatures, MalformedFilesAreRefused) {
  bool ok = false;
  const testing_support::UpdatePki& pki = TestPki(&ok);
  ASSERT_TRUE(ok);
  TempDir dir;
  platform::WriteFile(dir.File("f"), "conteudo\n");
  std::string err;
  ASSERT_EQ(testing_support::RunProgram("/usr/bin/minisign", {"-S", "-s", pki.trusted_key, "-m", dir.File("f"), "-t",
                                                              "f 5.0.1.0"},
                                        20000, nullptr, &err),
            0)
      << err;
  const std::string good = ReadAll(dir.File("f.minisig"));
  UpdateSignature sig;
  std::string why;
  ASSERT_TRUE(ParseUpdateSignature(good, &sig, &why)) << why;
  EXPECT_TRUE(sig.prehashed);
  EXPECT_EQ(sig.trusted_comment, "f 5.0.1.0");
  std::vector<UpdateKey> keys(1);
  ASSERT_TRUE(ParseUpdateKey(ReadAll(pki.keys + "trusted.pub"), &keys[0]));
  ASSERT_EQ(FindUpdateKey(sig, keys), &keys[0]);
  EXPECT_TRUE(CommentSigned(sig, keys[0]));
  EXPECT_TRUE(FileSigned(sig, keys[0], dir.File("f")));
  EXPECT_TRUE(DataSigned(sig, keys[0], "conteudo\n"));
  EXPECT_FALSE(DataSigned(sig, keys[0], "conteudo!\n"));
  // Another trusted comment under the same signature.
  UpdateSignature other = sig;
  other.trusted_comment = "f 9.9.9.9";
  EXPECT_FALSE(CommentSigned(other, keys[0]));

  std::vector<std::string> lines;
  for (std::size_t at = 0; at < good.size();) {
    std::size_t eol = good.find('\n', at);
    lines.push_back(good.substr(at, eol - at));
    at = eol == std::string::npos ? good.size() : eol + 1;
  }
  ASSERT_EQ(lines.size(), 4u);
  auto with = [&](std::size_t i, const std::string& text) {
    std::vector<std::string> l = lines;
    l[i] = text;
    return l[0] + "\n" + l[1] + "\n" + l[2] + "\n" + l[3] + "\n";
  };
  std::string unknown_alg = lines[1];
  unknown_alg[1] = 'X';  // "RX" decodes to "Ep": no algorithm of ours ("RW" is "Ed", "RU" "ED")
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"three lines", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n"},
      {"no untrusted comment", with(0, "comentario qualquer")},
      {"signature not base64", with(1, "!!!!")},
      {"signature one byte short", with(1, lines[1].substr(0, lines[1].size() - 4))},
      {"unknown algorithm", with(1, unknown_alg)},
      {"no trusted comment", with(2, "comment: f 5.0.1.0")},
      {"comment signature cut", with(3, lines[3].substr(0, 40))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateSignature s;
    why.clear();
    EXPECT_FALSE(ParseUpdateSignature(c.text, &s, &why));
    EXPECT_FALSE(why.empty());
  }
  // The legacy signature ("Ed") of the same file, over the file itself.
  ASSERT_EQ(testing_support::RunProgram("/usr/bin/minisign", {"-S", "-l", "-s", pki.trusted_key, "-m", dir.File("f"),
                                                              "-x", dir.File("f.legacy"), "-t", "f 5.0.1.0"},
                                        20000, nullptr, &err),
            0)
      << err;
  UpdateSignature legacy;
  ASSERT_TRUE(ParseUpdateSignature(ReadAll(dir.File("f.legacy")), &legacy, &why)) << why;
  EXPECT_FALSE(legacy.prehashed);
  EXPECT_TRUE(FileSigned(legacy, keys[0], dir.File("f")));
  EXPECT_FALSE(FileSigned(legacy, keys[0], dir.File("f.legacy")));
}

TEST(UpdateVersion, ComparedFieldByFieldAsNumbers) {
  struct Case {
    const char* text;
    bool valid;
    std::array<std::uint32_t, 4> value;
  };
  const Case cases[] = {
      {"5.0.0.0", true, {5, 0, 0, 0}},
      {"5.0.10.0", true, {5, 0, 10, 0}},
      {"05.0.009.1", true, {5, 0, 9, 1}},
      {"999999999.0.0.1", true, {999999999, 0, 0, 1}},
      {"1000000000.0.0.1", false, {}},
      {"5.0.0", false, {}},
      {"5.0.0.0.0", false, {}},
      {"5..0.0", false, {}},
      {"5.0.0.", false, {}},
      {"5.0.0.1a", false, {}},
      {"-5.0.0.1", false, {}},
      {"5.0 0.1", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::array<std::uint32_t, 4> v{};
    EXPECT_EQ(ParseVersion(c.text, &v), c.valid);
    if (c.valid) {
      EXPECT_EQ(v, c.value);
    }
  }
  std::array<std::uint32_t, 4> a{}, b{};
  ASSERT_TRUE(ParseVersion("5.0.10.0", &a));
  ASSERT_TRUE(ParseVersion("5.0.9.0", &b));
  EXPECT_GT(a, b);
}

// An executable the package manager installed is its to replace: the run
// ends after versao.dat, says so in the log and (but in PDV mode) on screen.
TEST_F(Update, PackageManagersExecutableIsLeftToIt) {
  ASSERT_TRUE(server.Publish("zolt-pdv", NewExecutable("5.0.0.1"), "5.0.0.1"));
  ASSERT_TRUE(platform::WriteFile(dir.File("owned"), "/usr/bin/central-sim\n" + exe + "\n"));

  std::string summary;
  EXPECT_EQ(RunUpdate(THREAD_UPDATE, true, target, &summary), UPDATE_PACKAGE);
  EXPECT_EQ(ReadAll(exe), kOld);
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/atualiza/versao.dat", "/atualiza/versao.dat.minisig"}));
  EXPECT_TRUE(ui.downloads().empty());
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text,
            "Sistema Quorvian\nNova versão disponível: 5.0.0.1\nA atualização é feita pelo gerenciador de pacotes");
  EXPECT_EQ(summary, "Nova versão disponível: 5.0.0.1; a atualização é feita pelo gerenciador de pacotes");
  EXPECT_TRUE(LogHas("Update: versao 5.0.0.1 disponivel; "));

  EditPfix()->PFIX_OPMODE = OPMODE_PDV;
  EXPECT_EQ(RunUpdate(THREAD_UPDATE, false, target), UPDATE_PACKAGE);
  EXPECT_EQ(ui.boxes().size(), 1u);

  // Who claims it: the package manager for the path or the file it leads
  // to; not for another file, nor a query that cannot be run, nor one
  // asked a path that is a pattern.
  ASSERT_EQ(::symlink(dir.File("bin").c_str(), dir.File("ligado").c_str()), 0);
  const std::string linked = dir.File("ligado/zolt-pdv");
  struct Case {
    std::string owned, executable, query;
    bool claimed;
  } cases[] = {
      {exe, linked, target.package_query, true},
      {exe + "_outro\n/usr/bin/zolt-pdv", exe, target.package_query, false},
      {exe, exe, dir.File("sem-dpkg-query"), false},
      {exe, exe, "", false},
      {dir.File("bin/*"), dir.File("bin/*"), target.package_query, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(platform::WriteFile(dir.File("owned"), c.owned + "\n"));
    EXPECT_EQ(InstalledByPackage(c.executable, c.query), c.claimed) << c.executable << " by " << c.query;
  }
}

// The operator's Cancel in the download window ends the transfer; the
// window closes and nothing is kept.
TEST_F(Update, CancelInTheDownloadWindow) {
  ASSERT_TRUE(server.Publish("zolt-pdv", NewExecutable("5.0.0.1"), "5.0.0.1"));
  ui.on_download_progress = [] { RequestUpdateCancel(); };

  EXPECT_EQ(RunUpdate(THREAD_UPDATE, true, target), SOCKET_ERR_CANCELLED);
  EXPECT_EQ(ui.downloads(),
            (std::vector<std::string>{"open", "20% Baixados 10240 de 51200 | Baixando aplicativo", "close"}));
  EXPECT_EQ(ReadAll(exe), kOld);
  EXPECT_FALSE(platform::FileExists(fresh));
  EXPECT_TRUE(TempFiles(dir.File("bin")).empty());
  EXPECT_FALSE(gbAtualizado);
}

// A run killed while the executable arrives leaves its temporary file; the
// next check removes it (and an unchecked "_new"), and nothing else.
TEST_F(Update, KilledDownloadIsClearedAtTheNextCheck) {
  const pid_t pid = StalledRun("5.0.0.1");
  ASSERT_GT(pid, 0);
  Kill(pid);
  ASSERT_EQ(TempFiles(dir.File("bin")).size(), 1u);
  ASSERT_TRUE(platform::WriteFile(fresh, "meio executavel"));
  ASSERT_TRUE(platform::WriteFile(dir.File("bin/.zolt-pdv_new-outro"), "nao e nosso"));

  server.ClearRules();
  PutDescriptor("5.0.0.0\r\n", "versao.dat 5.0.0.0");
  EXPECT_EQ(RunUpdate(THREAD_UPDATE, false, target), UPDATE_SAME_VERSION);
  EXPECT_EQ(TempFiles(dir.File("bin")), (std::vector<std::string>{".zolt-pdv_new-outro"}));
  EXPECT_FALSE(platform::FileExists(fresh));
  EXPECT_EQ(ReadAll(exe), kOld);
  EXPECT_TRUE(LogHas("Update: removido arquivo temporario " + dir.File("bin/.zolt-pdv_new-")));
}

TEST(VersionDescriptor, Lines) {
  struct Case {
    std::string text;
    const char* first_line;
    const char* version;
    const char* file;
    const char* checksum;
    const char* files = "";  // name:size:checksum, comma-separated
    const char* files_error = "";
  };
  const Case cases[] = {
      {"5.0.0.1\r\nzolt-pdv\r\n1A2B\r\n", "5.0.0.1", "5.0.0.1", "zolt-pdv", "1A2B"},
      {"  5.0  \t 0.1 \r\n", "  5.0  \t 0.1 ", "5.0 0.1", "", ""},
      {"5.0.0.1\nnovo\n1A2B", "5.0.0.1", "5.0.0.1", "novo", "1A2B"},
      {"5.0.0.1\r\n\r\n1A2B\r\nresto\r\n", "5.0.0.1", "5.0.0.1", "", "1A2B", "", "resto"},
      {"", "", "", "", ""},
      // Only the first 1 024 bytes count: a checksum beyond them is not read.
      {"5.0.0.1\r\nzolt-pdv\r\n" + std::string(1100, ' ') + "1A2B", "5.0.0.1", "5.0.0.1", "zolt-pdv", ""},
      // The list of the installation's files, blank lines skipped.
      {"5.0.0.1\r\nzolt-pdv\r\n1A\r\nzolt-pdv 100 1A\r\n\r\n zolt-pdv-gui\t200  2B \r\n", "5.0.0.1", "5.0.0.1",
       "zolt-pdv", "1A", "zolt-pdv:100:1A,zolt-pdv-gui:200:2B"},
      {"5.0.0.1\r\nzolt-pdv\r\n1A\r\nzolt-pdv 100 1A\r\nzolt-pdv-gui -200 2B\r\n", "5.0.0.1", "5.0.0.1",
       "zolt-pdv", "1A", "zolt-pdv:100:1A", "zolt-pdv-gui -200 2B"},
      {"5.0.0.1\r\nzolt-pdv\r\n1A\r\nzolt-pdv 1000000000000000 1A 3C\r\n", "5.0.0.1", "5.0.0.1", "zolt-pdv",
       "1A", "", "zolt-pdv 1000000000000000 1A 3C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    VersionDescriptor d = ParseVersionDescriptor(c.text);
    EXPECT_EQ(d.first_line, c.first_line);
    EXPECT_EQ(d.version, c.version);
    EXPECT_EQ(d.file, c.file);
    EXPECT_EQ(d.checksum, c.checksum);
    std::string files;
    for (const PublishedFile& f : d.files)
      files += (files.empty() ? "" : ",") + f.name + ":" + std::to_string(f.size) + ":" + f.checksum;
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(d.files_error, c.files_error);
  }
}

// The installation of two executables killed after each of its steps:
// every name holds a whole executable each time (the old one until its
// single rename, the new one after it, with the permission bits of the old),
// and no previous executable is lost: it is the very file that ran, under
// "_old".
TEST(InstallStaged, KilledAfterEachStepLeavesWholeExecutables) {
  const std::string names[2] = {"zolt-pdv", "zolt-pdv-gui"};
  const std::string next[2] = {NewExecutable("5.0.1.0"), NewExecutable("5.0.1.0", 'A')};
  const std::string before[2] = {kOld, "#!/bin/sh\necho tela velha\n"};
  const unsigned modes[2] = {0750, 0755};
  for (int kill_index = 0; kill_index < 2; ++kill_index) {
    for (int kill_step = 1; kill_step <= 4; ++kill_step) {
      SCOPED_TRACE(Fmt("arquivo %d, passo %d", kill_index, kill_step));
      TempDir dir;
      platform::FileStat was[2];
      for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(platform::WriteFile(dir.File(names[i]), before[i]));
        ASSERT_TRUE(platform::SetFileMode(dir.File(names[i]), modes[i]));
        ASSERT_TRUE(platform::WriteFile(dir.File(names[i] + "_old"), "executavel de antes"));
        ASSERT_TRUE(platform::StatPath(dir.File(names[i]), &was[i]));
      }
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        std::vector<platform::ReplacingFile> staged(2);
        for (int i = 0; i < 2; ++i)
          if (!staged[i].Open(dir.File(names[i]), 0600, nullptr, "." + names[i] + "_new-") ||
              !staged[i].Write(next[i]))
            ::_exit(3);
        InstallStaged(THREAD_UPDATE, staged, [&](int index, int step) {
          if (index == kill_index && step == kill_step) ::raise(SIGKILL);
        });
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status));

      for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        // Step 1 prepares every file before the first rename.
        const bool renaming = kill_step >= 2;
        const bool swapped = renaming && (i < kill_index || (i == kill_index && kill_step >= 4));
        EXPECT_TRUE(ReadAll(dir.File(names[i])) == (swapped ? next[i] : before[i]));
        EXPECT_EQ(platform::FileMode(dir.File(names[i])), static_cast<int>(modes[i]));
        if (swapped || (i == kill_index && kill_step >= 3)) {
          platform::FileStat kept;
          ASSERT_TRUE(platform::StatPath(dir.File(names[i] + "_old"), &kept));
          EXPECT_EQ(kept.inode, was[i].inode);
        }
      }
    }
  }

  // A file the installation did not have yet gets the executables' bits
  // and no "_old".
  TempDir dir;
  std::vector<platform::ReplacingFile> staged(1);
  ASSERT_TRUE(staged[0].Open(dir.File("zolt-pdv-pricehost"), 0600));
  ASSERT_TRUE(staged[0].Write(next[0]));
  EXPECT_EQ(InstallStaged(THREAD_UPDATE, staged), 0);
  EXPECT_EQ(ReadAll(dir.File("zolt-pdv-pricehost")), next[0]);
  EXPECT_EQ(platform::FileMode(dir.File("zolt-pdv-pricehost")), 0755);
  EXPECT_FALSE(platform::FileExists(dir.File("zolt-pdv-pricehost_old")));

  // A capability the administrator gave the executable (the link test's raw
  // socket) stays with the new one. Setting one takes privilege: without
  // it, there is nothing to keep.
  const std::string exe = dir.File("zolt-pdv");
  ASSERT_TRUE(platform::WriteFile(exe, kOld));
  vfs_cap_data cap{};
  cap.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
  cap.data[0].permitted = 1u << CAP_NET_RAW;
  if (::setxattr(exe.c_str(), "security.capability", &cap, XATTR_CAPS_SZ_2, 0) != 0)
    GTEST_SKIP() << "no privilege to set a file capability here: " << std::strerror(errno);
  staged[0] = platform::ReplacingFile();
  ASSERT_TRUE(staged[0].Open(exe, 0600));
  ASSERT_TRUE(staged[0].Write(next[0]));
  EXPECT_EQ(InstallStaged(THREAD_UPDATE, staged), 0);
  vfs_cap_data kept{};
  EXPECT_EQ(::getxattr(exe.c_str(), "security.capability", &kept, sizeof kept), XATTR_CAPS_SZ_2);
  EXPECT_EQ(kept.data[0].permitted, 1u << CAP_NET_RAW);
  EXPECT_EQ(ReadAll(exe), next[0]);
}

// The window's process updates its installation: every executable there is
// replaced by its own new file, not the running one by the main one; the
// version is then read from the files on disk, so the next check finds
// nothing new. A versao.dat that leaves an installed executable out is
// refused whole.
TEST_F(Update, EveryExecutableOfTheInstallationIsReplacedByItsOwn) {
  const std::vector<std::pair<std::string, std::string>> installed = {
      {"zolt-pdv", kOld}, {"zolt-pdv-gui", "#!/bin/sh\necho tela velha\n"}, {"zolt-pdv-pricehost", "#!/bin/sh\n"}};
  for (const auto& [name, content] : installed) {
    ASSERT_TRUE(platform::WriteFile(dir.File("bin/" + name), content));
    ASSERT_TRUE(platform::SetFileMode(dir.File("bin/" + name), 0755));
  }
  target.executable = dir.File("bin/zolt-pdv-gui");
  const std::vector<std::pair<std::string, std::string>> published = {{"zolt-pdv", NewExecutable("5.0.1.0", 'a')},
                                                                      {"zolt-pdv-gui", NewExecutable("5.0.1.0", 'A')}};
  ASSERT_TRUE(server.Publish(published, "5.0.1.0"));
  std::string summary;
  EXPECT_EQ(RunUpdate(THREAD_UPDATE, false, target, &summary), UPDATE_REFUSED);
  EXPECT_EQ(summary, "Atualização recusada: versao.dat não inclui zolt-pdv-pricehost");
  for (const auto& [name, content] : installed) EXPECT_EQ(ReadAll(dir.File("bin/" + name)), content) << name;
  EXPECT_EQ(server.paths().size(), 2u) << "nothing but versao.dat and its signature was fetched";

  auto everything = published;
  everything.emplace_back("zolt-pdv-pricehost", NewExecutable("5.0.1.0", '0'));
  ASSERT_TRUE(server.Publish(everything, "5.0.1.0"));
  EXPECT_EQ(RunUpdate(THREAD_UPDATE, false, target, &summary), UPDATE_DONE) << summary;
  for (std::size_t i = 0; i < everything.size(); ++i) {
    const std::string file = dir.File("bin/" + everything[i].first);
    EXPECT_EQ(ReadAll(file), everything[i].second) << file;
    EXPECT_EQ(ReadAll(file + "_old"), installed[i].second) << file;
    EXPECT_EQ(platform::FileMode(file), 0755) << file;
    std::string version;
    EXPECT_TRUE(ReadFileVersion(file, &version));
    EXPECT_EQ(version, "5.0.1.0");
  }
  EXPECT_TRUE(TempFiles(dir.File("bin")).empty());

  EXPECT_EQ(RunUpdate(THREAD_UPDATE, false, target, &summary), UPDATE_SAME_VERSION);
  EXPECT_EQ(summary, "Nenhuma versão nova: 5.0.1.0 é a atual");
  EXPECT_EQ(ReadAll(dir.File("bin/zolt-pdv_old")), kOld) << "a check that finds nothing new keeps the _old files";
}

// Two runs on one installation (two working directories, one executable):
// the second finds the first under way and leaves everything to it, its
// temporary files included; what a killed run left is removed by the next
// run that takes the installation.
TEST_F(Update, RunsOnOneInstallationTakeTurns) {
  const pid_t pid = StalledRun("5.0.1.0");
  ASSERT_GT(pid, 0);
  std::string summary;
  const int second = RunUpdate(THREAD_UPDATE, false, target, &summary);
  const std::vector<std::string> left = TempFiles(dir.File("bin"));
  Kill(pid);
  EXPECT_EQ(second, UPDATE_BUSY);
  EXPECT_EQ(summary, "Atualização não feita: outra atualização desta instalação está em andamento");
  EXPECT_EQ(left.size(), 1u) << "the run under way keeps its download";
  EXPECT_TRUE(LogHas("Update: outra atualizacao de " + dir.File("bin/") + " em andamento"));
  EXPECT_EQ(ReadAll(exe), kOld);

  server.ClearRules();
  EXPECT_EQ(RunUpdate(THREAD_UPDATE, false, target), UPDATE_DONE);
  EXPECT_EQ(ReadAll(exe), NewExecutable("5.0.1.0"));
  EXPECT_TRUE(TempFiles(dir.File("bin")).empty());
}

TEST(FileVersion, ReadFromTheExecutablesBytes) {
  TempDir dir;
  std::string version;
  // The executables of this build carry their version.
  EXPECT_TRUE(ReadFileVersion(testing_support::BuiltExecutable("zolt-pdv"), &version));
  EXPECT_EQ(version, BuildVersion().file_version);
  EXPECT_TRUE(ReadFileVersion(testing_support::BuiltExecutable("zolt-pdv-pricehost"), &version));
  EXPECT_EQ(version, BuildVersion().file_version);
  struct Case {
    const char* name;
    std::string content;
    const char* version;  // null: none found
  };
  const std::string mark = VERSION_MARK;
  const Case cases[] = {
      {"plain", "xx" + mark + "5.0.1.0" + '\0' + "yy", "5.0.1.0"},
      {"the mark alone first, then a version", mark + '\0' + mark + "5.0.2.0" + '\0', "5.0.2.0"},
      {"cut at the border of a piece", std::string(65536 - 7, 'x') + mark + "5.0.3.0" + '\0', "5.0.3.0"},
      {"version cut at the border", std::string(65536 - 16, 'x') + mark + "5.0.4.10" + '\0', "5.0.4.10"},
      {"no end", "xx" + mark + "5.0.1.0", nullptr},
      {"not four numbers", mark + "5.0.1" + '\0', nullptr},
      {"nothing", "#!/bin/sh\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::WriteFile(dir.File("exe"), c.content));
    version.clear();
    EXPECT_EQ(ReadFileVersion(dir.File("exe"), &version), c.version != nullptr);
    if (c.version) {
      EXPECT_EQ(version, c.version);
    }
  }
  EXPECT_FALSE(ReadFileVersion(dir.File("nao-existe"), &version));
}

// One update thread at a time; the exit cancels a running one and waits for
// it, however long the server would keep it.
TEST_F(Update, OneThreadAtATimeAndTheExitStopsIt) {
  server.Put("/atualiza/versao.dat", "5.0.0.1\r\n");
  server.Rule("/atualiza/versao.dat", "{\"stall\": true, \"send\": 0}");
  target.idle_timeout_ms = 60000;
  SetUpdateTarget(&target);

  ASSERT_TRUE(StartUpdate(THREAD_GUI, false));
  ASSERT_TRUE(WaitFor([&] { return server.paths().size() == 1; }, 10000));
  EXPECT_TRUE(UpdateRunning());
  EXPECT_FALSE(StartUpdate(THREAD_GUI, true));
  EXPECT_TRUE(LogHas("StartUpdate: download ja em andamento, saindo"));

  StopUpdate();
  EXPECT_FALSE(UpdateRunning());
  EXPECT_TRUE(LogHas("Update: falha -24 baixando arquivo"));
  EXPECT_EQ(ReadAll(exe), kOld);
}

TEST(UpdateCheck, DueTwentyThreeHoursAfterTheLastCheck) {
  const long long now = 1800000000;
  struct Case {
    long long last;
    bool due;
    long long last_after;
  };
  const Case cases[] = {
      {now - UPDATE_CHECK_SPACING, true, now - UPDATE_CHECK_SPACING},
      {now - UPDATE_CHECK_SPACING - 5000, true, now - UPDATE_CHECK_SPACING - 5000},
      {now - UPDATE_CHECK_SPACING + 1, false, now - UPDATE_CHECK_SPACING + 1},
      {now, false, now},
      // The start-up default (now + 23 h) and a clock set back: counted from now.
      {now + UPDATE_CHECK_SPACING, false, now},
      {now + 1, false, now},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last - now);
    Settings().gttLastUpdateCheck = c.last;
    EXPECT_EQ(UpdateCheckDue(now), c.due);
    EXPECT_EQ(Settings().gttLastUpdateCheck.load(), c.last_after);
  }
}

// The housekeeping timer: the closing reminder only while nothing runs, and
// the update started when its check is due.
TEST_F(Update, HousekeepingRemindsOfTheClosingAndStartsTheDueCheck) {
  testing_support::ScopedClock clock;
  clock.clock.SetLocal(2026, 3, 10);
  *EditOper() = OperRec{};
  EditOper()->OPER_TRFECH.day = 9;
  PutDescriptor("5.0.0.0\r\n", "versao.dat 5.0.0.0");
  SetUpdateTarget(&target);
  const long long now = static_cast<long long>(platform::NowSeconds());

  gbEmAutorizacao = true;
  Settings().gttLastUpdateCheck = now - 60;
  Housekeeping(THREAD_GUI);
  gbEmAutorizacao = false;
  EXPECT_TRUE(ui.boxes().empty());
  EXPECT_FALSE(UpdateRunning());

  Settings().gttLastUpdateCheck = now - UPDATE_CHECK_SPACING;
  Housekeeping(THREAD_GUI);
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "Sistema Quorvian\nEfetue uma Transação de Fechamento");
  ASSERT_TRUE(WaitFor([] { return !UpdateRunning(); }, 10000));
  StopUpdate();
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/atualiza/versao.dat", "/atualiza/versao.dat.minisig"}));
  EXPECT_EQ(Settings().gttLastUpdateCheck.load(), now);
  EXPECT_FALSE(UpdateCheckDue(now + 60));
}

}  // namespace
