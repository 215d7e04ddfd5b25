// The setup checks that decide without touching the disk: a link's host
// address and whether the primary link offers Disconnect.
#include "forms/setupchecks.h"

#include <gtest/gtest.h>

#include <string>

#include "base/state.h"
#include "forms/setupforms.h"
#include "store/params.h"

namespace {

// RENPAC (link '1') takes a NIU of up to 20 characters and no port; the
// other links a host of up to 50 with an optional port of 1 to 65535 after
// the last ':'. Blanks around do not count.
TEST(SetupChecks, HostAddressOfEachLinkType) {
  const std::string fifty(50, 'h'), twenty(20, 'n');
  struct Case {
    char link;
    std::string host;
    bool accepted;
  } cases[] = {
      {'2', "autorizador.exemplo.com.br:3000", true},
      {'2', "  10.0.0.1  ", true},
      {'2', "10.0.0.1:1", true},
      {'2', "10.0.0.1:65535", true},
      {'2', "10.0.0.1:65536", false},
      {'2', "10.0.0.1:0", false},
      {'2', "10.0.0.1:", false},
      {'2', "10.0.0.1:30a", false},
      {'2', "10.0.0.1:99999999999999999999", false},
      {'2', "", false},
      {'2', "   ", false},
      {'2', "host\tname", false},
      {'2', "host\x7Fname", false},
      {'2', fifty, true},
      {'2', fifty + "h", false},
      {'1', twenty, true},
      {'1', twenty + "n", false},
      {'1', "NIU:abc", true},  // no port on RENPAC
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckHostAddress(c.link, c.host), c.accepted ? "" : MSG_ENDERECO) << c.link << " [" << c.host << "]";
    std::string host = "unchanged";
    EXPECT_EQ(CheckHost(c.link - '0', c.host, &host).empty(), c.accepted) << c.host;
    if (c.accepted) {
      EXPECT_EQ(host.find(' '), std::string::npos) << c.host;
    }
  }
}

// Disconnect is offered for the links that keep a connection up: own
// central, RENPAC and dial-up; not for the direct ones nor an unconfigured
// link.
TEST(SetupChecks, DisconnectOfferedByTheLinkType) {
  const char kept = Init().COM_TIPOCON1;
  const std::string offered = "014";
  for (char link : std::string("0123456 X")) {
    EditInit()->COM_TIPOCON1 = link;
    EXPECT_EQ(LinkOffersDisconnect(), offered.find(link) != std::string::npos) << "link '" << link << "'";
  }
  EditInit()->COM_TIPOCON1 = kept;
}

}  // namespace
