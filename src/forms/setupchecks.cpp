/*
 * Implements the setup field checks. Each returns an empty string or its refusal message and
 * writes its outputs only on success, and only CheckDirectory creates anything on disk. The
 * directory checks build on each other: CheckDirectoryPath checks the text, CheckDirectory adds
 * creation, and CheckSeparateDirectories compares canonical forms. The display helpers read the
 * stored PFIX record and the settings.
 */
#include "forms/setupchecks.h"

#include <cctype>
#include <cstring>
#include <filesystem>

#include "base/checkdigit.h"
#include "base/records.h"
#include "base/state.h"
#include "base/textformat.h"
#include "platform/fs.h"

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Indexed by the link type minus LINK_TYPE_OWN_CENTRAL, so the order must follow the type codes.
const char* const kLinkTypes[] = {"Central Própria",  "RENPAC X.28", "Direta via TCP", "Direta SiTef",
                                  "Internet Discada", "Direta CSI",  "Direta Scope"};

}  // namespace

std::string DefaultDir(const char* name) { return WorkingDir() + name; }

// ---------------------------------------------------------------------------
// Field checks.

std::string CheckTerminalNumber(std::string_view text, std::string* codpos) {
  text = Trim(text);
  if (text.size() < 2 || text.size() > 9 || !DigitsOnly(text)) return MSG_TERMINAL;
  // An all-zero number is refused even if its check digit matches.
  if (text.find_first_not_of('0') == std::string_view::npos) return MSG_TERMINAL;
  if (Mod11(text.substr(0, text.size() - 1)) != text.back() - '0') return MSG_TERMINAL;
  // Example: "12345" passes only if Mod11("1234") is 5; it is padded to "000012345" and *codpos
  // gets "00001234", the number without its check digit.
  std::string padded(9 - text.size(), '0');
  padded.append(text);
  *codpos = padded.substr(0, 8);
  return {};
}

std::string CheckCnpj(std::string_view text, std::string* digits) {
  const std::string d = CnpjDigits(Trim(text));
  if (d.size() != 14 || !CnpjValid(d)) return MSG_CNPJ;
  *digits = d;
  return {};
}

std::string CheckPassword(std::string_view typed, std::string_view retyped, std::uint16_t* value) {
  typed = Trim(typed);
  retyped = Trim(retyped);
  // Text that is not all digits, or is longer than 4, maps to -1, so two bad entries compare equal
  // and fall through to the value message.
  auto number = [](std::string_view s) { return DigitsOnly(s) && s.size() <= 4 ? std::stoi(std::string(s)) : -1; };
  int a = number(typed), b = number(retyped);
  if (a != b) return MSG_SENHA_DIFERENTE;
  if (a <= 0) return MSG_SENHA_VALOR;
  *value = static_cast<std::uint16_t>(a);
  return {};
}

bool HasControlChars(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) return true;
  return false;
}

std::string AbsoluteDir(const std::string& dir) {
  if (dir.empty() || dir[0] == '/') return dir;
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(dir, ec);
  return ec ? dir : p.lexically_normal().string();
}

namespace {

// The directory as the system finds it (links of its existing part
// resolved), with a trailing '/'.
std::string Canonical(const std::string& dir) {
  std::error_code ec;
  // weakly_canonical resolves links only in the part that exists, so a directory not yet created
  // can still be compared; on error the absolute text is used.
  std::filesystem::path p = std::filesystem::weakly_canonical(AbsoluteDir(dir), ec);
  return platform::WithTrailingSlash(ec ? AbsoluteDir(dir) : p.lexically_normal().string());
}

}  // namespace

std::string CheckDirectoryPath(std::string* path, const char* message) {
  while (path->size() > 1 && (path->back() == '/' || path->back() == '\\')) path->pop_back();
  if (path->empty()) return {};
  if (HasControlChars(*path) || AbsoluteDir(*path).size() > DIR_PATH_MAX) return message;
  platform::FileStat st;
  // A path that does not exist passes here; only an existing name that is not a directory is
  // refused.
  if (platform::StatPath(*path, &st) && !st.directory) return message;
  return {};
}

