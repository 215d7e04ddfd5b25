/*
 * Checks the screen password against PFIX_SENHA: while the stored value is zero a fixed default is
 * accepted instead, typed digits are compared as a number so leading zeros still match, and empty
 * input gets its own message.
 */
#include "forms/setupforms.h"

#include <gtest/gtest.h>

#include "base/state.h"
#include "store/params.h"

namespace {

TEST(ScreenPassword, StoredPasswordOrTheDefaultWhileItIsZero) {
  struct Case {
    std::uint16_t stored;
    const char* typed;
    const char* message;
  } cases[] = {
      {0, "4817", ""},
      {0, "0", "Senha não confere"},  // 0 is compared like any number
      {0, "", "Senha Inválida"},
      {1234, "1234", ""},
      {1234, "01234", ""},
      {1234, "4817", "Senha não confere"},
      {1234, "", "Senha Inválida"},
      {9, "0009", ""},
  };
  for (const Case& c : cases) {
    EditPfix()->PFIX_SENHA = c.stored;
    EXPECT_EQ(CheckScreenPassword(c.typed), c.message) << c.stored << " / " << c.typed;
  }
  // Puts the stored password back to zero so later tests see the default again.
  EditPfix()->PFIX_SENHA = 0;
}

}  // namespace
