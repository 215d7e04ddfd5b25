/*
 * Stores the tables and link records that the host-simulator tests need, through the record-file
 * calls on store slot 0. HostTables builds the convênio list. WriteTables deletes each table file
 * and rewrites it record by record from record number 0. UseHost fills fields of the init,
 * operator and prefix records, writes the init and operator records, and then writes the tables.
 */
#include "support/host.h"

#include <cstring>

#include "base/date6.h"
#include "base/records.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "support/testing.h"

namespace testing_support {

Tables HostTables(bool vodid) {
  Tables tables;
  tables.convs = {{"000000000101", "PROGRAMA VIDA MELHOR", '1'}, {"000000000305", "CONVÊNIO METALÚRGICOS ABC", '2'}};
  if (vodid) tables.convs.push_back({"000000000106", "VODID IDOZE ZOVEVADIDO", '1'});
  return tables;
}

void WriteTables(const Tables& tables) {
  // The reason file is deleted only when new reasons are given, so an empty list leaves the stored
  // reason table untouched.
  for (int file : {FILE_CONV, FILE_PRES, FILE_UFS}) POS_iFileDel(0, file);
  if (!tables.reasons.empty()) POS_iFileDel(0, FILE_MOT);
  int at = 0;
  for (const Conv& c : tables.convs) {
    ConvRec conv{};
    // The code is copied as exactly 12 bytes, without a terminator.
    std::memcpy(conv.CODIGO, c.code, 12);
    PutField(conv.NOME, c.name);
    conv.TIPO = c.kind;
    if (tables.pricedAtPmc) PutField(conv.TABPRC, "PMC");
    POS_iFileWrite(0, FILE_CONV, at++, REC_LEN_CONV, &conv);
  }
  at = 0;
  for (const char* text : tables.prescribers) {
    PresRec p{};
    p.CODIGO[0] = text[0];
    PutField(p.DESC, text + 1);
    POS_iFileWrite(0, FILE_PRES, at++, REC_LEN_PRES, &p);
  }
  at = 0;
  for (const char* uf : tables.states) {
    UfsRec u{};
    std::memcpy(u.UF, uf, 2);
    POS_iFileWrite(0, FILE_UFS, at++, REC_LEN_UFS, &u);
  }
  at = 0;
  for (const char* text : tables.reasons) {
    MotRec mot{};
    std::memcpy(mot.CODIGO, text, 2);
    PutField(mot.DESC, text + 2);
    POS_iFileWrite(0, FILE_MOT, at++, REC_LEN_MOT, &mot);
  }
  std::memcpy(EditInit()->FARM_UF, "SP", 2);
}

bool UseHost(const std::string& address, const Tables& tables, const char* timeout) {
  // The whole field is cleared first, so a shorter address leaves no bytes of an earlier one
  // behind it.
  std::memset(EditInit()->COM_TEL1, 0, sizeof Init().COM_TEL1);
  std::memcpy(EditInit()->COM_TEL1, address.data(), address.size());
  std::memcpy(EditInit()->FARM_ID, kPharmacyId, 15);
  std::memcpy(EditInit()->COM_TOUTMSG, timeout, 2);
  std::memcpy(EditPfix()->PFIX_CODPOS, kTerminal, 8);
  EditOper()->OPER_TRFECH = Date6Now();
  // Both records are written even when the first write fails; the two results are combined only in
  // the return value.
  const bool init = WriteInit(0) == 0;
  const bool oper = WriteOper(0) == 0;
  WriteTables(tables);
  EditPfix()->PFIX_CONS_PREC = 0;
  return init && oper;
}

}  // namespace testing_support
