/* Test price component of a chain. */
#include <stdint.h>

#include "price/chain_component.h"
#include "testlib.h"

/* Notes every call, arguments included, before checking the product, so the tests can match what
   the chain passed; out_flag is set to 1 even when the lookup then fails. */
EXPORT int32_t ConsultaPreco(const char* empty1, const char* product, uint8_t flag1, uint8_t flag2, uint8_t flag3,
                             uint8_t flag4, char* price, const char* empty2, uint8_t* out_flag) {
  note("price [%s] %s %u%u%u%u [%s]", empty1, product, flag1, flag2, flag3, flag4, empty2);
  *out_flag = 1;
  /* Any product other than the one known code returns the failure result and leaves price
     untouched. */
  if (strcmp(product, "7891234567895") != 0) return -2147467259; /* a failure result */
  price_text(price, "LOSARTANA 50MG 30 COMPRIMIDOS", "3590", "2990");
  return 0;
}
