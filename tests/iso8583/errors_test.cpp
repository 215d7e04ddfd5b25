/*
 * Checks the error texts of the ISO 8583 codec and the reporting calls built on them. The
 * ErrorTexts tests call the text functions directly: ISO8583_ErrorText for codec result codes,
 * SocketErrorText for socket codes, and ErrorMsgText for host refusal codes with or without a text
 * from the host. ErrorReportTest runs ISO8583_Error and ErrorMsg inside a temporary working
 * directory with a recording interface installed. It then checks the boxes shown, the log file and
 * LastErrorText.
 */
#include "iso8583/errors.h"

#include <gtest/gtest.h>

#include <set>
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
  // Codes with no text of their own come back as "Erro indefinido" followed by the code, as 0,
  // 9999 and -212 show; socket codes get the "Socket Error: " prefix, including the socket table's
  // own fallback text.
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
  // The code is streamed into the failure message so a failing row can be named, since one
  // assertion serves every row.
  for (const CodeText& c : cases) EXPECT_EQ(ISO8583_ErrorText(c.code), c.text) << c.code;
}

// The socket errors' texts: the ends of the table, the codes a link meets
// most, and codes the table does not hold (gaps inside its range, zero,
// negatives, past its end).
TEST(ErrorTexts, SocketErrors) {
  const CodeText cases[] = {
      {10004, "Interrupted function call"},
      {10054, "Connection reset by peer"},
      {10060, "Connection timed out"},
      {10061, "Connection refused"},
      {10065, "No route to host"},
      {11001, "Host not found"},
      {11004, "Valid name, no data record of requested type"},
      {10040, "Unknown Socket Error"},
      {10062, "Unknown Socket Error"},
      {11005, "Unknown Socket Error"},
      {0, "Unknown Socket Error"},
      {-1, "Unknown Socket Error"},
  };
  // EXPECT_STREQ compares the characters, because SocketErrorText returns a char pointer and
  // EXPECT_EQ would compare addresses.
  for (const CodeText& c : cases) EXPECT_STREQ(SocketErrorText(c.code), c.text) << c.code;
  // Every code has a text, and no two known codes share one.
  std::set<std::string> known;
  int count = 0;
  // The scan runs a little past both ends of the table, from 9990 to 11010.
  for (int code = 9990; code <= 11010; ++code) {
    const char* text = SocketErrorText(code);
    ASSERT_NE(text, nullptr) << code;
    ASSERT_STRNE(text, "") << code;
    // Only the fallback text may repeat; the other texts must be unique, and set::insert reports a
    // repeat with a false second member.
    if (std::string(text) == "Unknown Socket Error") continue;
    ++count;
    EXPECT_TRUE(known.insert(text).second) << code << " repeats " << text;
  }
  // Without this floor, the scan would pass if nearly every code fell back to the unknown text.
  EXPECT_GT(count, 30);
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
  // Codes with no canned text of their own (0, 5, 51) get "Comunique SAC", with the code always
  // written as two digits before the CR.
  for (const CodeText& c : cases) {
    EXPECT_EQ(ErrorMsgText(c.code, nullptr), c.text) << c.code;
    EXPECT_EQ(ErrorMsgText(c.code, ""), c.text) << "an empty host text is no text";
  }
  // With a host text: code, CR and the text, cut at 240 characters; the
  // host's Windows-1252 letters are shown as themselves.
  EXPECT_EQ(ErrorMsgText(14, "Cart\xE3o bloqueado pela operadora"), "14\rCartão bloqueado pela operadora");
  // 300 host characters are cut to 240, so the result is "05", CR and 240 letters.
  EXPECT_EQ(ErrorMsgText(5, std::string(300, 'h').c_str()), "05\r" + std::string(240, 'h'));
  // 239 letters plus one Windows-1252 byte make exactly 240 host characters, so the converted last
  // letter survives the cut.
  EXPECT_EQ(ErrorMsgText(7, std::string(239, 'h').append("\xE9").c_str()), "07\r" + std::string(239, 'h') + "é");
}

class ErrorReportTest : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary working directory, so the log read by LogText holds only this
  // test's lines.
  void SetUp() override { dir.UseAsWorkingDir(); }
  std::string LogText() const { return testing_support::ReadAll(LogFilePath()); }
  testing_support::TempDir dir;
  testing_support::RecordingUi ui;
  // Members are built in declaration order, so ui exists before scoped installs it.
  testing_support::ScopedUi scoped{&ui};
};

TEST_F(ErrorReportTest, CodecErrorIsLoggedAndShown) {
  // ISO8583_Error hands back the code it was given after logging and showing it.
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
  // Each accented letter becomes one blank in LastErrorText, so "Operação" turns into "Opera  o".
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
  // A null host text is logged as empty brackets, and the box shows the canned text instead.
  EXPECT_NE(log.find("Util: ErrorMsg 14 - []"), std::string::npos);
  EXPECT_NE(log.find("Util: ErrorMsg 57 - [Saldo insuficiente]"), std::string::npos);
  EXPECT_EQ(LastErrorText().substr(0, 22), "57 Saldo insuficiente ") << "the CR becomes a blank";
}

}  // namespace
