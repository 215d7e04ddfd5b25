// What the password screen and the setup screens do with what the operator
// typed, without any screen: the password that opens the setup and
// cancellation screens, and what each setup screen checks and stores. The
// modem screens' settings, dialling rules and device checks are the modem's
// own (hostlink/modemsettings.h), reached through here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hostlink/modemsettings.h"

// The password expected while the stored one (PFIX_SENHA) is 0.
constexpr std::uint16_t DEFAULT_SCREEN_PASSWORD = 4817;
constexpr const char* MSG_SENHA_INVALIDA = "Senha Inválida";
constexpr const char* MSG_SENHA_NAO_CONFERE = "Senha não confere";

// The password screen's check of the typed text against PFIX_SENHA (or the
// default while it is 0): empty when it matches, else the message. The text
// is read as a number taken as 16 bits, as the stored password is.
std::string CheckScreenPassword(std::string_view typed);

// ---------------------------------------------------------------------------
// The setup screens' confirmations. Each takes what the screen shows, checks
// and stores it in the screen's order through the checks of forms/setupchecks.h
// (the ones `zolt-pdv config` uses), and answers the first refusal with the
// field it is about; values stored by the steps before a refusal stay stored.

// A refusal: the message (empty when everything was accepted), the field it
// is about (the screen's own numbering) and whether the box is the error box
// with the caption "Atenção" (else the plain "ATENÇÃO" box).
struct SetupRefusal {
  std::string message;
  int field = 0;
  bool error_box = false;
  explicit operator bool() const { return !message.empty(); }
};

// The main setup screen (SETUPMAIN).
enum SetupMainField { SM_NONE, SM_TERMINAL, SM_CNPJ, SM_PASSWORD };
constexpr const char* kNoPrinter = "nenhuma";
// The message of a printer list that could not be read, with the error the
// printing system gave (shown with the caption "Atenção" and the error icon;
// the list then offers only "nenhuma").
std::string PrinterListFailure(unsigned long error);
// The line availability list, positions 0 to 4.
const std::vector<std::string>& LineAvailabilityNames();
struct SetupMainValues {
  std::string terminal;   // "Número do terminal"
  std::string cnpj;       // digits or with its mask
  std::string printer;    // a printer name, or "nenhuma"
  int line = 0;           // PFIX_LINHA
  std::string password;   // "Digite"; empty keeps the stored password
  std::string retyped;    // "Redigite"
};
// What the screen shows on opening.
SetupMainValues SetupMainStored();
// OK: terminal number, CNPJ, printer (stored and reloaded, in use at once:
// the printer-available flag and the receipts' width follow it), password pair,
// a changed terminal code (logged, the last initialization invalidated, the
// initialization check run), CNPJ and password, date stamp and line, then
// the parameter records saved, the terminal's configured flag (whatever the
// link type) and the command directory's rescan raised. *shownTerminal: the
// number zero-padded to 9.
SetupRefusal SetupMainConfirm(unsigned dwThread, const SetupMainValues& v, std::string* shownTerminal);

// The communication screen (SETUPCOMM).
enum SetupCommField { SC_NONE, SC_ADDRESS, SC_TIMEOUT, SC_PASSWORD };
constexpr const char* MSG_SENHA_RAS = "Os dois Campos de Senha não conferem";
struct SetupCommValues {
  int type = -1;              // link type 0-6 (list position), -1 none chosen
  std::string address;        // NIU (type 1) or host
  bool test = false;          // "Testar"
  std::string testTimeout;    // "Timeout em Segundos"
  std::string entry;          // "Conexão": a dial-up entry or "nenhuma"
  std::string user, password, retyped;
  bool sound = true, compress = true;
};
SetupCommValues SetupCommStored(unsigned dwThread);
// The address a link type shows: the NIU for RENPAC (1), else the host.
std::string StoredLinkAddress(int type);
// The first step of OK: the link type. Returns true for the modem types (0
// and 1), whose dialling dialog the screen shows before the rest.
bool SetupCommStoreType(const SetupCommValues& v);
// The rest of OK: address, test time-out, dial-up password pair, dial-up
// settings, parameter records saved.
SetupRefusal SetupCommConfirm(unsigned dwThread, const SetupCommValues& v);
// The primary link is one whose connection stays up until it is dropped
// (own central, RENPAC, dial-up): the Disconnect command is offered.
bool LinkOffersDisconnect();
// The dial-up entries the "Conexão" list offers besides "nenhuma".
std::vector<std::string> DialUpEntries();
// The modem set up again after its link type was stored, before the
// dialling dialog.
void InitializeModem(unsigned dwThread);

// The operation-mode screen (SETUPOPER).
enum SetupOperField {
  SO_NONE, SO_DEP_TIMEOUT, SO_MD_DIR, SO_COMMAND_DIR, SO_RESPONSE_DIR, SO_PRICE_TIMEOUT,
  SO_INTERFACE_DIR, SO_CONV_ENV, SO_CONV_RESP, SO_IMPORT_FILE
};
constexpr const char* MSG_DIR_CONV_ENV = "Diretório de Consulta de Preços de Convênio inválido !";
constexpr const char* MSG_DIR_CONV_RESP = "Diretório de Respostas de Preços de Convênio inválido !";
constexpr const char* MSG_ARQ_IMPORT = "Arquivo de Importação de Preços inexistente ou inválido !";
constexpr const char* MSG_DIR_MD = "Diretório de Arquivos de Preços Rarurizi Inválido !";
// Customer lookup modes.
constexpr int CUSTOMER_NONE = 0, CUSTOMER_D = 1, CUSTOMER_PM = 2;
struct SetupOperValues {
  int opmode = 0;                 // PFIX_OPMODE: OPMODE_*
  std::string commandDir, responseDir, interfaceDir;
  int price = 0;                  // PFIX_CONS_PREC 0-7
  bool typePrice = false;         // "Aceita digitação"
  std::string priceTimeout;
  std::string convEnv, convResp, dllDir, importFile;
  int layout = 0;                 // PFIX_LAYOUT_CMD: 2, 3, or 0 for V.4
  bool dependents = false;
  std::string dependTimeout;
  std::string quantDefault;       // "Valor Padrão"
  int customer = CUSTOMER_NONE;
  std::string mdDir;
};
SetupOperValues SetupOperStored(unsigned dwThread);
// OK; *v gets the directory texts as checked (trailing separator removed),
// for the screen to show back.
SetupRefusal SetupOperConfirm(unsigned dwThread, SetupOperValues* v);

// The scanner screen (SERIALDLG): the seven settings of section Scanner.
struct SerialValues {
  std::string port = "0";  // "0" none, else the COM digit 1-9
  std::string speed = "9600", bits = "8", parity = "Par", stopBits = "1", pre = "0", pos = "0";
};
SerialValues SerialStored(unsigned dwThread);
// 0, or -1 when a setting could not be written.
int SerialSave(unsigned dwThread, const SerialValues& v);
