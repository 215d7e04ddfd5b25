/*
 * Builds the fixed-width lines of the terminal's command files and drives two child processes: a
 * host simulator and the terminal itself, optionally started through a runner program. StartSim
 * must come before Configure, because the configured host address uses the port the simulator
 * reports, and Configure must come before StartTerminal. A test sends a command by moving a file
 * into the ENV directory and reads the answer from REC once the terminal has removed the command.
 * Checks then read back the simulator's JSON-lines record, the terminal's SQLite database and its
 * daily log files. TearDown stops the terminal first, then scans its stderr, then stops the
 * simulator.
 */
#include "e2e/e2e_fixture.h"

#include <signal.h>
#include <sqlite3.h>

#include <cstdio>
#include <utility>
#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/fs.h"
#include "store/database.h"

using testing_support::BuiltExecutable;
using testing_support::ReadAll;
using testing_support::RunProgram;
using testing_support::WaitFor;

namespace e2e {

// Longer text is cut as well as shorter text filled: Pad("SP", 4) gives "SP  " and Pad("ABCDEF",
// 3) gives "ABC".
std::string Pad(std::string text, std::size_t n) {
  text.resize(n, ' ');
  return text;
}

std::string Er(const std::string& text) { return Pad(text, 40); }

namespace {

// Zero-fills to width but never cuts: Num(2300, 7) gives "0002300", while Num(12345678, 7) gives
// eight digits and shifts every later column of the line.
std::string Num(unsigned long value, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lu", width, value);
  return buf;
}

}  // namespace

// Everything past the prescriber's state is spaces up to column 168, so the track columns stay
// blank unless a test writes into them.
std::string AuthHeader(const std::string& id, const std::string& card, const std::string& conv) {
  // Card, convênio, prescription 15/01/26, CRM 12345 SP, tracks blank.
  return Pad(id + "01" + Pad(card, 19) + conv + "260115" + "0" + "000012345" + "SP", 168);
}

// Layout: EAN, fifteen blank columns, a two-digit quantity, then the seven-digit PMC and price.
std::string AuthItem(const std::string& ean, int quantity, unsigned pmc, unsigned price) {
  return ean + "       " + "        " + Num(static_cast<unsigned long>(quantity), 2) + Num(pmc, 7) + Num(price, 7);
}

std::string SaleHeader(const std::string& id, const std::string& saleNumber, const std::string& authNumber) {
  return id + "03" + saleNumber + authNumber;
}

// After the payment character come fifteen blanks, then the name padded to 40 columns.
std::string SaleItem(const std::string& ean, int quantity, unsigned price, char payment, const std::string& name) {
  return ean + Num(static_cast<unsigned long>(quantity), 2) + Num(price, 7) + std::string(1, payment) + "        " +
         "       " + Pad(name, 40);
}

std::string CancelHeader(const std::string& id, const std::string& authNumber, char type,
                         const std::string& saleNumber) {
  return id + "1021" + authNumber + std::string(1, type) + saleNumber;
}

std::string CancelItem(const std::string& ean, int quantity, unsigned price, char payment) {
  return ean + Num(static_cast<unsigned long>(quantity), 2) + Num(price, 7) + std::string(1, payment) + "        " +
         Pad("PRODUTO", 40);
}

// Every line ends in CRLF, the last one included; an empty vector gives an empty string.
std::string File(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// Splits on CRLF only; a trailing CRLF adds no empty line, but an empty line in the middle is
// kept: "a\r\n\r\nb" gives {"a", "", "b"}.
std::vector<std::string> Lines(const std::string& response) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < response.size()) {
    std::size_t end = response.find("\r\n", pos);
    if (end == std::string::npos) {
      out.push_back(response.substr(pos));
      break;
    }
    out.push_back(response.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

// The terminal is stopped before pdv.err is read, so the scan sees everything the process wrote up
// to its exit.
void E2eTest::TearDown() {
  if (term_.running()) {
    EXPECT_EQ(StopTerminal(30000), 0) << "exit status of the terminal";
  }
  // Whatever the test looked at, the terminal must not have died on the way.
  const std::string err = ReadAll(dir_.File("pdv.err"));
  for (const char* fatal : {"runtime error", "AddressSanitizer", "terminate called", "LeakSanitizer"})
    EXPECT_EQ(err.find(fatal), std::string::npos) << err;
  // The simulator's exit status is not checked; it is only given up to ten seconds to end.
  if (sim_.running()) {
    sim_.Signal(SIGTERM);
    int status = 0;
    sim_.Wait(10000, &status);
  }
}

// Port 0 lets the simulator pick a free port and write it to the ready file. Text that atoi cannot
// read as a number gives 0, and StartSim then returns false.
bool E2eTest::StartSim(const std::vector<std::string>& extra) {
  const std::string ready = dir_.File("sim.port");
  std::vector<std::string> args = {"--port", "0", "--ready-file", ready, "--record", dir_.File("sim.jsonl")};
  if (sim_quiet_) args.push_back("-q");
  args.insert(args.end(), extra.begin(), extra.end());
  if (!sim_.Start(BuiltExecutable("central-sim"), args, dir_.File("sim.out"), dir_.File("sim.err"))) return false;
  if (!WaitFor([&] { return platform::FileSize(ready) > 0; }, 10000)) return false;
  port_ = std::atoi(ReadAll(ready).c_str());
  return port_ > 0;
}

bool E2eTest::Configure(int layout, int opmode, const std::vector<std::string>& more) {
  std::vector<std::string> args = {"config",
                                   "--workdir",
                                   Workdir(),
                                   "terminal=123456789",
                                   "cnpj=11222333000181",
                                   "link=2",
                                   "host=127.0.0.1:" + std::to_string(port_),
                                   "opmode=" + std::to_string(opmode),
                                   "layout=" + std::to_string(layout)};
  // Command and response directories are set only for operating modes 1 and 2; the interface
  // directory is set for every mode.
  if (opmode == 1 || opmode == 2) {
    args.push_back("command-dir=" + Dir("ENV"));
    args.push_back("response-dir=" + Dir("REC"));
  }
  args.push_back("interface-dir=" + Dir("INT"));
  // Extra settings come last, after the defaults above.
  args.insert(args.end(), more.begin(), more.end());
  std::string out, err;
  int rc = RunTerminalCommand(args, &out, &err);
  if (rc != 0) ADD_FAILURE() << "config: " << rc << " " << err;
  return rc == 0;
}

namespace {

// The program and arguments that start `zolt-pdv args...` through `runner`.
std::pair<std::string, std::vector<std::string>> Through(const std::vector<std::string>& runner,
                                                         const std::vector<std::string>& args) {
  // With a runner such as {"valgrind", "-q"}, the program becomes "valgrind" and its arguments are
  // "-q", the terminal's path, then args.
  if (runner.empty()) return {BuiltExecutable("zolt-pdv"), args};
  std::vector<std::string> all(runner.begin() + 1, runner.end());
  all.push_back(BuiltExecutable("zolt-pdv"));
  all.insert(all.end(), args.begin(), args.end());
  return {runner[0], all};
}

}  // namespace

int E2eTest::RunTerminalCommand(const std::vector<std::string>& args, std::string* out, std::string* err) const {
  const auto [program, all] = Through(runner_, args);
  return RunProgram(program, all, 30000, out, err);
}

bool E2eTest::StartTerminal() {
  const auto [program, all] = Through(runner_, {"--headless", "--workdir", Workdir()});
  return term_.Start(program, all, dir_.File("pdv.out"), dir_.File("pdv.err"));
}

// Returns -1 both when no terminal is running and when it has not exited within the timeout;
// otherwise it returns the status filled in by Wait.
int E2eTest::StopTerminal(int timeout_ms) {
  if (!term_.running()) return -1;
  term_.Signal(SIGTERM);
  int status = -1;
  if (!term_.Wait(timeout_ms, &status)) return -1;
  return status;
}

void E2eTest::KillTerminal() {
  term_.Signal(SIGKILL);
  int status = 0;
  term_.Wait(10000, &status);
}

void E2eTest::StartAll(int layout, int opmode, const std::vector<std::string>& simArgs) {
  ASSERT_TRUE(StartSim(simArgs));
  ASSERT_TRUE(Configure(layout, opmode));
  ASSERT_TRUE(StartTerminal());
}

void E2eTest::Send(const std::string& name, const std::string& bytes) {
  // The bytes are written outside ENV and then renamed into it, so the command reaches ENV in one
  // step rather than being written there piece by piece; seq_ keeps the temporary names distinct.
  const std::string tmp = dir_.File("outgoing-" + std::to_string(++seq_));
  ASSERT_TRUE(platform::WriteFile(tmp, bytes));
  ASSERT_TRUE(platform::RenamePath(tmp, platform::JoinPath(Dir("ENV"), name)));
}

std::optional<std::string> E2eTest::Await(const std::string& name, int timeout_ms) {
  const std::string cmd = platform::JoinPath(Dir("ENV"), name);
  // The terminal removing the command file is the sign that it has finished; only then is the
  // response looked for.
  if (!WaitFor([&] { return !platform::FileExists(cmd); }, timeout_ms)) return std::nullopt;
  const std::string resp = platform::JoinPath(Dir("REC"), name);
  if (!platform::FileExists(resp)) return std::nullopt;
  return ReadAll(resp);
}

std::string E2eTest::Call(const std::string& name, const std::string& bytes, int timeout_ms) {
  // Deleting the old response first stops a previous call with the same name from being read as
  // this call's answer.
  platform::POS_iDeleteFile(platform::JoinPath(Dir("REC"), name));
  Send(name, bytes);
  const std::string cmd = platform::JoinPath(Dir("ENV"), name);
  std::optional<std::string> r = Await(name, timeout_ms);
  if (r) return *r;
  // "<timeout>" means the command was never taken; "<no response>" means it was taken but no
  // answer was found.
  return platform::FileExists(cmd) ? "<timeout>" : "<no response>";
}

std::string E2eTest::Authorize(const std::string& id, const std::vector<std::string>& eans) {
  std::vector<std::string> lines = {AuthHeader(id)};
  for (const std::string& e : eans) lines.push_back(AuthItem(e));
  std::string r = Call(id + ".aut", File(lines), 60000);
  // Success needs "01OK" at column 4 and at least 67 characters, enough to hold the 12-character
  // authorization number at column 55 that is returned.
  if (r.size() < 67 || r.compare(4, 4, "01OK") != 0) {
    ADD_FAILURE() << "authorization: " << r;
    return "";
  }
  return r.substr(55, 12);
}

int E2eTest::Requests(const std::string& mti) const {
  int n = 0;
  for (const nlohmann::json& j : SimRecord())
    if (j.value("dir", "") == "in" && j.value("mti", "") == mti) ++n;
  return n;
}

std::vector<nlohmann::json> E2eTest::SimRecord() const {
  std::vector<nlohmann::json> out;
  const std::string text = ReadAll(dir_.File("sim.jsonl"));
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    // Parsing without exceptions turns empty or unparseable lines into discarded values, and those
    // are dropped.
    nlohmann::json j = nlohmann::json::parse(text.substr(pos, end - pos), nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
    pos = end + 1;
  }
  return out;
}

std::optional<std::vector<std::string>> E2eTest::QueryRows(const std::string& sql) const {
  sqlite3* db = nullptr;
  std::optional<std::vector<std::string>> out;
  const std::string path = platform::JoinPath(Workdir(), POS_DB_NAME);
  // The database is opened read-only, and the busy timeout waits up to five seconds while the
  // terminal holds a lock.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      std::vector<std::string> rows;
      int rc;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        // Only the first column is read; a NULL is shown as "<null>".
        const unsigned char* t = sqlite3_column_text(st, 0);
        rows.emplace_back(t ? std::string(reinterpret_cast<const char*>(t),
                                          static_cast<std::size_t>(sqlite3_column_bytes(st, 0)))
                            : "<null>");
      }
      // Rows are returned only when the statement ran to completion; an open, prepare or step
      // error gives nullopt.
      if (rc == SQLITE_DONE) out = std::move(rows);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

std::string E2eTest::Query(const std::string& sql) const {
  std::optional<std::vector<std::string>> rows = QueryRows(sql);
  // "<error>" stands for both a failed query and a query that returned no rows.
  return rows && !rows->empty() ? rows->front() : "<error>";
}

std::string E2eTest::TerminalLog() const {
  std::string text;
  for (const std::string& f : platform::ListDir(Workdir()))
    if (f.size() == 14 && f.compare(10, 4, ".F00") == 0) text += ReadAll(platform::JoinPath(Workdir(), f));
  return text;
}

}  // namespace e2e
