// The helper program's side of the library host: one loaded library or
// component at a time, called with the argument shapes of its entry points.
#include <cstring>
#include <vector>

#include "platform/sharedlib.h"
#include "platform/spawn.h"
#include "price/chain_component.h"
#include "price/libhost.h"
#include "price/price_library.h"

namespace {

// Room given to a library around the buffers it fills: what it writes past
// the documented width lands here instead of in the helper's own memory.
constexpr std::size_t kSlack = 4096;

// The helper's state between requests: the one loaded library, and the directory the helper
// started in, which kRestoreDir returns to.
struct Server {
  platform::SharedLibrary library;
  std::string first_dir = platform::CurrentDir();

  template <typename F>
  F Entry(const std::string& name) const {
    // A missing name gives a null pointer, which every case below checks before calling.
    return reinterpret_cast<F>(library.Symbol(name.c_str()));
  }

  // The answer to one request; a missing entry answers -1, as a failed call.
  HostMessage Serve(const HostMessage& q) {
    HostMessage a;
    // Missing texts read as empty strings, so a request that is short of texts passes "" instead
    // of reading past the vector.
    auto text = [&](std::size_t i) -> const std::string& {
      static const std::string empty;
      return i < q.texts.size() ? q.texts[i] : empty;
    };
    switch (static_cast<HostOp>(q.op)) {
      case HostOp::kOpen: {
        std::string error;
        int errnum = 0;
        bool ok = library.Open(text(0), &error, &errnum);
        // Two ints are answered either way: 0 and 0 when the library loaded, 1 and the error
        // number when it did not; the loader's text goes back as well.
        a.ints = {ok ? 0 : 1, ok ? 0 : errnum};
        a.texts = {error};
        break;
      }
      case HostOp::kSymbol:
        a.ints = {library.Symbol(text(0).c_str()) ? 1 : 0};
        break;
      case HostOp::kChdir:
      case HostOp::kRestoreDir: {
        int errnum = 0;
        // kChdir moves to the given directory, and kRestoreDir to first_dir.
        bool ok = platform::ChangeDir(q.op == static_cast<std::uint8_t>(HostOp::kChdir) ? text(0) : first_dir,
                                      &errnum);
        a.ints = {ok ? 0 : 1, errnum};
        break;
      }
      case HostOp::kClose:
        library.Close();
        a.ints = {0};
        break;
      case HostOp::kLogon: {
        auto f = Entry<CEPLogon_t>(text(0));
        a.ints = {f ? f(text(1).c_str()) : -1};
        break;
      }
      case HostOp::kLogoff: {
        auto f = Entry<CEPLogoff_t>(text(0));
        if (f) f();
        a.ints = {f ? 0 : -1};
        break;
      }
      case HostOp::kCepPrice: {
        auto f = Entry<CEPLeProdCategCompl_t>(text(0));
        // Both buffers are zero-filled and larger than the documented 74 and 160 bytes; only the
        // first 74 bytes of the price text go back.
        std::vector<char> price(74 + kSlack, '\0'), work(160 + kSlack, '\0');
        a.ints = {f ? f(text(1).c_str(), text(2).c_str(), 0, 0, 0, 1, price.data(), work.data()) : -1};
        a.texts = {std::string(price.data(), 74)};
        break;
      }
      case HostOp::kRecordPrice: {
        auto f = Entry<PrecoQuorvian_t>(text(0));
        std::vector<char> record(PRECO_QUORVIAN_REC_LEN + kSlack, '\0');
        // At most 79 bytes of the request are copied, and a shorter request leaves the rest zero.
        // The library fills the record in place, and all 79 bytes go back.
        std::memcpy(record.data(), text(1).data(), std::min<std::size_t>(text(1).size(), PRECO_QUORVIAN_REC_LEN));
        a.ints = {f ? f(record.data()) : -1};
        a.texts = {std::string(record.data(), PRECO_QUORVIAN_REC_LEN)};
        break;
      }
      case HostOp::kComponentPrice: {
        auto f = Entry<ConsultaPreco_t>("ConsultaPreco");
        std::vector<char> price(ZOLT_PRICE_TEXT_SIZE + kSlack, '\0');
        std::uint8_t out_flag = 0;
        // The entry name is fixed. Empty texts and zeros fill the other arguments, and out_flag is
        // not sent back.
        a.ints = {f ? f("", text(0).c_str(), 0, 0, 0, 0, price.data(), "", &out_flag) : -1};
        a.texts = {std::string(price.data(), 74)};
        break;
      }
      case HostOp::kFindCustomer: {
        auto f = Entry<Localizar_Cliente_t>("Localizar_Cliente");
        a.ints = {f ? f() : -1};
        break;
      }
      case HostOp::kComponentText: {
        auto f = Entry<ComponentText_t>(text(0));
        std::uint32_t size = q.ints.empty() ? 0 : static_cast<std::uint32_t>(q.ints[0]);
        // The requested size is capped at 1024; a negative int, read as unsigned, is caught by the
        // same cap.
        if (size > 1024) size = 1024;
        std::vector<char> out(size + kSlack, '\0');
        a.ints = {f ? f(out.data(), size) : -1};
        // The text ends at the first NUL within size, or at size when there is none.
        a.texts = {std::string(out.data(), strnlen(out.data(), size))};
        break;
      }
      default:
        // An unknown op answers -1, the same as a failed call.
        a.ints = {-1};
        break;
    }
    return a;
  }
};

}  // namespace

int RunLibraryHost(int in_fd, int out_fd, int parent) {
  // This is set up before any library is loaded.
  platform::EndWithParent(parent);
  Server server;
  for (;;) {
    char header[kHostHeaderLen];
    // A closed request pipe, or a failed write of the answer, ends the helper with 0; a bad header
    // or body ends it with 2.
    if (!platform::ReadExact(in_fd, header, sizeof header)) return 0;
    std::uint32_t seq = 0, length = 0;
    if (!DecodeHostHeader(header, &seq, &length)) return 2;
    std::string body(length, '\0');
    HostMessage request;
    if (!platform::ReadExact(in_fd, body.data(), body.size()) || !DecodeHostBody(body, &request)) return 2;
    // The answer reuses the request's sequence number, which LibraryHost::Call checks.
    std::string frame = EncodeHostFrame(seq, server.Serve(request));
    if (!platform::WriteExact(out_fd, frame.data(), frame.size())) return 0;
  }
}
