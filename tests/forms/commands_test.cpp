// The conditions of the main window's commands, in the order they are
// checked: a refused permission or an open screen refuses silently, before
// the initialization reminder, before the busy guard's message.
#include "forms/commands.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/state.h"
#include "forms_fixture.h"
#include "support/testing.h"
#include "store/params.h"

using testing_support::RecordingUi;
using testing_support::ScopedClock;
using testing_support::ScopedUi;
using testing_support::TempDir;

// Each case gets its own RecordingUi, so only that case's boxes are counted; when several
// conditions fail at once, only the first refusal in the order permission, open screen,
// initialization, busy decides whether a box appears.
TEST(CommandConditions, CheckedInOrderAndTheFirstRefusalSpeaks) {
  TempDir dir;
  dir.UseAsWorkingDir();
  ScopedClock clock;
  // kRequest asks for all four conditions together; CMD_FARM_AUTH ties the command to the first
  // permission character, so "01111111" refuses it, as the sale and cancellation cases do with a
  // "0" in the fourth and fifth places.
  constexpr unsigned kRequest = CMD_FARM_AUTH | CMD_NO_SCREEN | CMD_INIT_CHECK | CMD_BUSY_GUARD;
  struct Case {
    const char* what;
    unsigned conditions;
    const char* flags;
    bool screen_open;
    bool init_due;
    bool busy;
    bool allowed;
    // With a null box, no message box may appear at all, even when the command is refused.
    const char* box;  // the one message shown, or null
  } cases[] = {
      {"everything in order", kRequest, "11111111", false, false, false, true, nullptr},
      {"authorization refused", kRequest, "01111111", true, true, true, false, nullptr},
      {"sale refused", CMD_FARM_SALE | CMD_BUSY_GUARD, "11101111", false, false, true, false, nullptr},
      {"cancellation refused", CMD_FARM_CANCEL | CMD_BUSY_GUARD, "11110111", false, false, true, false, nullptr},
      {"a screen is open", kRequest, "11111111", true, true, true, false, nullptr},
      {"initialization due", kRequest, "11111111", false, true, true, false, "Efetue uma Transação de Inicialização"},
      {"busy", kRequest, "11111111", false, false, true, false, "Transação em curso no momento\nAguarde"},
      {"no conditions", 0, "00000000", true, true, true, true, nullptr},
      {"other flags do not matter", CMD_FARM_AUTH, "10000000", false, false, false, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingUi ui;
    ScopedUi scoped(&ui);
    *EditPfix() = PfixRec{};
    // Exactly the eight flag characters are copied, without a terminator.
    std::memcpy(EditInit()->FARM_FLAGS, c.flags, sizeof Init().FARM_FLAGS);
    // Stamping the last initialization with the current time makes it not due.
    EditOper()->OPER_TRINIT = Date6Now();
    // A due case moves the stamp to another day of the month, 2 when today is the 1st and 1
    // otherwise, so the stamp differs from today whatever day the clock shows.
    if (c.init_due) EditOper()->OPER_TRINIT.day = Oper().OPER_TRINIT.day == 1 ? 2 : 1;
    // gbEmVenda is global state; it is cleared after the loop so that later tests do not start
    // busy.
    gbEmVenda = c.busy;
    EXPECT_EQ(CommandAllowed(c.conditions, c.screen_open), c.allowed);
    const auto boxes = ui.boxes();
    if (!c.box) {
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    // Exactly one box: checking stops at the first refusal that speaks.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.box);
  }
  gbEmVenda = false;
}

// gbEmInicializacao also trips the busy guard; it is cleared before the assertions so that a
// failing ASSERT cannot leave it set for other tests.
TEST(CommandConditions, BusyGuardMessageIsTaskModalWithTheErrorIcon) {
  TempDir dir;
  dir.UseAsWorkingDir();
  RecordingUi ui;
  ScopedUi scoped(&ui);
  gbEmInicializacao = true;
  EXPECT_FALSE(CommandAllowed(CMD_BUSY_GUARD, false));
  gbEmInicializacao = false;
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].caption, "Atenção");
  // These are the Win32 MessageBox style flags: an OK button, task-modal, with the error icon.
  EXPECT_EQ(ui.boxes()[0].style, MB_OK | MB_TASKMODAL | MB_ICONERROR);
}

// The main window's digit keys: each one's command, "1" and "2" only with
// the authorization permission (exactly "1"), "4" the cancellation sample,
// "3" and "7" no command at all.
TEST(MainWindowKeys, DigitsAndTheAuthorizationPermission) {
  struct Case {
    int digit;
    int allowed;  // with every permission
    int refused;  // with authorization refused ("0") or unknown (" ")
  } cases[] = {
      {0, IDM_PRINT_CONFIG, IDM_PRINT_CONFIG},   {1, IDM_AUTORIZA, KEY_REFUSED},
      {2, IDM_CONSULT, KEY_REFUSED},             {3, KEY_NO_COMMAND, KEY_NO_COMMAND},
      {4, KEY_CANCEL_SAMPLE, KEY_CANCEL_SAMPLE}, {5, IDM_FECHAMENTO, IDM_FECHAMENTO},
      {6, IDM_INIT, IDM_INIT},                   {7, KEY_NO_COMMAND, KEY_NO_COMMAND},
      {8, IDM_VALCOMM, IDM_VALCOMM},             {9, IDM_ABOUT, IDM_ABOUT},
  };
  // The destructor puts back whatever permissions were held before the test.
  ScopedPermissions permissions("11111111");
  for (const Case& c : cases) {
    // Each digit is tried under three flag sets; only 1 and 2 answer differently when the first
    // character is "0" or blank.
    permissions.Set("11111111");
    EXPECT_EQ(DigitKeyCommand(c.digit), c.allowed) << c.digit;
    permissions.Set("01111111");
    EXPECT_EQ(DigitKeyCommand(c.digit), c.refused) << c.digit;
    permissions.Set(" 1111111");
    EXPECT_EQ(DigitKeyCommand(c.digit), c.refused) << c.digit;
  }
}
