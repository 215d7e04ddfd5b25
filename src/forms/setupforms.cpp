/*
 * Backs the setup screens. For the main, communication, operation and serial screens, a Stored
 * function reads the current values from the PFIX and INIT records and the settings file. A
 * Confirm or Save function then checks the edited values, writes them and updates the in-memory
 * Settings so they take effect at once. Confirm functions stop at the first bad field and return a
 * SetupRefusal naming the field to focus. Some values are written before later checks run, so a
 * refusal can leave earlier changes stored. Record edits go through EditPfix and EditInit and are
 * saved by WritePfix and WriteInit.
 */
#include "forms/setupforms.h"

#include <cstdlib>
#include <cstring>

#include "base/dailycheck.h"
#include "base/date6.h"
#include "base/log.h"
#include "base/state.h"
#include "base/textformat.h"
#include "forms/setupchecks.h"
#include "hostlink/dialup.h"
#include "hostlink/modemdriver.h"
#include "price/importfile.h"
#include "printing/printer.h"
#include "store/params.h"
#include "store/settings.h"

// Empty input gives the invalid-password message and any non-digit gives the mismatch message.
// Digits accumulate modulo 65536, so "65537" matches a stored 1. A stored 0 means no password was
// set, and DEFAULT_SCREEN_PASSWORD is expected instead.
std::string CheckScreenPassword(std::string_view typed) {
  if (typed.empty()) return MSG_SENHA_INVALIDA;
  // The number modulo 65536, as a 16-bit field would hold it.
  std::uint32_t value = 0;
  for (char c : typed) {
    if (c < '0' || c > '9') return MSG_SENHA_NAO_CONFERE;
    value = (value * 10 + static_cast<std::uint32_t>(c - '0')) % 65536u;
  }
  const std::uint16_t stored = Pfix().PFIX_SENHA;
  const std::uint16_t expected = stored == 0 ? DEFAULT_SCREEN_PASSWORD : stored;
  return static_cast<std::uint16_t>(value) == expected ? "" : MSG_SENHA_NAO_CONFERE;
}

