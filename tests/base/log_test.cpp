/*
 * Checks the day log through its public calls. Each test logs with a fixed clock in its own
 * temporary directory, then reads the day's file back as raw bytes or as lines parsed by ParseLog.
 * LogTest's SetUp makes the temporary directory the terminal's directory and sets the clock, so
 * every stamp and the file name are known in advance. Tests move the clock to reach a later
 * millisecond or midnight. Other tests cover splitting of long messages, escaping of control
 * characters, masking of passwords, ordering between threads, clean-up of old files, the error box
 * and the copy of errors on standard error.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <regex>
#include <thread>

#include "base/carddata.h"
#include "base/state.h"
#include "base/transaction.h"
#include "platform/fs.h"
#include "support/testing.h"
#include "store/params.h"

using testing_support::ReadAll;
using testing_support::ReadLines;
using testing_support::RecordingUi;
using testing_support::ScopedClock;
using testing_support::ScopedUi;
using testing_support::TempDir;

namespace {

// One parsed line of the log; an empty stamp marks an empty line, such as the one a separator
// writes.
struct LogLine {
  std::string stamp;
  unsigned thread;
  std::string text;
};

// Splits a log file into its lines; every line starts with CR LF.
std::vector<LogLine> ParseLog(const std::string& path) {
  // The groups are the stamp (day-month-year and time with milliseconds), the thread number before
  // ">>", and the text after one optional blank; a line that does not match fails the test and is
  // left out.
  static const std::regex re(R"(^(\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\.\d{3}) (\d+)>> ?(.*)$)");
  std::vector<LogLine> out;
  std::string all = ReadAll(path);
  EXPECT_TRUE(all.empty() || all.rfind("\r\n", 0) == 0) << "the file must start with CR LF";
  for (const std::string& l : ReadLines(path)) {
    if (l.empty()) {
      // Empty lines are kept as entries so that tests counting lines also see a separator's blank
      // line.
      out.push_back({"", 0, ""});
      continue;
    }
    std::smatch m;
    EXPECT_TRUE(std::regex_match(l, m, re)) << "bad line: [" << l << "]";
    // regex_match leaves m empty when it fails, so the size check keeps a bad line away from
    // stoul.
    if (m.size() == 4) out.push_back({m[1], static_cast<unsigned>(std::stoul(m[2])), m[3]});
  }
  if (!out.empty() && out.front().stamp.empty()) out.erase(out.begin());  // before the first CR LF
  return out;
}

class LogTest : public ::testing::Test {
 protected:
  // Every test starts on 26 March 2009 at 09:51:16.123 local time, so the day's file is
  // 2009-03-26.F00 and each stamp is predictable.
  void SetUp() override {
    dir.UseAsWorkingDir();
    clk.clock.SetLocal(2009, 3, 26, 9, 51, 16, 123);
  }
  // Path of the day's file for log number 0: year-month-day followed by the suffix F00.
  std::string Today() const { return dir.File("2009-03-26.F00"); }
  TempDir dir;
  ScopedClock clk;
};

TEST_F(LogTest, LineFormatPiecesAndTrailingBlanks) {
  // 130 characters make three pieces of 60, 60 and 10, each on its own line with the same stamp
  // and thread.
  Log(2, "%s", std::string(130, 'x').c_str());
  Log(0, "abc   ");
  std::string raw = ReadAll(Today());
  // 36 bytes: CR LF (2), the stamp (23), " 2>> " (5) and the first 6 characters of the message.
  EXPECT_EQ(raw.substr(0, 36), "\r\n26-03-2009 09:51:16.123 2>> xxxxxx");
  auto lines = ParseLog(Today());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, std::string(60, 'x'));
  EXPECT_EQ(lines[1].text, std::string(60, 'x'));
  EXPECT_EQ(lines[2].text, std::string(10, 'x'));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i].thread, 2u);
  EXPECT_EQ(lines[3].text, "abc");
  // The file ends with the last line's text and no line break, because every line starts with CR
  // LF rather than ending with one.
  EXPECT_EQ(raw.substr(raw.size() - 7), "0>> abc") << "trailing blanks are removed";
  // Within the same second only the milliseconds and the thread change.
  clk.clock.AdvanceMs(5);
  Log(3, "def");
  raw = ReadAll(Today());
  // 33 bytes: CR LF, the 23-character stamp now ending in .128, " 3>> " and "def".
  EXPECT_EQ(raw.substr(raw.size() - 33), "\r\n26-03-2009 09:51:16.128 3>> def");
}

TEST_F(LogTest, LineBreaksAndEmptyMessages) {
  // Nothing is left once the breaks are removed, so the file is not even created.
  Log(0, "\r\n\r\n");
  EXPECT_FALSE(platform::FileExists(Today())) << "a message of line breaks writes nothing";
  Log(0, "fim\r\n");
  auto lines = ParseLog(Today());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "fim");
}

TEST_F(LogTest, PercentFIsWrittenLiterallyAndConsumesNoArgument) {
  // The expected text shows %f written as "&f", 7 taken by %d, and %% still giving one percent
  // sign.
  const char* format = "valor %f e %d, %%f";
  Log(0, format, 7);
  auto lines = ParseLog(Today());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "valor &f e 7, %f");
}

TEST_F(LogTest, SeparatorOpensABlock) {
  Log(0, "antes");
  LogSeparator(0, "Launching...");
  Log(0, "depois");
  auto raw = ReadLines(Today());
  // The separator writes a blank line and a line of 50 underscores before its caption, which is
  // why raw[2] is empty.
  ASSERT_EQ(raw.size(), 6u);  // "", antes, "", ____, Launching..., depois
  EXPECT_EQ(raw[2], "");
  EXPECT_NE(raw[3].find(">> " + std::string(50, '_')), std::string::npos);
  EXPECT_NE(raw[4].find(">> Launching..."), std::string::npos);
}

TEST_F(LogTest, MultiByteCharactersAreNotSplitAcrossPieces) {
  // "ç" and "ã" take two bytes each in UTF-8; the first piece must end after the whole "ç", its
  // 60th character, and the second must start with the whole "ã".
  std::string msg = std::string(59, 'a') + "çã" + std::string(10, 'b');
  Log(0, "%s", msg.c_str());
  auto lines = ParseLog(Today());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, std::string(59, 'a') + "ç");
  EXPECT_EQ(lines[1].text, "ã" + std::string(10, 'b'));
}

TEST_F(LogTest, MidnightGoesToTheNextDaysFile) {
  // 23:59:59.900 plus 200 ms is 00:00:00.100 on 27 March, so the second line opens the file
  // 2009-03-27.F00.
  clk.clock.SetLocal(2009, 3, 26, 23, 59, 59, 900);
  Log(0, "ultimo");
  clk.clock.AdvanceMs(200);
  Log(0, "primeiro");
  EXPECT_NE(ReadAll(Today()).find("ultimo"), std::string::npos);
  std::string next = ReadAll(dir.File("2009-03-27.F00"));
  EXPECT_NE(next.find("27-03-2009 00:00:00.100 0>> primeiro"), std::string::npos);
}

TEST_F(LogTest, OldLogsAreCleanedUpWhenTheDayChanges) {
  // A terminal that runs for months: the clean-up of its start is not the
  // only one, every change of day removes what has become too old.
  for (const char* name : {"2009-02-27.F00", "2009-02-28.F00", "2009-03-01.F00"})
    ASSERT_TRUE(platform::WriteFile(dir.File(name), "x"));
  clk.clock.SetLocal(2009, 3, 26, 23, 59, 59, 900);
  Log(0, "ultimo do dia");
  EXPECT_TRUE(platform::FileExists(dir.File("2009-02-27.F00"))) << "no clean-up within a day";
  clk.clock.AdvanceMs(200);
  // The first line of 27 March removes the files up to 28 February and keeps 1 March and the day's
  // file.
  Log(0, "primeiro do dia");
  EXPECT_FALSE(platform::FileExists(dir.File("2009-02-27.F00")));
  EXPECT_FALSE(platform::FileExists(dir.File("2009-02-28.F00")));  // 30 days before 27 March
  EXPECT_TRUE(platform::FileExists(dir.File("2009-03-01.F00")));
  EXPECT_TRUE(platform::FileExists(Today()));
}

TEST_F(LogTest, ControlCharactersFromOutsideCannotForgeALine) {
  // A text from a host, a file or another program that carries its own
  // line break and line head stays one line, its controls written as escapes.
  Log(2, "Host: %s", "aprovado\r\n26-03-2009 09:51:16.123 0>> Session terminated.");
  Log(2, "versao.dat: %s", "5.0\x1b[2J\x7f\tfim");
  Log(0, "\r\n[W32Sock] erro");  // a break before the text makes no line of its own
  auto lines = ParseLog(Today());
  ASSERT_EQ(lines.size(), 4u);
  // The escaped text is longer than 60 characters, so it takes two pieces, which are joined again
  // before comparing.
  EXPECT_EQ(lines[0].text + lines[1].text, "Host: aprovado\\r\\n26-03-2009 09:51:16.123 0>> Session terminated.");
  // ESC and DEL are written as \x1B and \x7F, and a tab as \t.
  EXPECT_EQ(lines[2].text, "versao.dat: 5.0\\x1B[2J\\x7F\\tfim");
  EXPECT_EQ(lines[3].text, "[W32Sock] erro");
  EXPECT_EQ(ReadAll(Today()).find("\r\n26-03-2009 09:51:16.123 0>> Session"), std::string::npos);
}

TEST_F(LogTest, PasswordsNeverReachTheFileWhoeverFormatsThem) {
  // Masking works on the text after formatting: the value after "Password=", the number after a
  // SENHA label and a quoted value after "senha" each become ****.
  Log(0, "FILES_INI   = %s", "RAS: Password=Segredo 99");
  Log(0, "%-17s = %u", "PFIX_SENHA", 4817u);
  Log(0, "opcao senha: \"a b\" e depois");
  // Texts that only speak of a password keep every word.
  Log(0, "Error: %s", "Campos de Senha não conferem !");
  Log(0, "RasDialFunc: Solicitada troca de senha");
  const std::string text = ReadAll(Today());
  // The raw bytes are searched as well as the parsed lines.
  EXPECT_EQ(text.find("Segredo"), std::string::npos);
  EXPECT_EQ(text.find("4817"), std::string::npos);
  EXPECT_EQ(text.find("a b"), std::string::npos);
  auto lines = ParseLog(Today());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text, "FILES_INI   = RAS: Password=****");
  EXPECT_EQ(lines[1].text, "PFIX_SENHA        = ****");
  EXPECT_EQ(lines[2].text, "opcao senha: \"****\" e depois");
  EXPECT_EQ(lines[3].text, "Error: Campos de Senha não conferem !");
  EXPECT_EQ(lines[4].text, "RasDialFunc: Solicitada troca de senha");
}

TEST_F(LogTest, ConcurrentWritersNeverInterleaveAMessage) {
  // Each message is 3 × 60 = 180 characters, so it splits into exactly three lines, each starting
  // with its tag.
  constexpr int kThreads = 6, kMessages = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int m = 0; m < kMessages; ++m) {
        // 3 pieces, each starting with the writer's tag.
        char tag[16];
        // The tag is 7 characters for threads 0 to 9, e.g. T3M042, which is why the check compares
        // the first 7 characters.
        std::snprintf(tag, sizeof tag, "T%dM%03d", t, m);
        std::string msg;
        for (int p = 0; p < 3; ++p) msg += std::string(tag) + std::string(60 - std::strlen(tag), '.');
        // The logged thread number is t % 4, so different writers can share a number and only the
        // tag tells them apart.
        Log(static_cast<unsigned>(t % 4), "%s", msg.c_str());
      }
    });
  }
  for (auto& th : threads) th.join();
  auto lines = ParseLog(Today());
  // 6 × 150 × 3 = 2700 lines; a piece from another writer between two pieces of one message would
  // shift a triple and break the tag check.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kMessages * 3));
  for (size_t i = 0; i < lines.size(); i += 3) {
    std::string tag = lines[i].text.substr(0, 7);
    EXPECT_EQ(lines[i + 1].text.substr(0, 7), tag) << "line " << i;
    EXPECT_EQ(lines[i + 2].text.substr(0, 7), tag) << "line " << i;
  }
}

TEST_F(LogTest, TwoThreadsLoggingLongFieldsNeverMixTheirLines) {
  // Each thread logs fields of ten lines (as the codec logs a long field:
  // one block, one write); a field's lines stay together and whole.
  constexpr int kFields = 300, kLines = 10;
  auto writer = [](unsigned t) {
    for (int f = 0; f < kFields; ++f) {
      // The block is destroyed at the end of each pass, after its ten lines have been added.
      LogBlock field(t);
      for (int l = 0; l < kLines; ++l) {
        char tag[24];
        // The tag, e.g. T1F042L3, is 8 characters and is padded to 50 with the thread's letter
        // ('b' for 1, 'c' for 2), leaving the 42 letters the check expects.
        std::snprintf(tag, sizeof tag, "T%uF%03dL%d", t, f, l);
        field.Line(std::string(tag) + std::string(50 - std::strlen(tag), static_cast<char>('a' + t)));
      }
    }
  };
  std::thread first(writer, 1), second(writer, 2);
  first.join();
  second.join();
  auto lines = ParseLog(Today());
  ASSERT_EQ(lines.size(), static_cast<size_t>(2 * kFields * kLines));
  // Groups of ten are checked from the first line, so each field's lines must be consecutive, in
  // order, and from a single thread.
  for (size_t i = 0; i < lines.size(); i += kLines) {
    const unsigned t = lines[i].thread;
    const std::string field = lines[i].text.substr(0, 6);  // "T1F042"
    for (int l = 0; l < kLines; ++l) {
      const LogLine& line = lines[i + l];
      EXPECT_EQ(line.thread, t) << "line " << i + l;
      EXPECT_EQ(line.text, field + "L" + std::to_string(l) + std::string(42, static_cast<char>('a' + t)))
          << "line " << i + l;
    }
  }
}

TEST_F(LogTest, LogFileRemovedOrRenamedIsMadeAgainWithTheNextLine) {
  struct Case {
    const char* what;
    bool rename;
  };
  // Each case ends by deleting both files, so the next case starts with no day file.
  for (const Case& c : {Case{"removed", false}, Case{"renamed", true}}) {
    Log(0, "antes");
    const std::string aside = dir.File("guardado.F00");
    if (c.rename) {
      ASSERT_TRUE(platform::RenamePath(Today(), aside)) << c.what;
    } else {
      platform::POS_iDeleteFile(Today());
    }
    Log(0, "depois");
    auto lines = ParseLog(Today());
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0].text, "depois") << c.what;
    if (c.rename) {
      const std::string kept = ReadAll(aside);
      EXPECT_NE(kept.find("antes"), std::string::npos);
      // The moved file holds only the line written before the move; the next line goes to a new
      // file at the day's path.
      EXPECT_EQ(kept.find("depois"), std::string::npos);
    }
    platform::POS_iDeleteFile(Today());
    platform::POS_iDeleteFile(aside);
  }
}

TEST_F(LogTest, ErrorReportKeepsPrintableLastErrorAndShowsTheBoxWhenAnOperatorIsExpected) {
  RecordingUi ui;
  ScopedUi scoped(&ui);
  // Quiet: the transaction of the thread is (a quiet attempt), or its
  // caller abandoned it.
  struct Case {
    // Each row gives the operating mode, the two reasons for silence, and whether exactly one box
    // is expected.
    int opmode;
    bool quiet;
    bool abandoned;
    bool box;
  } cases[] = {{OPMODE_AUTONOMOUS, false, false, true}, {OPMODE_SLAVE, false, false, true},
               {OPMODE_PDV, false, false, false},        {OPMODE_AUTONOMOUS, true, false, false},
               {OPMODE_AUTONOMOUS, false, true, false}};
  for (const Case& c : cases) {
    EditPfix()->PFIX_OPMODE = static_cast<std::uint8_t>(c.opmode);
    ThisTransaction().quiet = c.quiet;
    // The flag given to CancelScope stands for the caller having abandoned the transaction during
    // this pass.
    const std::atomic<bool> abandoned{c.abandoned};
    CancelScope cancel(&abandoned);
    size_t before = ui.boxes().size();
    ErrorReport(2, "Falha de Conexão\tok");
    EXPECT_EQ(ui.boxes().size() - before, c.box ? 1u : 0u)
        << "opmode " << c.opmode << " quiet " << c.quiet << " abandoned " << c.abandoned;
  }
  // The operating mode and the thread's transaction are shared state, so they are put back before
  // later tests run.
  ThisTransaction().quiet = false;
  EditPfix()->PFIX_OPMODE = OPMODE_AUTONOMOUS;
  ASSERT_FALSE(ui.boxes().empty());
  EXPECT_EQ(ui.boxes()[0].caption, "ATENÇÃO");
  EXPECT_EQ(ui.beeps(), 5);
  std::string last = LastErrorText();
  // The last-error text is kept at 255 characters: "ã" and the tab each become one blank, and
  // blanks fill everything from position 19, just after "ok".
  ASSERT_EQ(last.size(), 255u);
  EXPECT_EQ(last.substr(0, 20), "Falha de Conex o ok ");
  EXPECT_EQ(last.find_first_not_of(' ', 19), std::string::npos);
  // The log itself keeps the original UTF-8 text, prefixed with "Error: ".
  EXPECT_NE(ReadAll(Today()).find("2>> Error: Falha de Conexão"), std::string::npos);
}

// Errors and warnings also go to standard error, one line each: with the
// journal's "<N>" priority where standard error is the journal's stream,
// else after the program's name; card data masked and control characters
// made blanks. A refusal and the log's other lines stay out, and the same
// text again within a minute is only counted, the count said with the next
// one.
TEST_F(LogTest, ErrorsAndWarningsAlsoGoToStandardError) {
  RecordingUi ui;
  ScopedUi scoped(&ui);
  const std::string path = dir.File("stderr");
  // A file takes the place of standard error; its device and inode, written to JOURNAL_STREAM,
  // make the code treat standard error as the journal's stream.
  platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.valid());
  struct stat st;
  ASSERT_EQ(::fstat(file.get(), &st), 0);
  // Flushing first sends anything still buffered to the real standard error before the descriptor
  // is swapped; saved restores the original afterwards.
  std::fflush(stderr);
  platform::UniqueFd saved(::dup(STDERR_FILENO));
  ASSERT_EQ(::dup2(file.get(), STDERR_FILENO), STDERR_FILENO);
  const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  ::setenv("JOURNAL_STREAM", stream.c_str(), 1);
  NoteCardData("6037000000000017");
  SetErrorsToStandardError(true);

  ErrorReport(2, "Falha de Conexão");
  // In the expected text this quiet attempt comes out with "<4>" rather than "<3>".
  ThisTransaction().quiet = true;  // an attempt that is retried
  ErrorReport(2, "Falha de Conexão");
  ThisTransaction().quiet = false;
  // The clock stays fixed, so these calls fall within one minute: the third call is written again,
  // the fourth is only counted, and its count appears just before the warning.
  ErrorReport(2, "Falha de Conexão");
  ErrorReport(2, "Falha de Conexão");
  // Neither the refusal nor the plain log line appears in the expected output.
  RefusalReport(2, "51\rSaldo insuficiente");
  Log(2, "uma linha do log");
  // The card number noted earlier comes out masked as 603700******0017, and the tab becomes a
  // blank.
  LogWarning(2, "Arquivo do cartao %s\tmantido", "6037000000000017");
  ::unsetenv("JOURNAL_STREAM");
  // With JOURNAL_STREAM gone, the line has no priority and starts with the program's name,
  // test_base.
  LogError(2, "Sem permissão de escrita em %s", "/x");
  SetErrorsToStandardError(false);
  // After this switch is turned off, nothing more reaches standard error.
  ErrorReport(2, "desligado");

  ::dup2(saved.get(), STDERR_FILENO);
  ForgetCardData();
  EXPECT_EQ(ReadAll(path),
            "<3>Falha de Conexão\n"
            "<4>Falha de Conexão\n"
            "<3>Falha de Conexão\n"
            "<3>mensagem anterior repetida 1 vezes\n"
            "<4>Arquivo do cartao 603700******0017 mantido\n"
            "test_base: Sem permissão de escrita em /x\n");
  // The log keeps every one of them, the refusal included.
  const std::string log = ReadAll(Today());
  // In the log, the refusal's CR is escaped as \r.
  EXPECT_NE(log.find("Error: 51\\rSaldo insuficiente"), std::string::npos) << log;
  EXPECT_NE(log.find("Sem permissão de escrita em /x"), std::string::npos);
}

TEST_F(LogTest, ModemEntryDropsLeadingLineBreaks) {
  // Modem lines carry thread 0, and the leading breaks are removed rather than written as escapes.
  LogModem("\r\n\r\nOK %d", 1);
  auto lines = ParseLog(Today());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "OK 1");
  EXPECT_EQ(lines[0].thread, 0u);
}

TEST_F(LogTest, MemoryStatusBlock) {
  // The macro names the calling file in its first line, followed by seven value lines.
  LOG_MEMORY_STATUS(0);
  auto lines = ParseLog(Today());
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0].text.rfind("Memory Status: log_test.cpp(", 0), 0u);
  EXPECT_EQ(lines[1].text.rfind("dwMemoryLoad    = ", 0), 0u);
  EXPECT_EQ(lines[7].text.rfind("dwAvailVirtual  = ", 0), 0u);
}

// The cut-off is today minus the given days, borrowing 31 days from the previous month whatever
// its real length: 26 March − 30 gives −4 + 31 = 27 February; 10 January − 30 gives 11 December; 1
// March − 1 gives 31 February; 0 days gives today.
TEST_F(LogTest, CleanupCutOffCountsEveryMonthAs31Days) {
  struct Case {
    int y, m, d, days;
    const char* cutoff;
  } cases[] = {
      {2009, 3, 26, 30, "2009-02-27.F00"},
      {2009, 3, 31, 30, "2009-03-01.F00"},
      {2009, 1, 10, 30, "2008-12-11.F00"},
      {2009, 3, 1, 1, "2009-02-31.F00"},
      {2009, 3, 26, 0, "2009-03-26.F00"},
  };
  for (const Case& c : cases) {
    clk.clock.SetLocal(c.y, c.m, c.d);
    EXPECT_EQ(LogCleanupCutoff(0, c.days), c.cutoff) << c.y << "-" << c.m << "-" << c.d << " " << c.days;
  }
}

TEST_F(LogTest, CleanupDeletesOnlyOldLogsOfItsNumber) {
  for (const char* name : {"2009-02-27.F00", "2009-02-28.F00", "2008-12-01.F00", "2009-02-01.F01", "nota.txt"})
    platform::WriteFile(dir.File(name), "x");
  // On 26 March the cut-off is 27 February; files of number 0 dated on or before it are deleted,
  // while 2009-02-28, a file of number 1 and a file with another name stay.
  LogCleanup(0, 30);
  EXPECT_FALSE(platform::FileExists(dir.File("2009-02-27.F00")));
  EXPECT_FALSE(platform::FileExists(dir.File("2008-12-01.F00")));
  EXPECT_TRUE(platform::FileExists(dir.File("2009-02-28.F00")));
  EXPECT_TRUE(platform::FileExists(dir.File("2009-02-01.F01")));
  EXPECT_TRUE(platform::FileExists(dir.File("nota.txt")));
}

// A program that never set the terminal's directory (a test, a tool) runs in
// some directory of its own: the log neither writes nor cleans up there.
TEST_F(LogTest, WithoutTheTerminalsDirectoryNothingIsWrittenOrDeleted) {
  for (const char* name : {"2009-02-27.F00", "2009-03-26.F00"}) platform::WriteFile(dir.File(name), "x");
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The process's directory becomes the temporary one, so a write or clean-up by relative name
  // would land where the test looks.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // An empty name leaves the log without a terminal directory.
  UseWorkingDir("");
  Log(0, "linha sem diretorio");
  ErrorReport(0, "erro sem diretorio");
  LogCleanup(0, 30);
  EXPECT_EQ(LogFilePath(), "");
  ASSERT_EQ(::chdir(cwd), 0);
  // Both the process's directory and the terminal's are restored; the listing must still show only
  // the two files, and the day's file must still hold only "x".
  dir.UseAsWorkingDir();
  EXPECT_EQ(platform::ListDir(dir.path()), (std::vector<std::string>{"2009-02-27.F00", "2009-03-26.F00"}));
  EXPECT_EQ(ReadAll(Today()), "x");
  EXPECT_NE(LastErrorText().find("erro sem diretorio"), std::string::npos) << "the last-error text is still kept";
}

}  // namespace
