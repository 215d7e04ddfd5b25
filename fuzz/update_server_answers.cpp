// What an update server sends, taken as arbitrary bytes: the response header
// the HTTP client checks (status, Content-Length) and the versao.dat text the
// update reads. A header that passes must carry a length within the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/httpget.h"
#include "core/update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  constexpr std::int64_t kMax = 1 << 20;
  std::int64_t length = -1;
  if (iHttpCheckHeader(3, text, kMax, &length) == 0 && (length <= 0 || length > kMax)) std::abort();
  VersionDescriptor d = ParseVersionDescriptor(text);
  if (d.first_line.size() > 1024 || d.version.size() > d.first_line.size()) std::abort();
  return 0;
}
