// Operator texts of result codes: the codec and link results shown by
// ISO8583_Error, the Winsock error texts, and the host's response codes
// (field 39) shown by ErrorMsg. Both report through the error report of the
// diagnostic log (log line, last-error text, message box, beep).
#pragma once

#include <string>

// Text of a Winsock error code; "Unknown Socket Error" for codes not in the
// table.
const char* SocketErrorText(int code);

// The operator text of a codec or link result code (UTF-8).
std::string ISO8583_ErrorText(int code);

// Logs "ISO8583_Error: <code>" and reports the code's text. Returns `code`,
// so that a caller can report and pass the number up in one statement.
int ISO8583_Error(unsigned dwThread, int code);

// The report of a host refusal: with a host text, the code as two digits, CR
// and the text cut at 240 characters; without one, the code's fixed
// two-line text. `hostText` is the text as the host sent it (Windows-1252,
// one byte per character); null or empty means none. The result is UTF-8.
std::string ErrorMsgText(int responseCode, const char* hostText);

// Logs "Util: ErrorMsg <code> - [<text>]" and reports ErrorMsgText.
void ErrorMsg(unsigned dwThread, int responseCode, const char* hostText);
