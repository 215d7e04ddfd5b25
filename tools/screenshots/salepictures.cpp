// The pictures of the sale screen for `make screenshots`: a new screen, the
// products of an authorization listed, a sale the host refused, and "Venda
// concluída", on sample records.
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <cstring>

#include "base/state.h"
#include "forms/commands.h"
#include "pictures.h"
#include "samples.h"
#include "screens/saledialog.h"

// SampleContext copies the transaction context here, and its destructor writes that copy back when
// this method returns. The Show call below therefore lasts only until the end of this picture set.
template <>
void ScreenPictures::Shoot<SaleDialog>(QWidget* parent, ScreenShots& shots) {
  SampleContext sample;
  {
    SaleDialog screen(parent, IDM_VENDA);
    shots.Save(&screen, QStringLiteral("VENDADLG"));
    // Set just before the closing brace destroys the screen. The second screen below does the
    // same.
    screen.closing_ = true;
  }
  {
    SaleDialog screen(parent, IDM_VENDA);
    // The radio button is checked and ChoosePayment is called directly, with no click, so both the
    // button and the screen's payment choice show PBM.
    screen.pbm_->setChecked(true);
    screen.ChoosePayment(PaymentType::kPbm);
    screen.number_->setText(QStringLiteral("100001-9"));
    struct Example {
      const char* code;
      const char* name;
      int granted;
      std::uint32_t pmc, factory, final;
    } examples[] = {{"7891192601815", "LOSARTANA POT\xC1SSICA 50MG 30 CPR", 3, 2489, 1799, 1991},
                    {"7891199083010", "CLORIDRATO DE METFORMINA 850MG 30 CPR", 1, 1290, 990, 1032},
                    {"7896308657977", "DIPIRONA S\xD3" "DICA 500MG 10 CPR", 2, 890, 610, 712}};
    std::vector<SaleItem> items;
    int recno = 0;
    for (const Example& e : examples) {
      SaleItem item;
      // Records are numbered 0, 1 and 2 in the order of the examples.
      item.recno = recno++;
      // Exactly 13 bytes are copied, the length of each code, with no terminator. The name copy is
      // likewise strlen bytes with no terminator, so each name must fit PRD_NOME.
      std::memcpy(item.record.PRD_CODIGO, e.code, 13);
      std::memcpy(item.record.PRD_NOME, e.name, std::strlen(e.name));
      item.record.PRD_QTDAPROV = static_cast<std::uint16_t>(e.granted);
      item.record.PRD_PMC = e.pmc;
      item.record.PRD_PFABRICA = e.factory;
      item.record.PRD_PFINAL = e.final;
      items.push_back(item);
    }
    screen.ShowItems(items);
    // Index 2 is the third example, the dipirona.
    screen.quantities_[2]->setText(QStringLiteral("0"));  // the last one left out of the sale
    screen.SetListing(true);
    screen.ecf_->setText(QStringLiteral("12"));
    screen.coupon_->setText(QStringLiteral("4521"));
    shots.Save(&screen, QStringLiteral("VENDADLG-listed"));
    // The same listed screen is saved again with only the status line added, so the two pictures
    // differ just there.
    screen.status_->setText(QStringLiteral("Erro: AUTORIZACAO JA UTILIZADA"));
    shots.Save(&screen, QStringLiteral("VENDADLG-sale-failed"));
    screen.closing_ = true;
  }
  // The host NSU is changed on a copy of the current context, which is put in place before
  // SaleDoneDialog is built.
  LotRec done_sale = TransactionContext();
  done_sale.LOT_NSUHOST = 100004;
  sample.Show(done_sale);
  SaleDoneDialog done(parent);
  shots.Save(&done, QStringLiteral("VENDA_SHOW"));
  ThisTransaction().authNumber[0] = '\0';
}
