/*
 * Moves the terminal's configuration between the settings file, the in-memory Pfix/Init/Oper
 * records and the globals. LoadSettings fills the globals, MakeConfiguredDirectories creates the
 * directories they name, and LogConfiguration writes all of it to the log. ReadConfigView and
 * SetupSummary turn the stored values into display texts. ConfigCommand parses NAME=VALUE
 * arguments and runs a fixed order: CheckAll validates every value, MakeDirectories creates the
 * new directories, StoreAll writes the records and settings, and StartupCloseStore closes the
 * store. A refused value therefore stores nothing.
 */
#include "core/config.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/textformat.h"
#include "core/identity.h"
#include "base/log.h"
#include "base/secrets.h"
#include "core/startup.h"
#include "base/state.h"
#include "core/terminal.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "store/database.h"
#include "store/params.h"
#include "store/settings.h"

namespace {

// Narrows the view and does not copy. The result is only valid while the text it views is alive.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Copies text into a fixed-width field, padding with blanks.
void SetField(char* field, std::size_t width, std::string_view text) {
  // The field is blank-filled before the copy, so a shorter text leaves none of the old bytes. A
  // longer text is cut at width, and no terminating zero is written.
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

// size is passed through as the read limit. Callers give narrower limits for short values, for
// example 23 for the CNPJ and 10 for the scanner values.
std::string Setting(unsigned dwThread, const char* section, const char* key, const char* def, int size = 266) {
  return GetProfileString(dwThread, section, key, def, size);
}

unsigned SettingInt(unsigned dwThread, const char* section, const char* key, int def) {
  return POS_uiGetProfileInt(dwThread, section, key, def, SettingsFile().c_str());
}

// StoreAll's setting lambda takes any nonzero result as a failed write.
int WriteSetting(unsigned dwThread, const char* section, const char* key, const std::string& value) {
  return POS_WriteProfileString(dwThread, section, key, value.c_str(), SettingsFile().c_str());
}

// Makes a directory the configuration names. Made under the terminal's
// directory it inherits the set-group-ID bit; elsewhere it is given it when
// the terminal's directory has it, so that the automation software's files
// and the terminal's keep the terminal's group there too.
bool MakeConfiguredDir(const std::string& dir) {
  // Succeeds only if the directory exists afterwards. The group-sharing step runs only when the
  // terminal's directory is itself group-shared.
  if (!platform::MakeDirs(dir) || !platform::IsDirectory(dir)) return false;
  if (platform::GroupSharedDirectory(WorkingDir())) platform::ShareWithGroup(dir);
  return true;
}

// Indexed by PFIX_LINHA, which the line check limits to 0..4. ConfigCommand prints an empty name
// for any stored value above 4.
const char* const kLineNames[] = {"Mínima", "Menor", "Média", "Maior", "Máxima"};

// Date6 keeps the year as an offset from 1900, so a stored year of 126 prints as 2026.
void LogDate(unsigned dwThread, const char* name, const Date6& d) {
  Log(dwThread, "%-17s = %02d/%02d/%d %02d:%02d:%02d", name, d.day, d.month, d.year + 1900, d.hour, d.minute,
      d.second);
}

// Fixed fields need not end in a zero byte. strnlen stops at width, so an 8-byte code with no
// terminator prints exactly its 8 characters and nothing past the field.
void LogField(unsigned dwThread, const char* name, const char* field, std::size_t width) {
  Log(dwThread, "%-17s = %.*s", name, static_cast<int>(strnlen(field, width)), field);
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings into globals and the configuration log.

void LoadSettings(unsigned dwThread) {
  // An empty CNPJ setting leaves the global as it was instead of clearing it.
  std::string cnpj = Setting(dwThread, "Misc", "CNPJ", "", 23);
  if (!cnpj.empty()) Settings().gszCNPJ = cnpj;
  SetURLDownload(Setting(dwThread, "Misc", "URLDownload", DEFAULT_URL_DOWNLOAD, 255));
  // When LastUpdateCheck is absent, the default is now plus 82800 seconds (23 hours). The value
  // passes through an int on its way to the global.
  long long next_check = static_cast<long long>(platform::NowSeconds()) + 82800;
  Settings().gttLastUpdateCheck = SettingInt(dwThread, "Misc", "LastUpdateCheck", static_cast<int>(next_check));

  Settings().gszPrnDev = Setting(dwThread, "POSKit", "PrnDev", "", 260);
  // With no printer stored, "nenhuma" and the printer defaults are written back. The next load
  // then finds them in the file.
  if (Settings().gszPrnDev.empty()) {
    Settings().gszPrnDev = "nenhuma";
    WriteSetting(dwThread, "POSKit", "PrnDev", "nenhuma");
    WriteSetting(dwThread, "POSKit", "UseFF", "1");
    WriteSetting(dwThread, "POSKit", "ExtPrnCol", "40");
    WriteSetting(dwThread, "POSKit", "ExtPrnLin", "8");
  }

  // Each directory defaults to a name under the terminal's directory through DefaultDir.
  // MakeConfiguredDirectories and LogConfiguration later work from these globals.
  Settings().gszPathComando = Setting(dwThread, "Diretorios", "Comando", DefaultDir("ENV").c_str());
  Settings().gszPathResposta = Setting(dwThread, "Diretorios", "Resposta", DefaultDir("REC").c_str());
  Settings().gszPathConvEnv = Setting(dwThread, "Diretorios", "ConvEnv", DefaultDir("PRECOENV").c_str());
  Settings().gszPathConvResp = Setting(dwThread, "Diretorios", "ConvResp", DefaultDir("PRECORESP").c_str());
  Settings().gszPathInterface = Setting(dwThread, "Diretorios", "Interface", DefaultDir("INT").c_str());
  Settings().gszPathDllCiac = Setting(dwThread, "Diretorios", "DllCiac", DEFAULT_DLL_DIR);
  Settings().gszPathArqImport = Setting(dwThread, "Diretorios", "ArqImport", "");
  Settings().gszPathRarurizi = Setting(dwThread, "Diretorios", "DiretorioRarurizi", DefaultDir("MD").c_str());
  Settings().gbDigitaPreco = SettingInt(dwThread, "Diretorios", "DigitaPreco", 0) != 0;
  Settings().gdwTimeoutPreco = SettingInt(dwThread, "Diretorios", "TimeoutPreco", 0);
  Settings().gbConsDepArq = SettingInt(dwThread, "Diretorios", "ConsultaDepArq", 0) != 0;
  Settings().gdwTimeoutDepend = SettingInt(dwThread, "Diretorios", "TimeoutDepend", 0);
  Settings().gbConsRarurizi = SettingInt(dwThread, "Diretorios", "ConsultaRarurizi", 0) != 0;
  Settings().gbConsPagueMenos = SettingInt(dwThread, "Diretorios", "ConsultaPagueMenos", 0) != 0;
}

// The command and response directories are needed only when the mode takes command files; the
// interface directory is always needed. Paths that are empty or already exist are skipped. A
// directory that cannot be made is logged as a warning, and the loop goes on with the next one.
void MakeConfiguredDirectories(unsigned dwThread) {
  const bool files = TakesCommandFiles();
  const struct {
    std::string dir;
    bool used;
  } dirs[] = {{Settings().gszPathComando, files}, {Settings().gszPathResposta, files}, {Settings().gszPathInterface, true}};
  for (const auto& d : dirs) {
    if (!d.used || d.dir.empty() || platform::IsDirectory(d.dir)) continue;
    // errno is cleared before the attempt and copied right after it. The message then reports the
    // error of this attempt, not an older one or one set by Log.
    errno = 0;
    if (!MakeConfiguredDir(d.dir)) {
      const int err = errno;
      LogWarning(dwThread, "Config: diretorio %s nao pode ser criado (%s)", d.dir.c_str(), std::strerror(err));
      continue;
    }
    Log(dwThread, "Config: diretorio %s criado", d.dir.c_str());
  }
}

// Logs the globals first, then the database version, then the Pfix, Oper and Init records field by
// field, and finally the private profile rows.
void LogConfiguration(unsigned dwThread) {
  Log(dwThread, "gszPrnDev     = %s", Settings().gszPrnDev.get().c_str());
  Log(dwThread, "gszWorkingDir = %s", WorkingDir().c_str());
  Log(dwThread, "sqlite_version= %s", POS_SqliteVersion());
  DbVersion v = POS_DbVersion();
  Log(dwThread, "db_version = %s", v.db_version);
  Log(dwThread, "db_major   = %d", v.db_major);
  Log(dwThread, "db_minor   = %d", v.db_minor);
  Log(dwThread, "db_created = %s", v.db_created);
  Log(dwThread, "gbDigitaPreco    = %d", Settings().gbDigitaPreco ? 1 : 0);
  Log(dwThread, "gdwTimeoutPreco  = %u", Settings().gdwTimeoutPreco.load());
  Log(dwThread, "gbConsDepArq     = %d", Settings().gbConsDepArq ? 1 : 0);
  Log(dwThread, "gdwTimeoutDepend = %u", Settings().gdwTimeoutDepend.load());
  Log(dwThread, "gbConsRarurizi   = %d", Settings().gbConsRarurizi ? 1 : 0);
  Log(dwThread, "gbConsPagueMenos = %d", Settings().gbConsPagueMenos ? 1 : 0);
  Log(dwThread, "gszPathComando   = %s", Settings().gszPathComando.get().c_str());
  Log(dwThread, "gszPathResposta  = %s", Settings().gszPathResposta.get().c_str());
  Log(dwThread, "gszPathConvEnv   = %s", Settings().gszPathConvEnv.get().c_str());
  Log(dwThread, "gszPathConvResp  = %s", Settings().gszPathConvResp.get().c_str());
  Log(dwThread, "gszPathInterface = %s", Settings().gszPathInterface.get().c_str());
  Log(dwThread, "gszPathDllCiac   = %s", Settings().gszPathDllCiac.get().c_str());
  Log(dwThread, "gszPathArqImport = %s", Settings().gszPathArqImport.get().c_str());
  Log(dwThread, "gszPathRarurizi  = %s", Settings().gszPathRarurizi.get().c_str());
  Log(dwThread, "gttLastUpdateCheck= %ld", static_cast<long>(Settings().gttLastUpdateCheck.load()));
  Log(dwThread, "CNPJ da Loja      = %22.22s", Settings().gszCNPJ.get().c_str());
  Log(dwThread, "URLtoDownload     = %s", Settings().gszURLDownload.get().c_str());

  const PfixRec p = Pfix();
  LogField(dwThread, "PFIX_CODPOS", p.PFIX_CODPOS, sizeof p.PFIX_CODPOS);
  LogField(dwThread, "PFIX_TEL1", p.PFIX_TEL1, sizeof p.PFIX_TEL1);
  LogField(dwThread, "PFIX_PREF", p.PFIX_PREF, sizeof p.PFIX_PREF);
  Log(dwThread, "%-17s = %u", "PFIX_DIAL", p.PFIX_DIAL);
  Log(dwThread, "%-17s = %d", "PFIX_TOUTDT", p.PFIX_TOUTDT);
  Log(dwThread, "%-17s = %u", "PFIX_LINHA", p.PFIX_LINHA);
  LogField(dwThread, "PFIX_NIURPAC", p.PFIX_NIURPAC, sizeof p.PFIX_NIURPAC);
  // The stored password is never printed; SECRET_MASK takes its place.
  Log(dwThread, "%-17s = %s", "PFIX_SENHA", SECRET_MASK);
  Log(dwThread, "%-17s = %lu", "PFIX_FSPACE", static_cast<unsigned long>(p.PFIX_FSPACE));
  Log(dwThread, "%-17s = %u", "PFIX_OPMODE", p.PFIX_OPMODE);
  Log(dwThread, "%-17s = %u", "PFIX_CONS_PREC", p.PFIX_CONS_PREC);
  Log(dwThread, "%-17s = %u", "PFIX_PRESENTATION", p.PFIX_PRESENTATION);
  Log(dwThread, "%-17s = %u", "PFIX_LAYOUT_CMD", p.PFIX_LAYOUT_CMD);
  Log(dwThread, "%-17s = %u", "PFIX_PING_COM", p.PFIX_PING_COM);
  Log(dwThread, "%-17s = %u", "PFIX_PING_TO", p.PFIX_PING_TO);
  LogDate(dwThread, "PFIX_DATA", p.PFIX_DATA);

  const OperRec o = Oper();
  Log(dwThread, "%-17s = %u", "OPER_ESTADO", o.OPER_ESTADO);
  Log(dwThread, "%-17s = %lu", "OPER_NSU", static_cast<unsigned long>(o.OPER_NSU));
  Log(dwThread, "%-17s = %u", "OPER_CC_PBM", o.OPER_CC_PBM);
  Log(dwThread, "%-17s = %u", "OPER_CC_CON", o.OPER_CC_CON);
  LogDate(dwThread, "OPER_DHINIT", o.OPER_DHINIT);
  LogDate(dwThread, "OPER_DHTRAN", o.OPER_DHTRAN);
  LogDate(dwThread, "OPER_TRINIT", o.OPER_TRINIT);
  LogDate(dwThread, "OPER_TRFECH", o.OPER_TRFECH);

  const InitRec i = Init();
  Log(dwThread, "%-17s = %d", "INIT_UF_VERSAO", i.INIT_UF_VERSAO);
  Log(dwThread, "%-17s = %d", "INIT_CONV_VERSAO", i.INIT_CONV_VERSAO);
  Log(dwThread, "%-17s = %d", "INIT_MOT_VERSAO", i.INIT_MOT_VERSAO);
  Log(dwThread, "%-17s = %d", "INIT_PRES_VERSAO", i.INIT_PRES_VERSAO);
  LogDate(dwThread, "INIT_DATA", i.INIT_DATA);
  LogField(dwThread, "COM_VERSAO", i.COM_VERSAO, sizeof i.COM_VERSAO);
  LogField(dwThread, "COM_TIPOCON1", &i.COM_TIPOCON1, 1);
  LogField(dwThread, "COM_TEL1", i.COM_TEL1, sizeof i.COM_TEL1);
  LogField(dwThread, "COM_TOUTCON1", i.COM_TOUTCON1, sizeof i.COM_TOUTCON1);
  LogField(dwThread, "COM_NTENT1", &i.COM_NTENT1, 1);
  LogField(dwThread, "COM_ENDRPAC1", i.COM_ENDRPAC1, sizeof i.COM_ENDRPAC1);
  LogField(dwThread, "COM_TIPOCON2", &i.COM_TIPOCON2, 1);
  LogField(dwThread, "COM_TEL2", i.COM_TEL2, sizeof i.COM_TEL2);
  LogField(dwThread, "COM_TOUTCON2", i.COM_TOUTCON2, sizeof i.COM_TOUTCON2);
  LogField(dwThread, "COM_NTENT2", &i.COM_NTENT2, 1);
  LogField(dwThread, "COM_ENDRPAC2", i.COM_ENDRPAC2, sizeof i.COM_ENDRPAC2);
  LogField(dwThread, "COM_TOUTMSG", i.COM_TOUTMSG, sizeof i.COM_TOUTMSG);
  LogField(dwThread, "FARM_VERSAO", i.FARM_VERSAO, sizeof i.FARM_VERSAO);
  LogField(dwThread, "FARM_ID", i.FARM_ID, sizeof i.FARM_ID);
  LogField(dwThread, "FARM_NOME", i.FARM_NOME, sizeof i.FARM_NOME);
  LogField(dwThread, "FARM_REC1", i.FARM_REC1, sizeof i.FARM_REC1);
  LogField(dwThread, "FARM_UF", i.FARM_UF, sizeof i.FARM_UF);
  LogField(dwThread, "FARM_FLAGS", i.FARM_FLAGS, sizeof i.FARM_FLAGS);
  LogField(dwThread, "FARM_HINIT", i.FARM_HINIT, sizeof i.FARM_HINIT);

  // The profile is read into a 10000-byte buffer. n is clamped to 0..9999, so a negative result
  // logs nothing and an oversized count stays inside the buffer.
  std::vector<char> rows(10000);
  int n = POS_dwGetPrivateProfile(dwThread, rows.data(), static_cast<int>(rows.size()));
  std::string_view all(rows.data(), static_cast<std::size_t>(std::max(0, std::min(n, 9999))));
  // Rows end at '\r'. The last row need not have one, and empty rows are skipped.
  while (!all.empty()) {
    std::size_t cr = all.find('\r');
    // "section: key=value", the value of a password as "****".
    std::string row(all.substr(0, cr));
    // Password values in a row are masked before the row reaches the log.
    MaskSecrets(row);
    if (!row.empty()) Log(dwThread, "FILES_INI   = %s", row.c_str());
    if (cr == std::string_view::npos) break;
    all.remove_prefix(cr + 1);
  }
}

// ---------------------------------------------------------------------------
// Summary of the stored configuration.

ConfigView ReadConfigView(unsigned dw, const std::string& workdir) {
  // The CNPJ, directories and dial-up name are read from the settings file, with defaults built
  // from workdir. The link, host, mode, layout and price come from the in-memory records.
  ConfigView v;
  v.terminal = TerminalNumberText();
  const std::string cnpj = Setting(dw, "Misc", "CNPJ", "", 23);
  if (!cnpj.empty()) v.cnpj = CnpjMasked(cnpj);
  v.link = Init().COM_TIPOCON1;
  v.link_name = LinkTypeName(v.link);
  // The host is read from the field that matches the link type: COM_ENDRPAC1 for a RENPAC link,
  // COM_TEL1 for any other. StoreAll makes the same choice when it writes a host.
  if (v.link == LINK_TYPE_RENPAC) {
    v.host_label = "Endereço RENPAC";
    v.host = FixedTextTrimEnd(Init().COM_ENDRPAC1, sizeof Init().COM_ENDRPAC1);
  } else {
    v.host_label = "Endereço IP";
    v.host = FixedTextTrimEnd(Init().COM_TEL1, sizeof Init().COM_TEL1);
  }
  if (v.link == LINK_TYPE_DIALUP) v.dialup = Setting(dw, "RAS", "RAS", "nenhuma", 257);
  v.opmode = Pfix().PFIX_OPMODE;
  // Only OPMODE_PDV and OPMODE_SLAVE have their own names. Any other stored mode is shown as the
  // autonomous counter.
  v.opmode_name = v.opmode == OPMODE_PDV ? "PDV" : v.opmode == OPMODE_SLAVE ? "Balcão Escravo" : "Balcão Autônomo";
  const int layout = Pfix().PFIX_LAYOUT_CMD;
  // Only 2 and 3 are shown as themselves. Any other stored layout, 0 included, reads as 4. This
  // matches StoreAll, which stores a chosen 4 as 0.
  v.layout = layout == 2 || layout == 3 ? layout : 4;
  v.layout_name = "V." + std::to_string(v.layout);
  v.command_dir = Setting(dw, "Diretorios", "Comando", (workdir + "ENV").c_str());
  v.response_dir = Setting(dw, "Diretorios", "Resposta", (workdir + "REC").c_str());
  v.interface_dir = Setting(dw, "Diretorios", "Interface", (workdir + "INT").c_str());
  v.price = Pfix().PFIX_CONS_PREC;
  // Price modes 1 to 7 have names. 0 and any value outside that range read as disabled.
  switch (v.price) {
    case 1: v.price_name = "Consulta de Preços via Arquivos"; break;
    case 2: v.price_name = "Consulta de Preços via Siac / Scope / DSP"; break;
    case 3: v.price_name = "Consulta de Preços Manual"; break;
    case 4: v.price_name = "Consulta de Preços via DLL-IG"; break;
    case 5: v.price_name = "Consulta de Preços via Dll Padrão Quorvian"; break;
    case 6: v.price_name = "Consulta de Preços via Arquivo de Importação"; break;
    case 7: v.price_name = "Consulta de Preços via Dll DSP"; break;
    default: v.price_name = "Consulta de Preços Desativada"; break;
  }
  return v;
}

// Builds one display line per entry. The dial-up details appear only for LINK_TYPE_DIALUP, and the
// scanner's serial settings only when a port is set.
std::vector<std::string> SetupSummary(unsigned dw) {
  const ConfigView v = ReadConfigView(dw, WorkingDir());
  std::vector<std::string> s;
  s.push_back("Conexão: " + v.link_name);
  s.push_back(v.host_label + ": " + v.host);
  if (v.link == LINK_TYPE_DIALUP) {
    s.push_back("Conexão: " + v.dialup);
    s.push_back("Usuário: " + Setting(dw, "RAS", "User", "user", 257));
    s.push_back("Som do Modem: " + Setting(dw, "RAS", "Sound", "on", 10));
    s.push_back("Compressão de Dados: " + Setting(dw, "RAS", "Compress", "on", 10));
  }
  s.push_back("-------------------------");
  s.push_back("Modo de Operação: " + v.opmode_name);
  s.push_back("Dir.Comandos: " + v.command_dir);
  s.push_back("Dir.Resposta: " + v.response_dir);
  s.push_back("Dir.Interface: " + v.interface_dir);
  s.push_back("Dir.Conv.Env.: " + Setting(dw, "Diretorios", "ConvEnv", DefaultDir("PRECOENV").c_str()));
  s.push_back("Dir.Conv.Resp.: " + Setting(dw, "Diretorios", "ConvResp", DefaultDir("PRECORESP").c_str()));
  s.push_back("Dll Cons.Preço: " + Setting(dw, "Diretorios", "DllCiac", DEFAULT_DLL_DIR));
  s.push_back("Arq.Importação: " + Setting(dw, "Diretorios", "ArqImport", ""));
  s.push_back(v.price_name);
  // Only the file-based lookup (mode 1) has a timeout worth showing.
  if (v.price == 1)
    s.push_back(Fmt("Timeout de consulta de preços: %u", SettingInt(dw, "Diretorios", "TimeoutPreco", 0)));
  if (SettingInt(dw, "Diretorios", "DigitaPreco", 0) != 0) s.push_back("Permite digitação de preços");
  s.push_back("Layout dos Arquivos: " + v.layout_name);
  if (SettingInt(dw, "Diretorios", "ConsultaDepArq", 0) != 0) {
    s.push_back("Consulta de Dependentes via Arquivos Ativada");
    s.push_back(Fmt("Timeout de consulta de dependentes: %u", SettingInt(dw, "Diretorios", "TimeoutDepend", 0)));
  } else {
    s.push_back("Consulta de Dependentes via Arquivos Desativada");
  }
  s.push_back("Quantidade diária prescrita na receita padrão: " +
              Setting(dw, "Diretorios", "QuantRecDefault", "1", 20));
  // The two customer lookups are reported as exclusive. When both flags are set, only the first is
  // shown.
  if (SettingInt(dw, "Diretorios", "ConsultaRarurizi", 0) != 0) {
    s.push_back("Consulta de Clientes Rarurizi Ativada");
    s.push_back("Diretório de Arquivos MD: " +
                Setting(dw, "Diretorios", "DiretorioRarurizi", DefaultDir("MD").c_str()));
  } else if (SettingInt(dw, "Diretorios", "ConsultaPagueMenos", 0) != 0) {
    s.push_back("Consulta de Clientes Zazez Uvive Ativada");
  } else {
    s.push_back("Consulta de Clientes Desativada");
  }
  s.push_back("-------------------------");
  std::string port = Setting(dw, "Scanner", "Port", "0", 10);
  // An empty port or "0" means no scanner, and the serial details are left out.
  if (port.empty() || port == "0") {
    s.push_back("Leitor Cód. Barras: Nenhum");
  } else {
    s.push_back("Leitor Cód. Barras: COM" + port);
    s.push_back("Velocidade: " + Setting(dw, "Scanner", "Speed", "9600", 10));
    s.push_back("Nº de Bits: " + Setting(dw, "Scanner", "Bits", "8", 10));
    s.push_back("Paridade: " + Setting(dw, "Scanner", "Parity", "Par", 10));
    s.push_back("Stop Bits: " + Setting(dw, "Scanner", "StopBits", "1", 10));
    s.push_back("Nº bytes Preâmbulo: " + Setting(dw, "Scanner", "Pre", "0", 10));
    s.push_back("Nº bytes Final: " + Setting(dw, "Scanner", "Pos", "0", 10));
  }
  return s;
}

// ---------------------------------------------------------------------------
// The config command.

namespace {

// The values given on the command line, checked, ready to be stored.
struct ConfigChange {
  // Only the names listed in kNames get in. A repeated NAME=VALUE overwrites the earlier value.
  std::map<std::string, std::string> given;  // name -> value as typed
  // Filled by CheckAll from the given values. StoreAll uses a field only when its name is present
  // in given.
  std::string codpos, cnpj, host, command_dir, response_dir, interface_dir;
  std::uint16_t password = 0;
  // -1 means not given. CheckAll replaces it with the parsed one-digit value.
  int link = -1, opmode = -1, layout = -1, price = -1, line = -1;
};

bool Has(const ConfigChange& c, const char* name) { return c.given.count(name) != 0; }

// A one-digit value within [lo, hi].
bool Digit(const std::string& v, int lo, int hi, int* out) {
  // After trimming, exactly one character between '0'+lo and '0'+hi is accepted. With the range
  // 0..6, "3" gives 3, while "7" and "12" fail.
  std::string_view t = Trim(v);
  if (t.size() != 1 || t[0] < '0' + lo || t[0] > '0' + hi) return false;
  *out = t[0] - '0';
  return true;
}

// What the checks compare the given values with: the stored ones, or those
// of a directory that has no database yet.
struct StoredValues {
  // A directory without a database is checked against link '\0' and mode 0.
  char link = '\0';
  int opmode = 0;
  std::string command_dir, response_dir, interface_dir;
  std::string workdir;  // the terminal's directory, with its trailing '/'
};

// Called only after OpenForCommand succeeded, so the records and globals hold the stored values.
StoredValues FromGlobals() {
  return {Init().COM_TIPOCON1, Pfix().PFIX_OPMODE, Settings().gszPathComando.get(), Settings().gszPathResposta.get(), Settings().gszPathInterface.get(),
          WorkingDir()};
}

// Builds the same ENV, REC and INT names under workdir that ReadConfigView uses as defaults.
StoredValues Defaults(const std::string& workdir) {
  return {'\0', 0, workdir + "ENV", workdir + "REC", workdir + "INT", workdir};
}

// Checks the given values in the order of the setup screens; the first
// failing check's message, or empty. Nothing is made on disk.
std::string CheckAll(ConfigChange* c, const StoredValues& stored) {
  // g[...] is only read after Has confirmed the name. An unguarded operator[] would insert an
  // empty entry, and every later Has would then treat that name as given.
  auto& g = c->given;
  std::string msg;
  if (Has(*c, "terminal") && !(msg = CheckTerminalNumber(g["terminal"], &c->codpos)).empty()) return msg;
  if (Has(*c, "cnpj") && !(msg = CheckCnpj(g["cnpj"], &c->cnpj)).empty()) return msg;
  if (Has(*c, "line") && !Digit(g["line"], 0, 4, &c->line)) return MSG_LINHA;
  if (Has(*c, "password")) {
    // Typed once on the command line: four digits, not zero.
    const std::string& typed = g["password"];
    // Four trimmed characters are required first. CheckPassword then receives the typed value as
    // both the entry and the confirmation, because the command line has only one field.
    if (Trim(typed).size() != 4) return MSG_SENHA_VALOR;
    if (!(msg = CheckPassword(typed, typed, &c->password)).empty()) return msg;
  }

  if (Has(*c, "link") && !Digit(g["link"], 0, 6, &c->link)) return MSG_TIPO_CONEXAO;
  if (Has(*c, "host")) {
    // The host is checked against the link given in the same call when there is one, otherwise
    // against the stored link. For example, link=3 together with host=... checks the host as link
    // '3'.
    const char link = c->link >= 0 ? static_cast<char>('0' + c->link) : stored.link;
    if (!(msg = CheckHostAddress(link, g["host"])).empty()) return msg;
    c->host.assign(Trim(g["host"]));
  }

  if (Has(*c, "opmode") && !Digit(g["opmode"], 0, 2, &c->opmode)) return MSG_MODO_OPERACAO;
  // A given opmode overrides the stored one. Setting opmode and command-dir together therefore
  // checks the directory under the new mode, and a mode without command files skips both
  // command-file directories.
  const int opmode = c->opmode >= 0 ? c->opmode : stored.opmode;
  const bool files = TakesCommandFiles(opmode);
  if (files && Has(*c, "command-dir")) {
    c->command_dir = g["command-dir"];
    // CheckDirectoryPath gets the value by pointer. Whatever it leaves there is what
    // MakeDirectories and StoreAll use.
    if (!(msg = CheckDirectoryPath(&c->command_dir, MSG_DIR_ENVIO)).empty()) return msg;
    // A new command directory must already be empty. An empty value, which stands for the default,
    // skips this check.
    if (!c->command_dir.empty() && !DirectoryEmpty(c->command_dir)) return MSG_DIR_ENVIO_VAZIO;
  }
  if (files && Has(*c, "response-dir")) {
    c->response_dir = g["response-dir"];
    if (!(msg = CheckDirectoryPath(&c->response_dir, MSG_DIR_RETORNO)).empty()) return msg;
  }
  if (Has(*c, "price") && !Digit(g["price"], 0, 7, &c->price)) return MSG_CONSULTA_PRECO;
  if (Has(*c, "layout") && !Digit(g["layout"], 2, 4, &c->layout)) return MSG_LAYOUT;
  if (Has(*c, "interface-dir")) {
    c->interface_dir = g["interface-dir"];
    if (!(msg = CheckDirectoryPath(&c->interface_dir, MSG_DIR_INTERFACE)).empty()) return msg;
  }
  // The command directory is read; the response and interface directories
  // are written: the same directory, or one inside the other, would have the
  // terminal take its own answers for commands. An empty value stands for
  // the default under the terminal's directory.
  if (files && (Has(*c, "opmode") || Has(*c, "command-dir") || Has(*c, "response-dir") || Has(*c, "interface-dir"))) {
    // Uses the given value if the name was given, else the stored one, and falls back to the
    // default when the chosen value is empty. For example, command-dir= with workdir /opt/t/
    // compares /opt/t/ENV.
    auto pick = [&](const char* name, const std::string& given, const std::string& kept, const char* dflt) {
      const std::string& value = Has(*c, name) ? given : kept;
      return value.empty() ? stored.workdir + dflt : value;
    };
    const std::string command = pick("command-dir", c->command_dir, stored.command_dir, "ENV");
    const std::string response = pick("response-dir", c->response_dir, stored.response_dir, "REC");
    const std::string interface = pick("interface-dir", c->interface_dir, stored.interface_dir, "INT");
    // Both checks are against the command directory. The response and interface directories are
    // never compared with each other.
    if (!(msg = CheckSeparateDirectories(command, response, MSG_DIRS_ENVIO_RETORNO)).empty()) return msg;
    if (!(msg = CheckSeparateDirectories(command, interface, MSG_DIRS_ENVIO_INTERFACE)).empty()) return msg;
  }
  return {};
}

// Makes the given directories that do not exist yet, once every check
// passed; the message of the first that cannot be made.
std::string MakeDirectories(const ConfigChange& c) {
  // The store is open at this point, so the effective mode falls back to Pfix. Only directories
  // named in this call and not yet present are made. When one fails, those made before it remain.
  const int opmode = c.opmode >= 0 ? c.opmode : Pfix().PFIX_OPMODE;
  const bool files = TakesCommandFiles(opmode);
  const struct {
    const char* name;
    const std::string& dir;
    const char* message;
    bool used;
  } dirs[] = {{"command-dir", c.command_dir, MSG_DIR_ENVIO, files},
              {"response-dir", c.response_dir, MSG_DIR_RETORNO, files},
              {"interface-dir", c.interface_dir, MSG_DIR_INTERFACE, true}};
  for (const auto& d : dirs) {
    if (!d.used || !Has(c, d.name) || d.dir.empty() || platform::IsDirectory(d.dir)) continue;
    if (!MakeConfiguredDir(d.dir)) return d.message;
  }
  return {};
}

// Applies every given value to the records and globals, then writes Pfix and Init. Failures are
// ORed into the result and the writing goes on, so one failed write does not stop the others.
int StoreAll(unsigned dw, const ConfigChange& c) {
  int failed = 0;
  auto setting = [&](const char* section, const char* key, const std::string& value) {
    if (WriteSetting(dw, section, key, value) != 0) failed = 1;
  };
  // Only a code whose 8 bytes differ from the stored ones counts as new. Giving the same code
  // again changes nothing in Oper.
  const bool new_code = Has(c, "terminal") && std::memcmp(c.codpos.data(), Pfix().PFIX_CODPOS, 8) != 0;
  if (new_code) {
    Log(dw, "Código do Terminal alterado: %s", c.codpos.c_str());
    std::memcpy(EditPfix()->PFIX_CODPOS, c.codpos.data(), 8);
    // Oper is written right away because nothing later in this function writes it.
    EditOper()->OPER_TRINIT.day = 0;  // demands a new initialization
    failed |= WriteOper(dw);
  }
  if (Has(c, "cnpj")) {
    Settings().gszCNPJ = c.cnpj;
    setting("Misc", "CNPJ", c.cnpj);
  }
  if (Has(c, "line")) EditPfix()->PFIX_LINHA = static_cast<std::uint8_t>(c.line);
  if (Has(c, "password")) EditPfix()->PFIX_SENHA = c.password;
  // These four values change the stored COM_VERSAO. The new version goes to disk with WriteInit
  // below.
  if (Has(c, "terminal") || Has(c, "cnpj") || Has(c, "line") || Has(c, "password"))
    std::memcpy(EditInit()->COM_VERSAO, "0000", 4);

  if (Has(c, "link")) EditInit()->COM_TIPOCON1 = static_cast<char>('0' + c.link);
  // The link is stored before the host, so a link given in the same call chooses which field
  // receives the address.
  if (Has(c, "host")) {
    auto init = EditInit();
    if (init->COM_TIPOCON1 == LINK_TYPE_RENPAC)
      SetField(init->COM_ENDRPAC1, sizeof init->COM_ENDRPAC1, c.host);
    else
      SetField(init->COM_TEL1, sizeof init->COM_TEL1, c.host);
  }

  const bool oper_screen = Has(c, "opmode") || Has(c, "command-dir") || Has(c, "response-dir") ||
                           Has(c, "interface-dir") || Has(c, "price") || Has(c, "layout");
  // Any value from the operation screen resets PFIX_PRESENTATION.
  if (oper_screen) EditPfix()->PFIX_PRESENTATION = 0;
  if (Has(c, "opmode")) EditPfix()->PFIX_OPMODE = static_cast<std::uint8_t>(c.opmode);
  // Evaluated after a given opmode has been put into Pfix, so the directories are stored under the
  // mode that CheckAll checked them with.
  const bool files = TakesCommandFiles();
  if (files && Has(c, "command-dir")) {
    // The absolute form goes into both the global and the settings file.
    Settings().gszPathComando = AbsoluteDir(c.command_dir);
    setting("Diretorios", "Comando", Settings().gszPathComando.get());
  }
  if (files && Has(c, "response-dir")) {
    Settings().gszPathResposta = AbsoluteDir(c.response_dir);
    setting("Diretorios", "Resposta", Settings().gszPathResposta.get());
  }
  if (Has(c, "interface-dir")) {
    Settings().gszPathInterface = AbsoluteDir(c.interface_dir);
    setting("Diretorios", "Interface", Settings().gszPathInterface.get());
  }
  if (Has(c, "price")) EditPfix()->PFIX_CONS_PREC = static_cast<std::uint8_t>(c.price);
  if (Has(c, "layout")) {
    // A chosen layout of 4 is stored as 0; 2 and 3 are stored as themselves.
    EditPfix()->PFIX_LAYOUT_CMD = static_cast<std::uint8_t>(c.layout == 4 ? 0 : c.layout);
    if (c.layout != 4) {  // the dependents lookup needs layout V.4
      Settings().gbConsDepArq = false;
      setting("Diretorios", "ConsultaDepArq", "0");
    }
  }

  // PFIX_DATA is stamped on every store, even when only settings-file values changed.
  EditPfix()->PFIX_DATA = Date6Now();
  failed |= WritePfix(dw);
  failed |= WriteInit(dw);
  // The terminal counts as configured only when the stored link type is a digit from '0' to '9'.
  gbConfigurado = Init().COM_TIPOCON1 >= '0' && Init().COM_TIPOCON1 <= '9';
  // The initialization check runs only after a real code change, and only when a hook is
  // installed.
  if (new_code && GetStartupHooks().check_init) GetStartupHooks().check_init(dw, false);
  return failed;
}

// The twelve names ConfigCommand accepts. Any other name is rejected before the store is opened.
const char* const kNames[] = {"terminal", "cnpj",          "link",  "host", "opmode",   "layout",
                              "command-dir", "response-dir", "interface-dir", "price", "line", "password"};

}  // namespace

// Returns 0 on success. It returns 2 for an unknown argument or a refused value, and 1 when the
// store cannot be opened or a write fails. Without values it prints the current configuration
// instead.
int ConfigCommand(const std::vector<std::string>& args, std::string* out, std::string* err) {
  const char* usage = "uso: zolt-pdv config [--workdir DIR] [NOME=VALOR ...]\n";
  std::string workdir;
  ConfigChange change;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // TakeWorkdirOption consumes --workdir and its value, moving i past them.
    if (TakeWorkdirOption(args, &i, &workdir)) continue;
    const std::string& a = args[i];
    std::size_t eq = a.find('=');
    std::string name = a.substr(0, eq);
    bool known = false;
    for (const char* n : kNames) known = known || name == n;
    // An argument without '=' or with an unknown name ends the command with the usage text and 2.
    if (eq == std::string::npos || !known) {
      *err = "zolt-pdv config: parâmetro inválido: " + a + "\n" + usage;
      return 2;
    }
    // The value may be empty (for example command-dir=), which stands for the default directory.
    change.given[name] = a.substr(eq + 1);
  }
  // On a directory without a database the given values are checked against
  // the defaults before anything is made there: a refused call leaves no
  // directory, database, lock or log behind.
  if (!change.given.empty()) {
    const std::string base = platform::WithTrailingSlash(workdir.empty() ? DefaultWorkingDir() : workdir);
    if (!platform::FileExists(base + POS_DB_NAME)) {
      // The probe copy is discarded. change is checked again once the store is open, this time
      // against the stored values.
      ConfigChange probe = change;
      const std::string msg = CheckAll(&probe, Defaults(base));
      if (!msg.empty()) {
        *err = msg + "\n";
        return 2;
      }
    }
  }
  // The store's start-up steps (checks, trims, defaults) and the stored
  // values must not change under a running terminal, which keeps its own
  // images of them and would write them back.
  platform::FileLock lock;
  // Any failure to open ends the command with 1 and with err filled in. The lock object lives
  // until this function returns.
  if (OpenForCommand(workdir, "pare-o antes de configurar", "Config: linha de comando", &lock, err) != 0) return 1;
  const unsigned dw = THREAD_GUI;
  int rc = 0;
  // With no values given, prints the terminal number, the masked CNPJ, the printer, the line
  // availability and the setup summary.
  if (change.given.empty()) {
    *out += "Número do terminal: " + TerminalNumberText() + "\n";
    *out += "CNPJ: " + (Settings().gszCNPJ.empty() ? std::string() : CnpjMasked(Settings().gszCNPJ.get())) + "\n";
    *out += "Impressora Padrão: " + Settings().gszPrnDev.get() + "\n";
    *out += std::string("Disponibilidade de Linha: ") + (Pfix().PFIX_LINHA <= 4 ? kLineNames[Pfix().PFIX_LINHA] : "") +
            "\n";
    for (const std::string& line : SetupSummary(dw)) *out += line + "\n";
  } else {
    // The steps run in order so that a refused value makes nothing on disk and a directory failure
    // stores nothing. After a successful store, the default directories of the mode now in use are
    // made.
    std::string msg = CheckAll(&change, FromGlobals());
    if (msg.empty()) msg = MakeDirectories(change);
    if (!msg.empty()) {
      Log(dw, "Config: %s", msg.c_str());
      *err = msg + "\n";
      rc = 2;
    } else if (StoreAll(dw, change) != 0) {
      *err = "Erro Gravação Inicialização\n";
      rc = 1;
    } else {
      // A mode that now uses command files needs its default directories.
      MakeConfiguredDirectories(dw);
    }
  }
  // Reached on every path once the store is open, whether the command succeeded or not.
  StartupCloseStore(dw);
  return rc;
}
