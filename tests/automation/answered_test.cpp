// The journal of answered commands in this process, with a real store and no
// host: what a command file finds in the journal when it is picked up (after
// a stop at any step of its answer), the start-up sweep, and an answer that
// cannot be written.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "automation/answered.h"
#include "automation/cmdfile.h"
#include "automation/dispatcher.h"
#include "base/log.h"
#include "base/state.h"
#include "platform/fs.h"
#include "store/database.h"
#include "store/journal.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "support/tempstore.h"
#include "support/testing.h"

using testing_support::ReadAll;
using testing_support::RecordingUi;
using testing_support::ScopedUi;
using testing_support::TempDir;

namespace {

constexpr unsigned T = THREAD_WORKER;
constexpr const char* kCommand = "AUT101\r\n";
constexpr const char* kAnswer = "AUT101OK\r\nLINHA\r\n";

class Answered : public testing_support::TempStoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempStoreTest::SetUp());
    Settings().gszPathComando = dir.File("ENV");
    Settings().gszPathResposta = dir.File("REC");
    Settings().gszPathInterface = dir.File("INT");
    ASSERT_TRUE(platform::MakeDirs(Settings().gszPathComando.get()));
    ASSERT_TRUE(platform::MakeDirs(Settings().gszPathResposta.get()));
  }

  std::string Cmd(const std::string& name) const { return platform::JoinPath(Settings().gszPathComando.get(), name); }
  std::string Resp(const std::string& name) const { return platform::JoinPath(Settings().gszPathResposta.get(), name); }

  // The command file `name` written with `bytes`, taken as the poll thread
  // takes it.
  CommandIdentity Take(const std::string& name, const std::string& bytes) {
    EXPECT_TRUE(platform::WriteFileAtomic(Cmd(name), bytes));
    platform::FileStat st;
    EXPECT_TRUE(platform::StatPath(Cmd(name), &st));
    CommandFile file;
    EXPECT_TRUE(file.Open(Cmd(name), name));
    CommandIdentity id;
    EXPECT_TRUE(Identify(file, st, &id));
    return id;
  }

  // A row of the journal for the command, in the given state: its answer
  // kept alone (the response directory could not take it when the
  // transaction was stored), or written to `temp` (kept, then marked).
  void Journal(const CommandIdentity& id, int state, const std::string& temp = "", const std::string& followUp = "") {
    JournalRow row;
    row.name = id.name;
    row.hash = id.hash;
    row.size = id.stat.size;
    row.mtimeNs = id.stat.mtime_ns;
    row.inode = id.stat.inode;
    row.device = id.stat.device;
    row.state = JOURNAL_KEPT;
    row.answer = kAnswer;
    row.followUp = followUp;
    ASSERT_EQ(POS_iJournalPut(T, row), 0);
    if (state == JOURNAL_WRITTEN) {
      ASSERT_EQ(POS_iJournalWritten(T, id.name, temp), 0);
    }
  }
  // The row a stored transaction leaves: the answer written beside the
  // response directory's files and named in the journal (HoldAnswer).
  void Stored(const CommandIdentity& id, const std::string& followUp = "") {
    BeginCommand(id);
    ResponseFile answer;
    answer.Raw(kAnswer);
    ASSERT_TRUE(HoldAnswer(T, answer, followUp));
    FinishCommand(T);
  }

  std::optional<JournalRow> Row(const std::string& name) {
    JournalRow row;
    if (POS_iJournalGet(T, name, &row) != 1) return std::nullopt;
    return row;
  }
  RecordingUi ui_;
  ScopedUi scoped_{&ui_};
};

const char* Text(AnswerState s) {
  switch (s) {
    case AnswerState::kNone: return "none";
    case AnswerState::kGiven: return "given";
    case AnswerState::kPending: return "pending";
  }
  return "?";
}

}  // namespace

