// Daily initialization and closing checks, the menu state they leave, and
// the pharmacy permissions.
#include "base/dailycheck.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/state.h"
#include "support/testing.h"
#include "store/params.h"

using testing_support::RecordingUi;
using testing_support::ScopedClock;
using testing_support::ScopedUi;
using testing_support::TempDir;

namespace {

// Builds a Date6 with the year counted from 1900, minutes and seconds zero, and the hour 10 unless
// given, so D6(2009, 3, 25) stores a year byte of 109.
Date6 D6(int year, int month, int day, int hour = 10) {
  return Date6{static_cast<std::uint8_t>(year - 1900), static_cast<std::uint8_t>(month),
               static_cast<std::uint8_t>(day),   static_cast<std::uint8_t>(hour), 0, 0};
}

// Each test runs in its own temporary working directory, with blank operator, prefix and init
// records, every pharmacy flag set, and both global flags cleared; ui records message boxes and
// menu states, and clock lets a test fix the local time.
class DailyCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.UseAsWorkingDir();
    *EditOper() = OperRec{};
    *EditPfix() = PfixRec{};
    *EditInit() = InitRec{};
    // All eight FARM_FLAGS start at '1', so a case that writes a single '0' sees only that one
    // refusal.
    std::memcpy(EditInit()->FARM_FLAGS, "11111111", 8);
    // gbSilencioso and gbAtualizado are globals read by the checks, so they are reset both here
    // and in TearDown to keep one test's value out of the next.
    gbSilencioso = false;
    gbAtualizado = false;
  }
  void TearDown() override {
    gbSilencioso = false;
    gbAtualizado = false;
  }
  TempDir dir;
  RecordingUi ui;
  // Members are built in declaration order, so ui must stay declared above scoped, which takes its
  // address.
  ScopedUi scoped{&ui};
  ScopedClock clock;
};

TEST_F(DailyCheck, InitializationIsDueOnAnyOtherCalendarDay) {
  struct Case {
    const char* name;
    Date6 trinit;
    int expected;
  };
  // Only the calendar date counts: the same day at any stored hour is not due (0), even an hour
  // later than now, while any other date, earlier or later, and the zeroed never-initialized stamp
  // are due (1).
  const Case cases[] = {
      {"same day, earlier hour", D6(2009, 3, 26, 0), 0},
      {"same day, later hour (clock moved back in the day)", D6(2009, 3, 26, 23), 0},
      {"yesterday", D6(2009, 3, 25), 1},
      {"tomorrow (clock moved back a day)", D6(2009, 3, 27), 1},
      {"same day of another month", D6(2009, 2, 26), 1},
      {"never initialized", Date6{}, 1},
  };
  clock.clock.SetLocal(2009, 3, 26, 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder per case keeps a menu state set by an earlier case from satisfying this
    // one.
    RecordingUi fresh;
    ScopedUi use(&fresh);
    EditOper()->OPER_TRINIT = c.trinit;
    EXPECT_EQ(bCheckInit(THREAD_GUI, false), c.expected);
    // When due, IDM_AUTORIZA is greyed (0); when not due, the test expects -1 from the fresh
    // recorder rather than 1, so bCheckInit must leave the command alone.
    EXPECT_EQ(fresh.MenuEnabled(IDM_AUTORIZA), c.expected ? 0 : -1);
  }
}

