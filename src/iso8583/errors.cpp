/*
 * Turns numeric results into the texts shown to the operator and reports them. ISO8583_ErrorText
 * looks a codec or link result up in kResultTexts, then falls back to the Winsock table for codes
 * from 10000 up and to a generic text below that; ISO8583_Error logs the number and hands that
 * text to ErrorReport. Host refusals take another route: ErrorMsgText prefers the host's own text,
 * converted from Windows-1252 to UTF-8, over the fixed kRefusalTexts, and ErrorMsg passes the
 * result to RefusalReport. All three tables are searched by Find.
 */
#include "iso8583/errors.h"

#include <cstdio>
#include <cstring>

#include "base/cp1252.h"
#include "base/log.h"
#include "iso8583/codec.h"

namespace {

// One row of a lookup table: a result code and the string literal Find returns for it, which has
// static lifetime.
struct CodeText {
  int code;
  const char* text;
};

// Winsock error codes and their English texts, read only through SocketErrorText.
constexpr CodeText kSocketTexts[] = {
    {10004, "Interrupted function call"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Resource temporarily unavailable"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Cannot assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Cannot send after socket shutdown"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10067, "Too many processes"},
    {10091, "Network subsystem is unavailable"},
    {10092, "WINSOCK.DLL version out of range"},
    {10093, "Successful WSAStartup not yet performed"},
    {10101, "Graceful shutdown in progress"},
    {11001, "Host not found"},
    {11002, "Non-authoritative host not found"},
    {11003, "This is a non-recoverable error"},
    {11004, "Valid name, no data record of requested type"},
};

// Several codes share a text here, so the operator cannot tell them apart on screen; the log line
// written by ISO8583_Error keeps the number.
constexpr CodeText kResultTexts[] = {
    {ISO8583_BADPARAM, "Parâmetros de Configuração Inválidos"},
    {ISO8583_STATE, "Erro na Mensagem Recebida"},
    {ISO8583_COMMFAIL, "Falha na comunicação"},
    {ISO8583_HWERR, "Erro de Hardware"},
    {-206, "Erro na Impressora"},
    {-207, "Erro no Teclado"},
    {-208, "Erro - Falta Papel"},
    {ISO8583_TIMEOUT, "Falha na comunicação"},
    {ISO8583_CANCEL, "Operação Cancelada"},
    {-211, "Erro no Cartão Magnético"},
    {ISO8583_NOCONN, "Falha na Comunicação"},
    {-214, "Erro - NoKey"},
    {ISO8583_PROTERR, "Erro Protocolo (roteador)"},
    {ISO8583_NOLINE, "Erro - Sem Linha"},
    {ISO8583_FIELDFMT, "Erro na Mensagem Recebida"},
    {ISO8583_NOFIELD, "Erro na Mensagem Recebida"},
    {ISO8583_MSGFMT, "Erro na Mensagem Recebida"},
};

// Host response codes: each text after the CR fills the 16 columns of the
// second display line.
constexpr CodeText kRefusalTexts[] = {
    {3, "03\rTermin. Invalido"},  {14, "14\rCartao Invalido "}, {19, "19\rCRM Nao Achado  "},
    {30, "30\rErro Comunicacao"}, {54, "54\rCartao Vencido  "}, {57, "57\rOperacao Negada "},
    {61, "61\rVerif. Receita  "}, {62, "62\rCartao Bloqueado"}, {65, "65\rReceita Vencida "},
    {70, "70\rVenda Vinculada "}, {76, "76\rAutoriz. Inval. "}, {77, "77\rSelecao Usuario "},
    {78, "78\rExcedeu No.Itens"}, {79, "79\rExcedeu No.Rece."}, {80, "80\rTrans.JA Cancel."},
    {96, "96\rTentar Novamente"}, {97, "97\rCidade Nao Aut. "}, {99, "99\rExcedeu Num.Rec."},
};

// Bound on the bytes read from a host text, so a text with no terminating NUL is read no further
// than 240 bytes.
constexpr std::size_t kHostTextMax = 240;

// Linear search that returns the text of the first row whose code matches, or null when no row
// does; the array-size template parameter lets it take any of the three tables.
template <std::size_t N>
const char* Find(const CodeText (&table)[N], int code) {
  for (const CodeText& e : table)
    if (e.code == code) return e.text;
  return nullptr;
}

// A null text gives an empty string. The cap applies to bytes before conversion, so the UTF-8
// result can be longer, since Windows-1252 characters from 0x80 up become more than one byte.
std::string HostTextUtf8(const char* hostText) {
  if (!hostText) return {};
  return Cp1252ToUtf8(std::string_view(hostText, strnlen(hostText, kHostTextMax)));
}

}  // namespace

const char* SocketErrorText(int code) {
  const char* text = Find(kSocketTexts, code);
  return text ? text : "Unknown Socket Error";
}

std::string ISO8583_ErrorText(int code) {
  char text[128];
  // The fixed table is checked first, so a listed code never reaches the numeric fallbacks below.
  if (const char* fixed = Find(kResultTexts, code)) return fixed;
  // Codes from 10000 up are treated as Winsock errors: 10061 gives "Socket Error: Connection
  // refused", and an unlisted one such as 12000 gives "Socket Error: Unknown Socket Error"; a
  // lower unlisted code such as -300 gives "Erro indefinido -300".
  if (code >= 10000) {
    std::snprintf(text, sizeof text, "Socket Error: %s", SocketErrorText(code));
  } else {
    std::snprintf(text, sizeof text, "Erro indefinido %d", code);
  }
  return text;
}

int ISO8583_Error(unsigned dwThread, int code) {
  Log(dwThread, "ISO8583_Error: %d", code);
  ErrorReport(dwThread, ISO8583_ErrorText(code).c_str());
  return code;
}

std::string ErrorMsgText(int responseCode, const char* hostText) {
  char code[16];
  // A host text wins over the fixed table: code 5 with "SALDO" gives "05", CR, "SALDO". %02d pads
  // to two digits but does not cut, so 123 gives "123".
  if (hostText && hostText[0] != '\0') {
    // "%02d\r%-s": the code, CR and the host's text.
    std::snprintf(code, sizeof code, "%02d\r", responseCode);
    return code + HostTextUtf8(hostText);
  }
  // With no host text, a listed code such as 54 gives its fixed line, and an unlisted one such as
  // 12 gives "12", CR and "Comunique SAC ".
  if (const char* fixed = Find(kRefusalTexts, responseCode)) return fixed;
  char text[64];
  std::snprintf(text, sizeof text, "%02d\rComunique SAC ", responseCode);
  return text;
}

void ErrorMsg(unsigned dwThread, int responseCode, const char* hostText) {
  // The log shows the host text converted and capped the same way; a null text logs as empty
  // brackets.
  Log(dwThread, "Util: ErrorMsg %d - [%s]", responseCode, HostTextUtf8(hostText).c_str());
  // The host's refusal: the operator's and the automation's, not a fault.
  RefusalReport(dwThread, ErrorMsgText(responseCode, hostText).c_str());
}
