/*
 * Rules of the cancellation screen: the convênio list of a class, the product-line check, which
 * field groups are enabled, and the preparation of the shared transaction context and products for
 * the cancellation worker. An authorization is cancelled from its stored record, looked up by host
 * NSU, or from the typed number alone; a sale is cancelled from its ECF and coupon. The calls run
 * in order: OpenCancellation clears the authorization number and products, and ConfirmCancellation
 * runs PrepareCancellation and copies the number into ThisTransaction. StartCancellation then
 * reads that number into the worker's Transaction, CancellationDone takes the outcome, and
 * LeaveCancellation closes the host connection.
 */
#include "forms/cancelform.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "base/numfield.h"
#include "base/state.h"
#include "base/textformat.h"
#include "base/ui.h"
#include "forms/authrequest.h"
#include "hostlink/connection.h"
#include "iso8583/codec.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "transactions/workers.h"

namespace {

// Fills the refusal and returns CANCEL_REFUSED, so each check can refuse in a single return.
int Refuse(CancelRefusal* refusal, const char* message, CancelField focus) {
  refusal->message = message;
  refusal->focus = focus;
  return CANCEL_REFUSED;
}

// The first stored transaction of host NSU `number` into *found. 0 found,
// -1 not there, 2 read failure (reported).
int FindTransaction(unsigned dwThread, std::uint32_t number, LotRec* found) {
  const int count = POS_iFileRecords(dwThread, FILE_LOT, REC_LEN_LOT);
  for (int i = 0; i < count; ++i) {
    LotRec lot{};
    if (POS_iFileRead(dwThread, FILE_LOT, i, REC_LEN_LOT, &lot) != 0) {
      ErrorReport(dwThread, "Erro Leitura Transações");
      return 2;
    }
    if (lot.LOT_NSUHOST == number) {
      *found = lot;
      return 0;
    }
  }
  return -1;
}

}  // namespace

std::vector<CancelConvenio> CancelConvenios(unsigned dwThread, bool convenioClass) {
  std::vector<CancelConvenio> list;
  const int count = POS_iFileRecords(dwThread, FILE_CONV, REC_LEN_CONV);
  for (int i = 0; i < count; ++i) {
    ConvRec conv{};
    if (POS_iFileRead(dwThread, FILE_CONV, i, REC_LEN_CONV, &conv) != 0) {
      ErrorReport(dwThread, "Erro Leitura de Convênios");
      break;
    }
    // TIPO '2' lists for the convênio class, '1' or '3' otherwise; a read failure keeps the
    // entries read so far.
    const bool wanted = convenioClass ? conv.TIPO == '2' : (conv.TIPO == '1' || conv.TIPO == '3');
    if (!wanted) continue;
    std::string name = FixedText(conv.NOME, sizeof conv.NOME);
    // An all-blank name erases entirely, since npos + 1 wraps to 0.
    name.erase(name.find_last_not_of(' ') + 1);
    list.push_back({name, FieldToUInt32(conv.CODIGO, sizeof conv.CODIGO)});
  }
  return list;
}

CancelRefusal CancelProductRefusal(std::string_view code, std::string_view quantity, std::string* gridCode,
                                   int* count) {
  if (LeadingNumber(code) <= 0) return {"Código de Produto Inválido", CancelField::kProduct};
  const std::int64_t q = LeadingNumber(quantity);
  // Unlike the request screen there is no default of 1; *gridCode and *count are written only when
  // both checks pass.
  if (q < 1 || q > 99) return {"Quantidade de Produtos Inválida", CancelField::kQuantity};
  *gridCode = ZeroPadded(code, 13);
  *count = static_cast<int>(q);
  return {};
}

// Each field group is changed only when the convênio or PBM flag is set; otherwise it keeps the
// CancelFieldStates default. saleFields is off for a convênio or a PBM authorization and on for a
// PBM sale.
CancelFieldStates CancelFieldsFor(bool convenio, bool pbm, bool authorization) {
  CancelFieldStates states;
  if (convenio || (pbm && authorization))
    states.saleFields = false;
  else if (pbm)
    states.saleFields = true;
  if (convenio)
    states.kinds = false;
  else if (pbm)
    states.kinds = true;
  return states;
}

