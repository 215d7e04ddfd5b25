/*
 * Builds the screens that show an authorization's answer from what BuildResultView and
 * BigNumberText compose. The result screen lays out the view's header, fields, product grid,
 * totals and system messages, all read-only; its second button, or Esc, confirms a consultation or
 * prints the receipt. ShowAuthorizationResult first runs the host's message dialog modally when
 * the transaction holds a message, then runs the result screen and returns its exit code. The
 * number dialog shows one number in large digits and opens the receipt preview only for a zero
 * prescription.
 */
#include "screens/authresultdialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstring>

#include "base/dailycheck.h"
#include "base/log.h"
#include "base/state.h"
#include "forms/printform.h"
#include "screens/images.h"
#include "screens/progressdialog.h"
#include "screens/reportpreview.h"
#include "screens/widgets.h"

namespace {

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

// CR LF of the terminal's texts as line breaks.
QString Lines(const std::string& text) {
  // Only CR LF pairs become line breaks; a lone CR is left in the text as it is.
  QString s = Q(text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

// The typewriter style hint lets Qt fall back to another fixed-pitch face when Courier New is not
// installed; the size is in pixels, so it does not scale with the point size.
QFont Monospace(int pixels, bool bold) {
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

QFont Heavy(int pixels) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixels);
  font.setBold(true);
  return font;
}

// Every field of the result is read-only, and its object name lets it be found with findChild.
QLineEdit* Field(QWidget* parent, const QString& text, const char* name) {
  auto* edit = new QLineEdit(text, parent);
  edit->setReadOnly(true);
  edit->setObjectName(QLatin1String(name));
  return edit;
}

}  // namespace

AuthorizationResultDialog::AuthorizationResultDialog(QWidget* parent, int mode)
    : OperatorScreen(parent, kName), mode_(mode) {
  // The view is composed once, from the transaction context and authorization number as they stand
  // now; later changes to them do not reach the open screen.
  view_ = BuildResultView(THREAD_GUI, mode, TransactionContext(), ThisTransaction().authNumber);
  setWindowTitle(Q(view_.windowTitle));
  // No close box: the screen ends by its buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  // The Farmácia Popular result gets its own background; setAutoFillBackground is needed for the
  // palette's window colour to be painted at all.
  const bool popular = mode == RESULT_FARMACIA_POPULAR;
  if (popular) {
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(255, 204, 155));
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
  }

  auto* layout = new QVBoxLayout(this);
  auto* head = new QHBoxLayout;
  auto* logo = new QLabel(this);
  logo->setPixmap(BarIcon(popular ? "popular" : "authorize").pixmap(40, 40));
  head->addWidget(logo);
  auto* heading = new QLabel(Q(view_.heading), this);
  heading->setObjectName(QStringLiteral("heading"));
  heading->setFont(Monospace(24, true));
  head->addWidget(heading, 1);
  auto* numberBox = new QGroupBox(QStringLiteral("Número da Autorização"), this);
  auto* numberLayout = new QVBoxLayout(numberBox);
  QLabel* number = PlainLabel(numberBox, Q(view_.numberBox));
  number->setObjectName(QStringLiteral("number"));
  number->setFont(Monospace(24, true));
  number->setAlignment(Qt::AlignCenter);
  numberLayout->addWidget(number);
  head->addWidget(numberBox);
  layout->addLayout(head);

  auto* fields = new QGridLayout;
  // Each call puts a label in column `col` and its field in `col + 1`, so every row holds two
  // label and field pairs, in columns 0–1 and 2–3, with the field columns stretched.
  auto add = [&](int row, int col, const char* label, QWidget* field) {
    fields->addWidget(new QLabel(QString::fromUtf8(label), this), row, col);
    fields->addWidget(field, row, col + 1);
  };
  add(0, 0, "Identificador", Field(this, Q(view_.identifier), "identifier"));
  add(0, 2, "Usuário", Field(this, Q(view_.patient), "patient"));
  add(1, 0, popular ? "Número do CPF do Usuário" : "Número Carteira do Usuário", Field(this, Q(view_.card), "card"));
  add(1, 2, "Médico", Field(this, Q(view_.prescriber), "prescriber"));
  add(2, 0, "Data Receita", Field(this, Q(view_.prescriptionDate), "date"));
  add(2, 2, "Validade", Field(this, Q(view_.validity), "validity"));
  fields->setColumnStretch(1, 1);
  fields->setColumnStretch(3, 1);
  layout->addLayout(fields);

