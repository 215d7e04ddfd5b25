/* The components of pharmacy chains, as a chain's developer implements them
 * for this terminal.
 *
 * A component is a shared object named after its class identifier, in the
 * price library directory of the terminal (setting Diretorios/DllCiac, or
 * the directory of the file it names):
 *
 *   429668AC-0BB1-11D8-BAAD-000103BF5409.so   price component (price lookup
 *                                             mode "DLL - IG")
 *   0480DA38-E8EF-11D7-A268-00047596BA90.so   Rarurizi customer component
 *
 * It exports one C function per method, plain C calling convention, texts
 * NUL-terminated Windows-1252. Loading the object creates the component and
 * unloading it releases it: the terminal loads it for each use, in a helper
 * process of its own, so that a component that faults or hangs ends that use
 * and never the terminal. A component may show windows of its own (the
 * customer search does); its standard output is not read.
 *
 * Results follow the usual convention of component methods: 0 or positive
 * for success, negative for a failure.
 */
#ifndef ZOLT_CHAIN_COMPONENT_H
#define ZOLT_CHAIN_COMPONENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZOLT_PRICE_COMPONENT_FILE "429668AC-0BB1-11D8-BAAD-000103BF5409.so"
#define ZOLT_CUSTOMER_COMPONENT_FILE "0480DA38-E8EF-11D7-A268-00047596BA90.so"

/* Size of the price text buffer handed to ConsultaPreco, with its NUL. */
#define ZOLT_PRICE_TEXT_SIZE 75

/* Price component.
 *
 * ConsultaPreco: the price of one product. `empty1` and `empty2` are empty
 * texts; `product` is the product code as the operator typed it; the four
 * flags are 0. `price_text` (ZOLT_PRICE_TEXT_SIZE bytes, in/out) receives
 * the 74-character price text: description at 7 (35 wide), maximum consumer
 * price at 54 and store price at 64, each in cents as the leading digits of
 * a field of up to 10 characters. `out_flag` is an output the terminal does
 * not read. */
typedef int32_t (*ConsultaPreco_t)(const char* empty1, const char* product, uint8_t flag1, uint8_t flag2,
                                   uint8_t flag3, uint8_t flag4, char* price_text, const char* empty2,
                                   uint8_t* out_flag);

/* Rarurizi customer component, called in this order:
 *
 * Localizar_Cliente: the interactive customer search (the component shows
 * its own window and returns when the operator is done). A negative result
 * is a failure.
 * Localizado: whether a customer was chosen; an empty text means the search
 * was cancelled.
 * Cartao (card number, up to 30), Cliente (customer name, up to 50),
 * Categoria (category, up to 30): the chosen customer.
 *
 * Each text method writes at most `size` bytes into `out`, NUL included. */
typedef int32_t (*Localizar_Cliente_t)(void);
typedef int32_t (*ComponentText_t)(char* out, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
