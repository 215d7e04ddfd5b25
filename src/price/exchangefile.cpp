#include "price/exchangefile.h"

#include <cerrno>

#include "base/answerfile.h"
#include "base/cp1252.h"
#include "base/log.h"
#include "base/state.h"
#include "base/textformat.h"
#include "base/ui.h"
#include "iso8583/request.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace {

constexpr std::size_t kLine1Min = 48;
constexpr std::size_t kLine2Min = 77;

// Right-aligned in `width` columns, blank-padded ("%30.30s").
std::string BlankPadded(const std::string& text, std::size_t width) {
  std::string t = text.substr(0, width);
  return std::string(width - t.size(), ' ') + t;
}

// The file's lines, without their CR LF, each cut to `limit` characters.
std::string Line(const std::string& text, std::size_t* at, std::size_t limit) {
  std::size_t end = text.find_first_of("\r\n", *at);
  if (end == std::string::npos) end = text.size();
  std::string line = text.substr(*at, std::min(end - *at, limit));
  *at = end;
  if (*at < text.size() && text[*at] == '\r') ++*at;
  if (*at < text.size() && text[*at] == '\n') ++*at;
  return line;
}

// An answer file is read once it stands still: the automation software may
// still be writing it when it first shows up.
bool Settled(const std::string& path) {
  platform::FileStat first, again;
  if (!platform::StatEntry(path, &first) || !first.regular) return false;
  platform::SleepMs(100);
  return platform::StatEntry(path, &again) && again.size == first.size && again.mtime_ns == first.mtime_ns;
}

// The answer directory is shared with the automation software: only a
// regular file is read there.
bool ReadShared(const std::string& path, std::string* text) { return platform::ReadSharedFile(path, text); }

// Reads the answer: 0 with the four fields, 1 with the message.
int ReadAnswer(unsigned dw, const std::string& path, PriceInfo* out, std::string* message) {
  Log(dw, "Lendo Arquivo de Resposta: %s", path.c_str());
  std::string text;
  bool opened = false;
  for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
    if (attempt > 0) platform::SleepMs(1000);
    opened = ReadShared(path, &text);
    if (!opened) Log(dw, "ERROR %d : Could not open file !", errno);
  }
  if (!opened) {
    Log(dw, "Arquivo %s não pode ser aberto", path.c_str());
    return 1;
  }

  int result = 1;
  std::size_t at = 0;
  if (text.empty()) {
    Log(dw, "End of file, exiting");
  } else {
    std::string line1 = Line(text, &at, 199);
    Log(dw, "Lida 1 linha:%s", Cp1252ToUtf8(line1).c_str());
    if (line1.size() < kLine1Min) {
      Log(dw, "Linha de comando (1) menor do que o esperado");
      *message = "Formato Inválido (1)";
    } else if (line1.compare(6, 2, "OK") != 0) {
      std::string error = Cp1252ToUtf8(line1.substr(8, 40));
      Log(dw, "Error Response: %s", error.c_str());
      *message = "Erro: " + error;
    } else {
      std::string line2 = Line(text, &at, 199);
      Log(dw, "Lida 2 linha:%s", Cp1252ToUtf8(line2).c_str());
      if (line2.size() < kLine2Min) {
        Log(dw, "Linha de detalhe (2) menor do que o esperado");
        *message = "Formato Inválido (2)";
      } else {
        out->category = line2.substr(13, 8);
        out->description = line2.substr(21, 40);
        out->pmc = line2.substr(63, 7);
        out->store = line2.substr(70, 7);
        result = 0;
      }
    }
  }
  DeleteAnswerFile(dw, path);
  // Whatever the answer says instead of a price, the operator reads it: the
  // error text of the automation software and an answer of the wrong shape.
  if (!message->empty()) GetUi().MessageBox(*message, "ATENÇÃO", MB_OK | MB_ICONINFORMATION);
  return result;
}

}  // namespace

std::string PriceRequestLine(unsigned nsu, const std::string& tabPrc, const std::string& product,
                             const std::string& loyaltyCard, bool pbm) {
  std::string line = Fmt("%04u", nsu % 9999) + "60" + ZeroPadded(tabPrc, 7) + ZeroPadded(product, 13);
  line += std::string(40, ' ');
  line += BlankPadded(loyaltyCard, 30);
  line += pbm ? "1" : "2";
  return line;
}

std::string PriceRequestName() {
  platform::LocalTime t = platform::NowLocal();
  return Fmt("%d-%02d-%02d_%02d-%02d-%02d.txt", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

int iSolicitaPrecoArq(unsigned dw, const std::string& tabPrc, const std::string& product, PriceInfo* out,
                      std::string* message) {
  *out = PriceInfo{};
  message->clear();
  Log(dw, "Entrando em iSolicitaPrecoArq, Produto:%s, TabPrc:%s", product.c_str(), tabPrc.c_str());

  const std::string name = PriceRequestName();
  const std::string request = platform::JoinPath(Settings().gszPathConvEnv.get(), name);
  Log(dw, "Criando Arquivo de Consulta: %s", request.c_str());
  std::string line = PriceRequestLine(Oper().OPER_NSU, tabPrc, product, MsgFidelityCard(),
                                      TransactionContext().LOT_CONVTP == TRANS_PBM);
  Log(dw, "Gravando arquivo de solicitação de preço:%s", Cp1252ToUtf8(line).c_str());
  line += "\r\n";
  // Written whole under its name: the automation software may be watching.
  if (!platform::WriteHandOverFile(request, line)) {
    Log(dw, "ERROR %d : Could not open file %s !", errno, request.c_str());
    return 1;
  }
  Log(dw, "Gravados %d bytes no arquivo %s", static_cast<int>(line.size()), request.c_str());
  Log(dw, "Linha 1 gravada:%s", Cp1252ToUtf8(line.substr(0, line.size() - 2)).c_str());

  const std::string answer = platform::JoinPath(Settings().gszPathConvResp.get(), name);
  const std::int64_t end = platform::MonotonicMs() + static_cast<std::int64_t>(Settings().gdwTimeoutPreco) * 1000;
  while (platform::MonotonicMs() < end) {
    if (PriceCallsCancelled()) {
      Log(dw, "iSolicitaPrecoArq: consulta cancelada");
      return 1;
    }
    if (!platform::IsDirectory(Settings().gszPathConvResp.get())) {
      Log(dw, "Diretório de resposta configurado inválido !");
      *message = "Diretório de resposta configurado inválido !";
      GetUi().MessageBox(*message, "ATENÇÃO", MB_OK | MB_ICONERROR | MB_TASKMODAL);
      return 1;
    }
    if (platform::FileExists(answer) && Settled(answer)) return ReadAnswer(dw, answer, out, message);
    // Half a second between looks, in steps short enough for a cancel.
    for (int i = 0; i < (platform::FileExists(answer) ? 1 : 5) && !PriceCallsCancelled(); ++i) platform::SleepMs(100);
  }
  *message = "Falha ao tentar obter o preço";
  GetUi().MessageBox(*message, "ATENÇÃO", MB_OK | MB_ICONERROR);
  Log(dw, "ERROR : Timeout waiting response file !");
  return 1;
}
