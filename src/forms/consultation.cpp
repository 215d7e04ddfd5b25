/*
 * Builds the consultation list from FILE_LOT. It reads every record into memory, walks back from
 * the newest to find where the 30-day window starts, and widens the window to cover at least 50
 * records. It then lists each run of same-NSU authorizations or queries once, newest first.
 * ChooseConsultRow loads a chosen row back into the shared transaction context and the
 * authorization-number buffer. The balance functions fill the context for SaldThread, start it
 * through StartBalance (so PrepareBalance must come first), and turn its outcome into two lines.
 */
#include "forms/consultation.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/checkdigit.h"
#include "base/cp1252.h"
#include "base/log.h"
#include "base/money.h"
#include "base/numfield.h"
#include "base/records.h"
#include "base/state.h"
#include "base/textformat.h"
#include "forms/authrequest.h"
#include "iso8583/response.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "transactions/workers.h"

namespace {

// These are the window in days and the fewest trailing records the list covers.
constexpr int kDaysListed = 30;
constexpr int kLeastRecords = 50;

// Only authorizations and queries count. Both passes skip every other type and do not break an NSU
// run with them.
bool Counted(const LotRec& lot) { return lot.LOT_TIPOTR == TIPOTR_AUTHORIZATION || lot.LOT_TIPOTR == TIPOTR_QUERY; }

// Days since the epoch of a date; a date that is not one is very old.
long DayNumber(int year, int month, int day) {
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  // An impossible date becomes day 0. Today minus it is then far more than 30, so its record
  // counts as old.
  if (!ymd.ok()) return 0;
  return static_cast<long>(sys_days{ymd}.time_since_epoch().count());
}

// For example, a year stored as 124 (years since 1900) shows as (124 + 1900) % 100 = 24. convTp
// keeps only the last digit of LOT_CONVTP.
ConsultRow RowOf(const LotRec& lot, int recno) {
  ConsultRow row;
  row.number = Fmt("%lu-%d", static_cast<unsigned long>(lot.LOT_NSUHOST), Mod11Number(lot.LOT_NSUHOST, 12));
  row.patient = Cp1252ToUtf8(CollapsedBlanks(FixedText(lot.LOT_NOME_PACIENTE, sizeof lot.LOT_NOME_PACIENTE), 25));
  row.card = Cp1252ToUtf8(Fmt("%19.19s", FixedText(lot.LOT_NUM_CART, sizeof lot.LOT_NUM_CART).c_str()));
  const Date6& d = lot.LOT_DATA_TRANS;
  row.when = Fmt("%02d/%02d/%02d %2d:%02d:%02d", d.day, d.month, (d.year + 1900) % 100, d.hour, d.minute, d.second);
  row.nsuPos = Fmt("%06u", static_cast<unsigned>(lot.LOT_NSUPOS));
  row.convTp = Fmt("%1d", lot.LOT_CONVTP % 10);
  row.recno = recno;
  return row;
}

}  // namespace

// A blank is dropped when nothing is kept yet or the last kept character is a blank. The cut to
// width comes before the trailing trim. For example, "ab   cd" at width 3 becomes "ab cd", then
// "ab ", then "ab".
std::string CollapsedBlanks(std::string_view text, std::size_t width) {
  std::string out;
  for (char c : text) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  if (out.size() > width) out.resize(width);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A read failure stops the reading, but the rows are still built from the records read before it.
bool ConsultationRows(unsigned dwThread, const platform::LocalTime& today, std::vector<ConsultRow>* rows) {
  rows->clear();
  const int count = POS_iFileRecords(dwThread, FILE_LOT, REC_LEN_LOT);
  std::vector<LotRec> lots;
  lots.reserve(static_cast<std::size_t>(count));
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    LotRec lot{};
    if (POS_iFileRead(dwThread, FILE_LOT, i, REC_LEN_LOT, &lot) != 0) {
      ErrorReport(dwThread, "Erro Leitura Transações");
      ok = false;
      break;
    }
    lots.push_back(lot);
  }
  const int n = static_cast<int>(lots.size());
  const long todayNumber = DayNumber(today.year, today.month, today.day);

  // Backwards to the first authorization older than the days listed.
  int start = 0;
  // The NSU of the last counted record met. Going backwards, only the newest record of a run is
  // dated. When it is more than 30 days old, the list starts just after it; if none is, start
  // stays 0 and the whole file is listed.
  bool have = false;
  std::uint32_t last = 0;
  for (int i = n - 1; i >= 0; --i) {
    const LotRec& lot = lots[static_cast<std::size_t>(i)];
    if (!Counted(lot)) continue;
    if (have && lot.LOT_NSUHOST == last) continue;
    have = true;
    last = lot.LOT_NSUHOST;
    const Date6& d = lot.LOT_DATA_TRANS;
    if (todayNumber - DayNumber(d.year + 1900, d.month, d.day) > kDaysListed) {
      start = i + 1;
      break;
    }
  }
  // At least the authorizations of the last records.
  auto forEachNew = [&](int from, auto each) {
    bool seen = false;
    std::uint32_t previous = 0;
    for (int i = from; i < n; ++i) {
      const LotRec& lot = lots[static_cast<std::size_t>(i)];
      if (!Counted(lot)) continue;
      if (!seen || lot.LOT_NSUHOST != previous) each(lot, i);
      seen = true;
      previous = lot.LOT_NSUHOST;
    }
  };
  int authorizations = 0;
  forEachNew(start, [&](const LotRec&, int) { ++authorizations; });
  // For example, with start 200 and n 230 only 30 records remain, so start moves back to 150. Too
  // few authorizations also moves it back 50. It never goes below 0.
  if (authorizations < kLeastRecords || n - start < kLeastRecords) start = std::max(0, start - kLeastRecords);
  // Inserting at the front reverses file order, so the newest authorization comes first.
  forEachNew(start, [&](const LotRec& lot, int i) { rows->insert(rows->begin(), RowOf(lot, i)); });
  return ok;
}