TEST_F(DailyCheck, InitializationReminderFollowsModeAndQuietFlag) {
  struct Case {
    const char* name;
    bool show;
    int opmode;
    bool quiet;
    bool boxExpected;
  };
  // Only the autonomous case with show set and not quiet gets a box; PDV mode and the quiet flag
  // suppress it even when show is true.
  const Case cases[] = {
      {"operator terminal", true, OPMODE_AUTONOMOUS, false, true},
      {"without message", false, OPMODE_AUTONOMOUS, false, false},
      {"PDV mode", true, OPMODE_PDV, false, false},
      {"quiet", true, OPMODE_SLAVE, true, false},
  };
  clock.clock.SetLocal(2009, 3, 26, 12);
  // The stamp is yesterday, so every case is due and returns 1; only the reminder box differs.
  EditOper()->OPER_TRINIT = D6(2009, 3, 25);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingUi fresh;
    ScopedUi use(&fresh);
    EditPfix()->PFIX_OPMODE = static_cast<std::uint8_t>(c.opmode);
    gbSilencioso = c.quiet;
    EXPECT_EQ(bCheckInit(THREAD_GUI, c.show), 1);
    // ASSERT stops the case before boxes()[0] is read from an empty list.
    ASSERT_EQ(fresh.boxes().size(), c.boxExpected ? 1u : 0u);
    if (c.boxExpected) {
      EXPECT_EQ(fresh.boxes()[0].text, "Efetue uma Transação de Inicialização");
      EXPECT_EQ(fresh.boxes()[0].caption, "ATENÇÃO");
    }
    // The commands are greyed in every mode.
    for (int id : {IDM_CONS_CAN, IDM_AUTORIZA, IDM_CONSULT, IDM_FARM_POP, IDM_CANCELAUTO, IDM_SALDO, IDM_PRINT_CONV,
                   IDM_PRINT_PROD, IDM_PRINT_TRANS, IDM_PRINT_MOT})
      EXPECT_EQ(fresh.MenuEnabled(id), 0) << id;
  }
}

