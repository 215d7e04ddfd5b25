/*
 * Writes the files other software reads from this terminal, and copies between record files. Each
 * text file is built whole in memory and handed over with platform::WriteHandOverFile, so failures
 * there are only logged. GenerateFile filters FILE_PRD by the transaction's POS NSU and class into
 * a header line plus one fixed-width line per product. WriteTerminalIdFile takes the local address
 * through the replaceable gLocalAddress. The movement-file writer reads the day's file, starts it
 * with a header when empty, appends approved product lines and raises the header's count, then
 * runs the transfer program.
 */
#include "transactions/interface_files.h"



#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/cp1252.h"
#include "base/log.h"
#include "base/numfield.h"
#include "base/textformat.h"
#include "base/state.h"
#include "base/ui.h"
#include "iso8583/codec.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/socket.h"
#include "platform/spawn.h"
#include "store/recordfile.h"

namespace {

// A fixed-width text field up to its first NUL.
std::string Field(const char* field, std::size_t width) { return std::string(field, strnlen(field, width)); }

// The log is UTF-8; the file lines are Windows-1252.
std::string ForLog(const std::string& line) {
  // Trailing CR/LF are stripped first because the file lines are built with "\r\n" endings, which
  // would otherwise break the log line.
  std::string s = line;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return Cp1252ToUtf8(s);
}

// Directory of the files for other software, with the trailing separator
// (Windows-style settings may end with a backslash).
std::string DirWithSlash(const std::string& dir) {
  // A setting already ending in either separator is kept as is, so "C:\\dir\\" does not become
  // "C:\\dir\\/".
  if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) return dir;
  return dir + "/";
}

}  // namespace

void GenerateFile(unsigned dwThread) { GenerateFile(dwThread, TransactionContext()); }

void GenerateFile(unsigned dwThread, const LotRec& trans) {
  Log(dwThread, "GenerateFile Acionada");
  GetUi().StatusText(0, "Gerando arquivo de interface");
  std::string dir = DirWithSlash(Settings().gszPathInterface.get());
  // Only one attempt is made to create the directory; if it still is not one, the file is skipped
  // without a log line.
  if (!platform::IsDirectory(dir)) platform::MakeDirs(dir);
  if (!platform::IsDirectory(dir)) {
    GetUi().StatusText(0, "");
    return;
  }
  // The name holds the host NSU in at least eight digits, e.g. NSU 1234 gives "00001234.txt".
  std::string name = dir + Fmt("%08lu.txt", static_cast<unsigned long>(trans.LOT_NSUHOST));
  Log(dwThread, "GenerateFile: arquivo %s", name.c_str());

  // One unreadable product record abandons the whole file, so no partial interface file is
  // written.
  int records = POS_iFileRecords(dwThread, FILE_PRD, REC_LEN_PRD);
  Log(dwThread, "GenerateFile: Procurando em %d registros", records);
  std::vector<PrdRec> products;
  for (int i = 0; i < records; ++i) {
    PrdRec prd{};
    if (POS_iFileRead(dwThread, FILE_PRD, i, REC_LEN_PRD, &prd) != 0) {
      ErrorReport(dwThread, "Erro Leitura Produtos");
      GetUi().StatusText(0, "");
      return;
    }
    // A product belongs to the transaction only when both its POS NSU and its class match.
    if (prd.PRD_NSUPOS == trans.LOT_NSUPOS && prd.PRD_CONVTP == trans.LOT_CONVTP) products.push_back(prd);
  }
  Log(dwThread, "GenerateFile: Localizados %d produtos", static_cast<int>(products.size()));

  platform::LocalTime now = platform::NowLocal();
  std::vector<std::string> lines;
  // Header: host NSU in 12 digits, the local date and time fields, then the product count; %02d is
  // a minimum width, so more than 99 products widens the line.
  lines.push_back(Fmt("%012lu%02d%02d%02d%02d%02d%02d%02d\r\n", static_cast<unsigned long>(trans.LOT_NSUHOST),
                         now.year, now.month, now.day, now.hour, now.minute, now.second,
                         static_cast<int>(products.size())));
  for (const PrdRec& p : products) {
    std::string nome = Field(p.PRD_NOME, 40);
    // Product line: code zero-padded to 13, approved quantity, five prices in seven digits each,
    // and the name padded or cut to exactly 40 characters.
    lines.push_back(ZeroPadded(Field(p.PRD_CODIGO, sizeof p.PRD_CODIGO), 13) +
                    Fmt("%02d%07ld%07ld%07ld%07ld%07ld%-40.40s\r\n", p.PRD_QTDAPROV, static_cast<long>(p.PRD_PMC),
                           static_cast<long>(p.PRD_PFINAL), static_cast<long>(p.PRD_PFABRICA),
                           static_cast<long>(p.PRD_PAQUISI), static_cast<long>(p.PRD_VREPASSE), nome.c_str()));
  }
  std::string content;
  for (const std::string& line : lines) {
    Log(dwThread, "GenerateFile: %s", ForLog(line).c_str());
    content += line;
  }
  // Written under a temporary name and renamed, so that the back office never
  // reads half a file.
  if (!platform::WriteHandOverFile(name, content)) Log(dwThread, "GenerateFile: Erro ao abrir arquivo");
  GetUi().StatusText(0, "");
  Log(dwThread, "Impr: GenerateFile Finalizada");
}