TEST_F(Answered, ACommandPickedUpAgainIsAnsweredFromTheJournalAtMostOnce) {
  // What a stop at each step of a command's answer leaves, and what picking
  // the command file up again makes of it.
  enum class Left {
    kNothing, kStored, kKept, kTempWritten, kRenamed, kOtherContent, kSameContentAnsweredBefore, kKeptRewritten
  };
  struct Case {
    const char* what;
    Left left;
    AnswerState state;
    std::optional<std::string> response;  // in the response directory afterwards
    bool rowLeft;                         // the journal still has a row for the name
  };
  const Case cases[] = {
      {"nothing journaled: the command is carried out", Left::kNothing, AnswerState::kNone, std::nullopt, false},
      {"stored with its transaction, written beside, never renamed", Left::kStored, AnswerState::kGiven, kAnswer, true},
      {"stored with its transaction, never written", Left::kKept, AnswerState::kGiven, kAnswer, true},
      {"written and marked, not yet renamed", Left::kTempWritten, AnswerState::kGiven, kAnswer, true},
      {"renamed and already taken by the automation software: not written again", Left::kRenamed,
       AnswerState::kGiven, std::nullopt, true},
      {"another command under the same name", Left::kOtherContent, AnswerState::kNone, std::nullopt, false},
      {"the same content again after the first was answered: a new command", Left::kSameContentAnsweredBefore,
       AnswerState::kNone, std::nullopt, false},
      {"the same command written again before it had its answer", Left::kKeptRewritten, AnswerState::kGiven,
       kAnswer, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "cmd" + std::to_string(++n);
    CommandIdentity id = Take(name, kCommand);
    switch (c.left) {
      case Left::kNothing:
        break;
      case Left::kStored:
        Stored(id);
        break;
      case Left::kKept:
        Journal(id, JOURNAL_KEPT);
        break;
      case Left::kTempWritten: {
        const std::string temp = Resp(std::string(RESPONSE_TEMP_PREFIX) + name);
        ASSERT_TRUE(platform::WriteFile(temp, kAnswer));
        Journal(id, JOURNAL_WRITTEN, temp);
        break;
      }
      case Left::kRenamed:
        Journal(id, JOURNAL_WRITTEN, Resp(std::string(RESPONSE_TEMP_PREFIX) + name));
        break;
      case Left::kOtherContent:
        Journal(id, JOURNAL_WRITTEN);
        id = Take(name, "AUT201\r\n");
        break;
      case Left::kSameContentAnsweredBefore:
        // Written anew (another file under the name) with the same bytes.
        Journal(id, JOURNAL_WRITTEN);
        id = Take(name, kCommand);
        break;
      case Left::kKeptRewritten:
        Journal(id, JOURNAL_KEPT);
        id = Take(name, kCommand);
        break;
    }
    const AnswerState state = ReplayAnswer(T, id, false);
    EXPECT_STREQ(Text(state), Text(c.state)) << c.what;
    const std::optional<std::string> response =
        platform::FileExists(Resp(name)) ? std::optional<std::string>(ReadAll(Resp(name))) : std::nullopt;
    EXPECT_EQ(response, c.response) << c.what;
    const std::optional<JournalRow> row = Row(name);
    EXPECT_EQ(row.has_value(), c.rowLeft) << c.what;
    if (row) {
      EXPECT_EQ(row->state, JOURNAL_WRITTEN) << c.what;
    }
    // Given once, it is not given again: picked up a second time (the file
    // not yet removed) nothing more is written.
    if (state == AnswerState::kGiven) {
      platform::POS_iDeleteFile(Resp(name));
      EXPECT_STREQ(Text(ReplayAnswer(T, id, false)), "given") << c.what;
      EXPECT_FALSE(platform::FileExists(Resp(name))) << c.what;
    }
    // Only answers are left in the response directory.
    for (const std::string& f : platform::ListDir(Settings().gszPathResposta.get()))
      EXPECT_NE(f.rfind(RESPONSE_TEMP_PREFIX, 0), 0u) << c.what << ": " << f;
  }
}

TEST_F(Answered, InterfaceFileFollowsAnAnswerGivenFromTheJournalOnce) {
  // The products of the stored authorization, in FILE_PRD.
  PrdRec p{};
  p.PRD_NSUPOS = 42;
  p.PRD_CONVTP = 3;
  std::memcpy(p.PRD_CODIGO, "7891192601815", 13);
  p.PRD_QTDAPROV = 1;
  ASSERT_EQ(POS_iFileWrite(T, FILE_PRD, 0, REC_LEN_PRD, &p), 0);
  LotRec trans{};
  trans.LOT_NSUHOST = 100007;
  trans.LOT_NSUPOS = 42;
  trans.LOT_CONVTP = 3;
  const std::string iface = platform::JoinPath(Settings().gszPathInterface.get(), "00100007.txt");
  struct Case {
    const char* what;
    int state;  // left by the stop
    bool answerWritten;
  };
  const Case cases[] = {
      {"stopped before the answer", JOURNAL_KEPT, true},
      {"stopped between the answer and its interface file", JOURNAL_WRITTEN, false},
  };
  for (const Case& c : cases) {
    platform::POS_iDeleteFile(iface);
    const CommandIdentity id = Take("aut", kCommand);
    Journal(id, c.state, "", InterfaceFollowUp(trans));
    EXPECT_STREQ(Text(ReplayAnswer(T, id, false)), "given") << c.what;
    EXPECT_EQ(platform::FileExists(Resp("aut")), c.answerWritten) << c.what;
    const std::string text = ReadAll(iface);
    ASSERT_EQ(text.substr(0, 12), "000000100007") << c.what << ": " << text;
    EXPECT_EQ(text.substr(26, 2), "01") << "one product";
    EXPECT_NE(text.find("7891192601815"), std::string::npos);
    // Done once: picked up again, the interface file is not written again.
    platform::POS_iDeleteFile(iface);
    EXPECT_STREQ(Text(ReplayAnswer(T, id, false)), "given") << c.what;
    EXPECT_FALSE(platform::FileExists(iface)) << c.what;
    ForgetCommand(T, "aut");
    platform::POS_iDeleteFile(Resp("aut"));
  }
}

TEST_F(Answered, AnswerThatCannotBeWrittenIsKeptAndWrittenOnceTheDirectoryIsBack) {
  // An activity test stores nothing; its answer, refused by a missing
  // response directory, is kept all the same, and the command is not carried
  // out again.
  std::filesystem::remove_all(Settings().gszPathResposta.get());
  const CommandIdentity id = Take("t97", "ABCD97\r\n");
  EXPECT_STREQ(Text(ReplayAnswer(T, id, false)), "none");
  BeginCommand(id);
  CommandFile file;
  ASSERT_TRUE(file.Open(Cmd("t97"), "t97"));
  EXPECT_EQ(iTrataArquivoV4(T, file), TRATA_OK);
  EXPECT_STREQ(Text(FinishCommand(T)), "pending");
  const std::optional<JournalRow> row = Row("t97");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->state, JOURNAL_KEPT);
  EXPECT_EQ(row->answer, "ABCD97OK\r\n");

  // Still missing: tried again, quietly.
  const std::size_t logged = ReadAll(LogFilePath()).size();
  EXPECT_STREQ(Text(ReplayAnswer(T, id, true)), "pending");
  EXPECT_EQ(ReadAll(LogFilePath()).size(), logged) << "a failure already logged is not logged again";

  ASSERT_TRUE(platform::MakeDirs(Settings().gszPathResposta.get()));
  EXPECT_STREQ(Text(ReplayAnswer(T, id, true)), "given");
  EXPECT_EQ(ReadAll(Resp("t97")), "ABCD97OK\r\n");
  EXPECT_EQ(ReadAll(LogFilePath()).find("Read line:ABCD97", logged), std::string::npos) << "not carried out again";
  ForgetCommand(T, "t97");
  EXPECT_FALSE(Row("t97").has_value());
}

