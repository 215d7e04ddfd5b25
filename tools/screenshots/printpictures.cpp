// The pictures of the print screen for `make screenshots`: every report on
// stored sample records.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/cp1252.h"
#include "base/date6.h"
#include "base/state.h"
#include "pictures.h"
#include "samples.h"
#include "screens/printdialog.h"
#include "store/recordfile.h"

namespace {

// Stored data for the pictures: a convênio, two refusal reasons, an
// authorization with its products and its sale, and a product consulted.
void StoreExamples() {
  // put fills a fixed-width field. It converts the text from UTF-8 to CP1252, pads the field with
  // spaces and copies at most width bytes, with no terminator. So "PMC" in a field of width w
  // gives the three letters followed by w - 3 spaces, and any longer text is cut.
  auto put = [](char* field, std::size_t width, const char* utf8) {
    const std::string text = Utf8ToCp1252(utf8);
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
  };
  ConvRec conv{};
  std::memcpy(conv.CODIGO, "000000000017", 12);
  put(conv.NOME, sizeof conv.NOME, "PROGRAMA SAÚDE MAIS DESCONTO");
  conv.REC = 'S';
  conv.TIPO = '1';
  std::memcpy(conv.NUMDIG, "16", 2);
  put(conv.TABPRC, sizeof conv.TABPRC, "PMC");
  conv.RETEN = 'N';
  conv.EXAUTO = 'S';
  std::memcpy(conv.CNPJ, "12345678000195", 14);
  // The record is appended: its index is the number of records already in the file.
  POS_iFileWrite(THREAD_GUI, FILE_CONV, POS_iFileRecords(THREAD_GUI, FILE_CONV, REC_LEN_CONV), REC_LEN_CONV, &conv);
  // The first two characters of each text are the reason code and the rest is its description, so
  // "07PRODUTO NÃO COBERTO" gives code "07".
  for (const char* text : {"07PRODUTO NÃO COBERTO", "14QUANTIDADE ACIMA DO PERMITIDO"}) {
    MotRec mot{};
    std::memcpy(mot.CODIGO, text, 2);
    put(mot.DESC, sizeof mot.DESC, text + 2);
    POS_iFileWrite(THREAD_GUI, FILE_MOT, POS_iFileRecords(THREAD_GUI, FILE_MOT, REC_LEN_MOT), REC_LEN_MOT, &mot);
  }
  LotRec lot{};
  lot.LOT_TIPOTR = TIPOTR_AUTHORIZATION;
  lot.LOT_DATA_TRANS = Date6Now();
  // The width is given as 19, so the 16-digit card is followed by three spaces.
  put(lot.LOT_NUM_CART, 19, "6037000000000017");
  lot.LOT_CONV = 17;
  lot.LOT_DATAREC = Date6Now();
  lot.LOT_IDPRO = 45678;
  std::memcpy(lot.LOT_UFMED, "SP", 2);
  put(lot.LOT_NOME_PACIENTE, sizeof lot.LOT_NOME_PACIENTE, "JOSÉ DA CONCEIÇÃO ASSUNÇÃO");
  lot.LOT_NSUPOS = 910001;
  lot.LOT_CONVTP = TRANS_PBM;
  lot.LOT_TEMVALOR = 1;
  lot.LOT_NSUHOST = 987654;
  std::memcpy(lot.LOT_DATAVEN, "261231", 6);
  // The authorization goes to the next free record and its sale to the one after it.
  int recno = POS_iFileRecords(THREAD_GUI, FILE_LOT, REC_LEN_LOT);
  POS_iFileWrite(THREAD_GUI, FILE_LOT, recno++, REC_LEN_LOT, &lot);
  // The sale copies every field of the authorization and changes only the type, NSU, ECF and
  // coupon.
  LotRec sale = lot;
  sale.LOT_TIPOTR = TIPOTR_SALE;
  sale.LOT_NSUPOS = 910002;
  sale.LOT_ECF = 7;
  sale.LOT_CUPOM = 123456;
  POS_iFileWrite(THREAD_GUI, FILE_LOT, recno++, REC_LEN_LOT, &sale);
  // The first three products carry the authorization's NSU 910001, and the last two carry the
  // sale's NSU 910002.
  struct Product {
    std::uint32_t nsu;
    std::uint8_t tipo;
    const char* name;
    std::uint16_t granted;
    std::uint32_t pmc, pfabrica, pfinal;
    const char* reason;
  } products[] = {
      {910001, 1, "DIPIRONA SÓDICA 500MG", 3, 1250, 1000, 5, "  "},
      {910001, 1, "INSULINA HUMANA NPH 100UI/ML FRASCO 10ML", 0, 987654, 876543, 5, "14"},
      {910001, 0, "PROTETOR SOLAR FPS 30", 1, 4590, 3990, 0, "  "},
      {910002, 1, "DIPIRONA SÓDICA 500MG", 3, 1250, 1000, 5, "  "},
      {910002, 0, "PROTETOR SOLAR FPS 30", 1, 4590, 3990, 0, "  "},
  };
  recno = POS_iFileRecords(THREAD_GUI, FILE_PRD, REC_LEN_PRD);
  for (const Product& p : products) {
    PrdRec prd{};
    prd.PRD_NSUPOS = p.nsu;
    prd.PRD_CONVTP = TRANS_PBM;
    prd.PRD_TIPO = p.tipo;
    std::memcpy(prd.PRD_CODIGO, "7891234567890", 13);
    // One byte less than the field is filled, so the last byte keeps the zero from
    // value-initialization.
    put(prd.PRD_NOME, sizeof prd.PRD_NOME - 1, p.name);
    prd.PRD_QTDSOL = 3;
    prd.PRD_QTDAPROV = p.granted;
    prd.PRD_PMC = p.pmc;
    prd.PRD_PFABRICA = p.pfabrica;
    prd.PRD_PFINAL = p.pfinal;
    // Integer arithmetic truncates here: 1000 gives 800, 3990 gives 3192, and 876543 gives 701234.
    prd.PRD_PAQUISI = p.pfabrica * 8 / 10;
    prd.PRD_PLOJA = p.pmc;
    prd.PRD_MENPRC = 'N';
    std::memcpy(prd.PRD_MOT, p.reason, 2);
    put(prd.PRD_CAT_COD, 8, "GENERICO");
    put(prd.PRD_TPR_COD, 7, "PMC");
    POS_iFileWrite(THREAD_GUI, FILE_PRD, recno++, REC_LEN_PRD, &prd);
    // Every product of the sale is written to record 0 of FILE_TPRD, each over the one before. The
    // last one, PROTETOR SOLAR FPS 30, is what stays there.
    if (p.nsu == 910002) POS_iFileWrite(THREAD_GUI, FILE_TPRD, 0, REC_LEN_PRD, &prd);
  }
}

}  // namespace