  // The column count comes from the titles, while each row's cells are the six fixed ones, the
  // discount when discountColumn is set, and the message last; the titles have to match that
  // count.
  auto* grid = new QTableWidget(static_cast<int>(view_.rows.size()), static_cast<int>(view_.titles.size()), this);
  grid->setObjectName(QStringLiteral("products"));
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->verticalHeader()->hide();
  QStringList titles;
  for (const std::string& t : view_.titles) titles << Q(t);
  grid->setHorizontalHeaderLabels(titles);
  // Twice the line height plus padding, so two-line column titles fit in the header.
  grid->horizontalHeader()->setMinimumHeight(2 * grid->fontMetrics().height() + 10);
  // The widths of the terminal's grid, a third wider for today's fonts.
  const int widths[] = {330, 55, 55, 95, 95, 90};
  // Only the first six columns get fixed widths, and the discount column gets 75; the last column,
  // the message, takes the rest.
  for (int c = 0; c < 6; ++c) grid->setColumnWidth(c, widths[c]);
  if (view_.discountColumn) grid->setColumnWidth(6, 75);
  grid->horizontalHeader()->setStretchLastSection(true);
  for (int r = 0; r < static_cast<int>(view_.rows.size()); ++r) {
    const ResultRow& row = view_.rows[static_cast<std::size_t>(r)];
    std::vector<std::string> cells = {row.name, row.asked, row.granted, row.price3, row.price4, row.price5};
    if (view_.discountColumn) cells.push_back(row.discount);
    cells.push_back(row.message);
    for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
      auto* item = new QTableWidgetItem(Q(cells[static_cast<std::size_t>(c)]));
      // Columns 1 and 2 (asked, granted) are centred, and columns from 3 up to the one before last
      // (prices and discount) are right-aligned; the name and the message stay left. With a
      // discount there are 8 cells: 3 to 6 go right and 7 goes left.
      const bool centred = c == 1 || c == 2;
      const bool right = c >= 3 && c < static_cast<int>(cells.size()) - 1;
      item->setTextAlignment((centred ? Qt::AlignHCenter : right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
      grid->setItem(r, c, item);
    }
  }
  layout->addWidget(grid, 1);

  auto* totals = new QGridLayout;
  // Puts the label at `col` and the value at `col + 1` on the single totals row, both hidden when
  // `visible` is false, and returns the pair so a caller can restyle it.
  auto total = [&](int col, const std::string& label, const std::string& value, const char* name, bool visible) {
    auto* l = new QLabel(Q(label), this);
    auto* v = new QLabel(Q(value), this);
    v->setObjectName(QLatin1String(name));
    v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    v->setFrameShape(QFrame::StyledPanel);
    v->setMinimumWidth(100);
    l->setVisible(visible);
    v->setVisible(visible);
    totals->addWidget(l, 0, col);
    totals->addWidget(v, 0, col + 1);
    return std::pair{l, v};
  };
  // The first total always shows; the second and third show or hide together on showTotals23.
  total(0, view_.totalLabel1, view_.total1, "total1", true);
  total(2, view_.totalLabel2, view_.total2, "total2", view_.showTotals23);
  auto third = total(4, view_.totalLabel3, view_.total3, "total3", view_.showTotals23);
  if (view_.total3Bold) {
    third.first->setFont(Heavy(15));
    third.second->setFont(Heavy(15));
  }
  layout->addLayout(totals);

  auto* messagesBox = new QGroupBox(QStringLiteral("Mensagens do sistema"), this);
  auto* messagesLayout = new QVBoxLayout(messagesBox);
  auto* messages = new QPlainTextEdit(Lines(view_.messages), messagesBox);
  messages->setObjectName(QStringLiteral("messages"));
  messages->setReadOnly(true);
  // The messages box is capped at nine text lines; longer messages scroll.
  messages->setMaximumHeight(9 * messages->fontMetrics().height());
  messagesLayout->addWidget(messages);
  layout->addWidget(messagesBox);

  // With confirmButtons the buttons read Cancela and Confirma, otherwise OK and Imprime. Either
  // way c1 ends the screen with kOk, and c2 goes to SecondButton.
  auto* ok = new QPushButton(view_.confirmButtons ? QStringLiteral("Cancela") : QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("c1"));
  auto* second = new QPushButton(view_.confirmButtons ? QStringLiteral("Confirma") : QStringLiteral("&Imprime"), this);
  second->setObjectName(QStringLiteral("c2"));
  // Without auto-default, Enter keeps pressing the default "OK" even while the second button has
  // the focus.
  second->setAutoDefault(false);
  layout->addLayout(ButtonRow({second, ok}, ButtonsAt::kRight));
  connect(ok, &QPushButton::clicked, this, [this] { done(kOk); });
  connect(second, &QPushButton::clicked, this, [this] { SecondButton(); });
  ok->setDefault(true);
  ok->setFocus();
  resize(1080, 660);
}

// Esc never reaches QDialog's reject here, so it closes the screen only through SecondButton's
// done(kConfirm) in a consultation.
void AuthorizationResultDialog::keyPressEvent(QKeyEvent* event) {
  // Esc is the second button: it prints, or confirms a consultation.
  if (event->key() == Qt::Key_Escape) {
    SecondButton();
    return;
  }
  OperatorScreen::keyPressEvent(event);
}

void AuthorizationResultDialog::SecondButton() {
  // Only a consultation ends the screen from here; every other mode stays open after printing.
  if (mode_ == RESULT_CONSULTATION) {
    done(kConfirm);
    return;
  }
  PrintReceipt();
}

void AuthorizationResultDialog::PrintReceipt() {
  // Without a printer the receipt goes to the print screen's preview, where
  // every receipt shows on screen: "Imprime" shows it instead of printing
  // it nowhere. A stored authorization prints as a new one would.
  if (!gbImpressoraDisponivel) {
    OpenReportPreview(this, VIEW_AUTHORIZATION_RECEIPT);
    return;
  }
  // The receipt is printed for the number held in the transaction's authorization buffer.
  PrintAuthorizationReceipt(THREAD_GUI, ThisTransaction().authNumber);
}

int ShowAuthorizationResult(QWidget* parent, int mode) {
  Log(THREAD_GUI, "fShowAutoDlg: Entrando, lParam=%d", mode);
  // The host's message shows only when it is non-empty, and its dialog's result is not looked at.
  if (!ThisTransaction().hostMessage.empty()) {
    HostMessageDialog message(parent, ThisTransaction().hostMessage);
    message.exec();
  }
  AuthorizationResultDialog dialog(parent, mode);
  return dialog.exec();
}

HostMessageDialog::HostMessageDialog(QWidget* parent, const std::string& hostMessage) : QDialog(parent) {
  setObjectName(QLatin1String(kName));
  Log(THREAD_GUI, "fShowMsgDlg: Entrando");
  std::string title, body;
  // HostMessageParts splits the host's message into the window title and the body shown in large
  // text.
  HostMessageParts(hostMessage, &title, &body);
  setWindowTitle(Q(title));
  auto* layout = new QVBoxLayout(this);
  QLabel* text = PlainLabel(this, Q(body));
  text->setObjectName(QStringLiteral("text"));
  text->setFont(Heavy(30));
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignCenter);
  layout->addWidget(text, 1);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("c1"));
  ok->setDefault(true);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  resize(520, 260);
}

