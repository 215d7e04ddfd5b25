// The two codec operations that go through the link framing: sending the
// request finished in the thread's channel and receiving the response into
// it. They live with the link, so that the codec (iso8583/) builds and
// decodes messages without knowing any link.
#pragma once

// Finishes the channel's request and sends it through the channel's
// framing: ISO8583_OK or the codec's error.
int ISO8583_SendMessage(unsigned dwThread);
// Receives a response within timeoutSeconds and decodes its header; *mtiOut
// (optional, 5 bytes) gets its message type.
int ISO8583_ReceiveMessage(unsigned dwThread, int timeoutSeconds, char* mtiOut);
