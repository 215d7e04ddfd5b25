#include "printing/receipts.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/checkdigit.h"
#include "base/cp1252.h"
#include "base/log.h"
#include "base/money.h"
#include "base/numfield.h"
#include "base/state.h"
#include "base/textformat.h"
#include "base/ui.h"
#include "iso8583/response.h"
#include "platform/clock.h"
#include "printing/printer.h"
#include "store/recordfile.h"
#include "transactions/interface_files.h"
#include "transactions/workers.h"

namespace {

constexpr int kHeaderAuthorization = 1;
constexpr int kHeaderSale = 2;

// What a receipt adds up and collects while it lists its products.
struct Totals {
  std::int64_t maximum = 0;    // at the maximum price
  std::int64_t programme = 0;  // at the programme price
  std::int64_t copay = 0;      // the part the customer pays at once
  std::vector<std::string> reasons;  // refusal codes met, in order
};

// The primitives in sequence: after the first line that fails, the rest of
// the receipt is skipped and that line's result is the receipt's.
class Out {
 public:
  explicit Out(unsigned dwThread) : dw_(dwThread) {}
  void Line(const std::string& text, const std::string& logText = std::string()) {
    if (rc_ == 0) rc_ = PrintLine(dw_, text, logText.empty() ? nullptr : logText.c_str());
  }
  void Empty() {
    if (rc_ == 0) rc_ = PrintEmptyLine(dw_);
  }
  void Center(const std::string& text) {
    if (rc_ == 0) rc_ = PrintCenter(dw_, text, ' ');
  }
  void Sep() {
    if (rc_ == 0) rc_ = PrintSep(dw_, '-');
  }
  void EndDocument() {
    if (rc_ == 0) rc_ = PrintEndDocument(dw_);
  }
  int rc() const { return rc_; }
  unsigned dw() const { return dw_; }

