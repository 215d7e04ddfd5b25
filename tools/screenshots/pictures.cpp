// The pictures of the smaller screens for `make screenshots`: balance,
// consultation, dependents, download, manual price, password and link test.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/date6.h"
#include "base/state.h"
#include "forms/commands.h"
#include "pictures.h"
#include "screens/balancedialog.h"
#include "screens/consultdialog.h"
#include "screens/dependentdialog.h"
#include "screens/downloaddialog.h"
#include "screens/manualpricedialog.h"
#include "screens/passworddialog.h"
#include "screens/validationdialog.h"
#include "store/recordfile.h"

template <>
void ScreenPictures::Shoot<BalanceDialog>(QWidget* parent, ScreenShots& shots) {
  // One screen serves all four pictures, so each state changes only the fields it needs and clears
  // what the previous state left behind.
  BalanceDialog screen(parent, 0);
  shots.Save(&screen, QStringLiteral("SALDODLG"));
  screen.card_->setText(QStringLiteral("6037000000000025"));
  screen.first_->setText(QStringLiteral("Saldo: R$  120,00"));
  screen.second_->setText(QStringLiteral("Paciente: JOSÉ CARLOS PEREIRA"));
  shots.Save(&screen, QStringLiteral("SALDODLG-balance"));
  // first_ still holds the balance from the picture before. Clearing it leaves only the refusal on
  // second_, and first_ stays empty for the invalid-card picture too.
  screen.first_->clear();
  screen.second_->setText(QStringLiteral("Erro: CARTAO INVALIDO"));
  shots.Save(&screen, QStringLiteral("SALDODLG-refused"));
  screen.card_->setText(QStringLiteral("0000"));
  screen.second_->setText(QStringLiteral("Número de cartão inválido"));
  shots.Save(&screen, QStringLiteral("SALDODLG-invalid-card"));
}

template <>
void ScreenPictures::Shoot<ConsultDialog>(QWidget* parent, ScreenShots& shots) {
  // Three stored authorizations of today, one of the Farmácia Popular.
  struct Example {
    std::uint32_t host;
    const char* patient;
    const char* card;
    std::uint32_t conv;
  } examples[] = {{987650, "JOSE   CARLOS   PEREIRA", "6037000000000025", 101},
                  {987651, "MARIA DA CONCEICAO", "6037000000000017", 101},
                  {987652, "ANTONIO  SILVA", "12345678909", 185}};
  // The examples are appended after the records already in the file. With N records there, they go
  // to records N, N+1 and N+2, with NSUs 920001, 920002 and 920003.
  int recno = POS_iFileRecords(THREAD_GUI, FILE_LOT, REC_LEN_LOT);
  std::uint32_t nsu = 920001;
  for (const Example& e : examples) {
    // The record is value-initialized, so every field not set below stays zero.
    LotRec lot{};
    lot.LOT_TIPOTR = TIPOTR_AUTHORIZATION;
    lot.LOT_DATA_TRANS = Date6Now();
    // Only strlen bytes are copied, with no terminator, so each field must be at least as wide as
    // its text. The remainder of the field stays zero.
    std::memcpy(lot.LOT_NUM_CART, e.card, std::strlen(e.card));
    std::memcpy(lot.LOT_NOME_PACIENTE, e.patient, std::strlen(e.patient));
    lot.LOT_NSUHOST = e.host;
    lot.LOT_NSUPOS = nsu++;
    lot.LOT_CONVTP = TRANS_PBM;
    lot.LOT_CONV = e.conv;
    POS_iFileWrite(THREAD_GUI, FILE_LOT, recno++, REC_LEN_LOT, &lot);
  }
  // The screen is constructed only after all three records have been written.
  ConsultDialog screen(parent, 0);
  shots.Save(&screen, QStringLiteral("CONSULTDLG"));
  // selectRow counts from zero, so this selects the second row of the grid.
  screen.grid_->selectRow(1);
  shots.Save(&screen, QStringLiteral("CONSULTDLG-selected"));
}

template <>
void ScreenPictures::Shoot<DependentDialog>(QWidget* parent, ScreenShots& shots) {
  const std::vector<std::string> names = {"JOS\xC9 CARLOS PEREIRA", "ANA PAULA PEREIRA", "LUCAS PEREIRA",
                                          "MARIA DA CONCEI\xC7\xC3O PEREIR"};
  DependentDialog screen(parent, names);
  shots.Save(&screen, QStringLiteral("DEPDLG"));
  // setCurrentIndex counts from zero, so index 3 is the fourth and last of the four names.
  screen.list_->setCurrentIndex(3);
  shots.Save(&screen, QStringLiteral("DEPDLG-chosen"));
}

template <>
void ScreenPictures::Shoot<DownloadDialog>(QWidget* parent, ScreenShots& shots) {
  DownloadDialog screen(parent, 0);
  // The percentage agrees with the text: 1474560 / 3276800 = 0.45, passed as 45.
  screen.ShowProgress(45, QStringLiteral("Baixados 1474560 de 3276800"), QStringLiteral("Baixando aplicativo"));
  shots.Save(&screen, QStringLiteral("HTTPDOWNLOAD"));
}

template <>
void ScreenPictures::Shoot<ManualPriceDialog>(QWidget* parent, ScreenShots& shots) {
  ManualPriceDialog screen(parent, 0);
  shots.Save(&screen, QStringLiteral("PRECODLG"));
  // Edited is called directly with the text instead of typing into a field.
  screen.Edited(QStringLiteral("123456"));
  shots.Save(&screen, QStringLiteral("PRECODLG-typed"));
}

template <>
void ScreenPictures::Shoot<PasswordDialog>(QWidget* parent, ScreenShots& shots) {
  // Each pass builds and destroys its own screen. Both screens get the same password text and
  // differ only in the command and the file name.
  for (int command : {IDM_SETUP, IDM_CANCELAUTO}) {
    PasswordDialog screen(parent, command);
    screen.password_->setText(QStringLiteral("12"));
    shots.Save(&screen, command == IDM_CANCELAUTO ? QStringLiteral("PASSDLG-cancel") : QStringLiteral("PASSDLG"));
  }
}

template <>
void ScreenPictures::Shoot<ValidationDialog>(QWidget* parent, ScreenShots& shots) {
  struct State {
    const char* name;
    const char* text;
    const char* button;
  } states[] = {
      {"VALDLG", "Inicialização", "Cancela"},
      {"VALDLG-normal", "Comunicação Normal", "OK"},
      {"VALDLG-failed", "Erro na Comunicação com Gestor", "OK"},
  };
  for (const State& s : states) {
    // A fresh screen is built for each state. The texts go through fromUtf8 because they hold
    // accented characters, while the ASCII file names need only QLatin1String.
    ValidationDialog screen(parent, -1);
    screen.status_->setText(QString::fromUtf8(s.text));
    screen.button_->setText(QString::fromUtf8(s.button));
    shots.Save(&screen, QLatin1String(s.name));
  }
}
