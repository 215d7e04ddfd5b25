// The rules of the consultation and balance screens without the screens:
// which stored records make a line of the authorization list and how far
// back it goes, what choosing a line prepares, and the balance query's
// identifiers, card check, context and result lines.
#include "forms/consultation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/records.h"
#include "base/state.h"
#include "iso8583/response.h"
#include "store/database.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "forms_fixture.h"
#include "support/testing.h"
#include "transactions/workers.h"

using testing_support::PutField;
using testing_support::ScopedClock;
using testing_support::TempDir;
using testing_support::Val;

namespace {

// Only the date fields are set; it is the same day that SetUp puts on the clock, and the day the
// 30-day window is counted from.
platform::LocalTime Today() {
  platform::LocalTime t{};
  t.year = 2009;
  t.month = 3;
  t.day = 26;
  return t;
}

// The time is fixed at 09:05:07, so a record two days old is shown as "24/03/09  9:05:07".
// February always counts 28 days, which holds for 2009 and for the late-2008 dates reached.
Date6 DaysBefore(int days) {
  // 26/03/2009 minus `days` (within 2009's first quarter or late 2008).
  static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The loop walks back one month at a time, adding the length of the month it moves into: for 91
  // days, 26-91=-65, then +28 (Feb) gives -37, +31 (Jan) gives -6, and +31 (Dec 2008) gives
  // 25/12/2008.
  int year = 2009, month = 3, day = 26 - days;
  while (day < 1) {
    if (--month < 1) {
      month = 12;
      --year;
    }
    day += monthDays[month - 1];
  }
  Date6 d{};
  // Date6 keeps the year as an offset from 1900, so 2009 is stored as 109.
  d.year = static_cast<std::uint8_t>(year - 1900);
  d.month = static_cast<std::uint8_t>(month);
  d.day = static_cast<std::uint8_t>(day);
  d.hour = 9;
  d.minute = 5;
  d.second = 7;
  return d;
}

class Consultation : public FormsTest {
 protected:
  void SetUp() override {
    // The operator's next NSU is 100 before any test draws one.
    ASSERT_NO_FATAL_FAILURE(OpenStore(100));
    clock.clock.SetLocal(2009, 3, 26, 10, 15, 2);
  }
  void TearDown() override {
    // ChooseConsultRow writes authNumber in the shared transaction, so it is emptied here before
    // the next test.
    ThisTransaction().authNumber[0] = '\0';
    FormsTest::TearDown();
  }
  // Each record goes to recno next_ with LOT_NSUPOS set to recno+40, so record 1 carries 41; every
  // record is of the PBM class.
  void Add(int type, std::uint32_t host, int daysOld, const char* patient = "PACIENTE", const char* card = "1234") {
    LotRec lot{};
    lot.LOT_TIPOTR = static_cast<std::uint8_t>(type);
    lot.LOT_NSUHOST = host;
    lot.LOT_NSUPOS = next_ + 40;
    lot.LOT_CONVTP = TRANS_PBM;
    lot.LOT_DATA_TRANS = DaysBefore(daysOld);
    PutField(lot.LOT_NOME_PACIENTE, patient);
    PutField(lot.LOT_NUM_CART, card);
    ASSERT_EQ(POS_iFileWrite(0, FILE_LOT, next_++, REC_LEN_LOT, &lot), 0);
  }
  std::vector<ConsultRow> Rows() {
    std::vector<ConsultRow> rows;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(ConsultationRows(0, Today(), &rows));
    return rows;
  }