namespace {

// The local address of the host connection's socket, "" when there is none
// (not connected, or a link without a socket).
std::string HostSocketAddress(unsigned dwThread) {
  // Thread numbers beyond the message channels have no socket to ask.
  if (dwThread >= static_cast<unsigned>(ISO8583_CHANNELS)) return std::string();
  int fd = Channel(dwThread).socket;
  if (fd < 0) return std::string();
  char address[64] = {};
  if (platform::SocketLocal(fd, address, sizeof address) != 0) return std::string();
  if (std::strcmp(address, "0.0.0.0") == 0) return std::string();
  return address;
}

// Replaceable source of the address; SetHostLocalAddressSource with null puts this default back.
std::string (*gLocalAddress)(unsigned) = HostSocketAddress;

}  // namespace

void SetHostLocalAddressSource(std::string (*source)(unsigned dwThread)) {
  gLocalAddress = source ? source : HostSocketAddress;
}

void WriteTerminalIdFile(unsigned dwThread) {
  std::string code = ZeroPadded(Field(Pfix().PFIX_CODPOS, sizeof Pfix().PFIX_CODPOS), 8);
  std::string name = WorkingDir() + "POS_" + code + ".TXT";
  std::vector<std::string> lines;
  lines.push_back("Numero do Terminal: " + code);
  lines.push_back("              CNPJ: " + CnpjText(Settings().gszCNPJ.get()));
  lines.push_back("   Numero de Serie: " + Settings().gszSerialNumber.get());
  std::string address = gLocalAddress ? gLocalAddress(dwThread) : std::string();
  // The IP line is left out entirely when no address is known.
  if (!address.empty()) lines.push_back("                IP: " + address);
  Log(dwThread, "Generating File   : %s", name.c_str());
  std::string content;
  for (const std::string& line : lines) {
    Log(dwThread, "%s", ForLog(line).c_str());
    content += line + "\r\n";
  }
  if (!platform::WriteHandOverFile(name, content)) Log(dwThread, "ERROR : Could not open file %s !", name.c_str());
}