 private:
  unsigned dw_;
  int rc_ = 0;
};

enum class Found { kYes, kNo, kReadError };

// The transaction of host NSU `number`, or the last one when `number` is
// empty. Forwards from the first record, or backwards from the last.
Found FindTransaction(unsigned dwThread, const char* number, bool backwards, LotRec* out) {
  const int count = POS_iFileRecords(dwThread, FILE_LOT, REC_LEN_LOT);
  const bool last = number == nullptr || number[0] == '\0';
  if (last && count == 0) {
    ErrorReport(dwThread, "Nao ha nenhuma autorização");
    return Found::kNo;
  }
  const auto nsu = static_cast<std::uint64_t>(last ? 0 : LeadingNumber(number));
  for (int k = 0; k < count; ++k) {
    const int recno = (backwards || last) ? count - 1 - k : k;
    LotRec lot{};
    if (POS_iFileRead(dwThread, FILE_LOT, recno, REC_LEN_LOT, &lot) != 0) {
      ErrorReport(dwThread, "Erro Leitura Transações");
      return Found::kReadError;
    }
    if (last || lot.LOT_NSUHOST == nsu) {
      *out = lot;
      return Found::kYes;
    }
  }
  return Found::kNo;
}

// The product records of a transaction, in file order, up to the first
// record that cannot be read: false then (not reported here: the product
// listing reports it where it meets it).
bool LoadProducts(unsigned dwThread, const LotRec& lot, std::vector<PrdRec>* out) {
  const int count = POS_iFileRecords(dwThread, FILE_PRD, REC_LEN_PRD);
  for (int i = 0; i < count; ++i) {
    PrdRec prd{};
    if (POS_iFileRead(dwThread, FILE_PRD, i, REC_LEN_PRD, &prd) != 0) return false;
    if (prd.PRD_NSUPOS == lot.LOT_NSUPOS && prd.PRD_CONVTP == lot.LOT_CONVTP) out->push_back(prd);
  }
  return true;
}

// The name of the transaction's convênio; false when it is not in the table.
bool ConvenioName(unsigned dwThread, std::uint32_t code, std::string* name) {
  const int count = POS_iFileRecords(dwThread, FILE_CONV, REC_LEN_CONV);
  for (int i = 0; i < count; ++i) {
    ConvRec conv{};
    if (POS_iFileRead(dwThread, FILE_CONV, i, REC_LEN_CONV, &conv) != 0) return false;
    if (FieldToUInt32(conv.CODIGO, sizeof conv.CODIGO) == code) {
      *name = FixedText(conv.NOME, sizeof conv.NOME);
      return true;
    }
  }
  return false;
}

std::string Str(const char* field, std::size_t width) { return FixedText(field, width); }

// A card number as the log may show it.
std::string CardLog(const std::string& line, const std::string& card) {
  std::string masked = line;
  const std::size_t at = masked.find(card);
  if (!card.empty() && at != std::string::npos) masked.replace(at, card.size(), CardForLog(card));
  return Cp1252ToUtf8(masked);
}

bool FromPrescription(const PrdRec& p) { return p.PRD_TIPO == 1 || p.PRD_TIPO == 11; }
bool OtherProduct(const PrdRec& p) { return p.PRD_TIPO == 0 || p.PRD_TIPO == 10; }

// A refusal code: two characters that are not both blanks (or empty).
bool IsReason(const PrdRec& p) {
  for (char c : p.PRD_MOT)
    if (c != ' ' && c != '\0') return true;
  return false;
}

void PrintHeader(Out& o, const LotRec& lot, const std::vector<PrdRec>& products, int type, bool reprint,
                 Totals* totals) {
  Log(o.dw(), "Impr: PrintHeader Acionada");
  const platform::LocalTime now = platform::NowLocal();
  o.Sep();
  if (type == kHeaderSale) {
    o.Center("*** Venda Quorvian ***");
    o.Sep();
    o.Line(Fmt("Loja: %-24.24s", Str(Init().FARM_NOME, sizeof Init().FARM_NOME).c_str()));
    o.Sep();
    o.Line(Fmt("Data de Emissao:%02d/%02d/%d %02d:%02d", now.day, now.month, now.year, now.hour, now.minute));
  }
  bool granted = false;
  for (const PrdRec& p : products) granted = granted || p.PRD_QTDAPROV != 0;
  const std::string coupon = NumberText(lot.LOT_CUPOM);
  if (granted)
    o.Line(Fmt("N.Cupom: %7s  Autoriz.: %s-%d", coupon.c_str(), NumberText(lot.LOT_NSUHOST).c_str(),
               Mod11Number(lot.LOT_NSUHOST, 12)));
  else
    o.Line(Fmt("N.Cupom: %7s  Autoriz.: nao Autoriz.", coupon.c_str()));
  o.Sep();
  if (reprint) o.Center("*** REIMPRESSAO ***");
  if (type == kHeaderAuthorization) {
    // The due date is stored as YYMMDD and printed DD/MM/YY.
    const char* due = lot.LOT_DATAVEN;
    auto pair = [due](int at) { return ZeroPadded(FixedText(due + at, sizeof lot.LOT_DATAVEN - at), 2); };
    o.Line(Fmt("Emis:%02d/%02d/%d %02d:%02d     Valid:%s/%s/%s", now.day, now.month, now.year, now.hour, now.minute,
               pair(4).c_str(), pair(2).c_str(), pair(0).c_str()));
    o.Sep();
    o.Line(Fmt("%-24.24s", Str(Init().FARM_NOME, sizeof Init().FARM_NOME).c_str()));
    o.Line(Fmt("%-40.40s", Str(Init().FARM_REC1, sizeof Init().FARM_REC1).c_str()));
    o.Line(Fmt("Estab: %-15.15s    Term: %-8.8s", Str(Init().FARM_ID, sizeof Init().FARM_ID).c_str(),
               Str(Pfix().PFIX_CODPOS, sizeof Pfix().PFIX_CODPOS).c_str()));
    o.Sep();
    std::string plan;
    if (ConvenioName(o.dw(), lot.LOT_CONV, &plan))
      o.Line(Fmt("Plano...:%-14.14s", plan.c_str()));
    else
      o.Line(Fmt("Plano...: %12.12s", Str(ThisTransaction().convenio.CODIGO, sizeof ThisTransaction().convenio.CODIGO).c_str()));
    o.Line(Fmt("Usuario.:%-24.24s", Str(lot.LOT_NOME_PACIENTE, sizeof lot.LOT_NOME_PACIENTE).c_str()));
    const std::string card = Str(lot.LOT_NUM_CART, sizeof lot.LOT_NUM_CART);
    const std::string cardLine = Fmt("Carteira:%-19.19s", card.c_str());
    o.Line(cardLine, CardLog(cardLine, card));
    o.Sep();
    o.Line(Fmt("Medico..:%08lu-%2.2s  Receita:%02d/%02d/%d", static_cast<unsigned long>(lot.LOT_IDPRO),
               Str(lot.LOT_UFMED, sizeof lot.LOT_UFMED).c_str(), lot.LOT_DATAREC.day, lot.LOT_DATAREC.month,
               lot.LOT_DATAREC.year + 1900));
  }
  totals->reasons.clear();
  Log(o.dw(), "Impr: PrintHeader OK");
}

// A listing of products that met a record it could not read: reported, and
// the receipt ends there.
bool ProductsUnread(Out& o) {
  ErrorReport(o.dw(), "Erro Leitura Produtos");
  return false;
}

// The products of an authorization, the prescription's or the others;
// `whole`: every product record could be read. False when one could not
// (after the products read before it).
bool PrintProdAuto(Out& o, const LotRec& lot, const std::vector<PrdRec>& products, bool prescription, bool whole,
                   Totals* totals) {
  Log(o.dw(), "Impr: iPrintProdAuto Acionada");
  bool first = true;
  for (const PrdRec& p : products) {
    if (prescription ? !FromPrescription(p) : !OtherProduct(p)) continue;
    if (first) {
      if (!prescription) o.Line("PRODUTOS SEM RECEITA");
      o.Line("Mot Quant Preco Max.  P.Quorvian   Copay");
      first = false;
    }
    o.Line(Fmt("%-40.40s", Str(p.PRD_NOME, sizeof p.PRD_NOME).c_str()));
    const std::int64_t q = p.PRD_QTDAPROV;
    std::int64_t maximum = 0, programme = 0, copay = 0;
    if (q != 0) {
      const bool pbm = lot.LOT_CONVTP == TRANS_PBM;
      maximum = pbm ? p.PRD_PMC : p.PRD_PFINAL;
      programme = p.PRD_PFABRICA;
      copay = pbm ? p.PRD_PFINAL : 0;
      totals->maximum += q * maximum;
      totals->programme += q * programme;
    }
    const std::string reason = Str(p.PRD_MOT, sizeof p.PRD_MOT);
    o.Line(Fmt("%2.2s %2d  %10s  %10s %10s", reason.c_str(), static_cast<int>(q), MoneyText(maximum).c_str(),
               MoneyText(programme).c_str(), MoneyText(q * copay).c_str()));
    if (IsReason(p)) {
      const std::string code(p.PRD_MOT, sizeof p.PRD_MOT);
      bool known = false;
      for (const std::string& r : totals->reasons) known = known || r == code;
      if (!known) totals->reasons.push_back(code);
    }
    if (q > 1) o.Line("Total do Item                   " + MoneyFixed(q * programme));
  }
  if (!whole) return ProductsUnread(o);
  o.Empty();
  Log(o.dw(), "Impr: iPrintProdAuto OK");
  return true;
}

// The products sold; false as for PrintProdAuto.
bool PrintProdVen(Out& o, const LotRec& lot, const std::vector<PrdRec>& products, bool whole, Totals* totals) {
  Log(o.dw(), "Impr: iPrintProdVen Acionada");
  bool first = true;
  for (const PrdRec& p : products) {
    if (first) {
      o.Line("  QTD       PMC.       P-QRV       TOTAL");
      first = false;
    }
    if (p.PRD_QTDAPROV == 0) continue;
    const std::int64_t q = p.PRD_QTDAPROV;
    const std::int64_t maximum = lot.LOT_CONVTP == TRANS_PBM ? p.PRD_PMC : p.PRD_PFINAL;
    const std::int64_t programme = p.PRD_PFABRICA;
    totals->maximum += q * maximum;
    totals->copay += q * static_cast<std::int64_t>(p.PRD_PFINAL);
    totals->programme += q * programme;
    o.Line(Fmt("%-40.40s", Str(p.PRD_NOME, sizeof p.PRD_NOME).c_str()));
    o.Line(Fmt("  %2d  %10s  %10s  %10s", static_cast<int>(q), MoneyText(maximum).c_str(),
               MoneyText(programme).c_str(), MoneyText(q * programme).c_str()));
    const std::int64_t saved = q * (maximum > programme ? maximum - programme : programme - maximum);
    o.Line(Fmt("Voce economizou               %10s", MoneyText(saved).c_str()));
  }
  if (!whole) return ProductsUnread(o);
  o.Empty();
  Log(o.dw(), "Impr: iPrintProdVen OK");
  return true;
}

// The description of a refusal code; false when a read failed.
bool ReasonText(unsigned dwThread, const std::string& code, std::string* line) {
  const int count = POS_iFileRecords(dwThread, FILE_MOT, REC_LEN_MOT);
  for (int i = 0; i < count; ++i) {
    MotRec mot{};
    if (POS_iFileRead(dwThread, FILE_MOT, i, REC_LEN_MOT, &mot) != 0) {
      ErrorReport(dwThread, "Erro Leitura Motivos");
      return false;
    }
    if (std::memcmp(mot.CODIGO, code.data(), sizeof mot.CODIGO) == 0) {
      *line = Fmt("%2.2s  %-36.36s", Str(mot.CODIGO, sizeof mot.CODIGO).c_str(),
                  Str(mot.DESC, sizeof mot.DESC).c_str());
      return true;
    }
  }
  return true;
}

// Totals, the notice of an authorization and the refusal reasons; false
// when the reasons could not be read.
bool PrintTrailer(Out& o, int type, const Totals& totals) {
  Log(o.dw(), "Impr: PrintTrailer Acionada");
  o.Sep();
  if (type == kHeaderAuthorization) {
    o.Line("Total    " + MoneyFixed(totals.maximum) + "               " + MoneyFixed(totals.programme));
    o.Center("Os precos constantes nesta autorizacao");
    o.Center("somente sao garantidos no dia da");
    o.Center("emissao do mesmo");
    o.Center("****");
  } else {
    o.Line(Fmt("Total Preco Maximo Consumidor:%10s", MoneyText(totals.maximum).c_str()));
    o.Line(Fmt("Total a preco Quorvian.......:%10s", MoneyText(totals.programme).c_str()));
    o.Line(Fmt("Venda a prazo (Reembolso)....:%10s", MoneyText(totals.programme - totals.copay).c_str()));
    o.Line(Fmt("Copay - Receber no ato.......:%10s", MoneyText(totals.copay).c_str()));
  }
  if (!totals.reasons.empty()) {
    o.Sep();
    o.Center("Motivos de Recusa");
    for (const std::string& code : totals.reasons) {
      std::string line;
      if (!ReasonText(o.dw(), code, &line)) return false;
      if (!line.empty()) o.Line(line);
    }
  }
  Log(o.dw(), "Impr: PrintTrailer OK");
  return true;
}

// The status text of a receipt that prints. It stays when the receipt is
// done; the linked coupon, the sale's receipt for the customer, clears it
// at its end.
void ShowPrinting() { GetUi().StatusText(0, "Imprimindo ..."); }

// The result of a receipt whose products could not all be read: the
// printer's failure when a line failed first, else 1.
int ReadFailure(const Out& o) { return o.rc() != 0 ? o.rc() : 1; }

// The sale receipt without the end of document (the linked coupon goes on).
int SaleReceipt(Out& o, const char* authNumber, bool reprint) {
  Log(o.dw(), "Impr: iImpVenda Acionada");
  Log(o.dw(), "Impr: %s", authNumber);
  LotRec lot{};
  const Found found = FindTransaction(o.dw(), authNumber, true, &lot);
  if (found == Found::kReadError) return 1;
  if (found == Found::kNo) return 0;
  TransactionContext() = lot;
  if (std::strlen(authNumber) < 12) return 0;
  std::vector<PrdRec> products;
  const bool whole = LoadProducts(o.dw(), lot, &products);
  Totals totals;
  PrintHeader(o, lot, products, kHeaderSale, reprint, &totals);
  if (!PrintProdVen(o, lot, products, whole, &totals)) return ReadFailure(o);
  totals.reasons.clear();
  if (!PrintTrailer(o, kHeaderSale, totals)) return 1;
  if (o.rc() == 0) Log(o.dw(), "Impr: iImpVenda OK");
  return o.rc();
}

}  // namespace