AuthorizationNumberDialog::AuthorizationNumberDialog(QWidget* parent, std::uint32_t prescription) : QDialog(parent) {
  setObjectName(QLatin1String(kName));
  // A zero prescription means the authorization number is shown, and the title follows the same
  // choice that BigNumberText makes.
  setWindowTitle(prescription ? QStringLiteral("Número da Receita") : QStringLiteral("Número da Autorização"));
  auto* layout = new QVBoxLayout(this);
  auto* number = new QLabel(Q(BigNumberText(prescription, ThisTransaction().authNumber)), this);
  number->setObjectName(QStringLiteral("number"));
  number->setFont(Monospace(72, true));
  number->setAlignment(Qt::AlignCenter);
  layout->addWidget(number, 1);
  auto* ok = new QPushButton(QStringLiteral("&OK"), this);
  ok->setObjectName(QStringLiteral("c1"));
  ok->setDefault(true);
  auto* details = new QPushButton(QStringLiteral("Detalhes..."), this);
  details->setObjectName(QStringLiteral("details"));
  // "Detalhes..." opens the authorization receipt, so it is enabled only when the authorization
  // number is shown.
  details->setEnabled(prescription == 0);
  layout->addLayout(ButtonRow({ok, details}, ButtonsAt::kCentre));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(details, &QPushButton::clicked, this, [this] { OpenReportPreview(this, VIEW_AUTHORIZATION_RECEIPT); });
}
