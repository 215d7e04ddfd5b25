// The rules of the modem's dialogs: the dialling properties translated
// into the dialled and the displayed address (and refused with the texts the
// dialog shows), the device settings, and what is stored of both.
#include <gtest/gtest.h>

#include "hostlink/modemsettings.h"
#include "link_fixture.h"
#include "store/database.h"
#include "store/settings.h"

using namespace link_test;

namespace {

// Each case translates one entry for one location. When `field` is kNone, the dialled and
// displayed addresses are compared. Otherwise `dial` holds the refusal text the dialog shows, and
// `field` names the input blamed for it. For example, campinas with the entry {"55", "11",
// "98765.4321"} is another area: "0", carrier "21", area "11" and the digits 987654321 give
// "02111987654321".
TEST(DialingProperties, TranslationAndRefusals) {
  // The outside-line case below shows the third field is the prefix dialled before everything else
  // (there "0,"); here it is empty, and "21" is used as the carrier.
  const DialLocation campinas{"55", "19", "", "21"};
  struct Case {
    DialLocation location;
    DialingEntry entry;
    // Read as the expected message whenever `field` is not kNone.
    const char* dial;     // or the refusal
    const char* display;
    DialField field;
  } cases[] = {
      // Same area, or none given: the number alone.
      {campinas, {"55", "19", "3333-4444"}, "33334444", "+55 (19) 3333-4444", DialField::kNone},
      {campinas, {"55", "", " 3333 4444 "}, "33334444", "+55 3333 4444", DialField::kNone},
      // Another area: 0, the carrier, the area; another country: 00 and the country too.
      {campinas, {"55", "11", "98765.4321"}, "02111987654321", "+55 (11) 98765.4321", DialField::kNone},
      {campinas, {"54", "11", "4444-5555"}, "00215411" "44445555", "+54 (11) 4444-5555", DialField::kNone},
      // An outside line first, with its pause.
      {{"55", "19", "0,", "21"}, {"55", "19", "33334444"}, "0,33334444", "+55 (19) 33334444", DialField::kNone},
      {campinas, {"55", "19", ""}, "Sem Número", "", DialField::kPhone},
      {campinas, {"55", "19", "   "}, "Sem Número", "", DialField::kPhone},
      {campinas, {"55", "19", "3333-44x4"}, "Número de Telefone inválido ou Código de área", "", DialField::kPhone},
      {campinas, {"55", "19", "123"}, "Número de Telefone inválido ou Código de área", "", DialField::kPhone},
      {campinas, {"55", "19", "1234567890123456"}, "Número de Telefone inválido ou Código de área", "",
       DialField::kPhone},
      {campinas, {"55", "019", "33334444"}, "Número de Telefone inválido ou Código de área", "", DialField::kAreaCode},
      {campinas, {"55", "09", "33334444"}, "Número de Telefone inválido ou Código de área", "", DialField::kAreaCode},
      {campinas, {"55", "1a", "33334444"}, "Número de Telefone inválido ou Código de área", "", DialField::kAreaCode},
      {campinas, {"999", "11", "33334444"}, "Número de Telefone inválido ou Código de área", "", DialField::kCountry},
      // A location that cannot place the call.
      {{"55", "19", "", ""}, {"55", "11", "33334444"}, "Local selecionado inválido", "", DialField::kLocation},
      {{"55", "19", "9x", "21"}, {"55", "19", "33334444"}, "Local selecionado inválido", "", DialField::kLocation},
      {{"", "19", "", "21"}, {"55", "19", "33334444"}, "Local selecionado inválido", "", DialField::kLocation},
  };
  for (const Case& c : cases) {
    // Phone and area code identify the failing case, since several cases share a location.
    SCOPED_TRACE(c.entry.phone + " / " + c.entry.areaCode);
    DialingResult r = TranslateDialing(c.location, c.entry);
    EXPECT_EQ(r.field, c.field);
    // Only a successful translation has addresses to check; a refusal must also leave the message
    // empty on success.
    if (c.field == DialField::kNone) {
      EXPECT_EQ(r.message, "");
      EXPECT_EQ(r.dialAddr, c.dial);
      EXPECT_EQ(r.displayAddr, c.display);
    } else {
      EXPECT_EQ(r.message, c.dial);
    }
  }
}

// Each case checks a device against `count` known line devices. Id 1 passes with 2 devices, but
// ids 2 and -1 do not, so the id has to fall inside the count. Lowercase "at&f e0 v1" passes,
// while "XYZ", an embedded CR and a 61-character string are refused.
TEST(ModemDevice, Checks) {
  struct Case {
    ModemDevice device;
    int count;
    const char* message;
  } cases[] = {
      {{0, 0, "ATZ"}, 1, ""},
      {{1, 115200, "at&f e0 v1"}, 2, ""},
      {{2, 9600, "ATZ"}, 2, "Erro na linha solicitada"},
      {{-1, 9600, "ATZ"}, 2, "Erro na linha solicitada"},
      {{0, 12345, "ATZ"}, 1, "Velocidade inválida"},
      {{0, 9600, ""}, 1, "String de inicialização inválida"},
      {{0, 9600, "XYZ"}, 1, "String de inicialização inválida"},
      {{0, 9600, "ATZ\r"}, 1, "String de inicialização inválida"},
      {{0, 9600, "AT" + std::string(59, 'Z')}, 1, "String de inicialização inválida"},
  };
  // The init string is printed on failure because several cases share id and speed.
  for (const Case& c : cases) EXPECT_EQ(CheckModemDevice(c.device, c.count), c.message) << c.device.init;
}

// The fixture supplies a fresh working directory, so the settings start unwritten.
class ModemSettingsTest : public LinkTest {};

// Nothing is stored yet, so reading yields the default device list, the default init string and
// speed 0.
TEST_F(ModemSettingsTest, ConfirmedDialogsAreWhatTheDriverReads) {
  ModemSettings none = ReadModemSettings(kThread);
  EXPECT_EQ(none.devices, DefaultModemDevices());
  EXPECT_EQ(none.devices.front(), "/dev/ttyS0");
  EXPECT_EQ(none.init, kDefaultModemInit);
  EXPECT_EQ(none.speed, 0);

  const DialLocation location{"55", "19", "0,", "21"};
  const DialingEntry entry{"55", "11", "3333-4444"};
  DialingResult r = TranslateDialing(location, entry);
  bool changed = false;
  // `changed` tells whether the stored location differs from what was there; saving the identical
  // location a second time must report false.
  ASSERT_EQ(SaveDialing(kThread, location, entry, r, &changed), 0);
  EXPECT_TRUE(changed);
  ASSERT_EQ(SaveDialing(kThread, location, entry, r, &changed), 0);
  EXPECT_FALSE(changed) << "the same location again";

  std::string message;
  ASSERT_EQ(SaveModemDevice(kThread, {1, 19200, "ATZ"}, &message), 0);
  // Written directly, with spaces around names and a trailing separator; the read below expects
  // them trimmed and the empty piece dropped.
  POS_WriteProfileString(kThread, "Modem", "Devices", "/dev/ttyUSB3; /dev/ttyS1 ;", SettingsFile().c_str());
  ModemSettings s = ReadModemSettings(kThread);
  // "0," (outside line), then 0, carrier 21, area 11 and the digits of 3333-4444.
  EXPECT_EQ(s.dialAddr, "0,0211133334444");
  EXPECT_EQ(s.displayAddr, "+55 (11) 3333-4444");
  EXPECT_EQ(s.country, "Brasil");
  EXPECT_EQ(s.countryArea, 55);
  EXPECT_EQ(s.areaCode, "11");
  EXPECT_EQ(s.phone, "3333-4444");
  EXPECT_EQ(s.deviceId, 1);
  EXPECT_EQ(s.speed, 19200);
  EXPECT_EQ(s.init, "ATZ");
  EXPECT_EQ(s.devices, (std::vector<std::string>{"/dev/ttyUSB3", "/dev/ttyS1"}));
  DialLocation back = ReadDialLocation(kThread);
  EXPECT_EQ(back.areaCode, "19");
  EXPECT_EQ(back.outsidePrefix, "0,");
  EXPECT_EQ(back.carrier, "21");

  // A store that cannot take the settings: the device dialog's message.
  POS_DBClose(-1);
  UseWorkingDir(dir_.File("nao-existe/"));
  EXPECT_EQ(SaveModemDevice(kThread, {0, 9600, "ATZ"}, &message), -1);
  EXPECT_EQ(message, "Erro Interno: Incapaz de definir configuração de linha.\nTente novamente.");
  // The working directory is set back to the fixture's own directory.
  UseWorkingDir(dir_.path());
}

}  // namespace