const char* CancelledNumberLabel(bool sample, const LotRec& context) {
  return !sample && context.LOT_TIPOTR == TIPOTR_CANCEL_SALE ? "Código da Venda" : "Código da Autorização";
}

int PrepareCancellation(unsigned dwThread, const CancelForm& form, std::string* authNumber, std::string* saleNumber,
                         CancelRefusal* refusal) {
  *refusal = CancelRefusal{};
  LotRec& t = TransactionContext();

  // The convênio and, from its kind, a first class.
  if (!form.convenioSelected) return Refuse(refusal, "Convênio Inválido", CancelField::kConvenio);
  Log(dwThread, "fCancelDlg: Convênio informado = %d", form.convenioPosition);
  ConvRec conv{};
  if (!FindConvenioRecord(dwThread, form.convenioCode, &conv))
    return Refuse(refusal, "Erro Leitura de Convênios", CancelField::kConvenio);
  // This class follows the convênio's kind, but both paths below store and number with convtp,
  // which follows the convênio radio button instead.
  t.LOT_CONVTP = (conv.TIPO == '1' || conv.TIPO == '3') ? TRANS_PBM : TRANS_CONV;
  Log(dwThread, "fCancelDlg: TransactionContext().LOT_CONVTP = %d", t.LOT_CONVTP);

  if (form.number.empty()) return Refuse(refusal, "Número da Transação Inválido", CancelField::kNumber);
  // Out-of-range values are clamped into the 32-bit NSU range before the number is logged and
  // kept.
  const auto number = static_cast<std::uint32_t>(std::clamp<std::int64_t>(LeadingNumber(form.number), 0, 0xFFFFFFFF));
  Log(dwThread, "fCancelDlg: Num. Transação = %d", static_cast<int>(number));
  *authNumber = std::to_string(number);
  Log(dwThread, "fCancelDlg: IDC_RADIO_CONS == BST_CHECKED = %d", form.authorizationChecked ? 1 : 0);
  const std::uint8_t convtp = form.convenioChecked ? TRANS_CONV : TRANS_PBM;

  // The convênio class or the authorization radio takes the authorization path; everything else
  // cancels a sale.
  if (form.convenioChecked || form.authorizationChecked) {
    LotRec found{};
    const int rc = FindTransaction(dwThread, number, &found);
    if (rc == 2) return CANCEL_STORE;
    if (rc == 0) {
      t = found;
    } else {
      // Not stored here: the host is asked with the number and the
      // convênio. Nothing of an earlier transaction goes with it (the
      // receipt would print its card).
      t = LotRec{};
      t.LOT_NSUHOST = number;
      t.LOT_CONV = form.convenioCode;
    }
    t.LOT_CONVTP = convtp;
    t.LOT_TIPOTR = TIPOTR_CANCEL_AUTHORIZATION;
    saleNumber->clear();
    // A zero NSU is treated as a failure; this path never calls WriteOper.
    const std::uint32_t nsu = NewNsu(dwThread, convtp);
    if (nsu == 0) return CANCEL_STORE;
    t.LOT_NSUPOS = nsu;
    // No products go with an authorization's cancellation.
    ThisTransaction().products.clear();
    return CANCEL_READY;
  }

  // The clamps keep the ECF to 4 digits and the coupon to 6, so the sale number is always 10: ECF
  // 12 and coupon 345 give "0012000345".
  const long coupon = static_cast<long>(std::clamp<std::int64_t>(LeadingNumber(form.coupon), 0, 999999));
  const long ecf = static_cast<long>(std::clamp<std::int64_t>(LeadingNumber(form.ecf), 0, 9999));
  Log(dwThread, "fCancelDlg: uiCupom = %d", static_cast<int>(coupon));
  Log(dwThread, "fCancelDlg: uiPDV = %d", static_cast<int>(ecf));
  // The context is cleared so nothing of an earlier transaction goes with the sale's cancellation.
  t = LotRec{};
  t.LOT_ECF = static_cast<std::uint16_t>(ecf);
  t.LOT_CUPOM = static_cast<std::uint32_t>(coupon);
  *saleNumber = Fmt("%04ld%06ld", ecf, coupon);
  Log(dwThread, "fCancelDlg: gszVenda = %s", saleNumber->c_str());
  const std::uint32_t nsu = NewNsu(dwThread, convtp);
  if (nsu == 0) return CANCEL_STORE;
  t.LOT_NSUPOS = nsu;
  t.LOT_TIPOTR = TIPOTR_CANCEL_SALE;
  if (WriteOper(dwThread) != 0) return CANCEL_STORE;

  // One record per code, quantities summed (at most 99). The file holds only
  // this attempt's products: one refused at the confirmation must not be
  // sent again with the next.
  std::vector<PrdRec> records;
  for (const auto& row : form.products) {
    const std::string& code = row.first;
    const int quantity = row.second;
    // Compares only as many bytes as the code has, up to the field width; codes padded to 13 by
    // CancelProductRefusal match whole.
    auto same = std::find_if(records.begin(), records.end(), [&code](const PrdRec& p) {
      return std::memcmp(p.PRD_CODIGO, code.data(), std::min(code.size(), sizeof p.PRD_CODIGO)) == 0;
    });
    if (same != records.end()) {
      // Summed quantities are capped: 60 then 50 gives 99.
      same->PRD_QTDSOL = static_cast<std::uint16_t>(std::min(99, same->PRD_QTDSOL + quantity));
      continue;
    }
    PrdRec p{};
    p.PRD_NSUPOS = nsu;
    p.PRD_CONVTP = convtp;
    p.PRD_TIPO = 1;
    std::memcpy(p.PRD_CODIGO, code.data(), std::min(code.size(), sizeof p.PRD_CODIGO));
    p.PRD_QTDSOL = static_cast<std::uint16_t>(std::min(99, quantity));
    records.push_back(p);
  }
  ThisTransaction().products = std::move(records);
  return CANCEL_READY;
}

