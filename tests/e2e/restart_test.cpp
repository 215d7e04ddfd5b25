// The terminal killed in the middle of an authorization and started again.
#include "e2e/e2e_fixture.h"
#include "platform/clock.h"
#include "platform/fs.h"

using namespace e2e;
using testing_support::WaitFor;

namespace {

class Restart : public E2eTest {
 protected:
  int StoredTransactions() { return std::atoi(Query("SELECT COUNT(*) FROM files_pos WHERE file_num = 9").c_str()); }
  int StoredProducts() { return std::atoi(Query("SELECT COUNT(*) FROM files_pos WHERE file_num = 10").c_str()); }
};

}  // namespace

TEST_F(Restart, KilledDuringAnAuthorizationKeepsWhatWasStored) {
  // The third authorization is answered 15 s late, once.
  StartAll(4, 1, {"--fault", "delay:ms=15000:mti=0100:skip=2:times=1"});
  ASSERT_FALSE(Authorize("A001", {kLosartana}).empty());
  const std::string auth = Authorize("A002", {kMetformina});
  ASSERT_FALSE(auth.empty());
  ASSERT_EQ(Call("venda", File({SaleHeader("V001", "0001000999", auth), SaleItem(kMetformina, 1, 1100)}), 60000)
                .substr(0, 8),
            "V00103OK");
  const int stored = StoredTransactions();
  ASSERT_GE(stored, 3);

  Send("aut3", File({AuthHeader("A003"), AuthItem(kCaptopril)}));
  ASSERT_TRUE(WaitFor([&] { return Requests("0100") >= 3; }, 30000));
  KillTerminal();

  EXPECT_EQ(Query("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(StoredTransactions(), stored);

  // Started again, it serves the command left behind and the next one.
  ASSERT_TRUE(StartTerminal());
  std::optional<std::string> r = Await("aut3", 60000);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->substr(0, 8), "A00301OK") << *r;
  EXPECT_EQ(Call("t97", "ABCD97\r\n"), "ABCD97OK\r\n");
  EXPECT_EQ(Call("cons", "C00104" + auth + "1\r\n", 60000).substr(0, 8), "C00104OK");
  ASSERT_EQ(StopTerminal(), 0);
  EXPECT_EQ(Query("PRAGMA integrity_check"), "ok");
  EXPECT_GE(StoredTransactions(), stored + 1);
}

TEST_F(Restart, KilledWhileAnAuthorizationIsStoredKeepsItWhole) {
  // An authorization of many products stores its record and every product
  // with it. The terminal is killed the moment the record can be seen: the
  // products must be there too, or the record must not.
  StartAll();
  std::vector<std::string> lines = {AuthHeader("A001")};
  for (int i = 0; i < 40; ++i) {
    char ean[14];
    std::snprintf(ean, sizeof ean, "78900000%05d", i);
    lines.push_back(AuthItem(ean));
  }
  const std::string first = Call("aut1", File(lines), 90000);
  ASSERT_EQ(first.substr(0, 8), "A00101OK") << first;
  const int perAuthorization = static_cast<int>(Lines(first).size()) - 1;
  ASSERT_GE(perAuthorization, 40);
  const int lots = StoredTransactions();
  const int products = StoredProducts();
  ASSERT_EQ(products, perAuthorization);

  lines[0] = AuthHeader("A002");
  Send("aut2", File(lines));
  const std::int64_t end = platform::MonotonicMs() + 60000;
  while (StoredTransactions() == lots && platform::MonotonicMs() < end) {
  }
  KillTerminal();
  ASSERT_EQ(StoredTransactions(), lots + 1);
  EXPECT_EQ(StoredProducts(), products + perAuthorization);
}