TEST_F(DailyCheck, ClosingComparesOnlyTheDayOfTheMonth) {
  struct Case {
    const char* name;
    Date6 trfech;
    int today[3];
    int expected;
  };
  // Only the day of the month is compared, so a close on 5 March still counts on 5 April (0); the
  // zeroed stamp has day 0, which no date has, so it is always due.
  const Case cases[] = {
      {"closed today", D6(2009, 3, 5), {2009, 3, 5}, 0},
      {"closed on 5 March, today 5 April", D6(2009, 3, 5), {2009, 4, 5}, 0},
      {"closed yesterday", D6(2009, 3, 5), {2009, 3, 6}, 1},
      {"never closed", Date6{}, {2009, 3, 6}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingUi fresh;
    ScopedUi use(&fresh);
    clock.clock.SetLocal(c.today[0], c.today[1], c.today[2], 12);
    EditOper()->OPER_TRFECH = c.trfech;
    EXPECT_EQ(bCheckClose(THREAD_GUI, true), c.expected);
    ASSERT_EQ(fresh.boxes().size(), c.expected ? 1u : 0u);
    if (c.expected) {
      EXPECT_EQ(fresh.boxes()[0].text, "Sistema Quorvian\nEfetue uma Transação de Fechamento");
    }
  }
}

// Both PDV mode and the quiet flag still report the close as due (1) but show nothing, checked on
// the fixture's recorder across both calls.
TEST_F(DailyCheck, ClosingReminderIsSilentInPdvModeAndWhileQuiet) {
  clock.clock.SetLocal(2009, 3, 6, 12);
  EditOper()->OPER_TRFECH = D6(2009, 3, 5);
  EditPfix()->PFIX_OPMODE = OPMODE_PDV;
  EXPECT_EQ(bCheckClose(THREAD_GUI, true), 1);
  EditPfix()->PFIX_OPMODE = OPMODE_AUTONOMOUS;
  gbSilencioso = true;
  EXPECT_EQ(bCheckClose(THREAD_GUI, true), 1);
  EXPECT_TRUE(ui.boxes().empty());
}

// Both stamps are today, so neither check is due; the two boxes come only from gbAtualizado, one
// per call, and after switching to PDV mode a further call adds none.
TEST_F(DailyCheck, UpdateNoticeRepeatsAtEveryCheckExceptInPdvMode) {
  clock.clock.SetLocal(2009, 3, 26, 12);
  EditOper()->OPER_TRINIT = D6(2009, 3, 26);
  EditOper()->OPER_TRFECH = D6(2009, 3, 26);
  gbAtualizado = true;
  bCheckInit(THREAD_GUI, false);
  bCheckClose(THREAD_GUI, false);
  ASSERT_EQ(ui.boxes().size(), 2u);
  EXPECT_EQ(ui.boxes()[0].text, "Sistema Quorvian\nAplicativo Atualizado\nFinalize o programa e chame-o novamente");
  EditPfix()->PFIX_OPMODE = OPMODE_PDV;
  bCheckInit(THREAD_GUI, false);
  EXPECT_EQ(ui.boxes().size(), 2u);
}

TEST_F(DailyCheck, PharmacyPermissionsGreyWhatTheFlagsRefuse) {
  struct Case {
    const char* flags;
    std::vector<int> greyed;
    std::vector<int> enabled;
  };
  // Each string clears one flag: the first position greys the consult and authorize group, the
  // second the print commands, the fourth IDM_VENDA, the fifth IDM_CANCELAUTO.
  const Case cases[] = {
      {"01111111", {IDM_CONS_CAN, IDM_AUTORIZA, IDM_CONSULT, IDM_FARM_POP}, {IDM_VENDA}},
      {"10111111", {IDM_PRINT_CONV, IDM_PRINT_PROD, IDM_PRINT_TRANS, IDM_PRINT_MOT, IDM_PRINT_RECIBO}, {IDM_VENDA}},
      {"11101111", {IDM_VENDA}, {}},
      {"11110111", {IDM_CANCELAUTO}, {IDM_VENDA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    RecordingUi fresh;
    ScopedUi use(&fresh);
    std::memcpy(EditInit()->FARM_FLAGS, c.flags, 8);
    ApplyFarmPermissions();
    for (int id : c.greyed) EXPECT_EQ(fresh.MenuEnabled(id), 0) << id;
    for (int id : c.enabled) EXPECT_EQ(fresh.MenuEnabled(id), 1) << id;
  }
}

TEST_F(DailyCheck, PrinterIsAvailableOnlyWhenPermittedAndChosen) {
  struct Case {
    char flag;
    const char* printer;
    bool available;
  };
  // The printer counts as available only when the printing flag is '1' and the chosen device is
  // not "nenhuma".
  const Case cases[] = {{'1', "HP", true}, {'1', "nenhuma", false}, {'0', "HP", false}};
  for (const Case& c : cases) {
    EditInit()->FARM_FLAGS[FLAG_PRINTING] = c.flag;
    Settings().gszPrnDev = c.printer;
    ApplyFarmPermissions();
    EXPECT_EQ(gbImpressoraDisponivel.load(), c.available) << c.flag << " " << c.printer;
  }
  // SetUp does not reset Settings(), so the device is cleared here for later tests.
  Settings().gszPrnDev = "";
}

TEST_F(DailyCheck, LastSaleReceiptCommandFollowsTheStoredReceipt) {
  // With a probe that reports a stored receipt the command is enabled; with no probe it is greyed.
  SetLastSaleReceiptProbe([] { return true; });
  ApplyFarmPermissions();
  EXPECT_EQ(ui.MenuEnabled(IDM_PRINT_RECIBO), 1);
  SetLastSaleReceiptProbe(nullptr);
  ApplyFarmPermissions();
  EXPECT_EQ(ui.MenuEnabled(IDM_PRINT_RECIBO), 0);
}

// OPER_ESTADO 0 greys every operation even with all flags set and a stored receipt; with state 1
// and the fifth flag cleared, the refresh enables authorize and receipt but IDM_CANCELAUTO stays
// greyed.
TEST_F(DailyCheck, ClosedTerminalGreysEveryOperationWhateverThePermissions) {
  SetLastSaleReceiptProbe([] { return true; });
  EditOper()->OPER_ESTADO = 0;
  MenuRefresh(1);
  for (int id : {IDM_CONS_CAN, IDM_AUTORIZA, IDM_CONSULT, IDM_FARM_POP, IDM_CANCELAUTO, IDM_SALDO, IDM_PRINT_CONV,
                 IDM_PRINT_PROD, IDM_PRINT_TRANS, IDM_PRINT_MOT, IDM_PRINT_RECIBO})
    EXPECT_EQ(ui.MenuEnabled(id), 0) << id;

  EditOper()->OPER_ESTADO = 1;
  std::memcpy(EditInit()->FARM_FLAGS, "11110111", 8);
  MenuRefresh(1);
  EXPECT_EQ(ui.MenuEnabled(IDM_AUTORIZA), 1);
  EXPECT_EQ(ui.MenuEnabled(IDM_PRINT_RECIBO), 1);
  EXPECT_EQ(ui.MenuEnabled(IDM_CANCELAUTO), 0);  // the permission wins over the refresh
  // The probe is removed so later tests see no stored receipt.
  SetLastSaleReceiptProbe(nullptr);
}

}  // namespace