TEST_F(Answered, StartUpSweepDropsAnswersOfCommandsTakenBackAndHalfWrittenFiles) {
  const CommandIdentity here = Take("here", kCommand);
  const CommandIdentity kept = Take("kept", kCommand);
  const CommandIdentity written = Take("written", kCommand);
  const std::string hereTemp = Resp(std::string(RESPONSE_TEMP_PREFIX) + "aaaa");
  const std::string writtenTemp = Resp(std::string(RESPONSE_TEMP_PREFIX) + "bbbb");
  const std::string orphan = Resp(std::string(RESPONSE_TEMP_PREFIX) + "cccc");
  for (const std::string& f : {hereTemp, writtenTemp, orphan}) ASSERT_TRUE(platform::WriteFile(f, kAnswer));
  Journal(here, JOURNAL_WRITTEN, hereTemp);
  Journal(kept, JOURNAL_KEPT);
  Journal(written, JOURNAL_WRITTEN, writtenTemp);
  // A sale whose request left before the stop.
  const CommandIdentity sent = Take("sent", kCommand);
  BeginCommand(sent);
  ResponseFile pending;
  pending.Raw("AUT103ERPendente no autorizador NSU 000077\r\n");
  ASSERT_TRUE(JournalIntent(T, pending, 77, "0200"));
  FinishCommand(T);
  // The automation software took three commands back while the terminal was
  // down.
  platform::POS_iDeleteFile(Cmd("kept"));
  platform::POS_iDeleteFile(Cmd("written"));
  platform::POS_iDeleteFile(Cmd("sent"));

  SweepAnswers(T, Settings().gszPathComando.get(), Settings().gszPathResposta.get());
  EXPECT_TRUE(Row("here").has_value());
  EXPECT_FALSE(Row("kept").has_value());
  EXPECT_FALSE(Row("written").has_value());
  EXPECT_TRUE(platform::FileExists(hereTemp)) << "still to be renamed for its command";
  EXPECT_FALSE(platform::FileExists(writtenTemp));
  EXPECT_FALSE(platform::FileExists(orphan));
  EXPECT_FALSE(platform::FileExists(Resp("kept")));
  EXPECT_FALSE(platform::FileExists(Resp("written")));
  // No answer for the sale taken back, but the host may hold it: it is in
  // the transactions report.
  EXPECT_FALSE(Row("sent").has_value());
  EXPECT_FALSE(platform::FileExists(Resp("sent")));
  const std::vector<PendingAtHost> report = POS_PendingAtHost(T);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].name, "sent");
  EXPECT_EQ(report[0].nsu, 77u);
}

