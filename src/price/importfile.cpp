/*
 * Validates and searches the fixed-record price import file. bCheckPriceFile accepts a file by its
 * size and by the line ends of its first and last records. iSearchPriceInFile repeats that check
 * and, outside PDV mode, asks the operator whether to go on with an outdated table. It then
 * searches the sorted records by halves, reading one record from disk at each probe and comparing
 * its 13-byte key.
 */
#include "price/importfile.h"

#include "base/log.h"
#include "base/state.h"
#include "base/textformat.h"
#include "base/ui.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace {

bool EndsWithCrLf(const std::string& record) {
  // Only the two bytes at 75 and 76 are looked at; the records between the first and the last are
  // never read here.
  return record.size() == PRICE_RECORD_LEN && record[75] == '\r' && record[76] == '\n';
}

}  // namespace

int bCheckPriceFile(const std::string& path) {
  platform::FileStat st;
  if (path.empty() || !platform::StatPath(path, &st) || !st.regular) return 0;
  // A size of 154 gives two records; 150 is refused, as is an empty file.
  if (st.size == 0 || st.size % PRICE_RECORD_LEN != 0) return 0;
  std::string first, last;
  if (!platform::ReadFileAt(path, 0, PRICE_RECORD_LEN, &first) ||
      !platform::ReadFileAt(path, st.size - PRICE_RECORD_LEN, PRICE_RECORD_LEN, &last))
    return 0;
  return EndsWithCrLf(first) && EndsWithCrLf(last) ? 1 : 0;
}

bool PriceTableOutdated(int year, int month, int now_year, int now_month) {
  // The month after the table's is still its month of use; a table of
  // another year is outdated whatever the months (a year-old table of the
  // same month included).
  return year != now_year || now_month > month + 1;
}

int iSearchPriceInFile(unsigned dw, const std::string& product, PriceInfo* out) {
  if (Pfix().PFIX_CONS_PREC != 6) return 2;
  const std::string path = Settings().gszPathArqImport.get();
  platform::FileStat st;
  if (!platform::StatPath(path, &st) || !st.regular) {
    Log(dw, "iSearchPriceInFile: INVALID_HANDLE_VALUE");
    return 2;
  }
  if (!bCheckPriceFile(path)) {
    Log(dw, "iSearchPriceInFile: arquivo de importação inválido: %s", path.c_str());
    return 2;
  }

  // The write time is passed in milliseconds.
  platform::LocalTime written = platform::ToLocal(st.mtime_ns / 1000000);
  platform::LocalTime now = platform::NowLocal();
  // In PDV mode no question is put, and an outdated table is searched anyway.
  if (PriceTableOutdated(written.year, written.month, now.year, now.month) && !InPdvMode()) {
    if (GetUi().MessageBox("Tabela de Preços Desatualizada\rDeseja continuar ?", "ATENÇÃO",
                           MB_YESNO | MB_ICONWARNING) == IDNO)
      return 3;
  }

  // A product "789" becomes "0000000000789"; a longer code keeps only its first 13 characters.
  const std::string key = ZeroPadded(product, 13).substr(0, 13);
  // Bounds are record indexes, not byte offsets: a 154-byte file gives lo 0 and hi 1.
  std::int64_t lo = 0, hi = st.size / PRICE_RECORD_LEN - 1;
  while (lo <= hi) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    std::string record;
    if (!platform::ReadFileAt(path, mid * PRICE_RECORD_LEN, PRICE_RECORD_LEN, &record) ||
        record.size() != PRICE_RECORD_LEN) {
      Log(dw, "iSearchPriceInFile: erro de leitura em %s", path.c_str());
      return 2;
    }
    // Bytes 0 to 12 of the record are compared with the key, so the file must be sorted ascending
    // by that field for the halving to find a record.
    const int c = record.compare(0, 13, key);
    if (c == 0) {
      out->description = record.substr(13, 40);
      out->pmc = record.substr(53, 7);
      out->store = record.substr(60, 7);
      out->category = record.substr(67, 8);
      return 1;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return 2;
}
