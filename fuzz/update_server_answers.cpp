// What an update server sends, taken as arbitrary bytes: a signature file,
// a public key and the versao.dat text with its version. Whatever parses must
// hold within its bounds, and a signature that parses is checked against the
// key without reading outside either.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <array>
#include <string>

#include "core/signature.h"
#include "core/update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  UpdateSignature sig;
  std::string why;
  const bool parsed = ParseUpdateSignature(text, &sig, &why);
  if (!parsed && why.empty()) std::abort();
  UpdateKey key;
  if (!ParseUpdateKey(text, &key)) ParseUpdateKey("RWRBAcKiXSq03stYRSKPEAJEmZoVCnLazHXKX3rl1vE8X443RlIOJ8hN", &key);
  if (parsed) {
    key.id = sig.key_id;
    if (CommentSigned(sig, key) && DataSigned(sig, key, text)) std::abort();  // no forgery by chance
  }
  VersionDescriptor d = ParseVersionDescriptor(text);
  if (d.first_line.size() > 1024 || d.version.size() > d.first_line.size()) std::abort();
  std::array<std::uint32_t, 4> version{};
  if (ParseVersion(d.version, &version) && d.version.size() > 4 * 9 + 3) std::abort();
  return 0;
}
