/*
 * Builds CONSULTDLG, a read-only table of stored authorizations in which one row can be selected.
 * The constructor fills rows_ once and builds one grid row per entry; grid row r is rows_[r],
 * because sorting is never turned on. Choose hands the chosen row to ChooseConsultRow, then closes
 * this screen in favour of the authorization result screen.
 */
#include "screens/consultdialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstring>

#include "base/date6.h"
#include "base/log.h"
#include "base/state.h"
#include "forms/authrequest.h"
#include "forms/authresult.h"
#include "platform/clock.h"
#include "screens/authresultdialog.h"
#include "screens/widgets.h"

ConsultDialog::ConsultDialog(QWidget* parent, int) : OperatorScreen(parent, kName) {
  setWindowTitle(QStringLiteral("Consulta Autorização"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Selecione a Autorização desejada:"), this));
  grid_ = new QTableWidget(this);
  grid_->setObjectName(QStringLiteral("c1050"));
  // The last three columns hold NSU POS, ConvTP and Recno; they are hidden but keep each row's
  // values alongside the visible ones.
  grid_->setColumnCount(7);
  grid_->setHorizontalHeaderLabels({QStringLiteral("Número da\nAutorização"), QStringLiteral("Nome do Paciente"),
                                    QStringLiteral("Número do Cartão"), QStringLiteral("Data / Hora da\nTransação"),
                                    QStringLiteral("NSU POS"), QStringLiteral("ConvTP"), QStringLiteral("Recno")});
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->verticalHeader()->hide();
  const int widths[] = {100, 220, 160, 140};
  for (int c = 0; c < 4; ++c) grid_->setColumnWidth(c, widths[c]);
  for (int c = 4; c < 7; ++c) grid_->setColumnHidden(c, true);
  QFont mono(QStringLiteral("DejaVu Sans Mono"));
  mono.setStyleHint(QFont::TypeWriter);

  ConsultationRows(THREAD_GUI, platform::NowLocal(), &rows_);
  grid_->setRowCount(static_cast<int>(rows_.size()));
  for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
    const ConsultRow& row = rows_[static_cast<std::size_t>(r)];
    // The order must match the header labels. The numeric recno becomes text, as every other cell
    // already is.
    const std::string cells[] = {row.number, row.patient, row.card, row.when,
                                 row.nsuPos, row.convTp,  std::to_string(row.recno)};
    for (int c = 0; c < 7; ++c) {
      auto* item = new QTableWidgetItem(QString::fromStdString(cells[c]));
      // Only column 2, the card number, uses the monospaced font.
      if (c == 2) item->setFont(mono);
      grid_->setItem(r, c, item);
    }
  }
  layout->addWidget(grid_, 1);
  const OkCancelButtons buttons = MakeOkCancel(this, "&OK");
  connect(buttons.ok, &QPushButton::clicked, this, &ConsultDialog::Choose);
  connect(buttons.cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The double-click's row and column are dropped; Choose reads the selection instead, which the
  // click has just set.
  connect(grid_, &QTableWidget::cellDoubleClicked, this, &ConsultDialog::Choose);
  layout->addWidget(buttons.box);
  grid_->setFocus();
  resize(680, 420);
}

void ConsultDialog::Choose() {
  // With no stored authorizations, OK and double-click do nothing and the screen stays open.
  if (rows_.empty()) return;
  const QList<QTableWidgetItem*> selected = grid_->selectedItems();
  // With nothing selected, the first row is taken. With 3 rows and no selection, r is 0 and
  // rows_[0] is used.
  const int r = selected.isEmpty() ? 0 : selected.first()->row();
  // When ChooseConsultRow refuses the row, the screen stays open so another row can be picked.
  if (!ChooseConsultRow(THREAD_GUI, rows_[static_cast<std::size_t>(r)])) return;
  Log(THREAD_GUI, "Consulta: autorizacao %s", ThisTransaction().authNumber);
  // Hidden first so that only the result screen shows while it is open; done(0) then closes this
  // screen with result 0.
  hide();
  ShowAuthorizationResult(parentWidget(),
                          TransactionContext().LOT_CONV == CONV_FARMACIA_POPULAR ? RESULT_FARMACIA_POPULAR : RESULT_STORED);
  done(0);
}