  ScopedClock clock;
  std::uint32_t next_ = 0;
};

// By record: 0 is listed, 1 repeats it and adds no line, 2 is a sale and is skipped, 3 is a query
// and is listed, and 4 repeats 0 after another line and is listed again, newest first.
TEST_F(Consultation, OneLinePerAuthorizationNewestFirst) {
  Add(TIPOTR_AUTHORIZATION, 987654, 2, "JOSÉ   DA    CONCEIÇÃO  ASSUNÇÃO", "6037000000000025");
  Add(TIPOTR_AUTHORIZATION, 987654, 2);  // the same authorization again: no new line
  Add(TIPOTR_SALE, 987654, 1);  // its sale: not listed
  Add(TIPOTR_QUERY, 5, 1, "MARIA", "123");
  Add(TIPOTR_AUTHORIZATION, 987654, 0);  // met again after another one: a second line
  const std::vector<ConsultRow> rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].recno, 4);
  EXPECT_EQ(rows[1].recno, 3);
  EXPECT_EQ(rows[2].recno, 0);
  const ConsultRow& first = rows[2];
  // The host number is shown with its check digit: 987654 gets 5 and 5 gets 1.
  EXPECT_EQ(first.number, "987654-5");
  EXPECT_EQ(first.patient, "JOSÉ DA CONCEIÇÃO A");  // the 25 stored characters
  // The card is right-aligned in 19 characters.
  EXPECT_EQ(first.card, "   6037000000000025");
  EXPECT_EQ(first.when, "24/03/09  9:05:07");
  // The POS NSU is shown in six digits: record 0 carries 40.
  EXPECT_EQ(first.nsuPos, "000040");
  EXPECT_EQ(first.convTp, "3");
  EXPECT_EQ(rows[1].number, "5-1");
  EXPECT_EQ(rows[1].card, "                123");
}

