// The pictures of the authorization request screen and of its fidelity card
// window for `make screenshots`: a new screen, one filled in, one waiting
// for a price, the product consultation, Farmácia Popular and a pharmacy that
// takes PBM alone, on the sample tables.
#include <QLineEdit>
#include <QRadioButton>
#include <cstdlib>
#include <cstring>

#include "base/money.h"
#include "base/state.h"
#include "forms/commands.h"
#include "pictures.h"
#include "samples.h"
#include "screens/authrequestdialog.h"
#include "screens/fidelitydialog.h"
#include "store/params.h"

template <>
void ScreenPictures::Shoot<AuthorizationRequestDialog>(QWidget* parent, ScreenShots& shots) {
  SampleRequestTables(THREAD_GUI);
  const SampleContext kept;
  struct State {
    const char* name;
    int command;
    bool filled;
    const char* flags;  // FARM_FLAGS while it is pictured
  } states[] = {
      {"SOLICITAV4DLG", IDM_AUTORIZA, false, "11111111"},
      {"SOLICITAV4DLG-filled", IDM_AUTORIZA, true, "11111111"},
      {"SOLICITAV4DLG-consultation", IDM_CONS_CAN, true, "11111111"},
      {"SOLICITAV4DLG-farmacia-popular", IDM_FARM_POP, true, "11111111"},
      // No convênio class, no Vodid Idoze Zovevadido: PBM at once.
      {"SOLICITAV4DLG-pbm-only", IDM_AUTORIZA, false, "11111001"},
  };
  char flags[sizeof Init().FARM_FLAGS];
  std::memcpy(flags, Init().FARM_FLAGS, sizeof flags);
  for (const State& s : states) {
    std::memcpy(EditInit()->FARM_FLAGS, s.flags, sizeof Init().FARM_FLAGS);
    AuthorizationRequestDialog screen(parent, s.command);
    if (s.filled) {
      if (!screen.popular_) {
        screen.pbm_->setChecked(true);
        screen.ChoosePayment(PaymentType::kPbm);
      }
      screen.card_->setText(screen.popular_ ? QStringLiteral("12345678909") : QStringLiteral("6037000000000017"));
      screen.date_->setText(QStringLiteral("25/11/26"));
      screen.prescriberNumber_->setText(QStringLiteral("45678"));
      screen.attendant_->setText(QStringLiteral("ANA"));
      const char* rows[][4] = {{"7891192601815", "2", "LOSARTANA POT\xC1SSICA 50MG 30 CPR", "2489"},
                               {"7891199083010", "1", "CLORIDRATO DE METFORMINA 850MG 30 CPR", "1290"},
                               {"7896308657977", "3", "DIPIRONA S\xD3" "DICA 500MG 10 CPR", "890"}};
      for (const auto& r : rows) {
        RequestRow row;
        row.code = r[0];
        row.quantity = std::atoi(r[1]);
        row.description = r[2];
        row.store = MoneyText(std::atoll(r[3]));
        if (screen.popular_) row.daily = "150";
        screen.AddRow(row);
      }
      screen.product_->setText(QStringLiteral("7896041862522"));
      screen.quantity_->setText(QStringLiteral("1"));
      if (screen.popular_) screen.daily_->setText(QStringLiteral("1,5"));
    }
    shots.Save(&screen, QLatin1String(s.name));
    if (s.command == IDM_AUTORIZA && s.filled) {
      // Waiting for a price: only "Sai (Esc)" answers.
      screen.SetWaiting(true);
      shots.Save(&screen, QStringLiteral("SOLICITAV4DLG-waiting"));
      screen.SetWaiting(false);
    }
    screen.closing_ = true;  // no question when the picture's screen goes
  }
  std::memcpy(EditInit()->FARM_FLAGS, flags, sizeof flags);
  FidelityCardDialog fidelity(parent, 0);
  shots.Save(&fidelity, QStringLiteral("FIDELIDLG"));
}
