#include "base/state.h"

#include <mutex>

std::string gszWorkingDir;

std::atomic<int> giEncerrando{0};
std::atomic<int> giPedidoCancela{0};
std::atomic<bool> gbSilencioso{false};
std::atomic<bool> gbConfigurado{false};

std::atomic<bool> gbEmAutorizacao{false};
std::atomic<bool> gbEmFechamento{false};
std::atomic<bool> gbEmInicializacao{false};
std::atomic<bool> gbEmCancelamento{false};
std::atomic<bool> gbEmSaldo{false};
std::atomic<bool> gbEmValidacao{false};
std::atomic<bool> gbEmCarga{false};
std::atomic<bool> gbEmVenda{false};
std::atomic<bool> gbEmAutoInit{false};

std::string gszPrnDev;
std::string gszCNPJ;
std::string gszURLDownload;
std::string gszSerialNumber;
std::string gszPathComando;
std::string gszPathResposta;
std::string gszPathConvEnv;
std::string gszPathConvResp;
std::string gszPathInterface;
std::string gszPathDllCiac;
std::string gszPathArqImport;
std::string gszPathRarurizi;
std::atomic<bool> gbDigitaPreco{false};
std::atomic<unsigned> gdwTimeoutPreco{0};
std::atomic<bool> gbConsDepArq{false};
std::atomic<unsigned> gdwTimeoutDepend{0};
std::atomic<bool> gbConsRarurizi{false};
std::atomic<bool> gbConsPagueMenos{false};
std::atomic<long long> gttLastUpdateCheck{0};

PfixRec gstPfix{};
InitRec gstInit{};
OperRec gstOper{};
LotRec gstTabelaTrans{};

namespace {
std::mutex g_url_lock;
}  // namespace

std::string GetURLDownload() {
  std::lock_guard<std::mutex> lock(g_url_lock);
  return gszURLDownload;
}

void SetURLDownload(const std::string& url) {
  std::lock_guard<std::mutex> lock(g_url_lock);
  gszURLDownload = url;
}

bool bBusy() {
  return gbEmAutorizacao || gbEmFechamento || gbEmInicializacao || gbEmCancelamento || gbEmSaldo || gbEmVenda;
}

const char* ActivityText() {
  if (gbEmAutorizacao) return "Solicitação de Autorização";
  if (gbEmFechamento) return "Fechamento";
  if (gbEmInicializacao) return "Inicialização";
  if (gbEmCancelamento) return "Cancelamento";
  if (gbEmSaldo) return "Consulta de Saldo";
  if (gbEmValidacao) return "Validação de Comunicação";
  if (gbEmCarga) return "Carga em Memória";
  if (gbEmVenda) return "Venda";
  if (gbEmAutoInit) return "Inicialização Automática";
  return "Ocioso";
}
