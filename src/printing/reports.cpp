#include "printing/reports.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/checkdigit.h"
#include "base/log.h"
#include "base/records.h"
#include "base/state.h"
#include "base/textformat.h"
#include "platform/clock.h"
#include "printing/printer.h"
#include "printing/receipts.h"
#include "store/filecheck.h"
#include "store/journal.h"
#include "store/recordfile.h"
#include "transactions/workers.h"

namespace {

// Texts of the configuration report's head.
constexpr const char* kKitVersion = "ZOLT  2.00 09/Out/03";
constexpr const char* kBuildDate = "Mar 26 2009";
constexpr const char* kBuildTime = "09:51:22";

// The line kinds of a report over the primitives: after the first line that
// fails the rest is skipped and that line's result is the report's. In load
// mode nothing is printed. Every report that prints ends with End, also one
// whose records could not all be read.
class Report {
 public:
  Report(unsigned dwThread, bool print) : dw_(dwThread), print_(print) {}
  void Title(const std::string& text) {
    if (print_ && rc_ == 0) rc_ = PrintCenter(dw_, text, '=');
  }
  void Line(const std::string& text) {
    if (print_ && rc_ == 0) rc_ = PrintLine(dw_, text);
  }
  void Centered(const std::string& text) {
    if (print_ && rc_ == 0) rc_ = PrintCenter(dw_, text, ' ');
  }
  // A separator as wide as the line, logged as 40 characters whatever the
  // width.
  void Sep() {
    static const std::string logged(40, '-');
    if (print_ && rc_ == 0) rc_ = PrintSep(dw_, '-', logged.c_str());
  }
  // A "-" separator, then the end of the document.
  void End() {
    Sep();
    if (!print_ || rc_ != 0) return;
    for (int i = 0; i < 4; ++i) Log(dw_, "%s", "");
    rc_ = PrintEndDocument(dw_);
  }
  int rc() const { return rc_; }
  unsigned dw() const { return dw_; }

 private:
  unsigned dw_;
  bool print_;
  int rc_ = 0;
};

// The line width of a wide report while it prints; the width before it
// comes back at the end. The load mode prints nothing and leaves the width
// alone: it runs on the start-up preload's thread beside the screens, and
// the width is the terminal's one setting. Switched there, a receipt or
// report printed meanwhile would be laid out at the preload's width, and a
// wide report of the print screen restoring its width across the
// preload's would leave the preload's width in place for good.
class WideReport {
 public:
  WideReport(bool print, int columns, int pixels) : print_(print), before_(PrinterColumns()) {
    if (!print_) return;
    SetPrinterColumns(columns);
    if (!PrinterOutput())
      if (PreviewList* list = GetPreviewList()) list->SetHorizontalExtent(pixels);
  }
  ~WideReport() {
    if (print_) SetPrinterColumns(before_);
  }
  WideReport(const WideReport&) = delete;
  WideReport& operator=(const WideReport&) = delete;

 private:
  bool print_;
  int before_;
};

std::string Str(const char* field, std::size_t width) { return FixedText(field, width); }

// A one-character field; a NUL (never filled) is a blank, so the columns
// after it stay in place.
char Ch(char c) { return c == '\0' ? ' ' : c; }

std::string DateTime(const Date6& d) {
  return Fmt("%02d/%02d/%d %02d:%02d:%02d", d.day, d.month, d.year + 1900, d.hour, d.minute, d.second);
}

// Calls `each` with every record of a file in order; false after reporting
// `failure` when one cannot be read.
template <typename Rec, typename Each>
bool ForEachRecord(unsigned dwThread, int file, const char* failure, Each each) {
  const int count = POS_iFileRecords(dwThread, file, sizeof(Rec));
  for (int i = 0; i < count; ++i) {
    Rec rec{};
    if (POS_iFileRead(dwThread, file, i, sizeof rec, &rec) != 0) {
      ErrorReport(dwThread, failure);
      return false;
    }
    each(i, rec);
  }
  return true;
}

// "NAME:count/bytes" of a record file; `length` 0: the count is the last
// record number plus one, otherwise the size divided by the record length.
std::string FileLine(unsigned dwThread, const char* name, int file, int length) {
  long bytes = 0;
  if (POS_iFileSize(dwThread, file, &bytes) != 0) bytes = 0;
  int count = 0;
  if (length > 0) {
    count = static_cast<int>(bytes / length);
  } else if (POS_iFileLastRecno(dwThread, file, &count) != 0) {
    count = 0;
  }
  return Fmt("%s:%d/%ld", name, count, bytes);
}

}  // namespace

