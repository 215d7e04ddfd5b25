/* Test Rarurizi customer component. ZOLT_TEST_CUSTOMER picks what the
 * search does: "ok" (a customer is chosen), "cancel", "fail", or "hang"
 * (the search never returns). */
#include <stdint.h>

#include "price/chain_component.h"
#include "testlib.h"

static const char* behaviour(void) {
  const char* b = getenv("ZOLT_TEST_CUSTOMER");
  return b ? b : "ok";
}

static int32_t give(char* out, uint32_t size, const char* text) {
  if (size == 0) return -1;
  snprintf(out, size, "%s", text);
  return 0;
}

EXPORT int32_t Localizar_Cliente(void) {
  note("search %s", behaviour());
  if (strcmp(behaviour(), "hang") == 0)
    for (;;) pause();
  return strcmp(behaviour(), "fail") == 0 ? -2147467259 : 0;
}

EXPORT int32_t Localizado(char* out, uint32_t size) {
  return give(out, size, strcmp(behaviour(), "ok") == 0 ? "S" : "");
}

EXPORT int32_t Cartao(char* out, uint32_t size) { return give(out, size, "6037000000000000123"); }
EXPORT int32_t Cliente(char* out, uint32_t size) { return give(out, size, "MARIA DA SILVA"); }
EXPORT int32_t Categoria(char* out, uint32_t size) { return give(out, size, "OURO PLUS CATEGORIA LONGA DEMAIS"); }
