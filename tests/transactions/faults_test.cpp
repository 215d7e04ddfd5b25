// Link and host faults injected by the simulator: every one ends in its report
// and result, without a hang, and the transaction is stored once or not at
// all. The retry wrapper: three quiet-then-loud attempts on a direct link, one
// on a dial-up link type, resends after a connection aborted by the host.
#include <gtest/gtest.h>

#include "base/log.h"
#include "hostlink/connection.h"
#include "sim_fixture.h"
#include "store/recordfile.h"
#include "transactions/transactions.h"
#include "transactions/workers.h"
#include "store/params.h"

namespace tx_test {
namespace {

constexpr const char* kCard = "6037000000000017";

class Faults : public TxTest {
 protected:
  int Authorize() {
    PrepareAuthorization(kCard, 0, 2);
    return DoAuthorization(kThread, ThisTransaction().authNumber, AUTH_NUMBER_LEN);
  }
};

struct FaultCase {
  const char* name;
  const char* framing;
  const char* fault;
  int result;
  std::size_t requests;  // 0100 requests the host saw
  std::size_t stored;    // transactions in FILE_LOT
  const char* report;    // text of the one message box; null: none
};

TEST_F(Faults, EachFaultEndsInItsReportAndResult) {
  const FaultCase cases[] = {
      // A host that closes the connection sends no answer: a receive
      // time-out, the attempt fails at once and the next one sends anew.
      {"drop before answering, twice", "plain", "drop-before:mti=0100:times=2", 0, 3, 1, nullptr},
      {"drop before answering, always", "plain", "drop-before:mti=0100", 5, 3, 0, "Falha na comunicação"},
      // A reset aborts the connection: the request goes again on a new one,
      // up to 10 sends an attempt.
      {"reset before answering, twice", "plain", "reset-before:mti=0100:times=2", 0, 3, 1, nullptr},
      {"reset before answering, always", "plain", "reset-before:mti=0100", 5, 30, 0, "Falha na comunicação"},
      {"drop after answering", "plain", "drop-after:mti=0100", 0, 1, 1, nullptr},
      {"wrong message type once", "plain", "wrong-mti:mti=0100:times=1", 0, 2, 1, nullptr},
      {"wrong message type always", "plain", "wrong-mti:mti=0100", 5, 3, 0, "0100 != 0110Mensagem Inválida"},
      {"wrong NSU once", "plain", "wrong-nsu:mti=0100:times=1", 0, 2, 1, nullptr},
      {"wrong NSU always", "plain", "wrong-nsu:mti=0100", 1, 3, 0, "NSU Inválido"},
      {"garbage always", "plain", "garbage:mti=0100", 5, 3, 0, "Erro na Mensagem Recebida"},
      {"bad CRC on the block protocol", "npp1", "bad-crc:mti=0100:repeat=2", 0, 1, 1, nullptr},
      {"NAK on the block protocol", "npp1", "nak-first:mti=0100:repeat=2", 0, 1, 1, nullptr},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::RecordingUi fresh;
    testing_support::ScopedUi use(&fresh);
    POS_iFileDel(kThread, FILE_LOT);
    StartCentral({c.framing, {c.fault}, {}});
    OpenTerminal();
    EXPECT_EQ(Authorize(), c.result);
    EXPECT_EQ(central.Requests("0100").size(), c.requests);
    EXPECT_EQ(Lots().size(), c.stored);
    if (c.report) {
      ASSERT_EQ(fresh.boxes().size(), 1u);
      EXPECT_EQ(fresh.boxes()[0].text, c.report);
    } else {
      EXPECT_TRUE(fresh.boxes().empty()) << fresh.boxes()[0].text;
    }
    // The link is usable again for the next transaction.
    if (c.result == 0) {
      EXPECT_EQ(Authorize(), 0);
      EXPECT_EQ(Lots().size(), c.stored + 1);
    }
    CloseHost(kThread);
    central.Stop();
  }
}

TEST_F(Faults, LateAnswerIsGivenUpAndTheNextAttemptSucceeds) {
  StartCentral({"plain", {"delay:mti=0100:ms=32000:times=1"}, {}});
  OpenTerminal();
  EXPECT_EQ(Authorize(), 0);
  EXPECT_EQ(central.Requests("0100").size(), 2u);
  EXPECT_EQ(Lots().size(), 1u);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(LogCount("Autorizacao: Tentativa 1 de Autorizacao"), 1);
}

TEST_F(Faults, MissingAnswerIsGivenUpAndTheNextAttemptSucceeds) {
  StartCentral({"plain", {"no-answer:mti=0100:times=1"}, {}});
  OpenTerminal();
  EXPECT_EQ(Authorize(), 0);
  EXPECT_EQ(central.Requests("0100").size(), 2u);
  EXPECT_EQ(Lots().size(), 1u);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(Faults, AuthorizationRetriedAfterPartOfItsResultsAsksForEveryProduct) {
  // Twelve products: the results come in two answers. The second is lost,
  // after the first has already replaced the request's products with their
  // results; the next attempt must ask for all twelve again.
  StartCentral({"plain", {"wrong-mti:mti=0100:skip=2:times=1"}, {}});
  OpenTerminal();
  PrepareAuthorization(kCard, 0, 12);
  ASSERT_EQ(DoAuthorization(kThread, ThisTransaction().authNumber, AUTH_NUMBER_LEN), 0);
  std::vector<nlohmann::json> requests = central.Requests("0100");
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[3]["fields"].value("61", "").size(), 10u * 15);
  EXPECT_EQ(requests[4]["fields"].value("61", "").size(), 2u * 15);
  ASSERT_EQ(Lots().size(), 1u);
  EXPECT_EQ(Products(FILE_PRD).size(), 12u);
}

TEST_F(Faults, DialUpLinkTypeGetsASingleAttempt) {
  FakeDialUp dialup;
  SetDialUp(&dialup);
  StartCentral({"plain", {"wrong-mti:mti=0100"}, {}});
  EditInit()->COM_TIPOCON1 = LINK_TYPE_DIALUP;
  OpenTerminal();
  EXPECT_EQ(Authorize(), 5);
  EXPECT_EQ(central.Requests("0100").size(), 1u);
  EXPECT_GE(dialup.dials, 1);
  EXPECT_EQ(Boxes().size(), 1u);  // the single attempt is not quiet
  CloseHost(kThread);
  SetDialUp(nullptr);
}

TEST_F(Faults, RefusedConnectionOnADirectLinkIsShownOnlyAtTheThirdAttempt) {
  StartCentral();
  OpenTerminal();
  central.Stop();  // nothing listens any more
  EXPECT_EQ(Authorize(), 3);
  EXPECT_EQ(LogCount("Autorizacao: Tentativa"), 3);
  std::vector<testing_support::RecordingUi::Box> boxes = Boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, "Falha de Conexão");
  // Every box belongs to the last attempt: its connection failure and the
  // transaction's report.
  EXPECT_LE(boxes.size(), 2u);
}

}  // namespace
}  // namespace tx_test