namespace {

std::string Setting(unsigned dw, const char* section, const char* key, const std::string& def, int size = 266) {
  return GetProfileString(dw, section, key, def.c_str(), size);
}

// A Diretorios setting counts as on when its integer is non-zero; a missing key reads as 0, which
// is off.
bool SettingOn(unsigned dw, const char* key) {
  return POS_uiGetProfileInt(dw, "Diretorios", key, 0, SettingsFile().c_str()) != 0;
}

// Writes a setting; false when the store refused it.
bool Put(unsigned dw, const char* section, const char* key, const std::string& value) {
  return POS_WriteProfileString(dw, section, key, value.c_str(), SettingsFile().c_str()) == 0;
}

// Fills the fixed-width field with blanks, then copies the text cut to the width; no terminator is
// written.
void SetField(char* field, std::size_t width, const std::string& text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

// A number field: its digits as a number, -1 when it holds anything else or
// nothing.
int Number(const std::string& text) {
  // Surrounding blanks are ignored. More than 6 characters gives -1, which keeps atoi within int
  // range. Examples: " 30 " gives 30, while "3a" and "" give -1.
  std::size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return -1;
  std::size_t e = text.find_last_not_of(' ');
  std::string t = text.substr(b, e - b + 1);
  if (t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(t.c_str());
}

SetupRefusal Refuse(const std::string& message, int field, bool error_box = false) {
  return {message, field, error_box};
}

}  // namespace

// ---------------------------------------------------------------------------
// SETUPMAIN

std::string PrinterListFailure(unsigned long error) {
  return Fmt("Falha 2-%lu na Leitura das Impressoras", error);
}

const std::vector<std::string>& LineAvailabilityNames() {
  // The order matches the PFIX_LINHA values 0-4 that the main screen stores.
  static const std::vector<std::string> names = {"Mínima", "Menor", "Média", "Maior", "Máxima"};
  return names;
}

SetupMainValues SetupMainStored() {
  SetupMainValues v;
  v.terminal = TerminalNumberText();
  v.cnpj = CnpjMasked(Settings().gszCNPJ.get());
  // An empty printer setting is shown as kNoPrinter, and a PFIX_LINHA above 4 is shown as 0.
  v.printer = Settings().gszPrnDev.empty() ? kNoPrinter : Settings().gszPrnDev.get();
  v.line = Pfix().PFIX_LINHA <= 4 ? Pfix().PFIX_LINHA : 0;
  return v;
}

// A bad terminal number or CNPJ is refused before anything is written. The printer is then stored
// and loaded, so a later password refusal still leaves the new printer in effect. The terminal
// code, CNPJ, password, date and line are written only after the password passes.
SetupRefusal SetupMainConfirm(unsigned dw, const SetupMainValues& v, std::string* shownTerminal) {
  std::string codpos, cnpj, msg;
  if (!(msg = CheckTerminalNumber(v.terminal, &codpos)).empty()) return Refuse(msg, SM_TERMINAL);
  if (!(msg = CheckCnpj(v.cnpj, &cnpj)).empty()) return Refuse(msg, SM_CNPJ);

  // The printer is stored at once, before the password is looked at.
  Settings().gszPrnDev = v.printer.empty() ? kNoPrinter : v.printer;
  Put(dw, "POSKit", "PrnDev", Settings().gszPrnDev.get());
  Put(dw, "POSKit", "UseFF", "1");
  // The printer chosen is in use at once: it prints (when printing is
  // permitted) at its own width.
  LoadPrinterSettings(dw, SettingsFile().c_str(), true);
  UpdatePrinterAvailable();

  std::uint16_t password = 0;
  // An empty password field keeps the stored password; only a typed one is checked against the
  // retyped field.
  const bool newPassword = !v.password.empty();
  if (newPassword && !(msg = CheckPassword(v.password, v.retyped, &password)).empty())
    return Refuse(msg, SM_PASSWORD);

  // The number shown back zero-padded: CheckTerminalNumber kept its first 8.
  std::string number = v.terminal;
  while (!number.empty() && number.front() == ' ') number.erase(0, 1);
  while (!number.empty() && number.back() == ' ') number.pop_back();
  *shownTerminal = std::string(number.size() < 9 ? 9 - number.size() : 0, '0') + number;

  // codpos is compared with the stored 8 bytes. A change zeroes the day of the last initialization
  // and writes the operation record before the new code goes into PFIX.
  const bool newCode = std::memcmp(codpos.data(), Pfix().PFIX_CODPOS, 8) != 0;
  if (newCode) {
    Log(dw, "Código do Terminal alterado: %s", codpos.c_str());
    EditOper()->OPER_TRINIT.day = 0;  // demands a new initialization
    WriteOper(dw);
    std::memcpy(EditPfix()->PFIX_CODPOS, codpos.data(), 8);
  }
  Settings().gszCNPJ = cnpj;
  Put(dw, "Misc", "CNPJ", cnpj);
  if (newPassword) EditPfix()->PFIX_SENHA = password;
  EditPfix()->PFIX_DATA = Date6Now();
  // A line value outside 0-4 is stored as 0.
  EditPfix()->PFIX_LINHA = static_cast<std::uint8_t>(v.line >= 0 && v.line <= 4 ? v.line : 0);
  // The host sends its communication parameters again at the next
  // initialization; stored with the record so that a restart keeps it.
  std::memcpy(EditInit()->COM_VERSAO, "0000", 4);
  // A write failure is only logged; the refusal returned is empty either way.
  if (WritePfix(dw) != 0 || WriteInit(dw) != 0) Log(dw, "Config: Erro Gravação Inicialização");
  // The operator has been through the setup: the terminal counts as
  // configured from now on, and the poll thread looks at the command
  // directory afresh.
  gbConfigurado = true;
  SetCommandDirChanged();
  LoadPrinterSettings(dw, SettingsFile().c_str(), true);
  // The daily check again: the new terminal code has no initialization.
  if (newCode) bCheckInit(dw, false);
  return {};
}

// ---------------------------------------------------------------------------
// SETUPCOMM

std::string StoredLinkAddress(int type) {
  // Type 1 (RENPAC) reads its own address field; every other type, including -1, reads COM_TEL1.
  return type == 1 ? FixedTextTrimmed(Init().COM_ENDRPAC1, sizeof Init().COM_ENDRPAC1)
                   : FixedTextTrimmed(Init().COM_TEL1, sizeof Init().COM_TEL1);
}

SetupCommValues SetupCommStored(unsigned dw) {
  SetupCommValues v;
  const char t = Init().COM_TIPOCON1;
  // A stored character outside the link type codes gives -1.
  v.type = t >= LINK_TYPE_OWN_CENTRAL && t <= LINK_TYPE_SCOPE ? t - LINK_TYPE_OWN_CENTRAL : -1;
  v.address = StoredLinkAddress(v.type);
  v.test = Pfix().PFIX_PING_COM != 0;
  v.testTimeout = std::to_string(Pfix().PFIX_PING_TO);
  v.entry = Setting(dw, "RAS", "RAS", "nenhuma", 257);
  v.user = Setting(dw, "RAS", "User", "user", 257);
  // The stored password fills both fields, so confirming it unchanged passes the match check.
  v.password = v.retyped = Setting(dw, "RAS", "Password", "qzx", 257);
  v.sound = Setting(dw, "RAS", "Sound", "on", 10) == "on";
  v.compress = Setting(dw, "RAS", "Compress", "on", 10) == "on";
  return v;
}

// The type is stored only when it is 0-6, and the answer comes from the stored type, so an invalid
// choice answers for the previous one. The answer is true for own central and RENPAC.
bool SetupCommStoreType(const SetupCommValues& v) {
  if (v.type >= 0 && v.type <= 6) EditInit()->COM_TIPOCON1 = static_cast<char>('0' + v.type);
  return Init().COM_TIPOCON1 == LINK_TYPE_OWN_CENTRAL || Init().COM_TIPOCON1 == LINK_TYPE_RENPAC;
}

// The type is read from INIT, not from v, so SetupCommStoreType must run first. The address goes
// into INIT as soon as it passes, and the ping settings into PFIX, all before the RAS password
// check. A mismatch therefore returns with those edits made but before WritePfix and WriteInit
// run.
SetupRefusal SetupCommConfirm(unsigned dw, const SetupCommValues& v) {
  const int type = Init().COM_TIPOCON1 - '0';
  std::string msg, host;
  // Own central (0) dials its number; its address field is not in use.
  if (type != 0) {
    if (!(msg = CheckHost(type, v.address, &host)).empty()) return Refuse(msg, SC_ADDRESS);
    auto init = EditInit();
    if (type == 1)
      SetField(init->COM_ENDRPAC1, sizeof init->COM_ENDRPAC1, host);
    else
      SetField(init->COM_TEL1, sizeof init->COM_TEL1, host);
  }
  if (v.test) {
    // Number gives -1 for anything that is not a number, which CheckPingTimeout refuses, shown in
    // an error box.
    const int seconds = Number(v.testTimeout);
    if (!(msg = CheckPingTimeout(seconds)).empty()) return Refuse(msg, SC_TIMEOUT, true);
    EditPfix()->PFIX_PING_TO = static_cast<std::uint8_t>(seconds);
  }
  EditPfix()->PFIX_PING_COM = v.test ? 1 : 0;
  if (v.password != v.retyped) return Refuse(MSG_SENHA_RAS, SC_PASSWORD, true);
  // Put results are ignored here, unlike in SerialSave. An empty entry is stored as "nenhuma", the
  // same default SetupCommStored reads.
  Put(dw, "RAS", "RAS", v.entry.empty() ? "nenhuma" : v.entry);
  Put(dw, "RAS", "User", v.user);
  Put(dw, "RAS", "Password", v.password);
  Put(dw, "RAS", "Sound", v.sound ? "on" : "off");
  Put(dw, "RAS", "Compress", v.compress ? "on" : "off");
  if (WritePfix(dw) != 0 || WriteInit(dw) != 0) Log(dw, "Config: Erro Gravação Inicialização");
  return {};
}

// ---------------------------------------------------------------------------
// SETUPOPER

SetupOperValues SetupOperStored(unsigned dw) {
  SetupOperValues v;
  // Out-of-range stored values fall back to defaults: an opmode above OPMODE_SLAVE becomes
  // autonomous, a price mode above 7 becomes 0, and any layout other than 2 or 3 becomes 0.
  v.opmode = Pfix().PFIX_OPMODE <= OPMODE_SLAVE ? Pfix().PFIX_OPMODE : OPMODE_AUTONOMOUS;
  v.commandDir = Setting(dw, "Diretorios", "Comando", DefaultDir("ENV"));
  v.responseDir = Setting(dw, "Diretorios", "Resposta", DefaultDir("REC"));
  v.interfaceDir = Setting(dw, "Diretorios", "Interface", DefaultDir("INT"));
  v.price = Pfix().PFIX_CONS_PREC <= 7 ? Pfix().PFIX_CONS_PREC : 0;
  v.typePrice = SettingOn(dw, "DigitaPreco");
  v.priceTimeout = std::to_string(POS_uiGetProfileInt(dw, "Diretorios", "TimeoutPreco", 0, SettingsFile().c_str()));
  v.convEnv = Setting(dw, "Diretorios", "ConvEnv", DefaultDir("PRECOENV"));
  v.convResp = Setting(dw, "Diretorios", "ConvResp", DefaultDir("PRECORESP"));
  v.dllDir = Setting(dw, "Diretorios", "DllCiac", DEFAULT_DLL_DIR);
  v.importFile = Setting(dw, "Diretorios", "ArqImport", "");
  v.layout = Pfix().PFIX_LAYOUT_CMD == 2 || Pfix().PFIX_LAYOUT_CMD == 3 ? Pfix().PFIX_LAYOUT_CMD : 0;
  v.dependents = SettingOn(dw, "ConsultaDepArq");
  v.dependTimeout =
      std::to_string(POS_uiGetProfileInt(dw, "Diretorios", "TimeoutDepend", 0, SettingsFile().c_str()));
  v.quantDefault = Setting(dw, "Diretorios", "QuantRecDefault", "1", 20);
  // When both customer settings are on, CUSTOMER_D wins.
  v.customer = SettingOn(dw, "ConsultaRarurizi") ? CUSTOMER_D
               : SettingOn(dw, "ConsultaPagueMenos") ? CUSTOMER_PM
                                                    : CUSTOMER_NONE;
  v.mdDir = Setting(dw, "Diretorios", "DiretorioRarurizi", DefaultDir("MD"));
  return v;
}

// Checks and writes are interleaved. Dependents, the default quantity, customer lookup and price
// typing are stored before the directories are checked, so a directory refusal leaves them
// written. Opmode, price mode and the directory settings are stored only once every check has
// passed. CheckDirectory may create directories along the way.
SetupRefusal SetupOperConfirm(unsigned dw, SetupOperValues* v) {
  std::string msg;
  // Dependents: only with layout V.4; the time-out is in use at once.
  const bool dependents = v->dependents && v->layout == 0;
  if (dependents) {
    const int seconds = Number(v->dependTimeout);
    if (!(msg = CheckDependTimeout(seconds)).empty()) return Refuse(msg, SO_DEP_TIMEOUT);
    Put(dw, "Diretorios", "TimeoutDepend", std::to_string(seconds));
    Settings().gdwTimeoutDepend = static_cast<unsigned>(seconds);
  }
  Put(dw, "Diretorios", "ConsultaDepArq", dependents ? "1" : "0");
  Settings().gbConsDepArq = dependents;

  // The default quantity is cut to 8 characters and not otherwise checked.
  Put(dw, "Diretorios", "QuantRecDefault", v->quantDefault.substr(0, 8));

  // Customer lookup: the Rarurizi mode needs the directory of its MD files.
  if (v->customer == CUSTOMER_D) {
    if (!(msg = CheckDirectory(&v->mdDir, MSG_DIR_MD)).empty()) return Refuse(msg, SO_MD_DIR);
    // CheckDirectory passes an empty path, so an empty MD directory has to be refused separately.
    if (v->mdDir.empty()) return Refuse(MSG_DIR_MD, SO_MD_DIR);
    Put(dw, "Diretorios", "DiretorioRarurizi", v->mdDir);
    Settings().gszPathRarurizi = v->mdDir;
  }
  Put(dw, "Diretorios", "ConsultaRarurizi", v->customer == CUSTOMER_D ? "1" : "0");
  Put(dw, "Diretorios", "ConsultaPagueMenos", v->customer == CUSTOMER_PM ? "1" : "0");
  Settings().gbConsRarurizi = v->customer == CUSTOMER_D;
  Settings().gbConsPagueMenos = v->customer == CUSTOMER_PM;

  // Command files: the directories are looked at only in the modes that use
  // them; the command directory must hold nothing, or its files would be
  // taken for commands.
  const bool files = TakesCommandFiles(v->opmode);
  if (files) {
    if (!(msg = CheckDirectory(&v->commandDir, MSG_DIR_ENVIO)).empty()) return Refuse(msg, SO_COMMAND_DIR);
    // The emptiness test comes after creation, so a directory just created passes it.
    if (!v->commandDir.empty() && !DirectoryEmpty(v->commandDir)) return Refuse(MSG_DIR_ENVIO_VAZIO, SO_COMMAND_DIR);
    if (!(msg = CheckDirectory(&v->responseDir, MSG_DIR_RETORNO)).empty()) return Refuse(msg, SO_RESPONSE_DIR);
  }

  // Price mode 1 uses the price time-out and the two conversion directories; modes 2, 4, 5 and 7
  // use the DLL directory; mode 6 uses the import file.
  if (v->price == 1) {
    const int seconds = Number(v->priceTimeout);
    if (!(msg = CheckPriceTimeout(seconds)).empty()) return Refuse(msg, SO_PRICE_TIMEOUT);
    Put(dw, "Diretorios", "TimeoutPreco", std::to_string(seconds));
    Settings().gdwTimeoutPreco = static_cast<unsigned>(seconds);
  }
  Put(dw, "Diretorios", "DigitaPreco", v->typePrice ? "1" : "0");
  Settings().gbDigitaPreco = v->typePrice;
  EditPfix()->PFIX_PRESENTATION = 0;
  EditPfix()->PFIX_LAYOUT_CMD = static_cast<std::uint8_t>(v->layout);

  if (!(msg = CheckDirectory(&v->interfaceDir, MSG_DIR_INTERFACE)).empty()) return Refuse(msg, SO_INTERFACE_DIR);
  if (v->price == 1) {
    if (!(msg = CheckDirectory(&v->convEnv, MSG_DIR_CONV_ENV)).empty()) return Refuse(msg, SO_CONV_ENV);
    if (!(msg = CheckDirectory(&v->convResp, MSG_DIR_CONV_RESP)).empty()) return Refuse(msg, SO_CONV_RESP);
  }
  if (v->price == 6 && !bCheckPriceFile(v->importFile)) return Refuse(MSG_ARQ_IMPORT, SO_IMPORT_FILE);
  // A directory the terminal reads must be apart from those it writes, or
  // it would take its own output for input.
  if (files) {
    if (!(msg = CheckSeparateDirectories(v->commandDir, v->responseDir, MSG_DIRS_ENVIO_RETORNO)).empty())
      return Refuse(msg, SO_COMMAND_DIR);
    if (!(msg = CheckSeparateDirectories(v->commandDir, v->interfaceDir, MSG_DIRS_ENVIO_INTERFACE)).empty())
      return Refuse(msg, SO_COMMAND_DIR);
  }
  // convResp is passed as the directory read and convEnv as the one written, matching
  // CheckSeparateDirectories' order of arguments.
  if (v->price == 1 && !(msg = CheckSeparateDirectories(v->convResp, v->convEnv, MSG_DIRS_PRECO)).empty())
    return Refuse(msg, SO_CONV_RESP);

  EditPfix()->PFIX_OPMODE = static_cast<std::uint8_t>(v->opmode);
  EditPfix()->PFIX_CONS_PREC = static_cast<std::uint8_t>(v->price);
  if (files) {
    Put(dw, "Diretorios", "Comando", v->commandDir);
    Put(dw, "Diretorios", "Resposta", v->responseDir);
    Settings().gszPathComando = v->commandDir;
    Settings().gszPathResposta = v->responseDir;
    // Marks the command directory as changed so the poll thread takes up the new path.
    SetCommandDirChanged();
  }
  Put(dw, "Diretorios", "Interface", v->interfaceDir);
  Settings().gszPathInterface = v->interfaceDir;
  if (v->price == 1) {
    Put(dw, "Diretorios", "ConvEnv", v->convEnv);
    Put(dw, "Diretorios", "ConvResp", v->convResp);
    Settings().gszPathConvEnv = v->convEnv;
    Settings().gszPathConvResp = v->convResp;
  }
  if (v->price == 2 || v->price == 4 || v->price == 5 || v->price == 7) {
    Put(dw, "Diretorios", "DllCiac", v->dllDir);
    Settings().gszPathDllCiac = v->dllDir;
  }
  if (v->price == 6) {
    Put(dw, "Diretorios", "ArqImport", v->importFile);
    Settings().gszPathArqImport = v->importFile;
  }
  if (WritePfix(dw) != 0 || WriteInit(dw) != 0) Log(dw, "Config: Erro Gravação Inicialização");
  return {};
}

// ---------------------------------------------------------------------------
// SERIALDLG

SerialValues SerialStored(unsigned dw) {
  SerialValues v;
  const std::string port = Setting(dw, "Scanner", "Port", "0", 10);
  // Only a single digit from 1 to 9 is kept as the port; anything else becomes "0".
  const bool set = port.size() == 1 && port[0] >= '1' && port[0] <= '9';
  v.port = std::string(1, set ? port[0] : '0');
  v.speed = Setting(dw, "Scanner", "Speed", "9600", 10);
  v.bits = Setting(dw, "Scanner", "Bits", "8", 10);
  v.parity = Setting(dw, "Scanner", "Parity", "Par", 10);
  v.stopBits = Setting(dw, "Scanner", "StopBits", "1", 10);
  v.pre = Setting(dw, "Scanner", "Pre", "0", 10);
  v.pos = Setting(dw, "Scanner", "Pos", "0", 10);
  return v;
}

// Every setting is attempted even after one fails, because each Put is evaluated before "&& ok";
// the result is -1 if any Put failed.
int SerialSave(unsigned dw, const SerialValues& v) {
  bool ok = Put(dw, "Scanner", "Port", v.port);
  ok = Put(dw, "Scanner", "Speed", v.speed) && ok;
  ok = Put(dw, "Scanner", "Bits", v.bits) && ok;
  ok = Put(dw, "Scanner", "Parity", v.parity) && ok;
  ok = Put(dw, "Scanner", "StopBits", v.stopBits) && ok;
  ok = Put(dw, "Scanner", "Pre", v.pre) && ok;
  ok = Put(dw, "Scanner", "Pos", v.pos) && ok;
  return ok ? 0 : -1;
}

bool LinkOffersDisconnect() {
  const char link = Init().COM_TIPOCON1;
  // True only for own central, RENPAC and dial-up links.
  return link == LINK_TYPE_OWN_CENTRAL || link == LINK_TYPE_RENPAC || link == LINK_TYPE_DIALUP;
}

std::vector<std::string> DialUpEntries() { return RasEnumEntries(); }

void InitializeModem(unsigned dwThread) { GetModemDriver().Initialize(dwThread); }
