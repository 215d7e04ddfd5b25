/*
 * Checks the small shared helpers: Date6 validity, day differences and the clock, modulo-11 with
 * CPF and CNPJ digits, CRC-64 and the executable checksum, money and number text, fixed-width
 * field parsing and padding, CP1252 conversion, and masking of secrets. Each test drives a
 * function with a table of inputs and expected outputs. The only state used is the installed clock
 * and a temporary directory, both scoped to one test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "base/checkdigit.h"
#include "base/cp1252.h"
#include "base/crc64.h"
#include "base/date6.h"
#include "base/money.h"
#include "base/numfield.h"
#include "base/secrets.h"
#include "base/textformat.h"
#include "platform/fs.h"
#include "support/testing.h"

namespace {

// Unlike D6, every field is given, and the hour defaults to 0.
Date6 D(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return Date6{static_cast<std::uint8_t>(y - 1900), static_cast<std::uint8_t>(mo), static_cast<std::uint8_t>(d),
               static_cast<std::uint8_t>(h),        static_cast<std::uint8_t>(mi), static_cast<std::uint8_t>(s)};
}

// 0 means valid; the cases give -203 for a bad date (30 February, 31 April, month 0 or 13, day 0)
// and -204 for a bad time (minute 61, hour 24, second 60) on an otherwise good date.
TEST(Date6, ValidityCheck) {
  struct Case {
    Date6 d;
    int expected;
  } cases[] = {
      {D(2009, 3, 26, 9, 51, 16), 0}, {D(2009, 2, 30, 10, 0, 0), -203}, {D(2008, 2, 29, 10, 61, 0), -204},
      {D(2009, 2, 29), 0},            {D(2009, 4, 31), -203},           {D(2009, 0, 1), -203},
      {D(2009, 13, 1), -203},         {D(2009, 1, 0), -203},            {D(2009, 12, 31, 23, 59, 59), 0},
      {D(2009, 1, 1, 24, 0, 0), -204}, {D(2009, 1, 1, 0, 0, 60), -204},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Date6Check(c.d), c.expected) << int(c.d.year) << "/" << int(c.d.month) << "/" << int(c.d.day);
  Date6 zero{};
  // A zeroed stamp has month 0, so it fails as a date.
  EXPECT_EQ(Date6Check(zero), -203) << "an absent record's stamp is invalid";
}

// The result is the second date minus the first in calendar days, hours ignored: 23:59 to 00:01
// the next day is 1, and 28 February to 1 March 2008 crosses the leap day for 2.
TEST(Date6, DayDifferenceIgnoresTime) {
  EXPECT_EQ(Date6DayDiff(D(2009, 3, 26, 23, 59), D(2009, 3, 27, 0, 1)), 1);
  EXPECT_EQ(Date6DayDiff(D(2009, 3, 26, 0, 0), D(2009, 3, 26, 23, 59)), 0);
  EXPECT_EQ(Date6DayDiff(D(2009, 3, 26), D(2009, 3, 25)), -1);
  EXPECT_EQ(Date6DayDiff(D(2008, 2, 28), D(2008, 3, 1)), 2);
  EXPECT_EQ(Date6DayDiff(D(2008, 12, 31), D(2009, 1, 1)), 1);
}

TEST(Date6, NowFollowsTheInstalledClock) {
  testing_support::ScopedClock clk;
  clk.clock.SetLocal(2009, 3, 26, 9, 51, 16);
  Date6 now = Date6Now();
  EXPECT_EQ(std::memcmp(&now, "\x6d\x03\x1a\x09\x33\x10", 6), 0);
}

// For "98765" the weights from the right are 2..6, giving 10+18+28+40+54 = 150, 150 % 11 = 7 and
// 11 - 7 = 4; leading zeros add nothing, "1" gives 11 - 2 = 9, and "0" or the empty text gives
// remainder 0 and digit 0. Mod11Number(98765, 12) gives the same 4.
TEST(CheckDigit, Modulo11) {
  struct Case {
    const char* digits;
    int expected;
  } cases[] = {{"98765", 4}, {"000000098765", 4}, {"0", 0}, {"1", 9}, {"12345678", 9}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(Mod11(c.digits), c.expected) << c.digits;
  EXPECT_EQ(Mod11Number(98765, 12), 4);
  // weights wrap after 10: 10 digits of 1 weigh 2..10,2 = 56 -> 56 % 11 = 1 -> 0
  EXPECT_EQ(Mod11("1111111111"), 0);
}

// All-zero numbers are refused though their check digits would match, a letter is refused, a
// 13-digit CNPJ is refused, and "191" is accepted once padded to eleven digits.
TEST(CheckDigit, CpfAndCnpj) {
  EXPECT_TRUE(CpfValid("52998224725"));
  EXPECT_FALSE(CpfValid("52998224726"));
  EXPECT_FALSE(CpfValid("00000000000"));
  EXPECT_FALSE(CpfValid("5299822472a"));
  EXPECT_TRUE(CpfValid("191")) << "short CPFs are zero-padded on the left";
  EXPECT_TRUE(CnpjValid("11222333000181"));
  EXPECT_FALSE(CnpjValid("11222333000182"));
  EXPECT_FALSE(CnpjValid("00000000000000"));
  EXPECT_FALSE(CnpjValid("1122233300018"));
}

// A CNPJ typed in its formatted form is reduced to its digits; any other text
// is left as typed, for the check to refuse.
TEST(CheckDigit, CnpjDigitsOfTheFormattedForm) {
  struct Case {
    const char* typed;
    const char* digits;
  } cases[] = {
      {"11.222.333/0001-81", "11222333000181"},
      {"11222333000181", "11222333000181"},
      {"11.222.333/0001-8", "11.222.333/0001-8"},  // 17 characters: as typed
      {"11.222.333/0001-8x", "1122233300018"},     // 18: only its digits
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CnpjDigits(c.typed), c.digits) << c.typed;
}

namespace {

// The CRC-64 a bit at a time, as its definition reads.
std::uint64_t BitwiseCrc64(const unsigned char* p, std::size_t n) {
  // Reflected form: the low bit decides whether the shifted value is XORed with the constant;
  // starting at 0 with no final inversion, empty input gives 0.
  std::uint64_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0x95AC9329AC4BC9B5ULL : crc >> 1;
  }
  return crc;
}

}  // namespace

TEST(Crc64, CheckValueAndExecutableChecksum) {
  EXPECT_EQ(Crc64("123456789", 9), 0xE9C6D914C4B8D9CAULL);
  EXPECT_EQ(Crc64("", 0), 0u);
  std::string data(70000, '\0');
  // 70000 bytes is 136 blocks of 512 plus 368, so the checksum's last block is 368 bytes long.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // Every length around the eight-byte steps, from aligned and unaligned
  // starts.
  for (std::size_t offset : {0u, 1u, 3u})
    for (std::size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 511u, 512u, 513u})
      EXPECT_EQ(Crc64(bytes + offset, length), BitwiseCrc64(bytes + offset, length)) << offset << "+" << length;

  // Blocks of 512 bytes, each from 0, summed; the last one short.
  testing_support::TempDir dir;
  platform::WriteFile(dir.File("exe"), data);
  // Each block's CRC starts from 0 and the sums wrap modulo 2^64 in the unsigned type.
  std::uint64_t expected = 0;
  for (std::size_t at = 0; at < data.size(); at += 512)
    expected += BitwiseCrc64(bytes + at, std::min<std::size_t>(512, data.size() - at));
  EXPECT_EQ(ExecutableChecksum(dir.File("exe")), expected);
  // A file that does not exist yields 0.
  EXPECT_EQ(ExecutableChecksum(dir.File("missing")), 0u);
}

// MoneyFixed right-aligns into eight characters, "    0,05", and keeps every digit when wider
// ("1234567,89"); MoneyText groups thousands with dots and has no padding.
TEST(Money, FixedAndBrazilianText) {
  struct Case {
    std::int64_t cents;
    const char* fixed;
    const char* text;
  } cases[] = {
      {5, "    0,05", "0,05"},         {98765, "  987,65", "987,65"},     {987654, " 9876,54", "9.876,54"},
      {100000, " 1000,00", "1.000,00"}, {123456789, "1234567,89", "1.234.567,89"}, {0, "    0,00", "0,00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MoneyFixed(c.cents), c.fixed) << c.cents;
    EXPECT_EQ(MoneyText(c.cents), c.text) << c.cents;
  }
  // NumberText uses the same dot grouping, up to the 32-bit maximum.
  for (auto [number, text] : {std::pair<std::uint64_t, const char*>{0, "0"}, {999, "999"}, {1000, "1.000"},
                              {987654, "987.654"}, {4294967295u, "4.294.967.295"}})
    EXPECT_EQ(NumberText(number), text) << number;
}

// Only width characters are read: leading blanks are skipped, a sign is allowed, reading stops at
// the first non-digit or NUL ("12\0 99" gives 12), a text starting with a letter gives 0, and the
// 13-digit field gives 0.
TEST(NumericFields, ConvertOnlyTheirOwnColumns) {
  struct Case {
    const char* field;
    int width;
    std::int32_t expected;
  } cases[] = {
      {"  123", 5, 123}, {"-42  ", 5, -42}, {"+7", 2, 7},       {"12ab", 4, 12},  {"ab12", 4, 0},
      {"     ", 5, 0},   {"123456", 3, 123}, {"", 0, 0},        {"1234567890123", 13, 0},
      {"12\0" "99", 5, 12},
  };
  for (const Case& c : cases) EXPECT_EQ(FieldToInt32(c.field, c.width), c.expected) << c.field << "/" << c.width;
  EXPECT_EQ(FieldToInt16("00012345", 8), 12345);
  EXPECT_EQ(FieldToInt16("000123456", 9), 0) << "a 16-bit field is at most 8 characters";
  // The unsigned reader takes 4000000000, which lies beyond the signed 32-bit range.
  EXPECT_EQ(FieldToUInt32("004000000000", 12), 4000000000u);
  EXPECT_EQ(LeadingNumber("12ab"), 12);
  // Numbers past the 64-bit range saturate (no overflow on the way).
  const struct {
    const char* text;
    std::int64_t expected;
  } limits[] = {
      {"9223372036854775807", INT64_MAX},  {"9223372036854775808", INT64_MAX},
      {"9223372036854775809", INT64_MAX},  {"99999999999999999999", INT64_MAX},
      {"-9223372036854775808", INT64_MIN}, {"-9223372036854775809", INT64_MIN},
      {"-922337203685477580", -922337203685477580},
  };
  for (const auto& c : limits) EXPECT_EQ(LeadingNumber(c.text), c.expected) << c.text;
}

// Short texts gain zeros on the left, long ones keep their first width characters ("ABCDEFGHIJ"
// becomes "ABCDEFGH"), and blanks inside are kept ("7 " becomes "007 ").
TEST(ZeroPadded, PadsOnTheLeftWithZerosAndCutsAtTheWidth) {
  const struct {
    const char* text;
    std::size_t width;
    const char* padded;
  } cases[] = {{"78912345", 13, "0000078912345"}, {"7891234567895", 13, "7891234567895"},
               {"ABCDEFGHIJ", 8, "ABCDEFGH"},     {"", 4, "0000"},
               {"7 ", 4, "007 "}};
  for (const auto& c : cases) EXPECT_EQ(ZeroPadded(c.text, c.width), c.padded) << c.text;
}

// The two digit checks differ only on the empty text; merging them would
// change what a field accepts.
TEST(DigitTexts, EmptyCountsOnlyForTheOptionalField) {
  // DigitsOnly needs at least one digit; NoNonDigit only refuses a non-digit, so the empty text
  // passes it.
  struct Case {
    const char* text;
    bool digitsOnly, noNonDigit;
  } cases[] = {{"", false, true},         {"0", true, true},   {"0123456789", true, true},
               {" 12", false, false},     {"12a", false, false}, {"1,5", false, false},
               {"-1", false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(DigitsOnly(c.text), c.digitsOnly) << '"' << c.text << '"';
    EXPECT_EQ(NoNonDigit(c.text), c.noNonDigit) << '"' << c.text << '"';
  }
}

// A NUL inside the width ends the field (" X \0YZ" gives " X "), and a field of blanks trims to
// empty.
TEST(FixedText, StopsAtTheFirstNulAndTrimsBlanksAsAsked) {
  struct Case {
    const char* field;
    std::size_t width;
    const char* whole;
    const char* trimEnd;
    const char* trimmed;
  } cases[] = {{"  AB  CD  ", 10, "  AB  CD  ", "  AB  CD", "AB  CD"},
               {" X \0YZ", 6, " X ", " X", "X"},
               {"ABCDEF", 3, "ABC", "ABC", "ABC"},
               {"      ", 6, "      ", "", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(FixedText(c.field, c.width), c.whole) << c.field;
    EXPECT_EQ(FixedTextTrimEnd(c.field, c.width), c.trimEnd) << c.field;
    EXPECT_EQ(FixedTextTrimmed(c.field, c.width), c.trimmed) << c.field;
  }
}

TEST(Cp1252, RoundTripOfPortugueseText) {
  // The 29 characters each become one CP1252 byte: ç at index 6 becomes 0xE7, the en dash at 25
  // becomes 0x96 and the euro sign at 27 becomes 0x80.
  std::string utf8 = "Transação não autorizada – €5";
  std::string bytes = Utf8ToCp1252(utf8);
  EXPECT_EQ(bytes.size(), 29u) << "one byte per character";
  EXPECT_EQ(static_cast<unsigned char>(bytes[6]), 0xE7u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[25]), 0x96u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[27]), 0x80u);
  EXPECT_EQ(Cp1252ToUtf8(bytes), utf8);
  // A character with no CP1252 byte becomes '?', while a lone byte that is not valid UTF-8 is kept
  // as it is.
  EXPECT_EQ(Utf8ToCp1252("日"), "?");
  EXPECT_EQ(Utf8ToCp1252(std::string("\xE7", 1)), std::string("\xE7", 1)) << "single bytes pass through";
}

}  // namespace

// Key names containing password, passwd or senha match in any case; SecretShown always gives
// "****", four stars for a three-character value. MaskSecrets replaces a value after '=' up to the
// end of the line; only in spaced mode does a blank act as separator, where a quoted value,
// escaped quote included, is masked inside its quotes. Prose without '=', like the "Senha de
// Valor" message, and an empty value stay unchanged.
TEST(Secrets, KeysThatNameAPasswordAndTheValuesMasked) {
  for (const char* key : {"Password", "PFIX_SENHA", "Senha", "passwd", "RAS_PASSWORD"}) EXPECT_TRUE(SecretKey(key)) << key;
  for (const char* key : {"User", "RAS", "Compress", "PFIX_CODPOS"}) EXPECT_FALSE(SecretKey(key)) << key;
  EXPECT_EQ(SecretShown("Password", "qzx"), "****");
  EXPECT_EQ(SecretShown("User", "qzx"), "qzx");
  struct Case {
    const char* text;
    bool spaced;  // an option line, where a blank separates the value
    const char* masked;
  } cases[] = {
      {"RAS: Password=qzx", false, "RAS: Password=****"},
      {"PFIX_SENHA        = 4817", false, "PFIX_SENHA        = ****"},
      {"a: password = x y\r\nb: User=u", false, "a: password = ****\r\nb: User=u"},
      {"password \"se\\\"gredo\" nodetach", true, "password \"****\" nodetach"},
      {"password segredo", true, "password ****"},
      {"password segredo", false, "password segredo"},
      {"user \"fulano\"", true, "user \"fulano\""},
      {"Senha de Valor Inválido !", false, "Senha de Valor Inválido !"},
      {"Password=", false, "Password="},
  };
  for (const Case& c : cases) {
    std::string t = c.text;
    MaskSecrets(t, c.spaced);
    EXPECT_EQ(t, c.masked) << c.text;
  }
}