int CopyFile(unsigned dwThread, int target, int source, int recordSize, void* buffer) {
  Log(dwThread, "Files: CopyFile Acionada");
  // The target is deleted before copying, so a failure part way leaves it holding only the records
  // copied so far.
  POS_iFileDel(dwThread, target);
  // The caller's buffer must hold recordSize bytes; it is reused for every record.
  int records = POS_iFileRecords(dwThread, source, recordSize);
  for (int i = 0; i < records; ++i) {
    if (POS_iFileRead(dwThread, source, i, recordSize, buffer) != 0) {
      Log(dwThread, "Files: CopyFile Erro 1");
      return -1;
    }
    if (POS_iFileWrite(dwThread, target, i, recordSize, buffer) != 0) {
      Log(dwThread, "Files: CopyFile Erro 2");
      return -2;
    }
  }
  Log(dwThread, "Files: CopyFile OK");
  return 0;
}

int AppendFile(unsigned dwThread, int target, int source, int recordSize, void* buffer) {
  Log(dwThread, "Files: AppendFile Acionada");
  // Source record i goes to target record base + i, e.g. a target of 5 records and a source of 3
  // fill records 5, 6 and 7.
  int base = POS_iFileRecords(dwThread, target, recordSize);
  int records = POS_iFileRecords(dwThread, source, recordSize);
  for (int i = 0; i < records; ++i) {
    if (POS_iFileRead(dwThread, source, i, recordSize, buffer) != 0) {
      Log(dwThread, "Files: AppendFile Erro 1");
      return -1;
    }
    if (POS_iFileWrite(dwThread, target, base + i, recordSize, buffer) != 0) {
      Log(dwThread, "Files: AppendFile Erro 2");
      return -2;
    }
  }
  Log(dwThread, "Files: AppendFile OK");
  return 0;
}

std::string RaruriziStoreIniPath() { return WorkingDir() + "RARURIZI/INI/LOJA.INI"; }
std::string RaruriziTransferProgram() { return WorkingDir() + "DEDIDEV/TRANSARQ"; }

int RaruriziStoreCode() {
  std::string value;
  // A missing file, section or key gives store code 0; otherwise the leading number of the value
  // is used.
  if (!platform::IniReadString(RaruriziStoreIniPath(), "LOJA_ATUAL", "LOJA", &value)) return 0;
  return static_cast<int>(LeadingNumber(value));
}

namespace {

// A header built here is 4+1+5+1+5+1+3+1+19+2 = 42 bytes, and its third field, the line count,
// starts at column 11.
constexpr std::size_t kRaruriziHeaderLen = 42;
constexpr std::size_t kRaruriziCountCol = 11;

// Reads the movement file, trying a few times while it is held by the
// transfer program. An absent file reads as empty.
bool ReadMovementFile(const std::string& path, std::string* content) {
  // Up to 10 reads 100 ms apart, about a second in all; an absent file counts as read and empty.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (!platform::FileExists(path)) {
      content->clear();
      return true;
    }
    if (platform::ReadFile(path, content)) return true;
    platform::SleepMs(100);
  }
  return false;
}

}  // namespace