int PrintConfig(unsigned dwThread) {
  Log(dwThread, "Config: PrintConfig Acionada");
  Report r(dwThread, true);
  r.Title(PROG_VERSION);
  const platform::LocalTime now = platform::NowLocal();
  r.Centered(
      Fmt("%02d/%02d/%d  %02d:%02d:%02d", now.day, now.month, now.year, now.hour, now.minute, now.second));
  r.Line(Fmt("PKit:%s", kKitVersion));
  r.Line(Fmt("Comp:%s %s", kBuildDate, kBuildTime));
  r.Line(Fmt("NSer:%s", Settings().gszSerialNumber.get().substr(0, 20).c_str()));

  const PfixRec p = Pfix();
  r.Sep();
  r.Line("Parametros Fixos:");
  r.Line(Fmt("POS :%-8.8s", Str(p.PFIX_CODPOS, sizeof p.PFIX_CODPOS).c_str()));
  r.Line(Fmt("TEL1:%-20.20s", Str(p.PFIX_TEL1, sizeof p.PFIX_TEL1).c_str()));
  r.Line(Fmt("PREF:%-9.9s", Str(p.PFIX_PREF, sizeof p.PFIX_PREF).c_str()));
  // Dial mode and line availability are small numbers kept as bytes: one
  // digit each.
  r.Line(Fmt("DIAL:%1.1d", p.PFIX_DIAL % 10));
  r.Line(Fmt("Temp:%d", static_cast<int>(p.PFIX_TOUTDT)));
  r.Line(Fmt("Disp:%1.1d", p.PFIX_LINHA % 10));
  r.Line("Dt.I:" + DateTime(p.PFIX_DATA));
  r.Line(Fmt("FST.:%lu", static_cast<unsigned long>(p.PFIX_FSPACE)));

  const InitRec i = Init();
  r.Sep();
  r.Line("Parametros Comunicacao:");
  r.Line(Fmt("Vers:%-4.4s", Str(i.COM_VERSAO, sizeof i.COM_VERSAO).c_str()));
  r.Line(Fmt("Tipo:%c", Ch(i.COM_TIPOCON1)));
  r.Line(Fmt("Tel1:%-20.20s", Str(i.COM_TEL1, sizeof i.COM_TEL1).c_str()));
  r.Line(Fmt("Esp1:%-2.2s", Str(i.COM_TOUTCON1, sizeof i.COM_TOUTCON1).c_str()));
  r.Line(Fmt("Ten1:%c", Ch(i.COM_NTENT1)));
  r.Line(Fmt("TCon:%c", Ch(i.COM_TIPOCON2)));
  r.Line(Fmt("Tel2:%-20.20s", Str(i.COM_TEL2, sizeof i.COM_TEL2).c_str()));
  r.Line(Fmt("Esp2:%-2.2s", Str(i.COM_TOUTCON2, sizeof i.COM_TOUTCON2).c_str()));
  r.Line(Fmt("Ten2:%c", Ch(i.COM_NTENT2)));
  r.Line(Fmt("Resp:%-2.2s", Str(i.COM_TOUTMSG, sizeof i.COM_TOUTMSG).c_str()));
  r.Line(Fmt("RPAC:%-8.8s", Str(i.COM_ENDRPAC1, sizeof i.COM_ENDRPAC1).c_str()));

  r.Sep();
  r.Line("Parametros da Farmacia:");
  r.Line(Fmt("Vers:%-4.4s", Str(i.FARM_VERSAO, sizeof i.FARM_VERSAO).c_str()));
  r.Line(Fmt("F.ID:%-15.15s", Str(i.FARM_ID, sizeof i.FARM_ID).c_str()));
  r.Line(Fmt("Nome:%-24.24s", Str(i.FARM_NOME, sizeof i.FARM_NOME).c_str()));
  r.Line(Fmt("Rec1:%-24.24s", Str(i.FARM_REC1, sizeof i.FARM_REC1).c_str()));
  r.Line(Fmt("F.UF:%-2.2s", Str(i.FARM_UF, sizeof i.FARM_UF).c_str()));
  r.Line(Fmt("FLAG:%-8.8s", Str(i.FARM_FLAGS, sizeof i.FARM_FLAGS).c_str()));

  const OperRec o = Oper();
  r.Sep();
  r.Line("Parametros Gerais:");
  r.Line(Fmt("V.UF:%d", static_cast<int>(i.INIT_UF_VERSAO)));
  r.Line(Fmt("VCon:%d", static_cast<int>(i.INIT_CONV_VERSAO)));
  r.Line(Fmt("VMot:%d", static_cast<int>(i.INIT_MOT_VERSAO)));
  r.Line(Fmt("VPre:%d", static_cast<int>(i.INIT_PRES_VERSAO)));
  r.Line(Fmt("Est.:%s", o.OPER_ESTADO != 0 ? "Aberto" : "Fechado"));
  r.Line(Fmt("Nsu :%lu", static_cast<unsigned long>(o.OPER_NSU)));
  r.Line(Fmt("CCon:%u", static_cast<unsigned>(o.OPER_CC_PBM)));
  r.Line(Fmt("CCon:%u", static_cast<unsigned>(o.OPER_CC_CON)));
  r.Line("DtIn:" + DateTime(o.OPER_DHINIT));
  r.Line("DtTr:" + DateTime(o.OPER_DHTRAN));
  r.Line("DtTi:" + DateTime(o.OPER_TRINIT));
  r.Line("DtFe:" + DateTime(o.OPER_TRFECH));

  r.Sep();
  r.Line("Arquivos: (Reg/Bytes)");
  const struct {
    const char* name;
    int file;
    int length;  // 0: counted by the last record number
  } files[] = {
      {"PFIX", FILE_PFIX, REC_LEN_PFIX}, {"INIT", FILE_INIT, REC_LEN_INIT}, {"CONV", FILE_CONV, REC_LEN_CONV},
      {"UFS ", FILE_UFS, REC_LEN_UFS},   {"OPER", FILE_OPER, REC_LEN_OPER}, {"TAPI", FILE_TAPI, -1},
      {"MOT ", FILE_MOT, REC_LEN_MOT},   {"PRES", FILE_PRES, REC_LEN_PRES}, {"LOT ", FILE_LOT, 0},
      {"PRD ", FILE_PRD, 0},             {"TLOT", FILE_TLOT, 0},            {"TPRD", FILE_TPRD, REC_LEN_PRD},
      {"VEND", FILE_VENDAS, REC_LEN_VENDAS}, {"DEP ", FILE_DEP, REC_LEN_DEP}, {"CAT ", FILE_CATEG, REC_LEN_CATEG},
  };
  for (const auto& f : files) {
    if (f.length < 0) {  // the modem settings: one record whatever its size
      long bytes = 0;
      if (POS_iFileSize(dwThread, f.file, &bytes) != 0) bytes = 0;
      r.Line(Fmt("%s:%d/%ld", f.name, 1, bytes));
    } else {
      r.Line(FileLine(dwThread, f.name, f.file, f.length));
    }
  }
  std::uint32_t freeSpace = 0;
  iFreeSpace(&freeSpace);
  r.Line(Fmt("Free:%lu", static_cast<unsigned long>(freeSpace)));
  r.End();
  return r.rc();
}

