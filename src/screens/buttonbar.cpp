#include "screens/buttonbar.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QToolButton>

#include "forms/commands.h"
#include "screens/images.h"

namespace {

struct BarButton {
  int command;
  const char* label;  // two lines split at the carriage return
  const char* tooltip;
  const char* image;  // normal; the highlighted one is <image>-hot
};

constexpr BarButton kButtons[] = {
    {IDM_HELP, "F1\rAjuda", "(F1) Ajuda", "help"},
    {IDM_AUTORIZA, "F3 Autorização\rQuorvian", "(F3) Solicita autorização ou consulta produtos Quorvian", "authorize"},
    {IDM_FARM_POP, "F4 Farmácia\rpopular", "(F4) Solicita autorização à Farmácia Popular", "popular"},
    {IDM_INIT, "F5\rInicialização", "(F5) Inicialização", "initialize"},
    {IDM_FECHAMENTO, "F6\rFechamento", "(F6) Fechamento", "close-day"},
    {IDM_SALDO, "F7 Consulta\rsaldo", "(F7) Consulta saldo", "balance"},
    {IDM_VENDA, "F8 Finalização\rde venda", "(F8) Venda", "sale"},
    {IDM_CANCELAUTO, "F10 Cancela\rtransação", "(F10) Cancela transação", "cancel"},
    {IDM_EXIT, "Sair", "(Esc) Encerra o programa", "exit"},
};

constexpr int kImage = 32;
constexpr int kMinWidth = 52;
constexpr int kMinHeight = 69;
constexpr int kMargin = 7;   // around image and label, top to bottom
constexpr int kSide = 2;     // beside the widest of label and image
constexpr int kSpacing = 2;  // between buttons
constexpr int kTop = 3;      // above the row

}  // namespace

ButtonBar::ButtonBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("BUTTONDLG"));
  auto* row = new QHBoxLayout(this);
  // Bar height: the buttons plus 4 pixels, 3 of them above.
  row->setContentsMargins(0, kTop, 0, 4 - kTop);
  row->setSpacing(kSpacing);
  row->addStretch(1);

  // Labels in the condensed face a point smaller, so that the row fits the
  // narrowest window (550 pixels) with its two-line labels whole and apart.
  QFont labels = font();
  labels.setStretch(QFont::Condensed);
  labels.setPointSizeF(labels.pointSizeF() - 1);
  setFont(labels);
  const QFontMetrics fm(labels);
  int height = kMinHeight;
  for (const BarButton& b : kButtons) {
    const QString label = QString::fromUtf8(b.label).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    int text_width = 0;
    for (const QString& line : label.split(QLatin1Char('\n'))) text_width = std::max(text_width, fm.horizontalAdvance(line));
    const int lines = static_cast<int>(label.count(QLatin1Char('\n'))) + 1;
    height = std::max(height, kMargin + kImage + lines * fm.height() + kMargin);

    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("c%1").arg(b.command));
    button->setText(label);
    button->setToolTip(QString::fromUtf8(b.tooltip));
    button->setIcon(BarIcon(b.image));
    button->setIconSize(QSize(kImage, kImage));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);  // the keys stay with the main window
    button->setFixedWidth(std::max(kMinWidth, std::max(text_width, kImage) + 2 * kSide));
    connect(button, &QToolButton::clicked, this, [this, id = b.command] { emit commandChosen(id); });
    row->addWidget(button);
    buttons_[b.command] = button;
  }
  for (auto& [id, button] : buttons_) button->setFixedHeight(height);
  row->addStretch(1);
  setFixedHeight(height + 4);
}

void ButtonBar::SetCommandEnabled(int id, bool enabled) {
  auto it = buttons_.find(id);
  if (it != buttons_.end()) it->second->setEnabled(enabled);
}

QToolButton* ButtonBar::button(int id) const {
  auto it = buttons_.find(id);
  return it == buttons_.end() ? nullptr : it->second;
}
