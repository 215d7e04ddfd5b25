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

// One convênio of the tables: its code, name and kind.
struct Conv {
  const char* code;
  const char* name;
  char kind;
};
// The tables a flow writes. Prescribers are their kind digit then their
// text ("0CRM - MÉDICO"), refusal reasons their two-digit code then their
// text; with no reasons the reason table is left as it is.
struct Tables {
  std::vector<Conv> convs;
  bool pricedAtPmc = false;  // every convênio's price table "PMC"
  std::vector<const char*> prescribers = {"0CRM - MÉDICO"};
  std::vector<const char*> states = {"SP"};
  std::vector<const char*> reasons;
};
// Writes these tables over the old ones; the pharmacy's state is SP.
void WriteTables(const Tables& tables);

// The tables the screens read: the programme 101 (PBM), the convênio 305,
// the Vodid Idoze Zovevadido table 106 when asked, prescribers and states;
// no price source (the host prices).
void WriteTables(bool vodid);
// The terminal of the simulator's pharmacy linked to `address` with this
// message timeout (seconds, two digits); false when a setting was not stored.
bool Link(const std::string& address, const char* timeout);
// The terminal of the simulator's pharmacy linked to it, with the tables.
void UseHost(const tx_test::Central& central);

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
