// The dependent request put to the automation software through files.
#include "transactions/dependent_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/state.h"
#include "platform/fs.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "support/tempstore.h"
#include "support/testing.h"
#include "store/params.h"

using testing_support::ReadAll;
using testing_support::RecordingUi;
using testing_support::ScopedUi;
using testing_support::TempDir;

namespace {

class DependentFile : public testing_support::TempStoreTest {
 protected:
  // Command directory without a trailing slash, response directory with one; both exist. The
  // transaction starts with patient "TITULAR", so an unchanged patient shows no dependent was
  // taken. File option on, timeout 1, command 0042 with file CMD0042.TXT.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempStoreTest::SetUp());
    // The request paths still come out as "cmd/CMD0042.TXT_DEP", so a separator is added when the
    // directory has none.
    Settings().gszPathComando = dir.path() + "cmd";
    Settings().gszPathResposta = dir.path() + "resp/";
    ASSERT_TRUE(platform::MakeDirs(Settings().gszPathComando.get()));
    ASSERT_TRUE(platform::MakeDirs(Settings().gszPathResposta.get()));
    *EditPfix() = PfixRec{};
    TransactionContext() = LotRec{};
    std::strcpy(TransactionContext().LOT_NOME_PACIENTE, "TITULAR");
    Settings().gbConsDepArq = true;
    Settings().gdwTimeoutDepend = 1;
    SetDependentCommand("0042", "CMD0042.TXT");
  }
  void TearDown() override {
    TempStoreTest::TearDown();
    // The option is shared state, so it is reset once the store has closed.
    Settings().gbConsDepArq = false;
  }
  // Writes the names in order through slot 2 of the open store, record i holding name i padded
  // with blanks; records already there stay unless overwritten.
  void Offer(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      DepRec d{};
      std::memset(d.NOME, ' ', sizeof d.NOME);
      std::memcpy(d.NOME, names[i].data(), names[i].size());
      ASSERT_EQ(POS_iFileWrite(2, FILE_DEP, static_cast<int>(i), REC_LEN_DEP, &d), 0);
    }
  }
  void Answer(const std::string& line) { ASSERT_TRUE(platform::WriteFile(DependentAnswerPath(), line + "\r\n")); }
  // Pads a name to 24 characters, e.g. "JOSE DA SILVA" (13) plus 11 blanks.
  static std::string Pad(const std::string& name) { return name + std::string(24 - name.size(), ' '); }
  std::string Patient() const { return TransactionContext().LOT_NOME_PACIENTE; }
  RecordingUi ui;
  ScopedUi scoped{&ui};
};

TEST_F(DependentFile, FilesAreNamedAfterTheCommand) {
  // The request goes into the response directory and the answer is read from the command
  // directory, both named after the command file plus "_DEP".
  EXPECT_EQ(DependentRequestPath(), dir.path() + "resp/CMD0042.TXT_DEP");
  EXPECT_EQ(DependentAnswerPath(), dir.path() + "cmd/CMD0042.TXT_DEP");
}

TEST_F(DependentFile, AnswerPicksOneOfTheOfferedDependents) {
  Offer({"MARIA DA SILVA", "JOSE DA SILVA"});
  // An answer line: command 0042, "01", "RE", then the 24-character name, 32 characters in all.
  Answer("0042" "01" "RE" + Pad("JOSE DA SILVA"));
  EXPECT_EQ(AskDependent(2), 0);
  EXPECT_EQ(Patient(), Pad("JOSE DA SILVA"));
  // The request is the header "004201PE", then each offered name padded to 24, then CRLF.
  EXPECT_EQ(ReadAll(DependentRequestPath()), "004201PE" + Pad("MARIA DA SILVA") + Pad("JOSE DA SILVA") + "\r\n");
  // The answer file is removed once read.
  EXPECT_FALSE(platform::FileExists(DependentAnswerPath()));
}

TEST_F(DependentFile, UnusableAnswersRefuseTheAuthorization) {
  const std::string cases[] = {
      "0042" "01" "RE" + Pad("JOAO NINGUEM"),     // not offered
      "0042" "01" "ER" + Pad("MARIA DA SILVA"),   // error answer
      "0042" "01" "RE" "MARIA",                   // shorter than 32
      "",                                          // empty line
  };
  for (const std::string& answer : cases) {
    SCOPED_TRACE(answer);
    // Each case writes record 0 again, so one dependent is on offer every time.
    Offer({"MARIA DA SILVA"});
    Answer(answer);
    // Every unusable answer returns 1, leaves the patient as it was and removes the answer file.
    EXPECT_EQ(AskDependent(2), 1);
    EXPECT_EQ(Patient(), "TITULAR");
    EXPECT_FALSE(platform::FileExists(DependentAnswerPath()));
  }
}

TEST_F(DependentFile, NoAnswerInTimeLetsTheAuthorizationGoOn) {
  // With no answer file the wait ends at the timeout of 1 and the authorization goes on with the
  // holder.
  Offer({"MARIA DA SILVA"});
  EXPECT_EQ(AskDependent(2), 0);
  EXPECT_EQ(Patient(), "TITULAR");
}

TEST_F(DependentFile, WithoutDependentsTheRequestIsTheHeaderAlone) {
  // With no dependents the request is the header alone without CRLF, and the patient becomes 24
  // blanks.
  EXPECT_EQ(AskDependent(2), 0);
  EXPECT_EQ(ReadAll(DependentRequestPath()), "004201PE");
  EXPECT_EQ(Patient(), std::string(24, ' '));
}

TEST_F(DependentFile, WithoutTheFileOptionTheFirstDependentIsTaken) {
  struct Case {
    bool byFile;
    int layout;
  };
  // Option off with layout 0, and option on with layouts 3 and 2: each takes the first dependent
  // and writes no request file.
  for (Case c : {Case{false, 0}, Case{true, 3}, Case{true, 2}}) {
    SCOPED_TRACE(c.layout);
    Settings().gbConsDepArq = c.byFile;
    EditPfix()->PFIX_LAYOUT_CMD = static_cast<std::uint8_t>(c.layout);
    Offer({"MARIA DA SILVA", "JOSE DA SILVA"});
    EXPECT_EQ(AskDependent(2), 0);
    EXPECT_EQ(Patient(), Pad("MARIA DA SILVA"));
    EXPECT_FALSE(platform::FileExists(DependentRequestPath()));
  }
}

TEST_F(DependentFile, MissingCommandDirectoryIsReported) {
  Offer({"MARIA DA SILVA"});
  // A command directory that does not exist refuses the authorization with 1 and one message box,
  // whose text is checked below.
  Settings().gszPathComando = dir.path() + "nowhere";
  EXPECT_EQ(AskDependent(2), 1);
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "Diretório de resposta configurado inválido !");
}

}  // namespace