std::string CheckDirectory(std::string* path, const char* message) {
  std::string msg = CheckDirectoryPath(path, message);
  if (!msg.empty() || path->empty() || platform::IsDirectory(*path)) return msg;
  return platform::MakeDirs(*path) && platform::IsDirectory(*path) ? "" : message;
}

std::string CheckSeparateDirectories(const std::string& reads, const std::string& writes, const char* message) {
  if (reads.empty() || writes.empty()) return {};
  const std::string a = Canonical(reads), b = Canonical(writes);
  // Both canonical forms end in '/', so the prefix test matches whole components only: "/a/"
  // contains "/a/b/", while "/a/b/" and "/a/bc/" are apart. Equal paths count as nested.
  const bool nested = a.compare(0, b.size(), b) == 0 || b.compare(0, a.size(), a) == 0;
  return nested ? message : "";
}

std::string CheckHostAddress(char link, std::string_view host) {
  host = Trim(host);
  const std::size_t limit = link == LINK_TYPE_RENPAC ? sizeof Init().COM_ENDRPAC1 : sizeof Init().COM_TEL1;
  if (host.empty() || host.size() > limit || HasControlChars(host)) return MSG_ENDERECO;
  const std::size_t colon = host.rfind(':');
  if (link != LINK_TYPE_RENPAC && colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    long value = 0;
    // The value is checked before each digit is added, so a long run of digits stops early instead
    // of overflowing. The final check refuses an empty port, 0 and anything above 65535, for
    // example "host:0" and "host:".
    for (char c : port) {
      if (c < '0' || c > '9' || value > 65535) return MSG_ENDERECO;
      value = value * 10 + (c - '0');
    }
    if (port.empty() || value < 1 || value > 65535) return MSG_ENDERECO;
  }
  return {};
}

std::string CheckHost(int link, std::string_view text, std::string* host) {
  std::string msg = CheckHostAddress(static_cast<char>('0' + link), text);
  if (msg.empty()) host->assign(Trim(text));
  return msg;
}

bool DirectoryEmpty(const std::string& path) { return platform::ListDir(path).empty(); }

std::string CheckPingTimeout(int seconds) { return seconds >= 1 && seconds <= 10 ? "" : MSG_TIMEOUT_TESTE; }
std::string CheckPriceTimeout(int seconds) { return seconds >= 10 && seconds <= 60 ? "" : MSG_TIMEOUT; }
std::string CheckDependTimeout(int seconds) { return seconds >= 30 ? "" : MSG_TIMEOUT; }

std::string TerminalNumberText() {
  const PfixRec pfix = Pfix();
  const char* code = pfix.PFIX_CODPOS;
  // A blank first character counts as unset, and the registry's code is shown instead.
  if (code[0] == '\0' || code[0] == ' ') return Settings().gszCodPosReg.get();
  std::string c(code, strnlen(code, sizeof Pfix().PFIX_CODPOS));
  return c + static_cast<char>('0' + Mod11(c));
}

std::string CnpjMasked(std::string_view digits) {
  // Shorter input is left-padded with zeros; the fixed-width fields ignore any digits past the
  // 14th.
  std::string d(digits.size() < 14 ? 14 - digits.size() : 0, '0');
  d.append(digits);
  return Fmt("%2.2s.%3.3s.%3.3s/%4.4s-%2.2s", d.c_str(), d.c_str() + 2, d.c_str() + 5, d.c_str() + 8,
              d.c_str() + 12);
}

const char* LinkTypeName(char type) {
  return type >= LINK_TYPE_OWN_CENTRAL && type <= LINK_TYPE_SCOPE ? kLinkTypes[type - LINK_TYPE_OWN_CENTRAL] : "";
}
