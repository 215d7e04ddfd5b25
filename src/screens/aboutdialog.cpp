#include "screens/aboutdialog.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/crc64.h"
#include "base/log.h"
#include "base/records.h"
#include "base/state.h"
#include "base/textformat.h"
#include "base/ui.h"
#include "base/version.h"
#include "core/identity.h"
#include "platform/fs.h"
#include "platform/identity.h"
#include "screens/images.h"
#include "screens/messagebox.h"

AboutDialog::AboutDialog(QWidget* parent, int) : OperatorScreen(parent, kName) {
  setWindowTitle(QStringLiteral("Sobre..."));
  const VersionInfo& v = BuildVersion();
  auto text = [](const std::string& s) { return QString::fromStdString(s); };

  auto* layout = new QVBoxLayout(this);
  auto* head = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(AppIcon().pixmap(48, 48));
  head->addWidget(icon, 0, Qt::AlignTop);
  auto* heading = new QLabel(text(v.file_description), this);
  heading->setObjectName(QStringLiteral("heading"));
  QFont bold = heading->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  heading->setFont(bold);
  head->addWidget(heading, 1, Qt::AlignVCenter);
  layout->addLayout(head);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  // Shared by `add` and the caption-less build line: each placement takes the current row and
  // advances it, so the rows stay in the order they are added.
  int row = 0;
  auto add = [&](const char* caption, QWidget* value) {
    grid->addWidget(new QLabel(QString::fromUtf8(caption), this), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(value, row++, 1);
  };
  auto value = [&](const QString& s, const char* name) {
    auto* label = new QLabel(s, this);
    label->setObjectName(QLatin1String(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
  };
  add("Produto:", value(text(v.product_name), "product"));
  add("Versão Arquivo:", value(text(v.file_version), "fileVersion"));
  add("Versão Programa:", value(text(v.product_version), "productVersion"));
  // Placed without a caption in column 1, under the product version, and advancing `row` itself so
  // the next `add` lands below it.
  grid->addWidget(value(text(Fmt("VPos: %s\nComp: %s %s", PROG_VERSION, v.build_date, v.build_time)), "build"), row++, 1);
  // Only the first 18 characters of the serial number are shown; the full identification comes
  // from pressing the button.
  auto* id = new QPushButton(text(Settings().gszSerialNumber.get().substr(0, 18)), this);
  id->setObjectName(QStringLiteral("systemId"));
  // A flat button that reads like the values beside it, in the link colour:
  // pressing it shows the machine's identification.
  id->setFlat(true);
  id->setAutoDefault(false);
  id->setCursor(Qt::PointingHandCursor);
  id->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0px; border: none; color: palette(link); }"
                                   "QPushButton:hover { text-decoration: underline; }"));
  connect(id, &QPushButton::clicked, this, &AboutDialog::ShowSystemId);
  add("Id. do Sistema:", id);
  // Read once per run: the executable does not change under a running terminal.
  static const auto checksum = static_cast<unsigned long long>(ExecutableChecksum(platform::ExecutablePath()));
  add("Checksum Exec:", value(text(Fmt("%llX", checksum)), "checksum"));
  layout->addLayout(grid);

  auto* bottom = new QHBoxLayout;
  auto* legal = new QGroupBox(this);
  auto* legal_layout = new QVBoxLayout(legal);
  auto* notice = value(text(v.legal_copyright), "legal");
  notice->setWordWrap(true);
  legal_layout->addWidget(notice);
  bottom->addWidget(legal, 1);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("c1"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  bottom->addWidget(ok, 0, Qt::AlignBottom);
  layout->addLayout(bottom);
  // The size is fixed at the layout's natural size, at least 380 pixels wide: a hint of 300x200
  // gives 380x200, and one of 420x200 stays 420x200.
  setFixedSize(sizeHint().expandedTo(QSize(380, 0)));
}

void AboutDialog::ShowSystemId() {
  // Composed afresh on every press from the machine properties and adapter addresses, so the log
  // and the box show the current values.
  const std::string text = SystemIdText(platform::MachineProperties(), AdapterAddresses());
  Log(THREAD_GUI, "Id. do Sistema: %s", text.c_str());
  ShowMessageBox(this, QString::fromStdString(text), QStringLiteral("Id. do Sistema"), MB_OK | MB_ICONINFORMATION);
}