int iImpAutorizacao(unsigned dwThread, const char* authNumber, bool reprint) {
  if (!authNumber) authNumber = "";
  Log(dwThread, "Impr: iImpAutorizacao Acionada");
  Log(dwThread, "Impr: %s", authNumber);
  ShowPrinting();
  LotRec lot{};
  const Found found = FindTransaction(dwThread, authNumber, false, &lot);
  if (found == Found::kReadError) return 1;
  if (found == Found::kNo) return 0;
  std::vector<PrdRec> products;
  const bool whole = LoadProducts(dwThread, lot, &products);
  Out o(dwThread);
  Totals totals;
  PrintHeader(o, lot, products, kHeaderAuthorization, reprint, &totals);
  // The prescription's products come first: a record that cannot be read
  // ends the receipt after the products listed before it.
  if (!PrintProdAuto(o, lot, products, true, whole, &totals)) return ReadFailure(o);
  PrintProdAuto(o, lot, products, false, true, &totals);
  int rc = 1;
  if (PrintTrailer(o, kHeaderAuthorization, totals)) {
    o.EndDocument();
    rc = o.rc();
  }
  // The interface file follows the receipt whatever became of the paper (a
  // printer line or the reasons file may have failed): the back office
  // needs it all the same. It is written from the transaction context:
  // only when that is the authorization just printed, never one of another
  // number.
  if (TransactionContext().LOT_NSUHOST == lot.LOT_NSUHOST && TransactionContext().LOT_NSUPOS == lot.LOT_NSUPOS)
    GenerateFile(dwThread);
  else
    Log(dwThread, "Impr: arquivo de interface nao gerado: o contexto e de outra transacao");
  if (rc == 0) Log(dwThread, "Impr: iImpAutorizacao OK");
  return rc;
}