int PrintConv(unsigned dwThread, int print) {
  Log(dwThread, "Config: PrintConv Acionada");
  WideReport wide(print != 0, 77, 702);
  Report r(dwThread, print != 0);
  r.Title("Convenios");
  r.Line("Codigo Conv. ------ Nome do Convenio ------ R T ND _TABPRC R E ---- CNPJ ----");
  const bool ok = ForEachRecord<ConvRec>(dwThread, FILE_CONV, "Erro Leitura de Convênios", [&](int, const ConvRec& c) {
    r.Line(Fmt("%12.12s %-30.30s %c %c %c%c %-7.7s %c %c %14.14s", Str(c.CODIGO, sizeof c.CODIGO).c_str(),
               Str(c.NOME, sizeof c.NOME).c_str(), Ch(c.REC), Ch(c.TIPO), Ch(c.NUMDIG[0]), Ch(c.NUMDIG[1]),
               Str(c.TABPRC, sizeof c.TABPRC).c_str(), Ch(c.RETEN), Ch(c.EXAUTO), Str(c.CNPJ, sizeof c.CNPJ).c_str()));
  });
  r.End();
  return ok ? r.rc() : 1;
}

int PrintTrans(unsigned dwThread, int print) {
  Log(dwThread, "Config: PrintTrans Acionada");
  WideReport wide(print != 0, 78, 711);
  Report r(dwThread, print != 0);
  r.Title("Transacoes");
  r.Line("---Autorizacao NSUPOS T REG ---- Nome do Paciente --- LOT_CONV T V _PDV _CUPOM");
  const bool ok = ForEachRecord<LotRec>(dwThread, FILE_LOT, "Erro Leitura Transações", [&](int recno, const LotRec& t) {
    r.Line(Fmt("%012lu-%d %06d %d %03d %-25.25s %08d %1d %1d %4d %6d", static_cast<unsigned long>(t.LOT_NSUHOST),
               Mod11Number(t.LOT_NSUHOST, 12), static_cast<int>(t.LOT_NSUPOS), t.LOT_TIPOTR, recno,
               Str(t.LOT_NOME_PACIENTE, sizeof t.LOT_NOME_PACIENTE).c_str(), static_cast<int>(t.LOT_CONV),
               t.LOT_CONVTP, t.LOT_TEMVALOR, t.LOT_ECF, static_cast<int>(t.LOT_CUPOM)));
  });
  // Requests that left for the host and whose answer a stop of the terminal
  // lost: the host may hold them; the pharmacy checks them with the host.
  const std::vector<PendingAtHost> pending = POS_PendingAtHost(dwThread);
  if (!pending.empty()) {
    r.Title("Pendentes no Autorizador");
    r.Line("NSUPOS MSG  ---- Data e Hora ---- Arquivo de Comando");
    for (const PendingAtHost& p : pending)
      r.Line(Fmt("%06lu %-4.4s %-19.19s  %s", static_cast<unsigned long>(p.nsu), p.type.c_str(), p.when.c_str(),
                 p.name.c_str()));
  }
  r.End();
  return ok ? r.rc() : 1;
}

