// The command-file reader, the fields of a line, the response file and the
// response lines, without a host.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "automation/cmdfile.h"
#include "automation/dispatcher.h"
#include "base/state.h"
#include "platform/fs.h"
#include "support/testing.h"

using testing_support::ReadAll;
using testing_support::TempDir;

namespace {

// Runs an in-memory CommandFile over bytes until ReadLine returns false, and reports through
// lines() how many lines the reader counted.
std::vector<std::string> Lines(const std::string& bytes, int* counted = nullptr) {
  CommandFile f;
  f.Assign(bytes, "x");
  std::vector<std::string> out;
  std::string line;
  while (f.ReadLine(&line)) out.push_back(line);
  if (counted) *counted = f.lines();
  return out;
}

std::string X(std::size_t n) { return std::string(n, 'x'); }

}  // namespace

// Each case feeds raw bytes through Lines and compares the lines the reader returns; the length
// cases show the cap: 600 characters come back as 511 plus a next line of 89, while 509 characters
// and CR LF still come back as one line.
TEST(CommandFileReader, SplitsLinesAsTheHandlersSeeThem) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"one line with CR LF", "ABCD97\r\n", {"ABCD97"}},
      {"empty file", "", {}},
      {"empty line", "\r\n", {""}},
      {"last line without line end", "a\r\nbc", {"a", "bc"}},
      {"LF only and a blank line", "a\n\nb\n", {"a", "", "b"}},
      {"CR inside a line cuts the rest", "ab\rcd\r\nef\r\n", {"ab", "ef"}},
      {"NUL inside a line cuts the rest", std::string("ab\0cd\r\nef", 9), {"ab", "ef"}},
      {"long line goes on as the next line", X(600) + "\r\n", {X(511), X(89)}},
      {"509 characters and CR LF fit", X(509) + "\r\n", {X(509)}},
      {"510 characters: the CR fills the line, the LF is a line of its own", X(510) + "\r\n", {X(510), ""}},
      {"511 characters and CR LF", X(511) + "\r\n", {X(511), ""}},
      {"bytes above 127 are kept", "ABCD\xe9\xe7\r\n", {"ABCD\xe9\xe7"}},
  };
  // Each case is checked twice, on its text and on its count, so a reader that returns the right
  // lines but counts them wrong still fails.
  for (const Case& c : cases) {
    int counted = -1;
    EXPECT_EQ(Lines(c.bytes, &counted), c.lines) << c.what;
    // The count must equal the number of lines returned, blank lines included, so lines() counts
    // every successful ReadLine.
    EXPECT_EQ(counted, static_cast<int>(c.lines.size())) << c.what;
  }
}