int iImpVenda(unsigned dwThread, const char* authNumber, bool reprint) {
  if (!authNumber) authNumber = "";
  ShowPrinting();
  Out o(dwThread);
  int rc = SaleReceipt(o, authNumber, reprint);
  if (rc != 0) return rc;
  o.EndDocument();
  return o.rc();
}

int iImpRecibo(unsigned dwThread) {
  Log(dwThread, "Impr: iImpRecibo Acionada");
  const LastSale last = LastSaleMade();
  if (last.receipt.empty()) return 0;
  ShowPrinting();
  Out o(dwThread);
  // A sale part that could not be read (reported) leaves the banner and the
  // host's text to print: they are the customer's coupon. A printer line
  // that failed ends the coupon there.
  const int saleRc = SaleReceipt(o, last.number.c_str(), false);
  for (int i = 0; i < 3; ++i) o.Line(" ");
  o.Sep();
  o.Center("*** Cupom Vinculado ***");
  o.Sep();
  // The host's text: every "@" ends a line; an empty piece is a blank line,
  // and nothing follows a final "@".
  const std::string& text = last.receipt;
  std::size_t start = 0;
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', start)) {
    const std::string piece = text.substr(start, at - start);
    o.Line(piece.empty() ? " " : piece);
    start = at + 1;
  }
  if (start < text.size()) o.Line(text.substr(start));
  o.EndDocument();
  GetUi().StatusText(0, "");
  return saleRc != 0 ? saleRc : o.rc();
}

