/*
 * Reads and writes the "Modem" settings section and holds the rules of the dialling and device
 * dialogs. TranslateDialing checks an operator's entry against the terminal's DialLocation and
 * builds both the shown address and the dial string, choosing a local, long-distance or
 * international form. SaveDialing then stores that result together with the entry and the
 * location. CheckModemDevice vets a device choice before SaveModemDevice writes it.
 * ReadModemSettings gathers what the driver needs, falling back to the default device list and
 * initialization string.
 */
#include "hostlink/modemsettings.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/textformat.h"
#include "platform/fs.h"
#include "platform/serial.h"
#include "store/settings.h"

namespace {

constexpr const char* kSection = "Modem";
constexpr const char* kBadNumber = "Número de Telefone inválido ou Código de área";
constexpr const char* kBadLocation = "Local selecionado inválido";
constexpr std::size_t kMaxInit = 60;

// Strips only spaces and tabs: " 11\t" gives "11", and a string of nothing but blanks gives an
// empty one.
std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The digits of a phone number as typed: blanks, '-', '.' and parentheses
// separate groups; anything else makes it invalid.
bool PhoneDigits(const std::string& phone, std::string* digits) {
  // Digits are appended as they are met, so on a refusal *digits holds a partial result; "(11)
  // 5555-1234" gives "1155551234" and true.
  digits->clear();
  for (char c : phone) {
    if (c >= '0' && c <= '9') {
      digits->push_back(c);
    } else if (c != ' ' && c != '-' && c != '.' && c != '(' && c != ')') {
      return false;
    }
  }
  return true;
}

// Characters a modem's dial string may carry besides digits: pauses, waits
// for a dial tone or a quiet answer, tone and pulse switches.
bool DialablePrefix(const std::string& s) {
  for (char c : s) {
    // The cast keeps isdigit defined for bytes above 0x7F; an empty prefix passes.
    if (!std::isdigit(static_cast<unsigned char>(c)) && !std::strchr("*#,WwPpTt!@", c)) return false;
  }
  return true;
}

std::string Setting(unsigned dwThread, const char* key, const char* def = "") {
  return GetProfileString(dwThread, kSection, key, def, 1024);
}

int Write(unsigned dwThread, const char* key, const std::string& value) {
  // Writes go explicitly to SettingsFile(); callers treat any nonzero status as a failed write.
  return POS_WriteProfileString(dwThread, kSection, key, value.c_str(), SettingsFile().c_str());
}

std::vector<std::string> SplitDevices(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The <= lets the text after the last ';' (or the whole text when there is none) be taken, and
  // blank pieces are dropped: "a; ;b;" gives {"a","b"}, and "" gives nothing.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string one = Trim(text.substr(start, end - start));
    if (!one.empty()) out.push_back(one);
    start = end + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string> DefaultModemDevices() {
  // /dev/ttyS0 is listed without an existence check; the other two only when present.
  std::vector<std::string> devices{"/dev/ttyS0"};
  for (const char* extra : {"/dev/ttyUSB0", "/dev/ttyACM0"}) {
    if (platform::FileExists(extra)) devices.push_back(extra);
  }
  return devices;
}

ModemSettings ReadModemSettings(unsigned dwThread) {
  ModemSettings s;
  s.displayAddr = Setting(dwThread, "DisplayAddr");
  s.dialAddr = Setting(dwThread, "DialAddr");
  s.country = Setting(dwThread, "Country");
  s.areaCode = Setting(dwThread, "AreaCode");
  s.phone = Setting(dwThread, "Phone");
  s.deviceId = static_cast<int>(POS_uiGetProfileInt(dwThread, kSection, "DeviceID", 0, SettingsFile().c_str()));
  // The key is spelled "ContryArea" here and in SaveDialing; both must match.
  s.countryArea = static_cast<int>(POS_uiGetProfileInt(dwThread, kSection, "ContryArea", 0, SettingsFile().c_str()));
  s.devices = SplitDevices(Setting(dwThread, "Devices"));
  // An empty or all-blank "Devices" setting falls back to the defaults.
  if (s.devices.empty()) s.devices = DefaultModemDevices();
  // atoi yields 0 for non-numeric text, which means the link's speed is used.
  s.speed = std::atoi(Setting(dwThread, "Speed", "0").c_str());
  s.init = Trim(Setting(dwThread, "Init", kDefaultModemInit));
  return s;
}

const std::vector<DialCountry>& DialCountries() {
  // Built once on first call; FindDialCountry hands out pointers into this vector, which stay
  // valid for the program's life.
  static const std::vector<DialCountry> kCountries = {
      {"Brasil", "55"},    {"Argentina", "54"}, {"Bolívia", "591"},        {"Chile", "56"},
      {"Colômbia", "57"},  {"Paraguai", "595"}, {"Peru", "51"},            {"Uruguai", "598"},
      {"Venezuela", "58"}, {"Portugal", "351"}, {"Estados Unidos", "1"},
  };
  return kCountries;
}

const DialCountry* FindDialCountry(const std::string& code) {
  for (const DialCountry& c : DialCountries()) {
    // Exact comparison, so " 55" does not match; both callers trim the code first.
    if (code == c.code) return &c;
  }
  return nullptr;
}

DialLocation ReadDialLocation(unsigned dwThread) {
  DialLocation l;
  l.country = Trim(Setting(dwThread, "LocalCountry", "55"));
  l.areaCode = Trim(Setting(dwThread, "LocalArea"));
  l.outsidePrefix = Trim(Setting(dwThread, "Prefix"));
  l.carrier = Trim(Setting(dwThread, "Carrier"));
  return l;
}

DialingResult TranslateDialing(const DialLocation& location, const DialingEntry& entry) {
  DialingResult r;
  // Records the message and field in r and returns a copy, leaving both addresses empty.
  auto refuse = [&](const char* message, DialField field) {
    r.message = message;
    r.field = field;
    return r;
  };
  std::string phone = Trim(entry.phone);
  std::string area = Trim(entry.areaCode);
  std::string country = Trim(entry.countryCode);
  if (phone.empty()) return refuse("Sem Número", DialField::kPhone);
  std::string digits;
  // The number must hold 4 to 15 digits once the separators are removed.
  if (!PhoneDigits(phone, &digits) || digits.size() < 4 || digits.size() > 15) {
    return refuse(kBadNumber, DialField::kPhone);
  }
  if (!FindDialCountry(country)) return refuse(kBadNumber, DialField::kCountry);
  // Brazilian area codes are two digits, never starting with 0 (that is the
  // long-distance prefix); other countries' run to five digits.
  bool brazil = country == "55";
  // For "55" a non-empty area must be exactly two characters not starting with '0'; for other
  // countries it may have up to five. An empty area is accepted for any country.
  if (!NoNonDigit(area) || (brazil && !area.empty() && (area.size() != 2 || area[0] == '0')) ||
      (!brazil && area.size() > 5)) {
    return refuse(kBadNumber, DialField::kAreaCode);
  }
  if (!NoNonDigit(location.country) || location.country.empty() || !NoNonDigit(location.areaCode) ||
      !DialablePrefix(location.outsidePrefix)) {
    return refuse(kBadLocation, DialField::kLocation);
  }
  // A call is international when the countries differ; it is long-distance only within the same
  // country and with a non-empty area different from the local one, so an empty area dials as
  // local.
  bool international = country != location.country;
  bool longDistance = !international && !area.empty() && area != location.areaCode;
  bool carrierOk = location.carrier.size() == 2 && NoNonDigit(location.carrier);
  // The carrier must be two characters passing NoNonDigit, but only calls leaving the area need
  // it.
  if ((international || longDistance) && !carrierOk) return refuse(kBadLocation, DialField::kLocation);

  // Country "55", area "11", phone "5555-1234" shows as "+55 (11) 5555-1234".
  r.displayAddr = "+" + country + (area.empty() ? "" : " (" + area + ")") + " " + phone;
  r.dialAddr = location.outsidePrefix;
  // From location "55"/"21" with prefix "9," and carrier "15", the same number dials as
  // "9,0151155551234"; a local call would be "9,55551234".
  if (international) {
    r.dialAddr += "00" + location.carrier + country + area + digits;
  } else if (longDistance) {
    r.dialAddr += "0" + location.carrier + area + digits;
  } else {
    r.dialAddr += digits;
  }
  return r;
}

int SaveDialing(unsigned dwThread, const DialLocation& location, const DialingEntry& entry,
                const DialingResult& translated, bool* locationChanged) {
  // Compared before any writes, since the puts below overwrite these keys.
  DialLocation stored = ReadDialLocation(dwThread);
  *locationChanged = stored.country != location.country || stored.areaCode != location.areaCode ||
                     stored.outsidePrefix != location.outsidePrefix || stored.carrier != location.carrier;
  // An unknown code stores an empty name and "0".
  const DialCountry* country = FindDialCountry(Trim(entry.countryCode));
  int rc = 0;
  // Every key is attempted even after a failure; rc only records that one of them failed.
  auto put = [&](const char* key, const std::string& value) {
    if (Write(dwThread, key, value) != 0) rc = -1;
  };
  put("DisplayAddr", translated.displayAddr);
  put("DialAddr", translated.dialAddr);
  put("Country", country ? country->name : "");
  put("ContryArea", country ? country->code : "0");
  put("AreaCode", Trim(entry.areaCode));
  put("Phone", Trim(entry.phone));
  put("LocalCountry", location.country);
  put("LocalArea", location.areaCode);
  put("Prefix", location.outsidePrefix);
  put("Carrier", location.carrier);
  return rc;
}

std::string CheckModemDevice(const ModemDevice& device, int deviceCount) {
  // deviceId indexes the device list, so it must lie in [0, deviceCount); a count of 0 refuses
  // every id.
  if (device.deviceId < 0 || device.deviceId >= deviceCount) return "Erro na linha solicitada";
  // Speed 0 skips the check, since it means the link's speed.
  if (device.speed != 0 && !platform::SerialSpeedSupported(device.speed)) return "Velocidade inválida";
  const std::string& init = device.init;
  bool printable = true;
  for (char c : init) {
    if (c < 0x20 || c > 0x7E) printable = false;
  }
  // The checks run in order (line, speed, string), so only the first failing refusal is returned.
  // A string must have 2 to 60 printable ASCII characters and start with "AT" in either case:
  // "at&f" passes, while "ATZ" followed by a carriage return fails.
  if (init.size() < 2 || init.size() > kMaxInit || !printable ||
      std::toupper(static_cast<unsigned char>(init[0])) != 'A' ||
      std::toupper(static_cast<unsigned char>(init[1])) != 'T') {
    return "String de inicialização inválida";
  }
  return {};
}

int SaveModemDevice(unsigned dwThread, const ModemDevice& device, std::string* message) {
  message->clear();
  // The || stops at the first failed write, so keys written before it remain stored.
  if (Write(dwThread, "DeviceID", std::to_string(device.deviceId)) != 0 ||
      Write(dwThread, "Speed", std::to_string(device.speed)) != 0 || Write(dwThread, "Init", device.init) != 0) {
    *message = "Erro Interno: Incapaz de definir configuração de linha.\nTente novamente.";
    return -1;
  }
  return 0;
}
