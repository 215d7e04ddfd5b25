// Writers of the parameter records (PFIX, INIT, OPER): their images
// (base/parameters.h) changed under the image's lock, and stored; and the
// terminal's transaction number (NSU). These are the only writers of the
// images: start-up, the setup screens' rules, the config command and the
// transactions go through them.
#pragma once

#include <cstdint>

#include "base/parameters.h"

// The image held for a change: `EditPfix()->PFIX_LINHA = 2;`, or several
// changes through one `auto pfix = EditPfix();`. Not stored by itself.
inline ParameterImage<PfixRec>::Edit EditPfix() { return PfixImage().Lock(); }
inline ParameterImage<InitRec>::Edit EditInit() { return InitImage().Lock(); }
inline ParameterImage<OperRec>::Edit EditOper() { return OperImage().Lock(); }

// Store the image as it is: 0, or 1 when the write failed (reported). The
// image keeps its changes either way. Two writers store one after the
// other, each the image as it is when its turn comes, so the file never
// goes back to an older image.
int WriteOper(unsigned dwThread);  // stamps OPER_DHINIT and wraps OPER_NSU first
int WriteInit(unsigned dwThread);
int WritePfix(unsigned dwThread);
// The NSU that follows `nsu`: 1 after 999 999 (and after any number out of
// range).
std::uint32_t NsuAfter(std::uint32_t nsu);
// Draws the next NSU (1..999 999) in one step with the change of the image
// and sets the class of the calling thread's transaction; returns it, or 0
// when OPER could not be written.
std::uint32_t NewNsu(unsigned dwThread, int transClass);
// The same draw for a request a worker sends: the image only, stored by the
// worker with the rest of what precedes its request (the operation record
// is written before every request leaves), so that the NSU is committed
// before the request leaves in one commit. 0 when the database takes no
// write now (reported as NewNsu's failure).
std::uint32_t DrawNsu(unsigned dwThread, int transClass);
