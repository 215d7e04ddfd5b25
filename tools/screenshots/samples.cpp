/*
 * Fills a new terminal's prescriber, state and convênio tables with sample records, and keeps the
 * shared transaction context for the length of one picture. Prescribers and states are written
 * only when their whole table is empty, while each convênio is written on its own when its code
 * isn't found. SampleContext copies TransactionContext() when constructed, Show overwrites it, and
 * the destructor writes the copy back.
 */
#include "samples.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "base/state.h"
#include "base/textformat.h"
#include "forms/authrequest.h"
#include "store/recordfile.h"

void SampleRequestTables(unsigned dwThread) {
  // A count of zero means an empty table. A table with any record, even one not listed here, is
  // left untouched.
  if (POS_iFileRecords(dwThread, FILE_PRES, REC_LEN_PRES) == 0) {
    const char* prescribers[][2] = {{"0", "CRM - M\xC9" "DICO"}, {"1", "CRO - DENTISTA"}};
    for (int i = 0; i < 2; ++i) {
      PresRec p{};
      // CODIGO gets one character, the first of "0" or "1".
      p.CODIGO[0] = prescribers[i][0][0];
      // DESC is blank-filled first, so the name is left-aligned in a space-padded field with no
      // terminator.
      std::memset(p.DESC, ' ', sizeof p.DESC);
      std::memcpy(p.DESC, prescribers[i][1], std::strlen(prescribers[i][1]));
      POS_iFileWrite(dwThread, FILE_PRES, i, REC_LEN_PRES, &p);
    }
  }
  if (POS_iFileRecords(dwThread, FILE_UFS, REC_LEN_UFS) == 0) {
    int at = 0;
    // The four states go to records 0 to 3 in the order listed.
    for (const char* uf : {"MG", "PR", "RJ", "SP"}) {
      UfsRec u{};
      std::memcpy(u.UF, uf, 2);
      POS_iFileWrite(dwThread, FILE_UFS, at++, REC_LEN_UFS, &u);
    }
  }
  struct Conv {
    std::uint32_t code;
    const char* name;
    char kind;
  } convs[] = {{101, "PROGRAMA VIDA MELHOR", '1'},
               {305, "CONV\xCANIO METAL\xDARGICOS ABC", '2'},
               {CONV_FARMACIA_POPULAR, "FARM\xC1" "CIA POPULAR", '3'},
               {CONV_VODID, "VODID IDOZE ZOVEVADIDO", '1'}};
  for (const Conv& c : convs) {
    ConvRec found{};
    // Convênios already present are skipped, so running this again adds no duplicates.
    if (FindConvenioRecord(dwThread, c.code, &found)) continue;
    ConvRec conv{};
    const std::string code = ZeroPadded(std::to_string(c.code), 12);
    std::memcpy(conv.CODIGO, code.data(), 12);
    std::memset(conv.NOME, ' ', sizeof conv.NOME);
    std::memcpy(conv.NOME, c.name, std::strlen(c.name));
    conv.TIPO = c.kind;
    std::memcpy(conv.TABPRC, "PMC    ", 7);
    // The record index is the current count, which appends the new convênio after the last one.
    POS_iFileWrite(dwThread, FILE_CONV, POS_iFileRecords(dwThread, FILE_CONV, REC_LEN_CONV), REC_LEN_CONV, &conv);
  }
}

SampleContext::SampleContext() : lot_(TransactionContext()) {}

SampleContext::~SampleContext() { TransactionContext() = lot_; }

void SampleContext::Show(const LotRec& lot) { TransactionContext() = lot; }