int iImpCancel(unsigned dwThread, const char* authNumber, unsigned cancelNumber) {
  if (!authNumber) authNumber = "";
  Log(dwThread, "Impr: iImpCancel Acionada");
  Log(dwThread, "Impr: %s/%d", authNumber, static_cast<int>(cancelNumber));
  ShowPrinting();
  const LotRec& lot = TransactionContext();
  const platform::LocalTime now = platform::NowLocal();
  Out o(dwThread);
  o.Center("COMPROVANTE DE CANCELAMENTO");
  o.Sep();
  o.Center("EFETUADO COM SUCESSO");
  o.Sep();
  o.Line(Fmt("%02d/%02d/%d                         %02d:%02d", now.day, now.month, now.year, now.hour, now.minute));
  o.Sep();
  if (lot.LOT_TIPOTR != TIPOTR_CANCEL_SALE) {
    const std::string card = Str(lot.LOT_NUM_CART, sizeof lot.LOT_NUM_CART);
    const std::string cardLine = "CARTAO............ : " + ZeroPadded(card, 19);
    o.Line(cardLine, CardLog(cardLine, ZeroPadded(card, 19)));
    o.Line(" ");
  }
  o.Line("NSU TRANSACAO..... : " + ZeroPadded(authNumber, 12));
  o.Empty();
  o.Line(Fmt("NSU DEVOLUCAO..... : %012u", cancelNumber));
  o.Sep();
  o.Line("C.N.P.J............ : " + CnpjText(Settings().gszCNPJ.get()));
  o.Empty();
  o.Line(Fmt("CUPOM FISCAL................... : %06u", static_cast<unsigned>(lot.LOT_CUPOM)));
  o.Empty();
  o.Line(Fmt("ECF.............................. : %04u", static_cast<unsigned>(lot.LOT_ECF)));
  o.Sep();
  o.Empty();
  o.EndDocument();
  return o.rc();
}
