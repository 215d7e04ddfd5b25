// What the screen flows against the host simulator share: the terminal
// pointed at the simulator with the tables the screens read, an
// authorization made on the request screen (F3) as the operator makes it,
// and small helpers for keys, children and the stored transactions.
#pragma once

#include <QApplication>
#include <QString>
#include <QTest>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../transactions/sim_fixture.h"
#include "base/records.h"
#include "fixture.h"
#include "support/host.h"

namespace hostflow {

constexpr const char* kCard = "6037000000000017";  // the simulator's PBM programme
constexpr const char* kLosartana = "7891192601815";
constexpr const char* kMetformina = "7891199083010";
constexpr const char* kUnknown = "7890000000019";  // not in the host's list: granted 0

// The payment-type buttons of the request and sale screens, and "Pesquisa
// (F2)" of the sale screen, by their ids.
constexpr const char* kConvenioButton = "c1075";
constexpr const char* kPbmButton = "c1076";
constexpr const char* kVodidButton = "c1077";
constexpr const char* kSearchButton = "c1045";

template <class T = QWidget>
T* Child(QWidget* screen, const char* name) {
  return screen->findChild<T*>(QLatin1String(name));
}

// A key, or a text, to the widget that has the focus.
void Key(Qt::Key key);
void Type(const QString& text);

// Today as the date fields take it (ddmmyy).
QString Today();

using testing_support::Conv;
using testing_support::Tables;
using testing_support::UseHost;
using testing_support::WriteTables;

// The standard tables (testing_support::HostTables) written, the Vodid Idoze
// Zovevadido table when asked; no price source (the host prices).
void WriteTables(bool vodid);

// An authorization of kCard made on the request screen (F3) for these
// products and quantities; its host NSU, 0 when it failed. `inspect` sees
// the host's message (SHOW_MSG) and the result screen before their OK.
std::uint32_t Authorize(screens_testing::Terminal& t, const std::vector<std::pair<const char*, const char*>>& products,
                        const std::function<void(QWidget*)>& inspect = {});

// A number with its check digit ("98765-4").
QString WithDigit(std::uint32_t number);

std::vector<LotRec> Lots();
// Products of FILE_PRD with this NSU: code and granted quantity.
std::vector<std::pair<std::string, int>> StoredProducts(std::uint32_t nsu);

// Leaves the open modeless screen; true once it has gone.
bool Leave(screens_testing::Terminal& t);

}  // namespace hostflow
