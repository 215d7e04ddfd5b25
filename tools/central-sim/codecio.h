// Messages to and from bytes through the project's ISO 8583 codec, in the
// ASCII mode every link uses: channel 0 decodes what the terminal sent,
// channel 1 builds the answer. The simulator owns both channels of its
// process; one session uses them at a time.
#pragma once

#include <string>

#include "message.h"

namespace centralsim {

// Decodes a message: MTI and every field present. 0 or the codec's result
// code (the fields decoded before a failure stay in *out).
int DecodeMessage(const std::string& bytes, Message* out);

// Builds a message's bytes (MTI, bitmap(s), fields in ascending order). A
// field 60 over 999 characters gets a base-36 length prefix. 0 or the
// codec's result code.
int EncodeMessage(const Message& message, std::string* out);

}  // namespace centralsim