TEST(CommandFileReader, ReadsFromDiskInChunksAndReportsOpenFailures) {
  TempDir dir;
  // Longer than the reader's buffer, with a line crossing the chunk border.
  std::string bytes;
  for (int i = 0; i < 400; ++i) bytes += std::string(40, static_cast<char>('a' + i % 26)) + "\r\n";
  ASSERT_TRUE(platform::WriteFile(dir.File("cmd"), bytes));
  CommandFile f;
  // Open takes the path on disk and a separate display name, and name() returns the display name.
  ASSERT_TRUE(f.Open(dir.File("cmd"), "cmd"));
  EXPECT_EQ(f.name(), "cmd");
  std::string line;
  int n = 0;
  while (f.ReadLine(&line)) {
    ASSERT_EQ(line, std::string(40, static_cast<char>('a' + n % 26))) << n;
    ++n;
  }
  EXPECT_EQ(n, 400);

  // A name that is not a regular file is never opened: a link to a file
  // outside, a FIFO (opening it would wait for a writer), a directory.
  TempDir outside;
  ASSERT_TRUE(platform::WriteFile(outside.File("secret"), "ABCD97\r\n"));
  ASSERT_EQ(::symlink(outside.File("secret").c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
  ASSERT_TRUE(platform::MakeDirs(dir.File("sub")));
  const struct {
    const char* name;
    int error;
  } refused[] = {{"none", ENOENT}, {"link", ELOOP}, {"fifo", EINVAL}, {"sub", EINVAL}};
  for (const auto& r : refused) {
    CommandFile f;
    EXPECT_FALSE(f.Open(dir.File(r.name), r.name)) << r.name;
    EXPECT_EQ(f.error(), r.error) << r.name;
  }
}

TEST(CommandFileFields, TakeOnlyTheirOwnColumns) {
  struct Case {
    std::string line;
    std::size_t col, width;
    std::int32_t value;
  };
  // Only col..col+width is read: "ABCD  7x" at 4 width 3 reads "  7", giving 7 with the blanks
  // skipped and 'x' outside; "0000012345" at 0 width 7 reads "0000012", giving 12; a start past
  // the end gives 0.
  const Case cases[] = {
      {"ABCD01", 4, 2, 1},        {"ABCD1003", 6, 2, 3},   {"ABCD10", 6, 2, 0},   // past the end
      {"ABCD  7x", 4, 3, 7},      {"ABCD-12", 4, 3, -12},  {"ABCD+5", 4, 2, 5},
      {"ABCDxy", 4, 2, 0},        {"ABCD123456", 4, 3, 123}, {"ABCD1", 4, 2, 1},   // shorter than the field
      {"0000012345", 0, 7, 12},   {"", 0, 2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColInt32(c.line, c.col, c.width), c.value) << c.line << " @" << c.col;
    // The unsigned and 16-bit readers must match the signed result cast to their type, so "-12"
    // gives 4294967284 from ColUInt32.
    EXPECT_EQ(ColUInt32(c.line, c.col, c.width), static_cast<std::uint32_t>(c.value)) << c.line;
    EXPECT_EQ(ColInt16(c.line, c.col, c.width), static_cast<std::int16_t>(c.value)) << c.line;
  }
  // Cols clamps to the end of the line: 5 columns from 4 in "ABCDEF" give "EF", and a start past
  // the end gives an empty string.
  EXPECT_EQ(Cols("ABCDEF", 4, 5), "EF");
  EXPECT_EQ(Cols("ABCD", 6, 2), "");
  EXPECT_TRUE(ColsBlank("AB    ", 2, 10));
  // Columns beyond the end of the line count as blank, so a line that stops where the field begins
  // is blank.
  EXPECT_TRUE(ColsBlank("AB", 2, 10));
  EXPECT_FALSE(ColsBlank("AB  x ", 2, 10));

  char field[6];
  // The 6-byte buffer takes "89", the only columns that exist, and every byte after it is NUL, so
  // nothing from the earlier contents of field survives.
  ColsToField("0123456789", 8, 5, field, sizeof field);
  EXPECT_EQ(std::string(field, sizeof field), std::string("89\0\0\0\0", 6));
  ColsToField("01", 5, 3, field, sizeof field);  // past the end of the line
  EXPECT_EQ(std::string(field, sizeof field), std::string(6, '\0'));
}

TEST(ResponseFileWrite, ReplacesWholeFilesAndFailsWithoutADirectory) {
  TempDir dir;
  ResponseFile r;
  // Line ends its text with CR LF and Raw adds none, as bytes() shows.
  r.Line("ABCD97OK");
  r.Raw("RECIBO@LINHA");
  EXPECT_EQ(r.bytes(), "ABCD97OK\r\nRECIBO@LINHA");
  ASSERT_TRUE(platform::WriteFile(dir.File("c 1.txt"), "older and longer content"));
  // The longer file already there is replaced whole, and the name with a blank is used as given.
  ASSERT_TRUE(r.Write(0, dir.File("c 1.txt"), ""));
  EXPECT_EQ(ReadAll(dir.File("c 1.txt")), "ABCD97OK\r\nRECIBO@LINHA");
  // Nothing but the response itself is left in the directory.
  EXPECT_EQ(platform::ListDir(dir.path()), std::vector<std::string>{"c 1.txt"});

  // With no directory the write fails and leaves no file behind.
  EXPECT_FALSE(r.Write(0, dir.File("missing/c1"), ""));
  EXPECT_FALSE(platform::FileExists(dir.File("missing/c1")));
}

// Links planted in the response directory under the answer's name and under
// the temporary names once taken in turn lead to a file outside: the answer
// is written and the file outside stays as it was.
TEST(ResponseFileWrite, PlantedLinksInTheResponseDirectoryAreNotFollowed) {
  TempDir dir, outside;
  const std::string victim = outside.File("victim");
  ASSERT_TRUE(platform::WriteFile(victim, "original"));
  // Links named RESPONSE_TEMP_PREFIX followed by 0 through 99 all point at the victim, so every
  // one of those temporary names is already taken by a link.
  for (int n = 0; n < 100; ++n)
    ASSERT_EQ(::symlink(victim.c_str(), dir.File(RESPONSE_TEMP_PREFIX + std::to_string(n)).c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), dir.File("cmd1").c_str()), 0);
  ResponseFile r;
  r.Line("ABCD97OK");
  // Three answers are written, to cmd1, cmd2 and cmd3, and each must succeed even though the
  // temporary names are all occupied by links.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.Write(0, dir.File(i == 0 ? "cmd1" : "cmd" + std::to_string(i + 1)), ""));
  EXPECT_EQ(ReadAll(victim), "original");
  platform::FileStat st;
  ASSERT_TRUE(platform::StatEntry(dir.File("cmd1"), &st));
  EXPECT_TRUE(st.regular) << "the link was replaced by the answer";
  EXPECT_EQ(ReadAll(dir.File("cmd1")), "ABCD97OK\r\n");
}

// ---------------------------------------------------------------------------
// Response lines

namespace {

// Fields not set here stay zero from the value-initialized record, and ColumnsOfTheV4Headers
// relies on that zero state in its bare record.
LotRec SampleTrans() {
  LotRec t{};
  t.LOT_NSUPOS = 42;
  t.LOT_NSUHOST = 100001;
  std::memcpy(t.LOT_DATAVEN, "261231", 6);
  std::memcpy(t.LOT_NOME_PACIENTE, "MARIA APARECIDA DA SILVA", 24);
  t.LOT_SALDO = 25000;
  std::memcpy(t.LOT_VALSAL, "1226", 5);
  return t;
}

// 16 characters of text followed by 239 blanks, 255 in all, which is longer than any text column,
// so each ER line shows it cut to 40 or 53 columns.
const std::string kErr = "Falha de Conexao" + std::string(239, ' ');

}  // namespace

TEST(ResponseLines, ColumnsOfTheV4Headers) {
  const LotRec t = SampleTrans();
  LotRec bare{};
  bare.LOT_NSUPOS = 7;
  struct Case {
    const char* what;
    std::string line;
    std::string expected;
  };
  // An ER authorization keeps both numbers but shows a zero due date, a blank name and zero
  // balance and validity; an ER sale zeroes both numbers; an ER balance spends 53 text columns, so
  // its line is 61 wide like the OK line (8 + 40 + 7 + 4 + 2).
  const Case cases[] = {
      {"01 OK", response::AuthV4("ABCD", true, kErr, t),
       "ABCD01OK" + std::string(40, ' ') + "0000042" + "000000100001" + "261231" + "MARIA APARECIDA DA SILVA" +
           "0025000" + "1226"},
      {"01 OK without due date, name and validity", response::AuthV4("ABCD", true, kErr, bare),
       "ABCD01OK" + std::string(40, ' ') + "0000007" + "000000000000" + std::string(6, ' ') + std::string(24, ' ') +
           "0000000" + "0000"},
      {"01 ER", response::AuthV4("ABCD", false, kErr, t),
       "ABCD01ER" + kErr.substr(0, 40) + "0000042" + "000000100001" + "000000" + std::string(24, ' ') + "0000000" +
           "0000"},
      {"03 OK", response::SaleV4("ABCD", "03", true, kErr, t),
       "ABCD03OK" + std::string(40, ' ') + "0000042" + "000000100001"},
      {"03 ER: both numbers zero", response::SaleV4("ABCD", "03", false, kErr, t),
       "ABCD03ER" + kErr.substr(0, 40) + "0000000" + "000000000000"},
      {"10/21 OK", response::SaleV4("ABCD", "10", true, kErr, t),
       "ABCD10OK" + std::string(40, ' ') + "0000042" + "000000100001"},
      {"04 OK", response::QueryV4("ABCD", true, kErr, t),
       "ABCD04OK" + std::string(40, ' ') + "0025000" + "000000100001" + "1226"},
      {"04 ER", response::QueryV4("ABCD", false, kErr, t),
       "ABCD04ER" + kErr.substr(0, 40) + "0000000" + std::string(12, ' ') + "0000"},
      {"70 OK", response::Balance("ABCD", "70", true, kErr, t), "ABCD70OK" + std::string(40, ' ') + "0025000" + "1226" + "01"},
      {"70 ER: 53 columns of text", response::Balance("ABCD", "70", false, kErr, t), "ABCD70ER" + kErr.substr(0, 53)},
      {"V3 balance answers with 10", response::Balance("ABCD", "10", true, kErr, t),
       "ABCD10OK" + std::string(40, ' ') + "0025000" + "1226" + "01"},
      {"status OK", response::Status("ABCD", "10", true, kErr), "ABCD10OK"},
      {"status ER", response::Status("ABCD", "10", false, "FALHA NA IMPRESSAO"),
       "ABCD10ERFALHA NA IMPRESSAO" + std::string(22, ' ')},
      {"V3 01 OK", response::AuthV3("ABCD", true, kErr, t),
       "ABCD01OK" + std::string(40, ' ') + "0000042" + "000000100001" + "261231" + "MARIA APARECIDA DA SILVA"},
      {"V3 01 ER", response::AuthV3("ABCD", false, kErr, t), "ABCD01ER" + kErr.substr(0, 40) + "0000042" + "000000100001"},
      {"V3 03", response::NsuAndNumber("ABCD", "03", true, kErr, 0, 100001),
       "ABCD03OK" + std::string(40, ' ') + "0000000" + "000000100001"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line, c.expected) << c.what;
  // 108 = 8 header + 40 text + 7 NSU + 12 host number + 6 date + 24 name + 7 balance + 4 validity;
  // 67 stops after the host number, and 71 for the query adds the 4 validity columns.
  EXPECT_EQ(response::AuthV4("ABCD", true, kErr, t).size(), 108u);
  EXPECT_EQ(response::AuthV4("ABCD", false, kErr, t).size(), 108u);
  EXPECT_EQ(response::SaleV4("ABCD", "03", true, kErr, t).size(), 67u);
  EXPECT_EQ(response::QueryV4("ABCD", false, kErr, t).size(), 71u);
}

TEST(ResponseLines, BalanceValidityIsZeroPaddedOnTheLeft) {
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {{"1226", "1226"}, {"12", "0012"}, {"", "0000"}, {"00000", "0000"}};
  for (const auto& c : cases) {
    LotRec t{};
    // At most the field's size is copied, so "00000" fills LOT_VALSAL without a terminator and
    // Validity shows it as "0000".
    std::memcpy(t.LOT_VALSAL, c.stored, std::min(std::strlen(c.stored), sizeof t.LOT_VALSAL));
    EXPECT_EQ(response::Validity(t), c.shown) << c.stored;
  }
}

TEST(ResponseLines, ProductAndTableLines) {
  PrdRec p{};
  std::memcpy(p.PRD_CODIGO, "7891192601815", 13);
  p.PRD_QTDAPROV = 2;
  p.PRD_PMC = 2489;
  p.PRD_PFINAL = 1618;
  p.PRD_PFABRICA = 1799;
  p.PRD_PAQUISI = 1620;
  p.PRD_VREPASSE = 150;
  // MENPRC, MOT and CAT_COD never received: blanks, never NUL bytes.
  EXPECT_EQ(ProductLineV4(p), "7891192601815020002489000161800017990001620000015" "0" + std::string(11, ' '));
  EXPECT_EQ(ProductLineV4(p).size(), 61u);
  p.PRD_MENPRC = 'S';
  std::memcpy(p.PRD_MOT, "01", 2);
  std::memcpy(p.PRD_CAT_COD, "HIPERTEN", 8);
  EXPECT_EQ(ProductLineV4(p), "78911926018150200024890001618000179900016200000150S01HIPERTEN");
  // The V3 line shows zeros in the factory price column and a blank where MENPRC is; the V2 query
  // line drops the category, and the V2 sale line keeps only code, quantity, PMC and final price.
  EXPECT_EQ(ProductLineV3(p), "7891192601815020002489000161800000000001620000015" "0 01HIPERTEN");
  EXPECT_EQ(ProductLineV2Query(p), "7891192601815020002489000161800000000001620000015" "0 01");
  EXPECT_EQ(ProductLineV2Sale(p), "78911926018150200024890001618");
  // An 8-digit code (EAN-8) fills its 13 columns with zeros on the left in
  // the V3 and V2 lines.
  std::memset(p.PRD_CODIGO, 0, sizeof p.PRD_CODIGO);
  // The code field is cleared first so that only the 8 digits remain before they are padded.
  std::memcpy(p.PRD_CODIGO, "78912345", 8);
  EXPECT_EQ(ProductLineV3(p).substr(0, 15), "0000078912345" "02");
  EXPECT_EQ(ProductLineV2Query(p).substr(0, 15), "0000078912345" "02");
  EXPECT_EQ(ProductLineV2Sale(p), "0000078912345" "0200024890001618");

  ConvRec c{};
  std::memcpy(c.CODIGO, "000000000101", 12);
  std::memcpy(c.NOME, "PROGRAMA VIDA MELHOR", 20);
  c.TIPO = '1';
  std::memcpy(c.TABPRC, "PMC", 3);
  c.RETEN = '0';
  c.EXAUTO = '1';
  EXPECT_EQ(ConvLineV4(c), "01000000000101PROGRAMA VIDA MELHOR           1PMC    01");
  EXPECT_EQ(ConvLineV4(c).size(), 55u);
  // The V3 line has no price table, retention or flag columns, and for code 000000000101 its three
  // code columns read "000".
  EXPECT_EQ(ConvLineV3(c), "01000PROGRAMA VIDA MELHOR           1");
  // Each table line starts with a two-digit kind: 01 convênio, 02 state, 03 prescriber, 05 reason.
  EXPECT_EQ(UfLine(UfsRec{{'S', 'P'}}), "02SP");
  PresRec pres{};
  pres.CODIGO[0] = '0';
  std::memcpy(pres.DESC, "CRM - M\xc9" "DICO", 12);
  // The byte \xC9 passes through unchanged, and the description is padded with blanks to 20
  // columns.
  EXPECT_EQ(PresLine(pres), "030CRM - M\xc9" "DICO" + std::string(8, ' '));
  MotRec mot{};
  std::memcpy(mot.CODIGO, "04", 2);
  std::memcpy(mot.DESC, "SALDO INSUFICIENTE", 18);
  // The reason line is 2 code columns followed by a 36-column description: 18 characters of text
  // and 18 blanks.
  EXPECT_EQ(MotLine(mot), "0504SALDO INSUFICIENTE" + std::string(18, ' '));
}
