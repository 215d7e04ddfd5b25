/*
 * Checks the typed screen password, read as decimal digits reduced modulo 65536, against the
 * stored 16-bit one.
 */
#include "core/setupforms.h"

#include "base/state.h"

std::string CheckScreenPassword(std::string_view typed) {
  if (typed.empty()) return MSG_SENHA_INVALIDA;
  // The number modulo 65536, as a 16-bit field would hold it.
  std::uint32_t value = 0;
  for (char c : typed) {
    if (c < '0' || c > '9') return MSG_SENHA_NAO_CONFERE;
    // Reducing at each digit keeps the value in range: "70353" gives 4817.
    value = (value * 10 + static_cast<std::uint32_t>(c - '0')) % 65536u;
  }
  const std::uint16_t stored = gstPfix.PFIX_SENHA;
  // A stored 0 stands for no password, so the default is expected.
  const std::uint16_t expected = stored == 0 ? DEFAULT_SCREEN_PASSWORD : stored;
  return static_cast<std::uint16_t>(value) == expected ? "" : MSG_SENHA_NAO_CONFERE;
}
