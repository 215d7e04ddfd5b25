// CompISO: the compression of initialization messages on block-protocol
// links. Digits travel two to a byte (digit mode), other characters as
// themselves (character mode), runs of 4 to 79 equal bytes as a count and the
// byte. Both directions write into a caller's buffer of fixed capacity.
#pragma once

// Compressed length, -1 for empty input, -2 when the output would not fit.
int CompressMessage(const unsigned char* in, int length, unsigned char* out, int capacity);
// Decompressed length, -1 for empty input or input cut inside a run or an
// escape, -2 when the output would not fit.
int DecompressMessage(const unsigned char* in, int length, unsigned char* out, int capacity);
