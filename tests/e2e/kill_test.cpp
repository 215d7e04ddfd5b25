// The terminal killed with SIGKILL at random instants while authorizations
// and sales go through it, and started again each time. Afterwards every
// command has had exactly one response, no transaction the terminal stored
// reached the host a second time, nothing was stored twice and the database
// is whole.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>

#include "base/records.h"
#include "e2e/e2e_fixture.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "store/database.h"

using namespace e2e;
using testing_support::ReadAll;

namespace {

// Kills in one run: ZOLT_KILLS when set; fewer in the sanitizer build, where
// every start of the terminal is much slower.
int KillsWanted() {
  if (const char* n = std::getenv("ZOLT_KILLS")) return std::max(1, std::atoi(n));
#if defined(__SANITIZE_ADDRESS__)
  return 25;
#else
  return 100;
#endif
}

std::string Digits(unsigned long value, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lu", width, value);
  return buf;
}

// An authorization request or a sale seen by the host, with its answer.
struct HostExchange {
  std::string mti;
  std::string field60;  // the prescription of an authorization, the authorizations of a sale
  bool approved = false;
  std::string hostNsu;  // field 37 of the answer
};

// One command the automation software sent.
struct Command {
  std::string name;
  std::string tag;  // what marks its requests at the host (in field 60)
  bool sale = false;
};

class Kill : public E2eTest {
 protected:
  std::int64_t Now() const { return platform::MonotonicMs(); }

  // Takes every response file there is, as the automation software does: read,
  // counted under its name, removed. Hidden names are responses still being
  // written.
  void TakeResponses() {
    for (const std::string& name : platform::ListDir(Dir("REC"))) {
      const std::string path = platform::JoinPath(Dir("REC"), name);
      if (name[0] == '.' || !platform::IsRegularFile(path)) continue;
      std::string text = ReadAll(path);
      platform::POS_iDeleteFile(path);
      answers_[name].push_back(text);
    }
  }

  bool WaitAnswer(const std::string& name, int timeout_ms) {
    const std::int64_t end = Now() + timeout_ms;
    for (;;) {
      TakeResponses();
      if (!answers_[name].empty()) return true;
      if (Now() > end) return false;
      platform::SleepMs(5);
    }
  }

  // Sends a command; `killAfterMs` later, whether it was answered by then or
  // not, the terminal is killed and started again. Then the response.
  std::string Run(const Command& c, const std::string& bytes, std::int64_t killAfterMs) {
    sent_.push_back(c);
    Send(c.name, bytes);
    const std::int64_t kill = Now() + killAfterMs;
    while (Now() < kill) {
      TakeResponses();
      platform::SleepMs(2);
    }
    KillTerminal();
    ++kills_;
    EXPECT_TRUE(StartTerminal());
    EXPECT_TRUE(WaitAnswer(c.name, 120000)) << c.name;
    return answers_[c.name].empty() ? "" : answers_[c.name].front();
  }

  // Sends a command and waits for its response; the milliseconds it took.
  std::int64_t Measure(const Command& c, const std::string& bytes, std::string* response) {
    sent_.push_back(c);
    const std::int64_t start = Now();
    Send(c.name, bytes);
    EXPECT_TRUE(WaitAnswer(c.name, 120000)) << c.name;
    *response = answers_[c.name].empty() ? "" : answers_[c.name].front();
    return Now() - start;
  }

  // Authorization requests and sales the host received, each with the answer
  // that followed it.
  std::vector<HostExchange> Exchanges() const {
    std::vector<HostExchange> out;
    bool open = false;
    for (const nlohmann::json& j : SimRecord()) {
      const std::string dir = j.value("dir", "");
      const std::string mti = j.value("mti", "");
      if (!j.contains("fields")) continue;
      const nlohmann::json& f = j["fields"];
      if (dir == "in") {
        const std::string proc = f.value("3", "");
        open = (mti == "0100" || mti == "0200") && proc.compare(0, 5, "00000") == 0;
        if (open) out.push_back({mti, f.value("60", ""), false, ""});
      } else if (dir == "out" && open && !out.empty() && mti == out.back().mti.substr(0, 2) + "10") {
        out.back().approved = f.value("39", "") == "00";
        out.back().hostNsu = f.value("37", "");
        open = false;
      }
    }
    return out;
  }

