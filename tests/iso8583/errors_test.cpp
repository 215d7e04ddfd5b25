#include "iso8583/errors.h"

#include <gtest/gtest.h>

#include <string>

#include "base/log.h"
#include "iso8583/codec.h"
#include "support/testing.h"

namespace {

struct CodeText {
  int code;
  const char* text;
};

TEST(ErrorTexts, ResultCodes) {
  const CodeText cases[] = {
      {ISO8583_BADPARAM, "Parâmetros de Configuração Inválidos"},
      {ISO8583_STATE, "Erro na Mensagem Recebida"},
      {-81, "Falha na comunicação"},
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
      {ISO8583_BUFOVR, "Erro indefinido -12"},
      {ISO8583_CONNABORT, "Erro indefinido -2010"},
      {-212, "Erro indefinido -212"},
      {0, "Erro indefinido 0"},
      {9999, "Erro indefinido 9999"},
      {10061, "Socket Error: Connection refused"},
      {10000, "Socket Error: Unknown Socket Error"},
      {11004, "Socket Error: Valid name, no data record of requested type"},
  };
  for (const CodeText& c : cases) EXPECT_EQ(ISO8583_ErrorText(c.code), c.text) << c.code;
}

TEST(ErrorTexts, SocketErrors) {
  const CodeText cases[] = {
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
      {10040, "Unknown Socket Error"},
      {10062, "Unknown Socket Error"},
      {0, "Unknown Socket Error"},
      {-1, "Unknown Socket Error"},
  };
  for (const CodeText& c : cases) EXPECT_STREQ(SocketErrorText(c.code), c.text) << c.code;
}

TEST(ErrorTexts, HostRefusals) {
  const CodeText cases[] = {
      {3, "03\rTermin. Invalido"},  {14, "14\rCartao Invalido "}, {19, "19\rCRM Nao Achado  "},
      {30, "30\rErro Comunicacao"}, {54, "54\rCartao Vencido  "}, {57, "57\rOperacao Negada "},
      {61, "61\rVerif. Receita  "}, {62, "62\rCartao Bloqueado"}, {65, "65\rReceita Vencida "},
      {70, "70\rVenda Vinculada "}, {76, "76\rAutoriz. Inval. "}, {77, "77\rSelecao Usuario "},
      {78, "78\rExcedeu No.Itens"}, {79, "79\rExcedeu No.Rece."}, {80, "80\rTrans.JA Cancel."},
      {96, "96\rTentar Novamente"}, {97, "97\rCidade Nao Aut. "}, {99, "99\rExcedeu Num.Rec."},
      {5, "05\rComunique SAC "},    {0, "00\rComunique SAC "},    {51, "51\rComunique SAC "},
  };
  for (const CodeText& c : cases) {
    EXPECT_EQ(ErrorMsgText(c.code, nullptr), c.text) << c.code;
    EXPECT_EQ(ErrorMsgText(c.code, ""), c.text) << "an empty host text is no text";
  }
  // With a host text: code, CR and the text, cut at 240 characters; the
  // host's Windows-1252 letters are shown as themselves.
  EXPECT_EQ(ErrorMsgText(14, "Cart\xE3o bloqueado pela operadora"), "14\rCartão bloqueado pela operadora");
  EXPECT_EQ(ErrorMsgText(5, std::string(300, 'h').c_str()), "05\r" + std::string(240, 'h'));
  EXPECT_EQ(ErrorMsgText(7, std::string(239, 'h').append("\xE9").c_str()), "07\r" + std::string(239, 'h') + "é");
}

class ErrorReportTest : public ::testing::Test {
 protected:
  void SetUp() override { dir.UseAsWorkingDir(); }
  std::string LogText() const { return testing_support::ReadAll(LogFilePath()); }
  testing_support::TempDir dir;
  testing_support::RecordingUi ui;
  testing_support::ScopedUi scoped{&ui};
};

TEST_F(ErrorReportTest, CodecErrorIsLoggedAndShown) {
  EXPECT_EQ(ISO8583_Error(2, 10061), 10061);
  EXPECT_EQ(ISO8583_Error(2, ISO8583_CANCEL), ISO8583_CANCEL);
  auto boxes = ui.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Socket Error: Connection refused");
  EXPECT_EQ(boxes[1].text, "Operação Cancelada");
  EXPECT_EQ(boxes[1].caption, "ATENÇÃO");
  const std::string log = LogText();
  EXPECT_NE(log.find("ISO8583_Error: 10061"), std::string::npos);
  EXPECT_NE(log.find("Error: Socket Error: Connection refused"), std::string::npos);
  EXPECT_EQ(LastErrorText().substr(0, 18), "Opera  o Cancelada") << "accents become blanks";
}

TEST_F(ErrorReportTest, RefusalIsLoggedAndShown) {
  ErrorMsg(2, 14, nullptr);
  ErrorMsg(2, 57, "Saldo insuficiente");
  auto boxes = ui.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "14\rCartao Invalido ");
  EXPECT_EQ(boxes[1].text, "57\rSaldo insuficiente");
  const std::string log = LogText();
  EXPECT_NE(log.find("Util: ErrorMsg 14 - []"), std::string::npos);
  EXPECT_NE(log.find("Util: ErrorMsg 57 - [Saldo insuficiente]"), std::string::npos);
  EXPECT_EQ(LastErrorText().substr(0, 22), "57 Saldo insuficiente ") << "the CR becomes a blank";
}

}  // namespace
