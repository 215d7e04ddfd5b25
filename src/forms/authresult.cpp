/*
 * Builds the authorization result screen's texts from the stored transaction. BuildResultView
 * walks FILE_PRD for the products whose NSU and class match the context record, formats each row's
 * prices, discount and refusal text, and sums the totals. From whether anything was granted and
 * from the mode it then picks the number box, window title and system messages. The helpers read
 * FILE_MOT for refusal texts and the import file for the store's own price. The remaining
 * functions split the host's message and add mod-11 check digits to numbers.
 */
#include "forms/authresult.h"

#include <cstring>

#include "base/checkdigit.h"
#include "base/cp1252.h"
#include "base/log.h"
#include "base/money.h"
#include "base/numfield.h"
#include "base/state.h"
#include "base/textformat.h"
#include "forms/authrequest.h"
#include "price/importfile.h"
#include "store/recordfile.h"

namespace {

constexpr const char* kDatasusNotice =
    "Sr.(a) Farmacêutico/Atendente:\r\nEsta é uma conexão direta com\r\no DATASUS do Ministério da Saúde.\r\n"
    "O programa tem regras próprias\r\nque devem ser conhececidas.\r\n";
constexpr const char* kPriceNotice =
    "Os preços constantes nesta autorização somente serão garantidos no dia da emissão da mesma.";

// Fixed-width fields may be padded with blanks or with NULs, so both are dropped.
std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

std::string Utf8(const char* field, std::size_t width) { return Cp1252ToUtf8(FixedText(field, width)); }

// A refusal exists when any character of PRD_MOT is neither blank nor NUL; an all-blank field
// means the product was not refused.
bool HasReason(const PrdRec& p) {
  for (char c : p.PRD_MOT)
    if (c != ' ' && c != '\0') return true;
  return false;
}

// "code - description" of a refusal code; the last matching reason wins, the
// bare code when none matches (or the reasons cannot be read, reported).
std::string ReasonCell(unsigned dwThread, const PrdRec& p) {
  // Starts as the bare code, so the cell stays the code when no reason matches or the reasons file
  // fails part-way.
  std::string cell = Utf8(p.PRD_MOT, sizeof p.PRD_MOT);
  const int count = POS_iFileRecords(dwThread, FILE_MOT, REC_LEN_MOT);
  for (int i = 0; i < count; ++i) {
    MotRec mot{};
    if (POS_iFileRead(dwThread, FILE_MOT, i, REC_LEN_MOT, &mot) != 0) {
      ErrorReport(dwThread, "Erro Leitura Motivos");
      break;
    }
    // No break after a match, so a later record with the same two-character code overwrites the
    // cell; the description is cut or padded to 36, then the padding trimmed.
    if (std::memcmp(mot.CODIGO, p.PRD_MOT, sizeof mot.CODIGO) == 0)
      cell = TrimRight(Cp1252ToUtf8(Fmt("%2.2s - %-36.36s", FixedText(mot.CODIGO, 2).c_str(),
                                        FixedText(mot.DESC, sizeof mot.DESC).c_str())));
  }
  return cell;
}

// The store's own price of a product from the import file, 0 when unknown;
// the lookup is logged as the request screen's are.
std::uint32_t StorePrice(unsigned dwThread, const PrdRec& p) {
  PriceInfo info;
  const std::string code = FixedText(p.PRD_CODIGO, sizeof p.PRD_CODIGO);
  const std::string table = FixedText(p.PRD_TPR_COD, sizeof p.PRD_TPR_COD);
  // Any result but PRECO_OBTIDO gives 0, which DiscountHundredths treats as an unknown store
  // price.
  if (ImportFilePrice(dwThread, table, code, &info) != PRECO_OBTIDO) return 0;
  return static_cast<std::uint32_t>(LeadingNumber(info.store));
}

// The year is kept as an offset from 1900: day 5, month 3, year 124 gives "05/03/2024".
std::string DateText(const Date6& d) { return Fmt("%02d/%02d/%d", d.day, d.month, d.year + 1900); }

}  // namespace