// The buffer is written before the read, so it stays set even when the read fails and false is
// returned.
bool ChooseConsultRow(unsigned dwThread, const ConsultRow& row) {
  const std::int64_t number = LeadingNumber(row.number);
  std::snprintf(ThisTransaction().authNumber, sizeof ThisTransaction().authNumber, "%lld", static_cast<long long>(number));
  LotRec lot{};
  if (POS_iFileRead(dwThread, FILE_LOT, row.recno, REC_LEN_LOT, &lot) != 0) {
    ErrorReport(dwThread, "Erro Leitura Transações");
    return false;
  }
  TransactionContext() = lot;
  giRelatorio = VIEW_AUTHORIZATION_RECEIPT;
  // The host's message belongs to the last answer, not to this stored
  // authorization: the result screen must not show it before this one.
  ThisTransaction().hostMessage.clear();
  // A row whose POS NSU reads as 0 leaves the record's own values. Otherwise the class comes from
  // the row's single digit, so a stored class of 12 returns as 2.
  const std::int64_t nsuPos = LeadingNumber(row.nsuPos);
  if (nsuPos != 0) {
    TransactionContext().LOT_NSUPOS = static_cast<std::uint32_t>(nsuPos);
    TransactionContext().LOT_CONVTP = static_cast<std::uint8_t>(LeadingNumber(row.convTp));
  }
  return true;
}

// The entries are appended without clearing first. The first unreadable record ends the scan.
bool BalanceIdentifiers(unsigned dwThread, std::vector<std::string>* entries) {
  const int count = POS_iFileRecords(dwThread, FILE_CONV, REC_LEN_CONV);
  for (int i = 0; i < count; ++i) {
    ConvRec conv{};
    if (POS_iFileRead(dwThread, FILE_CONV, i, REC_LEN_CONV, &conv) != 0) {
      ErrorReport(dwThread, "Erro Leitura de Convênios");
      return false;
    }
    if (conv.TIPO == '1' || conv.TIPO == '3') entries->push_back(IdentifierEntry(conv));
  }
  return true;
}

// The context is zeroed before the card is copied, so the bytes after at most 19 typed characters
// stay zero. The context and card stay set even when the card is refused. For example, "0000" or
// "12a4" returns BALANCE_BAD_CARD.
int PrepareBalance(unsigned dwThread, std::string_view card, std::string_view identifierEntry) {
  TransactionContext() = LotRec{};
  ThisTransaction().track1[0] = '\0';
  ThisTransaction().track2[0] = '\0';
  const std::string typed(card.substr(0, std::min<std::size_t>(card.size(), 19)));
  std::memcpy(TransactionContext().LOT_NUM_CART, typed.data(), typed.size());
  bool digits = !typed.empty();
  bool zero = true;
  for (char c : typed) {
    if (c < '0' || c > '9') digits = false;
    if (c != '0') zero = false;
  }
  if (!digits || zero) return BALANCE_BAD_CARD;
  // The balance request takes its product list from the temporary product
  // file: what an earlier transaction left there must not go with it.
  ThisTransaction().products.clear();
  TransactionContext().LOT_CONVTP = TRANS_SALDO;
  TransactionContext().LOT_CONV = IdentifierCode(identifierEntry);
  // This is emptied before the NSU is drawn, so BalanceResultLines does not read an older error
  // text.
  SetLastErrorText("");
  // An NSU of 0 means none could be drawn, and BALANCE_NO_NSU is returned.
  TransactionContext().LOT_NSUPOS = NewNsu(dwThread, TRANS_SALDO);
  return TransactionContext().LOT_NSUPOS == 0 ? BALANCE_NO_NSU : BALANCE_READY;
}

// The worker runs on the context PrepareBalance filled, so that call must come first and return
// BALANCE_READY.
std::shared_ptr<RunningTransaction> StartBalance(Completion done) {
  return StartTransaction(TransactionHere(Worker::kSaldThread), std::move(done));
}

void BalanceResultLines(const TransactionOutcome& outcome, std::string* first, std::string* second) {
  // TakeOutcome runs before the context and the error text are read below. Any nonzero result
  // takes the error branch.
  TakeOutcome(outcome);
  if (outcome.result != 0) {
    first->clear();
    std::string error = LastErrorText();
    while (!error.empty() && error.back() == ' ') error.pop_back();
    *second = "Erro: " + Cp1252ToUtf8(error);
    return;
  }
  *first = "Saldo: R$  " + MoneyText(TransactionContext().LOT_SALDO);
  // The whole "Paciente: " line is cut to 36 characters, so at most 26 characters of the collapsed
  // name appear.
  const std::string name = FixedText(TransactionContext().LOT_NOME_PACIENTE, sizeof TransactionContext().LOT_NOME_PACIENTE);
  *second = Cp1252ToUtf8(CollapsedBlanks("Paciente: " + name, 36));
}