template <>
void ScreenPictures::Shoot<PrintDialog>(QWidget* parent, ScreenShots& shots) {
  // StoreExamples runs before the sample context and every dialog, and it appends the examples
  // again on each call.
  StoreExamples();
  SampleContext sample;
  // The report number, the authorization number and the last sale are changed for the pictures and
  // restored by the function's last three statements.
  const int savedReport = giRelatorio;
  std::snprintf(ThisTransaction().authNumber, sizeof ThisTransaction().authNumber, "%s", "000000987654");
  const LastSale lastSale = LastSaleMade();
  SetLastSaleMade({"000000987654", "COMPROVANTE DO AUTORIZADOR@@VALOR A RECEBER: R$ 2,20@VIA DO CLIENTE"});
  // The names are indexed by report number. Entry 0 is never used because the loop starts at 1;
  // report 4, for example, is saved as PRINTDLG-products-consulted.
  const char* names[] = {"", "authorization", "configuration", "convenios", "products-consulted", "transactions",
                         "reasons", "last-sale", "products-sold", "cancellation"};
  for (int report = 1; report <= 9; ++report) {
    // Only the last report shows a cancellation, so showing it here cannot change the eight
    // pictures taken earlier.
    if (report == 9) {
      LotRec cancellation = TransactionContext();
      cancellation.LOT_TIPOTR = TIPOTR_CANCEL_AUTHORIZATION;
      cancellation.LOT_NSUHOST = 791519;
      sample.Show(cancellation);
    }
    giRelatorio = report;
    // Only report 1 is opened with kReprint; the others pass 0.
    PrintDialog dialog(parent, report == 1 ? PrintDialog::kReprint : 0);
    shots.Save(&dialog, QStringLiteral("PRINTDLG-%1").arg(QLatin1String(names[report])));
  }
  SetLastSaleMade(lastSale);
  ThisTransaction().authNumber[0] = '\0';
  giRelatorio = savedReport;
}
