/* Test standard price library: a few products, one with no prices at all
 * and one with a store price only. */
#include <stdint.h>

#include "testlib.h"

NOTE_UNLOAD

EXPORT int32_t PrecoQuorvian(char* record) {
  /* Bytes 0 to 3 hold the record length, little-endian; anything but 79 returns 8 before any
     product is read. */
  uint32_t length = (uint8_t)record[0] | (uint8_t)record[1] << 8 | (uint8_t)record[2] << 16 |
                    (uint32_t)(uint8_t)record[3] << 24;
  char product[14];
  memcpy(product, record + 4, 13);
  product[13] = '\0';
  note("price %u %s", length, product);
  if (length != 79) return 8;
  if (strcmp(product, "7891234567895") == 0) {
    /* Layout: description 40 bytes at 17, PMC 7 at 57, store 7 at 64, category 8 at 71, ending at
       79. */
    memcpy(record + 17, "AMOXICILINA 500MG 21 CAPSULAS           ", 40);
    memcpy(record + 57, "0002590", 7);
    memcpy(record + 64, "0002190", 7);
    memcpy(record + 71, "00000012", 8);
    return 0;
  }
  if (strcmp(product, "7890000000002") == 0) {
    memcpy(record + 17, "SEM PRECO", 9);
    /* Fourteen zeros clear PMC and store together, so the lookup finds no price. */
    memcpy(record + 57, "00000000000000", 14);
    memcpy(record + 71, "00000000", 8);
    return 0;
  }
  if (strcmp(product, "7890000000019") == 0) {
    memcpy(record + 17, "SO PRECO LOJA", 13);
    /* Only the store price is set, and the test treats that as a price found. */
    memcpy(record + 57, "0000000", 7);
    memcpy(record + 64, "0000990", 7);
    memcpy(record + 71, "00000003", 8);
    return 0;
  }
  /* Unknown products return 1, which the caller logs as an error. */
  return 1;
}
