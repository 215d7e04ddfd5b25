/* Test DSP price library: answers only when called from its own directory,
 * as the real one needs. */
#include <stdint.h>
#include <unistd.h>

#include "testlib.h"

static int in_own_dir(void) { return access("ItApClidll.so", F_OK) == 0; }

NOTE_UNLOAD

EXPORT int16_t CEPLogon(const char* logon) {
  note("logon %s own-dir=%d", logon, in_own_dir());
  return (int16_t)logon_result(strcmp(logon, "Api Usuario") == 0 && in_own_dir() ? 0 : 5);
}

EXPORT void CEPLogoff(void) { note("logoff own-dir=%d", in_own_dir()); }

EXPORT int16_t itConsultarPreco(const char* category, const char* product, int32_t a, int32_t b, int32_t c,
                                int32_t d, char* price, char* work) {
  (void)work;
  note("price [%s] %s %d %d %d %d own-dir=%d", category, product, a, b, c, d, in_own_dir());
  if (!in_own_dir()) return 9;
  if (strcmp(product, "7891234567895") != 0) return 3;
  price_text(price, "PARACETAMOL 750MG", "2490", "2100");
  return 0;
}