TEST_F(Answered, IntentOfARequestThatLeftDecidesTheAnswerAfterAStop) {
  // The intent journaled before a request left, and what becomes of it: the
  // stored transaction's answer replaces it; an answer given without a
  // stored transaction replaces it; left alone by a stop, it is the answer,
  // recorded for the report once.
  constexpr const char* kPending = "AUT101ERPendente no autorizador NSU 000123\r\n";
  ResponseFile pending;
  pending.Raw(kPending);
  ResponseFile stored;
  stored.Raw(kAnswer);
  ResponseFile refused;
  refused.Raw("AUT101ERRecusada\r\n");
  enum class Then { kStored, kAnsweredUnstored, kStopped };
  struct Case {
    const char* what;
    Then then;
    std::string response;  // after the command is picked up again
    int recorded;          // pending transactions in the report
  };
  const Case cases[] = {
      {"stored: its answer, also when the intent comes again after it", Then::kStored, kAnswer, 0},
      {"ended without storing and answered: that answer, once", Then::kAnsweredUnstored, "AUT101ERRecusada\r\n", 0},
      {"stopped before its answer was stored: pending at the host", Then::kStopped, kPending, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "int" + std::to_string(++n);
    const CommandIdentity id = Take(name, kCommand);
    const std::size_t before = POS_PendingAtHost(T).size();
    BeginCommand(id);
    ASSERT_TRUE(JournalIntent(T, pending, 123, "0100"));
    ASSERT_EQ(Row(name)->state, JOURNAL_SENT);
    switch (c.then) {
      case Then::kStored:
        ASSERT_TRUE(HoldAnswer(T, stored, ""));
        // A request the transaction makes after it (a date check's
        // initialization) leaves the stored answer alone.
        ASSERT_TRUE(JournalIntent(T, pending, 124, "0100"));
        EXPECT_TRUE(GiveAnswer(T, Resp(name), stored, ""));
        EXPECT_STREQ(Text(FinishCommand(T)), "given") << c.what;
        break;
      case Then::kAnsweredUnstored:
        EXPECT_TRUE(GiveAnswer(T, Resp(name), refused, ""));
        EXPECT_STREQ(Text(FinishCommand(T)), "given") << c.what;
        break;
      case Then::kStopped:
        EXPECT_STREQ(Text(FinishCommand(T)), "pending") << c.what;
        break;
    }
    if (c.then != Then::kStopped) {
      EXPECT_EQ(ReadAll(Resp(name)), c.response) << c.what;
      // Taken by the automation software before the command file was gone.
      platform::POS_iDeleteFile(Resp(name));
    }
    // Picked up again (after a restart): answered from the journal once.
    const AnswerState state = ReplayAnswer(T, id, false);
    EXPECT_STREQ(Text(state), "given") << c.what;
    if (c.then == Then::kStopped) {
      EXPECT_EQ(ReadAll(Resp(name)), c.response) << c.what;
      platform::POS_iDeleteFile(Resp(name));
      EXPECT_STREQ(Text(ReplayAnswer(T, id, false)), "given") << c.what;
    }
    EXPECT_FALSE(platform::FileExists(Resp(name))) << c.what << ": not answered twice";
    const std::vector<PendingAtHost> report = POS_PendingAtHost(T);
    ASSERT_EQ(report.size(), before + c.recorded) << c.what;
    if (c.recorded) {
      EXPECT_EQ(report.back().nsu, 123u);
      EXPECT_EQ(report.back().type, "0100");
      EXPECT_EQ(report.back().name, name);
    }
    ForgetCommand(T, name);
  }
  EXPECT_NE(ReadAll(LogFilePath()).find("Comando int3: transacao NSU 000123 (mensagem 0100)"),
            std::string::npos);
}
