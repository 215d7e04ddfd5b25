/* Test Siac/Scope price library: one known product; logs its calls. */
#include <stdint.h>

#include "testlib.h"

NOTE_UNLOAD

EXPORT int16_t CEPLogon(const char* logon) {
  /* Only the logon text "KoVu****" gets 0; any other gets 7. */
  note("logon %s", logon);
  return (int16_t)logon_result(strcmp(logon, "KoVu****") == 0 ? 0 : 7);
}

EXPORT void CEPLogoff(void) { note("logoff"); }

EXPORT int16_t CEPLeProdAssoc(void) { return 0; }

EXPORT int16_t CEPLeProdCategCompl(const char* category, const char* product, int32_t a, int32_t b, int32_t c,
                                   int32_t d, char* price, char* work) {
  note("price [%s] %s %d %d %d %d", category, product, a, b, c, d);
  /* The work area is filled before the product check, so the caller's buffer must hold at least
     160 bytes. */
  memset(work, 'w', 160);
  if (strcmp(product, "7891234567895") != 0) return 3;
  /* The store price carries two characters past its seven digits; the test expects "0001500", only
     the leading seven. */
  price_text(price, "DIPIRONA 500MG 10 COMPRIMIDOS", "1990", "0001500xx");
  return 0;
}