// Per the table: 55 recent records are listed alone; with only 10 recent, 50 older records follow
// them, making 60; with none recent, the last 50 are listed.
TEST_F(Consultation, TheLastThirtyDaysAndAtLeastTheLastFiftyRecords) {
  struct Case {
    const char* name;
    int old;     // records older than 30 days, first
    int recent;  // records of the last 30 days, after them
    std::size_t lines;
  } cases[] = {
      {"nothing recent: the last 50 records", 60, 0, 50},
      {"enough recent ones", 5, 55, 55},
      {"few recent ones: 50 records further back", 60, 10, 60},
      {"few records", 3, 2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is emptied and next_ is reset, so each case numbers its records from 0.
    ASSERT_EQ(POS_iFileDel(0, FILE_LOT), 0);
    next_ = 0;
    // Distinct host numbers keep every authorization on its own line.
    std::uint32_t host = 1000;
    // Older records are written oldest first: with 60 of them, ages run from 91 days down to 32.
    for (int i = 0; i < c.old; ++i) Add(TIPOTR_AUTHORIZATION, host++, 31 + (c.old - i));
    // Ages cycle from 0 to 30, so all of them stay inside the window however many there are.
    for (int i = 0; i < c.recent; ++i) Add(TIPOTR_AUTHORIZATION, host++, i % 31);  // 30 days old still counts
    const std::vector<ConsultRow> rows = Rows();
    EXPECT_EQ(rows.size(), c.lines);
    ASSERT_FALSE(rows.empty());
    // The newest line is always the last record written.
    EXPECT_EQ(rows.front().recno, c.old + c.recent - 1);
  }
}

// rows[0] is the newest line: record 1, host 987654. Choosing it loads that record into the
// context, sets authNumber without the check digit, switches to the receipt view and clears the
// last host message.
TEST_F(Consultation, ChoosingALinePreparesTheResultScreen) {
  Add(TIPOTR_AUTHORIZATION, 5, 0, "MARIA");
  Add(TIPOTR_AUTHORIZATION, 987654, 0, "JOSÉ");
  const std::vector<ConsultRow> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  giRelatorio = VIEW_TRANSACTIONS;
  ThisTransaction().hostMessage = "MENSAGEM DA ULTIMA RESPOSTA";
  ASSERT_TRUE(ChooseConsultRow(0, rows[0]));
  EXPECT_STREQ(ThisTransaction().authNumber, "987654");
  EXPECT_EQ(Val(TransactionContext().LOT_NSUHOST), 987654u);
  EXPECT_EQ(Val(TransactionContext().LOT_NSUPOS), 41u);
  EXPECT_EQ(Val(TransactionContext().LOT_CONVTP), TRANS_PBM);
  EXPECT_EQ(giRelatorio, VIEW_AUTHORIZATION_RECEIPT);
  EXPECT_TRUE(ThisTransaction().hostMessage.empty());
}

TEST_F(Consultation, BalanceIdentifiersCardAndContext) {
  int at = 0;
  for (auto [code, kind] : {std::pair{"000000000101", '1'}, {"000000000305", '2'}, {"000000000185", '3'}}) {
    ConvRec conv{};
    // Exactly 12 code bytes are copied, without a terminator.
    std::memcpy(conv.CODIGO, code, 12);
    PutField(conv.NOME, std::string("CONV ") + code);
    conv.TIPO = kind;
    ASSERT_EQ(POS_iFileWrite(0, FILE_CONV, at++, REC_LEN_CONV, &conv), 0);
  }
  std::vector<std::string> entries;
  ASSERT_TRUE(BalanceIdentifiers(0, &entries));
  ASSERT_EQ(entries.size(), 2u);  // kinds 1 and 3
  // The second entry is the kind-3 record; its code sits at offset 80 of the entry text.
  // entries[0] belongs to code 101, as the context check below confirms.
  EXPECT_EQ(entries[1].substr(80, 12), "000000000185");

  // A card of zeros (or none) never draws an NSU, so never reaches the host.
  struct Case {
    const char* card;
    int result;
  } cases[] = {{"", BALANCE_BAD_CARD},
               {"0", BALANCE_BAD_CARD},
               {"0000000000000000000", BALANCE_BAD_CARD},
               {"6037000000000025", BALANCE_READY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    // The NSU is read before each case, to tell whether the case drew one.
    const std::uint32_t nsu = Oper().OPER_NSU;
    // A name is planted so the check can show that the context is cleared even when the card is
    // refused.
    PutField(TransactionContext().LOT_NOME_PACIENTE, "ANTES");
    EXPECT_EQ(PrepareBalance(0, c.card, entries[0]), c.result);
    EXPECT_EQ(TransactionContext().LOT_NOME_PACIENTE[0], '\0');
    if (c.result == BALANCE_READY) {
      EXPECT_EQ(Val(Oper().OPER_NSU), nsu + 1);
      EXPECT_EQ(Val(TransactionContext().LOT_NSUPOS), nsu + 1);
      EXPECT_EQ(Val(TransactionContext().LOT_CONVTP), TRANS_SALDO);
      EXPECT_EQ(Val(TransactionContext().LOT_CONV), 101u);
      EXPECT_EQ(std::string(TransactionContext().LOT_NUM_CART), c.card);
    } else {
      EXPECT_EQ(Val(Oper().OPER_NSU), nsu);
    }
  }
}

TEST_F(Consultation, BalanceResultLines) {
  std::string first, second;
  TransactionOutcome outcome;
  // LOT_SALDO is in cents: 1234567 is shown as 12.345,67, with a dot for thousands and a comma for
  // decimals.
  outcome.data.context.LOT_SALDO = 1234567;
  PutField(outcome.data.context.LOT_NOME_PACIENTE, "JOSÉ   CARLOS    PEREIRA");
  BalanceResultLines(outcome, &first, &second);
  EXPECT_EQ(first, "Saldo: R$  12.345,67");
  EXPECT_EQ(second, "Paciente: JOSÉ CARLOS PEREIRA");
  // A nonzero result leaves the balance line empty and puts the last error text on the second
  // line.
  outcome.result = 39;
  SetLastErrorText("CARTÃO BLOQUEADO");
  outcome.data.lastError = LastErrorText();
  BalanceResultLines(outcome, &first, &second);
  EXPECT_EQ(first, "");
  EXPECT_EQ(second, "Erro: CART O BLOQUEADO");  // the error text keeps single-byte ASCII
}

// The patient column: runs of blanks made one, leading and trailing blanks
// dropped, cut to the column's width before the trailing blank goes.
TEST(ConsultationColumns, BlanksCollapsedAndCut) {
  struct Case {
    const char* text;
    std::size_t width;
    const char* shown;
  } cases[] = {
      {"JOSE   CARLOS   PEREIRA", 40, "JOSE CARLOS PEREIRA"},
      {"   MARIA  ", 40, "MARIA"},
      {"", 40, ""},
      {"     ", 40, ""},
      {"ANTONIO  SILVA", 8, "ANTONIO"},  // cut on the blank: it goes too
      {"ANTONIO  SILVA", 9, "ANTONIO S"},
      {"ANTONIO", 0, ""},
  };
  // The text is printed between brackets so that its blanks show in a failure message.
  for (const Case& c : cases) EXPECT_EQ(CollapsedBlanks(c.text, c.width), c.shown) << "[" << c.text << "]";
}

}  // namespace
