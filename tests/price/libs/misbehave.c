/* A library that misbehaves in every price entry point, built three times:
 * MISBEHAVE_CRASH faults, MISBEHAVE_HANG never returns, MISBEHAVE_GARBAGE
 * writes junk onto every descriptor it can find (product "1") or answers
 * texts full of control characters and no digits (other products). Logging
 * on works, so that the failure comes in the lookup itself. */
#include <stdint.h>
#include <unistd.h>

#include "testlib.h"

static int32_t misbehave(const char* product, char* text, int length) {
  note("misbehave %s", product ? product : "");
#if defined(MISBEHAVE_CRASH)
  (void)text;
  (void)length;
  volatile int* nowhere = NULL;
  *nowhere = 1;
#elif defined(MISBEHAVE_HANG)
  (void)text;
  (void)length;
  for (;;) pause();
#else
  if (product && strcmp(product, "1") == 0) {
    static const char junk[] = "ZPH1\377\377\377\377garbage\r\n";
    for (int fd = 1; fd < 10; ++fd) {
      ssize_t ignored = write(fd, junk, sizeof junk - 1);
      (void)ignored;
    }
    return 0;
  }
  for (int i = 0; i < length; ++i) text[i] = (char)(i % 2 ? '\n' : 'X');
#endif
  return 0;
}

EXPORT int16_t CEPLogon(const char* logon) {
  (void)logon;
  return 0;
}
EXPORT void CEPLogoff(void) {}
EXPORT int16_t CEPLeProdAssoc(void) { return 0; }

EXPORT int16_t CEPLeProdCategCompl(const char* category, const char* product, int32_t a, int32_t b, int32_t c,
                                   int32_t d, char* price, char* work) {
  (void)category, (void)a, (void)b, (void)c, (void)d, (void)work;
  return (int16_t)misbehave(product, price, 200);
}

EXPORT int16_t itConsultarPreco(const char* category, const char* product, int32_t a, int32_t b, int32_t c,
                                int32_t d, char* price, char* work) {
  return CEPLeProdCategCompl(category, product, a, b, c, d, price, work);
}

EXPORT int32_t PrecoQuorvian(char* record) {
  char product[14];
  memcpy(product, record + 4, 13);
  product[13] = '\0';
  return misbehave(product, record + 17, 62);
}

EXPORT int32_t ConsultaPreco(const char* empty1, const char* product, uint8_t flag1, uint8_t flag2, uint8_t flag3,
                             uint8_t flag4, char* price, const char* empty2, uint8_t* out_flag) {
  (void)empty1, (void)flag1, (void)flag2, (void)flag3, (void)flag4, (void)empty2, (void)out_flag;
  return misbehave(product, price, 74);
}