int PrintProd(unsigned dwThread, int print, int file) {
  Log(dwThread, "Config: PrintProd Acionada");
  WideReport wide(print != 0, 98, 891);
  Report r(dwThread, print != 0);
  r.Title(Fmt("Produtos (%s)", file == FILE_TPRD ? "FILE_TPRD" : "FILE_PRD"));
  r.Line("NSUPOS T ---PRODUTO--- Qs Qa PRD_PMC _PFINAL PFABRIC PAQUISI D_PLOJA VREPASS M Mo CAT_COD_ TPR_COD");
  const bool ok = ForEachRecord<PrdRec>(dwThread, file, "Erro Leitura Transações", [&](int, const PrdRec& p) {
    auto lu = [](std::uint32_t v) { return static_cast<unsigned long>(v); };
    r.Line(Fmt("%06lu %c %13.13s %02d %02d %07lu %07lu %07lu %07lu %07lu %07lu %c %2.2s %-8.8s %7.7s",
               lu(p.PRD_NSUPOS), p.PRD_TIPO == 1 ? 'R' : 'S', Str(p.PRD_CODIGO, sizeof p.PRD_CODIGO).c_str(),
               p.PRD_QTDSOL, p.PRD_QTDAPROV, lu(p.PRD_PMC), lu(p.PRD_PFINAL), lu(p.PRD_PFABRICA), lu(p.PRD_PAQUISI),
               lu(p.PRD_PLOJA), lu(p.PRD_VREPASSE), Ch(p.PRD_MENPRC), Str(p.PRD_MOT, sizeof p.PRD_MOT).c_str(),
               Str(p.PRD_CAT_COD, sizeof p.PRD_CAT_COD).c_str(), Str(p.PRD_TPR_COD, sizeof p.PRD_TPR_COD).c_str()));
  });
  r.End();
  return ok ? r.rc() : 1;
}

int PrintMot(unsigned dwThread, int print) {
  Log(dwThread, "Config: PrintMot Acionada");
  Report r(dwThread, print != 0);
  r.Title("Motivos de Recusa");
  const bool ok = ForEachRecord<MotRec>(dwThread, FILE_MOT, "Erro Leitura Motivos", [&](int, const MotRec& m) {
    r.Line(Fmt("%2.2s  %-36.36s", Str(m.CODIGO, sizeof m.CODIGO).c_str(), Str(m.DESC, sizeof m.DESC).c_str()));
  });
  r.End();
  return ok ? r.rc() : 1;
}

int PrintReport(unsigned dwThread, int report, bool reprint) {
  switch (report) {
    case VIEW_AUTHORIZATION_RECEIPT: return iImpAutorizacao(dwThread, ThisTransaction().authNumber, reprint);
    case VIEW_CONFIGURATION: return PrintConfig(dwThread);
    case VIEW_CONVENIOS: return PrintConv(dwThread, REPORT_PRINT);
    case VIEW_PRODUCTS_CONSULTED: return PrintProd(dwThread, REPORT_PRINT, FILE_TPRD);
    case VIEW_TRANSACTIONS: return PrintTrans(dwThread, REPORT_PRINT);
    case VIEW_REFUSAL_REASONS: return PrintMot(dwThread, REPORT_PRINT);
    case VIEW_LAST_SALE_RECEIPT: return iImpRecibo(dwThread);
    case VIEW_PRODUCTS_SOLD: return PrintProd(dwThread, REPORT_PRINT, FILE_PRD);
    case VIEW_CANCELLATION_RECEIPT:
      return iImpCancel(dwThread, ThisTransaction().authNumber, TransactionContext().LOT_NSUHOST);
    default: return 0;
  }
}
