/* Entry points of the price libraries the terminal loads (shared objects
 * found in the price library directory): the Siac/Scope price service
 * "ScCep32.so", the DSP client "ItApClidll.so" and the terminal's standard
 * price library "PrecoQuorvian.so". Plain C calling convention; texts are
 * NUL-terminated Windows-1252. The terminal calls them in a helper process
 * of its own, so that a library that faults or hangs costs one lookup, never
 * the terminal. */
#ifndef ZOLT_PRICE_LIBRARY_H
#define ZOLT_PRICE_LIBRARY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Logs on to the price service with the logon text ("KoVu****" for the
 * Siac/Scope service, "Api Usuario" for DSP); 0 when logged on. */
typedef int16_t (*CEPLogon_t)(const char* logon);
/* Logs off; called before the library is released. */
typedef void (*CEPLogoff_t)(void);
/* Must be present in the Siac/Scope library; the terminal never calls it. */
typedef int16_t (*CEPLeProdAssoc_t)(void);
/* Price of a product ("CEPLeProdCategCompl" of Siac/Scope, "itConsultarPreco"
 * of DSP): category and product code in, then 0, 0, 0, 1, then the price
 * text out (74 characters: description at 7, 35 wide; maximum consumer
 * price at 54 and store price at 64, each in cents as the leading digits of
 * a field of up to 10 characters) and a work area of at least 160 bytes.
 * 0 when the price was found. */
typedef int16_t (*CEPLeProdCategCompl_t)(const char* category, const char* product, int32_t a, int32_t b,
                                         int32_t c, int32_t d, char* price_text, char* work);

/* Record of the standard price library, 79 bytes. */
#define PRECO_QUORVIAN_REC_LEN 79
/*  0  4  record length 79, 32-bit little-endian (set by the terminal)
 *  4 13  product EAN code (set by the terminal)
 * 17 40  description
 * 57  7  maximum consumer price, cents, digits
 * 64  7  store price, cents, digits
 * 71  8  category code, digits
 * "PrecoQuorvian": fills in the record; 0 when it did. */
typedef int32_t (*PrecoQuorvian_t)(char* record);

#ifdef __cplusplus
}
#endif

#endif
