// The pictures of the authorization's answer for `make screenshots`: the result
// screen granted, partly refused, refused, for a convênio, a consultation and
// the Farmácia Popular, on stored sample authorizations; the host's message,
// the authorization number and the progress screen.

#include <QListWidget>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/date6.h"
#include "base/state.h"
#include "pictures.h"
#include "samples.h"
#include "screens/authresultdialog.h"
#include "screens/progressdialog.h"
#include "store/recordfile.h"

namespace {

// A stored authorization for the pictures: its products are written after
// those already in the file.
void StoreExample(SampleContext* context, std::uint32_t nsu, std::uint8_t cls,
                  const std::vector<std::pair<int, const char*>>& products) {
  // The record is value-initialized, so fields not set here are zero. It is passed only to Show
  // and is not written to any file.
  LotRec t{};
  t.LOT_TIPOTR = TIPOTR_AUTHORIZATION;
  t.LOT_NSUPOS = nsu;
  t.LOT_CONVTP = cls;
  t.LOT_NSUHOST = 98765;
  t.LOT_CONV = 42;
  std::memcpy(t.LOT_NUM_CART, "6012345678901234", 16);
  std::memcpy(t.LOT_NOME_PACIENTE, "JOSE DA SILVA", 13);
  t.LOT_IDPRO = 45678;
  std::memcpy(t.LOT_UFMED, "SP", 2);
  t.LOT_DATA_TRANS = Date6Now();
  std::memcpy(t.LOT_DATAVEN, "091231", 6);
  t.LOT_SALDO = 25000;
  std::memcpy(t.LOT_VALSAL, "1209", 4);
  context->Show(t);
  // Names are taken in turn with i % 3, so a fourth product would get the first name again.
  const char* names[] = {"DIPIRONA SODICA 500MG COMPRIMIDOS", "INSULINA HUMANA NPH 100UI/ML FRASCO 10ML",
                         "AMOXICILINA 500MG CAPSULAS"};
  // Products are appended after those already in the file, so every earlier example's products
  // stay there. Each example's own NSU sets its products apart in PRD_NSUPOS.
  int recno = POS_iFileRecords(THREAD_GUI, FILE_PRD, REC_LEN_PRD);
  for (std::size_t i = 0; i < products.size(); ++i) {
    PrdRec p{};
    p.PRD_NSUPOS = nsu;
    p.PRD_CONVTP = cls;
    p.PRD_TIPO = 1;
    std::memcpy(p.PRD_CODIGO, "7891234567890", 13);
    std::memcpy(p.PRD_NOME, names[i % 3], std::strlen(names[i % 3]));
    p.PRD_QTDSOL = 2;
    // first is the quantity approved. second is the two-character reason, copied as is, with two
    // spaces where nothing was refused.
    p.PRD_QTDAPROV = static_cast<std::uint16_t>(products[i].first);
    p.PRD_PMC = 987654;
    p.PRD_PFABRICA = 876543;
    p.PRD_PFINAL = 1250;
    std::memcpy(p.PRD_MOT, products[i].second, 2);
    POS_iFileWrite(THREAD_GUI, FILE_PRD, recno++, REC_LEN_PRD, &p);
  }
  // The authorization number is set after each example, and the caller empties it again after the
  // last picture.
  std::snprintf(ThisTransaction().authNumber, sizeof ThisTransaction().authNumber, "%s", "98765");
}

}  // namespace

template <>
void ScreenPictures::Shoot<AuthorizationResultDialog>(QWidget* parent, ScreenShots& shots) {
  // The reason and the convênio are appended once, before any example. The convênio's code ends in
  // 42, the LOT_CONV every example carries, and reason 14 is the only reason written here.
  MotRec mot{};
  std::memcpy(mot.CODIGO, "14", 2);
  std::memcpy(mot.DESC, "QUANTIDADE ACIMA DO PERMITIDO", 29);
  POS_iFileWrite(THREAD_GUI, FILE_MOT, POS_iFileRecords(THREAD_GUI, FILE_MOT, REC_LEN_MOT), REC_LEN_MOT, &mot);
  ConvRec conv{};
  std::memcpy(conv.CODIGO, "000000000042", 12);
  // The name is padded with spaces after its 19 characters.
  std::memset(conv.NOME, ' ', sizeof conv.NOME);
  std::memcpy(conv.NOME, "PROGRAMA SAUDE MAIS", 19);
  conv.TIPO = '1';
  POS_iFileWrite(THREAD_GUI, FILE_CONV, POS_iFileRecords(THREAD_GUI, FILE_CONV, REC_LEN_CONV), REC_LEN_CONV, &conv);
  // context is declared before every dialog, so it outlives them all.
  SampleContext context;
  struct State {
    const char* name;
    int mode;
    std::uint32_t nsu;
    std::uint8_t cls;
    std::vector<std::pair<int, const char*>> products;
  } states[] = {
      {"SHOWAUTODLG-granted", RESULT_AUTHORIZATION, 900001, TRANS_PBM, {{2, "  "}, {1, "  "}}},
      {"SHOWAUTODLG-partly-refused", RESULT_AUTHORIZATION, 900002, TRANS_PBM, {{2, "  "}, {1, "  "}, {0, "14"}}},
      {"SHOWAUTODLG-refused", RESULT_AUTHORIZATION, 900003, TRANS_PBM, {{0, "14"}, {0, "31"}}},
      {"SHOWAUTODLG-convenio", RESULT_STORED, 900004, TRANS_CONV, {{1, "  "}, {0, "14"}}},
      {"SHOWAUTODLG-consultation", RESULT_CONSULTATION, 900005, TRANS_PBM, {{2, "  "}, {0, "14"}}},
      {"SHOWAUTODLG-farmacia-popular", RESULT_FARMACIA_POPULAR, 900006, TRANS_PBM, {{1, "  "}}},
  };
  // Each state stores its example first and only then builds its dialog with that state's mode.
  for (const State& s : states) {
    StoreExample(&context, s.nsu, s.cls, s.products);
    AuthorizationResultDialog dialog(parent, s.mode);
    shots.Save(&dialog, QLatin1String(s.name));
  }
  HostMessageDialog message(parent, "Aviso da Central@Cart\xE3o com saldo baixo");
  shots.Save(&message, QStringLiteral("SHOW_MSG"));
  AuthorizationNumberDialog number(parent, 0);
  shots.Save(&number, QStringLiteral("SHOW_AUTO_DLG"));
  AuthorizationNumberDialog prescription(parent, 1234567);
  shots.Save(&prescription, QStringLiteral("SHOW_AUTO_DLG-prescription"));
  // Four entries are listed and Step is called twelve times before the picture is saved.
  ProgressDialog progress(parent, nullptr);
  for (const char* line : {"Digite os parâmetros da consulta", "Conectando...", "Enviando Solicitação",
                           "Aguardando Resposta"})
    progress.list()->addItem(QString::fromUtf8(line));
  for (int i = 0; i < 12; ++i) progress.Step();
  shots.Save(&progress, QStringLiteral("PROGRESSDLG"));
  // The authorization number is emptied by writing the terminator at index 0, after the progress
  // picture, which is the last one taken.
  ThisTransaction().authNumber[0] = '\0';
}
