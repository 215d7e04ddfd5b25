/*
 * Sends the request finished in a thread's channel and receives the response into it, passing both
 * through the channel's framing (TransmitMessage, ReceiveFrame) and then the codec. Both functions
 * reject a bad thread index with ISO8583_BADPARAM, and a channel that is not open and connected
 * with ISO8583_STATE, before touching the link.
 */
#include "hostlink/codec_link.h"

#include "base/log.h"
#include "hostlink/framing.h"
#include "iso8583/codec.h"

namespace {
bool ValidThread(unsigned dwThread) { return dwThread < static_cast<unsigned>(ISO8583_CHANNELS); }
}  // namespace

int ISO8583_SendMessage(unsigned dwThread) {
  if (!ValidThread(dwThread)) return ISO8583_BADPARAM;
  Log(dwThread, "[ISO8583] SendMessage activated");
  const ISO8583_CHANNEL& ch = Channel(dwThread);
  if (ch.iProtocol == -1 || !(ch.mode & MODE_CONNECTED)) return ISO8583_STATE;
  // The message is finished first, so a codec error returns before any byte reaches the link.
  int rc = ISO8583_FinishMessage(dwThread);
  if (rc != ISO8583_OK) return rc;
  return TransmitMessage(dwThread);
}

int ISO8583_ReceiveMessage(unsigned dwThread, int timeoutSeconds, char* mtiOut) {
  if (!ValidThread(dwThread)) return ISO8583_BADPARAM;
  if (mtiOut) mtiOut[0] = '\0';
  Log(dwThread, "[ISO8583] ReceiveMessage with timeout of %d", timeoutSeconds);
  ISO8583_CHANNEL& ch = Channel(dwThread);
  // Nothing can be decoded from a failed receive.
  ch.response_length = 0;
  ch.read_pos = 0;
  ch.last_field = 128;
  if (ch.iProtocol == -1 || !(ch.mode & MODE_CONNECTED)) return ISO8583_STATE;
  int rc = ReceiveFrame(dwThread, timeoutSeconds);
  if (rc != ISO8583_OK) return rc;
  return ISO8583_DecodeHeader(dwThread, mtiOut);
}
