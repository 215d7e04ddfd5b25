// Writers of the parameter records (PFIX, INIT, OPER) from their in-memory
// images, and the terminal's transaction number (NSU).
#pragma once

#include <cstdint>

// 0, or 1 when the write failed (the failure is reported).
int WriteOper(unsigned dwThread);
int WriteInit(unsigned dwThread);
int WritePfix(unsigned dwThread);
// Draws the next NSU (1..999 999) and sets the class of the transaction under
// way; returns it, or 0 when OPER could not be written.
std::uint32_t NewNsu(unsigned dwThread, int transClass);