  // The transaction records the terminal stored.
  std::vector<LotRec> StoredLots() const {
    std::vector<LotRec> lots;
    auto rows = QueryRows("SELECT file_data FROM files_pos WHERE file_num = 9 ORDER BY recno");
    EXPECT_TRUE(rows.has_value());
    if (!rows) return lots;
    for (const std::string& data : *rows) {
      LotRec lot{};
      PosUnescape(data, &lot, sizeof lot);
      lots.push_back(lot);
    }
    return lots;
  }

  std::map<std::string, std::vector<std::string>> answers_;
  std::vector<Command> sent_;
  int kills_ = 0;
};

}  // namespace

TEST_F(Kill, EveryCommandAnsweredOnceAndNoStoredTransactionSentAgain) {
  const int wanted = KillsWanted();
  const unsigned seed = static_cast<unsigned>(platform::NowMs());
  std::mt19937 rng(seed);
  std::cout << "seed " << seed << ", kills " << wanted << std::endl;
  StartAll();

  const char* products[] = {kLosartana, kMetformina, kCaptopril};
  auto authorization = [&](int k, std::string* bytes) {
    const unsigned long prescriber = 100000000ul + static_cast<unsigned long>(k);
    const std::string id = "A" + Digits(static_cast<unsigned long>(k % 1000), 3);
    *bytes = File({Pad(id + "01" + Pad(kCard, 19) + kConvVida + "260115" + "0" + Digits(prescriber, 9) + "SP", 168),
                   AuthItem(products[k % 3])});
    return Command{"a" + Digits(static_cast<unsigned long>(k), 5), Digits(prescriber, 9) + "SP", false};
  };
  auto sale = [&](int k, const std::string& auth, std::string* bytes) {
    const std::string id = "V" + Digits(static_cast<unsigned long>(k % 1000), 3);
    *bytes = File({SaleHeader(id, Digits(static_cast<unsigned long>(k), 10), auth), SaleItem(products[k % 3], 1, 1000)});
    return Command{"v" + Digits(static_cast<unsigned long>(k), 5), auth, true};
  };
  auto authNumber = [](const std::string& r) { return r.size() >= 67 && r.compare(4, 4, "01OK") == 0 ? r.substr(55, 12) : ""; };
  // Killed after its request may have left and before its answer was
  // stored, a command is answered as pending at the host, never sent again.
  auto pendingAtHost = [](const std::string& r) {
    return r.size() >= 48 && r.compare(6, 2, "ER") == 0 && r.compare(8, 28, "Pendente no autorizador NSU ") == 0;
  };

  // The first authorization and sale, not killed, give the time each takes
  // (the first also initializes the terminal).
  std::string bytes, r;
  Command c = authorization(0, &bytes);
  Measure(c, bytes, &r);
  const std::string auth0 = authNumber(r);
  ASSERT_FALSE(auth0.empty()) << r;
  const std::int64_t authMs = Measure(authorization(1, &bytes), bytes, &r);
  const std::string auth1 = authNumber(r);
  ASSERT_FALSE(auth1.empty()) << r;
  const std::int64_t saleMs = Measure(sale(1, auth1, &bytes), bytes, &r);
  ASSERT_EQ(r.substr(4, 4), "03OK") << r;
  std::cout << "authorization " << authMs << " ms, sale " << saleMs << " ms" << std::endl;

  // Each command is killed somewhere between its sending and a little after
  // the time it takes when nothing happens to it.
  auto killAt = [&](std::int64_t ms) {
    return std::uniform_int_distribution<std::int64_t>(0, ms + ms / 2)(rng);
  };
  int authorizations = 2, sales = 1, salesRefused = 0, pending = 0;
  std::vector<std::string> refusedSales;
  for (int k = 2; kills_ < wanted; ++k) {
    r = Run(authorization(k, &bytes), bytes, killAt(authMs));
    ++authorizations;
    const std::string auth = authNumber(r);
    if (pendingAtHost(r)) {
      ++pending;
      continue;
    }
    EXPECT_FALSE(auth.empty()) << "authorization " << k << ": " << r;
    if (auth.empty() || kills_ >= wanted) continue;
    c = sale(k, auth, &bytes);
    r = Run(c, bytes, killAt(saleMs));
    ++sales;
    if (pendingAtHost(r)) {
      ++pending;
    } else if (r.compare(4, 4, "03OK") != 0) {
      ++salesRefused;
      refusedSales.push_back(c.tag);
    }
  }

  // Whatever is left is answered; then nothing more comes.
  EXPECT_TRUE(testing_support::WaitFor([&] { return platform::ListDir(Dir("ENV")).empty(); }, 60000));
  platform::SleepMs(1000);
  TakeResponses();
  ASSERT_EQ(StopTerminal(), 0);
  TakeResponses();

  // Every command answered exactly once.
  int answeredTwice = 0;
  for (const Command& s : sent_) {
    const std::size_t n = answers_[s.name].size();
    EXPECT_EQ(n, 1u) << s.name;
    if (n > 1) ++answeredTwice;
  }
  EXPECT_EQ(answers_.size(), sent_.size()) << "responses to commands never sent";

  // At the host: requests per command, and what the terminal stored.
  const std::vector<HostExchange> exchanges = Exchanges();
  std::map<std::string, std::vector<std::size_t>> byTag;  // exchanges of each command, in order
  for (const Command& s : sent_) {
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
      const bool mine = exchanges[i].mti == (s.sale ? "0200" : "0100") &&
                        exchanges[i].field60.find(s.tag) != std::string::npos;
      if (mine) byTag[s.tag].push_back(i);
    }
  }
  int sentAgain = 0, approvedTwice = 0;
  for (const auto& [tag, list] : byTag) {
    if (list.size() > 1) ++sentAgain;
    int approved = 0;
    for (std::size_t i : list) approved += exchanges[i].approved ? 1 : 0;
    if (approved > 1) ++approvedTwice;
  }
  // A command whose request may have left is answered, never sent again.
  EXPECT_EQ(sentAgain, 0);
  std::map<std::string, int> storedPerTag;
  int storedSentAgain = 0;
  for (const LotRec& lot : StoredLots()) {
    const std::string nsu = Digits(lot.LOT_NSUHOST, 12);
    std::string tag;
    std::size_t at = exchanges.size();
    for (const auto& [t, list] : byTag)
      for (std::size_t i : list)
        if (exchanges[i].approved && exchanges[i].hostNsu == nsu) {
          tag = t;
          at = i;
        }
    ASSERT_NE(at, exchanges.size()) << "stored transaction " << nsu << " not found at the host";
    ++storedPerTag[tag];
    // Nothing of this command reached the host after the answer it stored.
    if (byTag[tag].back() != at) {
      ++storedSentAgain;
      ADD_FAILURE() << "stored transaction " << nsu << " (" << tag << ") sent to the host again";
    }
  }
  int storedTwice = 0;
  for (const auto& [tag, n] : storedPerTag) {
    EXPECT_EQ(n, 1) << tag << " stored " << n << " times";
    if (n > 1) ++storedTwice;
  }
  // A sale refused is one whose first request the host approved while the
  // terminal was killed before it could store the answer.
  for (const std::string& tag : refusedSales) {
    const std::vector<std::size_t>& list = byTag[tag];
    EXPECT_TRUE(list.size() > 1 && exchanges[list.front()].approved) << "sale " << tag << " refused";
  }
  EXPECT_EQ(Query("PRAGMA integrity_check"), "ok");
  // Every command answered as pending is in the operator's report.
  EXPECT_EQ(std::atoi(Query("SELECT COUNT(*) FROM host_pending").c_str()), pending);

  // Where the kills fell: commands answered from the journal after a restart.
  const std::string log = TerminalLog();
  int replayed = 0;
  for (std::size_t at = log.find("ja respondido"); at != std::string::npos; at = log.find("ja respondido", at + 1))
    ++replayed;
  std::cout << "kills " << kills_ << ", authorizations " << authorizations << ", sales " << sales
            << "; answered twice " << answeredTwice << "; sent to the host again " << sentAgain
            << " (approved twice " << approvedTwice << "); stored twice " << storedTwice
            << "; stored and sent again " << storedSentAgain << "; sales refused " << salesRefused
            << "; pending at the host " << pending << "; answered from the journal after a restart " << replayed
            << std::endl;
}