int iGravaMPRarurizi(unsigned dwThread, const LotRec& trans) {
  int store = RaruriziStoreCode();
  std::string dir = Settings().gszPathRarurizi.get();
  if (!dir.empty() && !platform::IsDirectory(dir)) platform::MakeDirs(dir);
  platform::LocalTime now = platform::NowLocal();
  Log(dwThread, "iGravaMPRarurizi: gszPathRarurizi:%s", dir.c_str());
  Log(dwThread, "iGravaMPRarurizi: stTime.wDay:%d", now.day);
  Log(dwThread, "iGravaMPRarurizi: stTime.wMonth:%d", now.month);
  Log(dwThread, "iGravaMPRarurizi: iCodLoja:%d", store);

  // E.g. day 5, month 3, store 7 give "D140503.007"; the movement file is "M" plus this and the
  // other name passed to the program is "L" plus it.
  std::string base = Fmt("D14%02d%02d.%03d", now.day, now.month, store);
  std::string path = platform::JoinPath(dir, "M" + base);
  Log(dwThread, "iGravaMPRarurizi: Abrindo arquivo Rarurizi:%s", path.c_str());
  std::string content;
  // When the file cannot be read nothing is written, but the transfer program still runs below.
  if (ReadMovementFile(path, &content)) {
    const Date6& d = trans.LOT_DATA_TRANS;
    // The stored year is an offset from 1900, so 124 is written as 2024.
    std::string when = Fmt("%02d/%02d/%4d %02d:%02d:%02d", d.day, d.month, d.year + 1900, d.hour, d.minute,
                              d.second);
    std::string added;
    if (content.empty()) {
      std::string header = Fmt("%04d;00002;00000;014;%s\r\n", store, when.c_str());
      Log(dwThread, "iGravaMPRarurizi: Gravando:%s", ForLog(header).c_str());
      content = header;
    }
    int written = 0;
    int records = POS_iFileRecords(dwThread, FILE_PRD, REC_LEN_PRD);
    for (int i = 0; i < records; ++i) {
      PrdRec p{};
      if (POS_iFileRead(dwThread, FILE_PRD, i, REC_LEN_PRD, &p) != 0) {
        ErrorReport(dwThread, "Erro Leitura Transações");
        return 1;
      }
      // Only products of this POS NSU with a nonzero approved quantity are added; unlike
      // GenerateFile, the class is not compared.
      if (p.PRD_NSUPOS != trans.LOT_NSUPOS || p.PRD_QTDAPROV == 0) continue;
      std::string line = Fmt("%s;%012d;", when.c_str(), static_cast<int>(trans.LOT_NSUHOST)) +
                         ZeroPadded(Field(p.PRD_CODIGO, sizeof p.PRD_CODIGO), 13) +
                         Fmt(";%06d,%02d\r\n", static_cast<int>(p.PRD_PLOJA / 100), static_cast<int>(p.PRD_PLOJA % 100));
      Log(dwThread, "iGravaMPRarurizi: Gravando:%s", ForLog(line).c_str());
      added += line;
      ++written;
    }
    if (written > 0) {
      // An existing file shorter than a header ends the call with 1, before writing or running the
      // program.
      if (content.size() < kRaruriziHeaderLen) {
        Log(dwThread, "Erro de leitura:%d", static_cast<int>(content.size()));
        return 1;
      }
      int count = std::atoi(content.substr(kRaruriziCountCol, 5).c_str()) + written;
      std::string digits = Fmt("%05d", count);
      // Only the last five digits are kept, e.g. 99998 plus 3 gives "100001" and stores "00001".
      content.replace(kRaruriziCountCol, 5, digits.substr(digits.size() - 5));
      content += added;
    }
    // With no lines added the file is still rewritten, so an empty file comes back holding the
    // header alone.
    if (!platform::WriteHandOverFile(path, content))
      Log(dwThread, "iGravaMPRarurizi: Erro ao gravar arquivo Rarurizi:%s", path.c_str());
  }

  Log(dwThread, "iGravaMPRarurizi: Enviando arquivo");
  std::string program = RaruriziTransferProgram();
  std::vector<std::string> args = {dir, WorkingDir() + "ZOLT/QUORVIAN", "M" + base, "M" + base, "L" + base,
                                   "NAO", "SIM", "NAO", "NAO", "GERARQTRANS"};
  std::string command = program;
  for (const std::string& a : args) command += " " + a;
  Log(dwThread, "iGravaMPRarurizi: Executando comando %s", command.c_str());
  int error = 0;
  // The program's result is only logged; a negative one means it did not start, and 0 is returned
  // either way.
  int rc = platform::SpawnAndWait(program, args, &error);
  if (rc < 0) Log(dwThread, "iGravaMPRarurizi: Programa nao executado (%d): %s", error, program.c_str());
  Log(dwThread, "iGravaMPRarurizi: Retorno do comando %d", rc);
  Log(dwThread, "iGravaMPRarurizi: Saindo");
  return 0;
}