// Store 2000 and programme 1500: 1500*10000/2000 = 7500, so 2500 (25,00%). The 64-bit product
// keeps large prices from overflowing; the zero check also avoids dividing by zero.
long DiscountHundredths(std::uint32_t storePrice, std::uint32_t programmePrice) {
  if (storePrice == 0 || programmePrice >= storePrice) return 0;
  return 10000 - static_cast<long>(static_cast<std::uint64_t>(programmePrice) * 10000 / storePrice);
}

ResultView BuildResultView(unsigned dwThread, int mode, const LotRec& lot, std::string_view authNumber) {
  ResultView v;
  const bool pbm = lot.LOT_CONVTP == TRANS_PBM;
  v.discountColumn = Init().FARM_FLAGS[FLAG_DISCOUNT] == '1';
  v.heading = mode == RESULT_FARMACIA_POPULAR ? "Farmácia Popular" : "Autorizador Quorvian";
  v.windowTitle = "Resposta de Autorização";
  // PBM shows the maximum consumer price and the sale price; the convênio class shows the sale
  // price and the discount granted.
  v.titles = {"Nome / Código", "Quant.\nPed.", "Quant.\nAut.", pbm ? "Preço Máx.\nConsumidor" : "Preço de\nVenda",
              pbm ? "Preço de\nVenda" : "% Desconto\nConcedido", "Valor a\nPagar"};
  if (v.discountColumn) v.titles.push_back("% de\nDesconto");
  v.titles.push_back(v.discountColumn ? "Mens." : "Mensagens");

  const int count = POS_iFileRecords(dwThread, FILE_PRD, REC_LEN_PRD);
  for (int i = 0; i < count; ++i) {
    PrdRec p{};
    if (POS_iFileRead(dwThread, FILE_PRD, i, REC_LEN_PRD, &p) != 0) {
      ErrorReport(dwThread, "Erro Leitura Produtos");
      v.readError = true;
      break;
    }
    // Both the NSU and the class must match the context record for a product to belong to this
    // transaction.
    if (p.PRD_NSUPOS != lot.LOT_NSUPOS || p.PRD_CONVTP != lot.LOT_CONVTP) continue;
    ResultRow row;
    row.name = TrimRight(Utf8(p.PRD_NOME, 40));
    if (row.name.empty()) row.name = Utf8(p.PRD_CODIGO, sizeof p.PRD_CODIGO);
    row.asked = std::to_string(p.PRD_QTDSOL);
    row.granted = std::to_string(p.PRD_QTDAPROV);
    row.price3 = MoneyText(pbm ? p.PRD_PMC : p.PRD_PFINAL);
    row.price4 = MoneyText(p.PRD_PFABRICA);
    row.price5 = pbm ? MoneyText(p.PRD_PFINAL) : "0,00";
    if (v.discountColumn) row.discount = MoneyText(DiscountHundredths(StorePrice(dwThread, p), p.PRD_PFABRICA));
    if (HasReason(p)) row.message = ReasonCell(dwThread, p);
    const std::int64_t q = p.PRD_QTDAPROV;
    if (q != 0) ++v.granted;
    // PBM totals are weighted by the granted quantity and skip ungranted products (q 2 at PMC 1250
    // adds 2500 to t1); convênio totals add every product's unit prices, t1 and t3 both from
    // PFINAL.
    if (pbm) {
      if (q != 0) {
        v.t1 += q * p.PRD_PMC;
        v.t2 += q * p.PRD_PFABRICA;
        v.t3 += q * p.PRD_PFINAL;
      }
    } else {
      v.t1 += p.PRD_PFINAL;
      v.t2 += p.PRD_PFABRICA;
      v.t3 += p.PRD_PFINAL;
    }
    v.rows.push_back(row);
  }

  v.totalLabel1 = pbm ? "Total Preço Máximo Consumidor" : "Preço Total de Venda";
  v.totalLabel2 = "Total Preço de Venda";
  v.totalLabel3 = "Total Valor a Pagar";
  v.showTotals23 = pbm;
  v.total1 = v.total2 = v.total3 = "0,00";
  // With nothing granted the totals stay "0,00" and Farmácia Popular shows only the DATASUS
  // notice.
  if (v.granted == 0) {
    if (mode == RESULT_FARMACIA_POPULAR) v.messages = kDatasusNotice;
    v.numberBox = "Não Aut.";
  } else {
    v.total1 = MoneyText(v.t1);
    v.total2 = MoneyText(v.t2);
    if (pbm) {
      v.total3 = MoneyText(v.t3);
      v.total3Bold = v.t3 != 0;
    }
    if (mode == RESULT_CONSULTATION) {
      v.numberBox = "Consulta";
    } else if (authNumber.find('-') == std::string_view::npos) {
      const int digit = Mod11(ZeroPadded(authNumber, 12));
      v.windowTitle = Fmt("Resposta de Autorização Número %s-%c", std::string(authNumber).c_str(), '0' + digit);
      v.numberBox = std::string(authNumber) + "-" + std::to_string(digit);
    } else {
      v.windowTitle = "Resposta de Autorização Número " + std::string(authNumber);
      v.numberBox = std::string(authNumber);
    }
    // The balance text is appended before the notices, which are added with +=.
    if (lot.LOT_SALDO != 0)
      v.messages = Fmt("Saldo do Cartão : %s\r\nValidade do Saldo : %2.2s/%2.2s\r\n", MoneyText(lot.LOT_SALDO).c_str(),
                       FixedText(lot.LOT_VALSAL, 2).c_str(), FixedText(lot.LOT_VALSAL + 2, 2).c_str());
    if (mode == RESULT_FARMACIA_POPULAR) {
      v.messages += kDatasusNotice;
    } else {
      v.messages += kPriceNotice;
      if (pbm && v.t3 != 0) v.messages += "\r\nVerifique se há valores a serem pagos à vista!";
    }
    const std::string due = FixedText(lot.LOT_DATAVEN, sizeof lot.LOT_DATAVEN);
    // The due date is stored in reverse pairs: "240315" is shown as "15/03/24"; any other length
    // leaves validity empty.
    if (due.size() == 6) v.validity = due.substr(4, 2) + "/" + due.substr(2, 2) + "/" + due.substr(0, 2);
  }

  ConvRec conv{};
  // The identifier stays empty when the convênio is not in the table.
  if (FindConvenioRecord(dwThread, lot.LOT_CONV, &conv)) v.identifier = Utf8(conv.NOME, sizeof conv.NOME);
  v.patient = Utf8(lot.LOT_NOME_PACIENTE, sizeof lot.LOT_NOME_PACIENTE);
  v.card = Utf8(lot.LOT_NUM_CART, sizeof lot.LOT_NUM_CART);
  v.prescriber = std::to_string(lot.LOT_IDPRO) + "/" + Utf8(lot.LOT_UFMED, sizeof lot.LOT_UFMED);
  v.prescriptionDate = DateText(lot.LOT_DATA_TRANS);
  // A consultation's title is set last, so it replaces any numbered title chosen above.
  if (mode == RESULT_CONSULTATION) {
    v.windowTitle = "Consulta de Produtos";
    v.confirmButtons = true;
  }
  return v;
}

// Splits at the first "@": "Aviso@Texto" gives "Aviso" and "Texto"; any later "@" stays in the
// body.
void HostMessageParts(std::string_view hostMessage, std::string* title, std::string* body) {
  title->clear();
  body->clear();
  const std::size_t at = hostMessage.find('@');
  if (at == std::string_view::npos) return;
  *title = Cp1252ToUtf8(hostMessage.substr(0, at));
  *body = Cp1252ToUtf8(hostMessage.substr(at + 1));
}

std::string BigNumberText(std::uint32_t prescription, std::string_view authNumber) {
  if (prescription == 0) return std::string(authNumber);
  return std::to_string(prescription) + "-" + std::to_string(Mod11Number(prescription, 8));
}

// LeadingNumber drops the leading zeros: "000000004567" becomes "4567-d", its digit still computed
// over 12 digits.
std::string AuthorizationNumberText(std::string_view buffer) {
  const auto n = static_cast<std::uint64_t>(LeadingNumber(buffer));
  return std::to_string(n) + "-" + std::to_string(Mod11Number(n, 12));
}
