// What the terminal leaves on the machine: its directory and files are its
// user's alone (or also its group's, in a directory shared with a group as
// the package makes it), the files it hands to the automation software
// follow the directory they go to, an older installation's readable files
// are tightened once, and no log holds the dial-up or the setup password.
#include <sys/stat.h>

#include <regex>
#include <string>

#include "e2e/e2e_fixture.h"
#include "platform/fs.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "store/settings.h"

using namespace e2e;
using testing_support::ReadAll;

namespace {

constexpr const char* kDialUpPassword = "Discada-Segredo-8841";
constexpr const char* kSetupPassword = "5824";

unsigned Mode(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode) & 07777 : 0;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class AtRest : public E2eTest {
 protected:
  // The dial-up password, stored as the setup screen stores it; and the
  // database and modem log as an older installation left them, readable by
  // every user.
  void OlderInstallation() {
    ASSERT_EQ(POS_iSetStoreDir(platform::WithTrailingSlash(Workdir())), 0);
    ASSERT_EQ(POS_iDBOpen(0, nullptr), 0);
    ASSERT_EQ(POS_WriteProfileString(0, "RAS", "Password", kDialUpPassword, "file000.pos"), 0);
    POS_DBClose(-1);
    ASSERT_EQ(::chmod(platform::JoinPath(Workdir(), POS_DB_NAME).c_str(), 0644), 0);
    ASSERT_TRUE(platform::WriteFile(platform::JoinPath(Workdir(), "modem.log"), "\r\nantigo"));
    ASSERT_EQ(::chmod(platform::JoinPath(Workdir(), "modem.log").c_str(), 0644), 0);
  }

  // One run on a new directory made in a directory of the test's with the
  // given mode: configured with a setup password, given the dial-up password
  // and an older installation's modes, started, used (an authorization, an
  // activity test), stopped, started and stopped again.
  void RunOn(unsigned parent, unsigned dir, unsigned file) {
    ASSERT_EQ(::chmod(dir_.path().c_str(), parent), 0);
    ASSERT_TRUE(StartSim());
    ASSERT_TRUE(Configure(4, 1, {std::string("password=") + kSetupPassword}));
    OlderInstallation();
    ASSERT_TRUE(StartTerminal());
    ASSERT_FALSE(Authorize("A001", {kLosartana}).empty());
    const std::string response = Call("ativ", "T00197\r\n");
    ASSERT_EQ(response.substr(0, 8), "T00197OK") << response;
    EXPECT_EQ(StopTerminal(), 0);
    ASSERT_TRUE(StartTerminal());
    ASSERT_TRUE(testing_support::WaitFor(
        [&] { return Count(TerminalLog(), "FILES_INI   = RAS: Password=****") == 2; }, 20000));
    EXPECT_EQ(StopTerminal(), 0);

    for (const char* d : {"", "ENV", "REC", "INT"}) EXPECT_EQ(Mode(Dir(d)), dir) << d;
    for (const std::string& f : platform::ListDir(Workdir())) {
      const std::string path = platform::JoinPath(Workdir(), f);
      if (platform::IsRegularFile(path)) {
        EXPECT_EQ(Mode(path), file) << f;
      }
    }
    // Handed to the automation software and the back office: as their
    // directory lets its group in.
    EXPECT_EQ(Mode(platform::JoinPath(Dir("REC"), "ativ")), file);
    const std::vector<std::string> interface = platform::ListDir(Dir("INT"));
    ASSERT_EQ(interface.size(), 1u);
    EXPECT_EQ(Mode(platform::JoinPath(Dir("INT"), interface[0])), file);

    // The log's text with the lines' heads taken out.
    static const std::regex head(R"(\r\n\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\.\d{3} \d+>> )");
    const std::string log = std::regex_replace(TerminalLog(), head, "");
    EXPECT_EQ(Count(log, "Permissoes restringidas"), 1) << "tightened at the first start, and said once";
    EXPECT_NE(log.find("modem.log (0644)"), std::string::npos);
    EXPECT_NE(log.find("zolt_pdv.pos (0644)"), std::string::npos);
    const std::string all = log + ReadAll(platform::JoinPath(Workdir(), "modem.log"));
    EXPECT_EQ(all.find(kDialUpPassword), std::string::npos);
    // The setup password is a short number: looked for as a number of its own.
    EXPECT_FALSE(std::regex_search(all, std::regex(std::string("(^|[^0-9])") + kSetupPassword + "([^0-9]|$)")));
    EXPECT_EQ(Count(log, "FILES_INI   = RAS: Password=****"), 2);
    EXPECT_GE(Count(log, "PFIX_SENHA        = ****"), 2);
  }
};

}  // namespace

TEST_F(AtRest, ADirectoryOfItsOwnIsTheUsersAloneAndNoLogHoldsAPassword) { RunOn(0700, 0700, 0600); }

// As the package makes /var/lib/zolt-pdv: set-group-ID and the operators'
// group, who keep reading and writing what the terminal makes.
TEST_F(AtRest, ADirectorySharedWithAGroupKeepsItsGroupIn) { RunOn(02770, 02770, 0660); }