bool OpenCancellation(unsigned dwThread) {
  ThisTransaction().authNumber[0] = '\0';
  GetUi().StatusText(0, "Digite os produtos a serem cancelados");
  ThisTransaction().products.clear();
  return RequestScanner(dwThread);
}

int ConfirmCancellation(unsigned dwThread, const CancelForm& form, std::string* saleNumber, CancelRefusal* refusal) {
  std::string authNumber;
  const int rc = PrepareCancellation(dwThread, form, &authNumber, saleNumber, refusal);
  // The number is copied for CANCEL_STORE as well as CANCEL_READY; snprintf cuts it to the
  // buffer's size.
  if (rc != CANCEL_REFUSED) std::snprintf(ThisTransaction().authNumber, sizeof ThisTransaction().authNumber, "%s", authNumber.c_str());
  return rc;
}

// Reads the authorization number from ThisTransaction, so ConfirmCancellation must have succeeded
// first.
std::shared_ptr<RunningTransaction> StartCancellation(const std::string& saleNumber, Completion done) {
  Transaction cancellation = TransactionHere(Worker::kCancThread);
  cancellation.cancelKind = CANC_PREPARED;
  cancellation.authNumber = ThisTransaction().authNumber;
  cancellation.saleNumber = saleNumber;
  return StartTransaction(std::move(cancellation), std::move(done));
}

bool CancellationDone(const TransactionOutcome& outcome, std::string* failure) {
  // The outcome is taken even on failure; the error text is trimmed at both ends, and an all-blank
  // text leaves only the heading.
  TakeOutcome(outcome);
  if (outcome.result == 0) return true;
  std::string text = LastErrorText();
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, text.find_first_not_of(' '));
  *failure = "Falha no Cancelamento da Autorização !\r\n" + text;
  return false;
}

void LeaveCancellation(unsigned dwThread) { CloseHost(dwThread); }
