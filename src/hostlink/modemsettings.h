// The modem's settings (section "Modem"): the line devices the terminal may
// use and which of them it uses, the device's speed and initialization
// string, and the dialling properties the operator sets (country, area code,
// phone) with their translation into the address the modem dials
// ("DialAddr") and the one shown ("DisplayAddr"). The rules of the setup
// screen's dialling and device dialogs live here, free of any screen.
#pragma once

#include <string>
#include <vector>

// Everything the modem driver reads when the modem is opened.
struct ModemSettings {
  std::string displayAddr;   // "DisplayAddr"
  std::string dialAddr;      // "DialAddr"
  std::string country;       // "Country": the country's name
  std::string areaCode;      // "AreaCode"
  std::string phone;         // "Phone"
  int deviceId = 0;          // "DeviceID": index into devices
  int countryArea = 0;       // "ContryArea": the country's calling code
  std::vector<std::string> devices;  // "Devices" (";" between them), else the defaults
  int speed = 0;             // "Speed": 0 uses the speed of the link
  std::string init;          // "Init": initialization string
};

// Initialization string of a modem that has none configured: factory
// profile, no echo, verbose result codes with busy and dial-tone detection,
// carrier line following the carrier, DTR drop hangs up.
constexpr const char* kDefaultModemInit = "AT&FE0V1X4&C1&D2";

// The line devices of a terminal without a "Devices" setting: /dev/ttyS0,
// then /dev/ttyUSB0 and /dev/ttyACM0 when they exist.
std::vector<std::string> DefaultModemDevices();
ModemSettings ReadModemSettings(unsigned dwThread);

// A country of the dialling dialog.
struct DialCountry {
  const char* name;
  const char* code;  // calling code
};
const std::vector<DialCountry>& DialCountries();
// The country of a calling code (nullptr when not in the list).
const DialCountry* FindDialCountry(const std::string& code);

// Where the terminal dials from: its country and area code, the prefix
// that takes an outside line (may be empty), and the long-distance carrier
// (two digits, needed for calls to another area or country).
struct DialLocation {
  std::string country = "55";
  std::string areaCode;
  std::string outsidePrefix;
  std::string carrier;
};
DialLocation ReadDialLocation(unsigned dwThread);

// What the operator entered in the dialling dialog.
struct DialingEntry {
  std::string countryCode;
  std::string areaCode;
  std::string phone;
};

// Which field a refusal is about, for the focus.
enum class DialField { kNone, kPhone, kAreaCode, kCountry, kLocation };

struct DialingResult {
  std::string dialAddr;
  std::string displayAddr;
  std::string message;       // empty when accepted
  DialField field = DialField::kNone;
};

// Checks the entry and translates it for the location. Refusals: "Sem
// Número" (no phone), "Número de Telefone inválido ou Código de área",
// "Local selecionado inválido" (a location that cannot dial this number).
DialingResult TranslateDialing(const DialLocation& location, const DialingEntry& entry);

// Stores a confirmed dialling dialog: the entry, its translation and the
// location; 0, or -1 when a setting could not be written. *locationChanged
// tells whether the location differs from the stored one (the dialog then
// shows "Configuração de local foi modificada.").
int SaveDialing(unsigned dwThread, const DialLocation& location, const DialingEntry& entry,
                const DialingResult& translated, bool* locationChanged);

// The device dialog: which line device, its speed and initialization string.
struct ModemDevice {
  int deviceId = 0;
  int speed = 0;
  std::string init;
};
// Empty when acceptable, else the refusal ("Velocidade inválida", "String de
// inicialização inválida", "Erro na linha solicitada").
std::string CheckModemDevice(const ModemDevice& device, int deviceCount);
// Stores it; on a failed write the message is "Erro Interno: Incapaz de
// definir configuração de linha.\nTente novamente." and -1 is returned.
int SaveModemDevice(unsigned dwThread, const ModemDevice& device, std::string* message);
