// Encoding and decoding speed of the codec on the largest everyday exchange:
// a first authorization request with ten prescribed products and its 0110
// answer with ten product results. Arg 1 logs to a file as the terminal
// does (one log write per field); arg 0 measures the codec alone, without a
// log directory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/state.h"
#include "iso8583/codec.h"

namespace {

// Two separate channels are used. The request is built, and the host's answer decoded, on channel
// 2, while channel 1 only builds that answer, so building it never touches the buffer being
// decoded.
constexpr unsigned kThread = 2;
constexpr unsigned kHost = 1;

// Both channels get the same protocol and mode bits, so the bytes encoded on the host channel can
// be decoded on the terminal channel. Each benchmark calls this before its first build.
void Open(unsigned t) {
  Channel(t).iProtocol = PROT_ASCII | PROT_TCP;
  Channel(t).mode = MODE_ASCII_MTI | MODE_ASCII_NUM | MODE_HEX_BIN | MODE_CONNECTED;
}

// Places the codec's log for one benchmark. With to_file false, the working directory is set to
// the empty string and dir_ stays empty, so the destructor removes nothing.
class LogPlace {
 public:
  explicit LogPlace(bool to_file) {
    if (!to_file) {
      UseWorkingDir("");
      return;
    }
    // The steady_clock count keeps the directory name apart from other runs. The directory is
    // created before UseWorkingDir receives its path with a trailing "/".
    dir_ = std::filesystem::temp_directory_path() / ("iso8583_bench_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir_);
    UseWorkingDir(dir_.string() + "/");
  }
  // Runs when the benchmark function returns, after the timed loop, and removes the directory
  // together with every log file written into it.
  ~LogPlace() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

 private:
  std::filesystem::path dir_;
};

// The product lists of the request: ten priced products, two without
// prescription.
struct Products {
  // Each priced entry is 13+2+7+7+7+8 = 44 characters. For i = 0 it is "7891000000000", "01",
  // "0001590", "0001290", "TAB0001", "ABCDEFGH". The quantity i % 3 + 1 cycles through 1 to 3.
  // snprintf with size 45 also writes a NUL, which the next entry overwrites; the last NUL lands
  // at index 440.
  Products() {
    for (int i = 0; i < 10; ++i)
      std::snprintf(priced + 44 * i, 45, "%13.13s%02d%07d%07d%7.7s%8.8s",
                    ("789100000000" + std::to_string(i)).c_str(), i % 3 + 1, 1590 + i, 1290 + i, "TAB0001", "ABCDEFGH");
    // Each entry without prescription is 13+2+7 = 22 characters: a code, quantity 01 and price
    // 0000990.
    for (int i = 0; i < 2; ++i)
      std::snprintf(others + 22 * i, 23, "%13.13s%02d%07d", ("789200000000" + std::to_string(i)).c_str(), 1, 990);
  }
  // Ten 44-character entries plus the final NUL; others likewise holds two 22-character entries
  // plus its NUL.
  char priced[10 * 44 + 1];
  char others[2 * 22 + 1];
};

// The 0100 request: card, processing code, NSU, price flag, control code,
// network, layout, terminal, pharmacy, prescription, ten priced products,
// two products without prescription and the patient.
int BuildRequest(unsigned t, const Products& p) {
  const char* products = p.priced;
  const char* others = p.others;
  const std::uint32_t nsu = 123;
  const std::uint16_t control = 17;
  // Every call runs even after one has failed. The codes are ORed, so a single comparison with
  // ISO8583_OK covers the whole build without saying which field failed.
  int rc = ISO8583_SetMessage(t, "0100");
  rc |= ISO8583_PutField(t, 2, "6034000000000012", ISO_STRING);
  rc |= ISO8583_PutField(t, 3, "000000", ISO_STRING);
  rc |= ISO8583_PutField(t, 11, &nsu, ISO_U32);
  rc |= ISO8583_PutField(t, 18, "2", ISO_STRING);
  rc |= ISO8583_PutField(t, 23, &control, ISO_U16);
  rc |= ISO8583_PutField(t, 24, "9", ISO_STRING);
  rc |= ISO8583_PutField(t, 40, "004", ISO_STRING);
  rc |= ISO8583_PutField(t, 41, "00000012", ISO_STRING);
  rc |= ISO8583_PutField(t, 42, "FARMACIA0000001", ISO_STRING);
  rc |= ISO8583_PutField(t, 60, "0903261000067890SP", ISO_STRING);
  rc |= ISO8583_PutField(t, 61, products, ISO_STRING);
  rc |= ISO8583_PutField(t, 62, others, ISO_STRING);
  rc |= ISO8583_PutField(t, 63, "MARIA DA SILVA                                        ", ISO_STRING);
  rc |= ISO8583_FinishMessage(t);
  return rc;
}

// The host's 0110 with ten 93-character product results. More than 1002
// bytes follow the field 60 prefix, so the host writes it in base 36.
std::string BuildResponse() {
  std::string items;
  for (int i = 0; i < 10; ++i) {
    char item[94];
    // Each result is 13+40+2+5×7+1+2 = 93 characters, so item[94] holds it and its NUL. "%-40.40s"
    // pads the 36-character description with blanks to 40. Ten results make 930 bytes.
    std::snprintf(item, sizeof item, "%13.13s%-40.40s%02d%07d%07d%07d%07d%07d%1d%02d",
                  ("789100000000" + std::to_string(i)).c_str(), "DIPIRONA SODICA 500MG 10 COMPRIMIDOS", 1, 1590, 1190,
                  1000, 900, 100, 1, 0);
    items += item;
  }
  const std::uint32_t nsu = 123;
  int rc = ISO8583_SetMessage(kHost, "0110");
  rc |= ISO8583_PutField(kHost, 3, "000000", ISO_STRING);
  rc |= ISO8583_PutField(kHost, 11, &nsu, ISO_U32);
  rc |= ISO8583_PutField(kHost, 23, "018", ISO_STRING);
  rc |= ISO8583_PutField(kHost, 24, "9", ISO_STRING);
  rc |= ISO8583_PutField(kHost, 37, "000000456789", ISO_STRING);
  rc |= ISO8583_PutField(kHost, 39, "00", ISO_STRING);
  rc |= ISO8583_PutField(kHost, 40, "004", ISO_STRING);
  rc |= ISO8583_PutField(kHost, 41, "00000012", ISO_STRING);
  rc |= ISO8583_PutField(kHost, 42, "FARMACIA0000001", ISO_STRING);
  rc |= ISO8583_PutFieldBase36(kHost, 60, "0903260000001000067890SP", 24);
  // Field 61 is given its explicit length, 930, instead of ISO_STRING.
  rc |= ISO8583_PutField(kHost, 61, items.data(), static_cast<int>(items.size()));
  rc |= ISO8583_PutField(kHost, 62, "Autorizacao aprovada", ISO_STRING);
  rc |= ISO8583_PutField(kHost, 63, "MARIA DA SILVA          ", ISO_STRING);
  // The encoded bytes are copied into the returned string. On any failure an empty string comes
  // back, which the decode benchmark reports as an error.
  const unsigned char* bytes = nullptr;
  int length = 0;
  rc |= ISO8583_FinishMessage(kHost, &bytes, &length);
  return rc == ISO8583_OK ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string();
}

int DecodeResponse(unsigned t, const std::string& response) {
  // One buffer serves every text field, and each GetField overwrites it; only the ORed return code
  // is used. Field 61's 930 bytes fit within its 1024.
  static char out[1024];
  std::uint32_t u32 = 0;
  std::uint16_t u16 = 0;
  int length = 0;
  char mti[5];
  int rc = ISO8583_LoadResponse(t, response.data(), static_cast<int>(response.size()));
  rc |= ISO8583_DecodeHeader(t, mti);
  rc |= ISO8583_GetField(t, 3, out, sizeof out, &length);
  rc |= ISO8583_GetField(t, 11, &u32, ISO_U32, &length);
  rc |= ISO8583_GetField(t, 23, &u16, ISO_U16, &length);
  rc |= ISO8583_GetField(t, 24, &u32, ISO_U32, &length);
  rc |= ISO8583_GetField(t, 37, &u32, ISO_U32, &length);
  rc |= ISO8583_GetField(t, 39, out, sizeof out, &length);
  rc |= ISO8583_GetField(t, 40, out, sizeof out, &length);
  rc |= ISO8583_GetField(t, 41, out, sizeof out, &length);
  rc |= ISO8583_GetField(t, 42, out, sizeof out, &length);
  rc |= ISO8583_GetField(t, 60, out, sizeof out, &length);
  rc |= ISO8583_GetField(t, 61, out, sizeof out, &length);
  rc |= ISO8583_GetField(t, 62, out, 254, &length);
  rc |= ISO8583_GetField(t, 63, out, sizeof out, &length);
  return rc;
}

// LogPlace is constructed first, so the log directory exists before the first build and is removed
// only after the loop. The bytes counter is write_pos minus start_pos after the last build, that
// is, the size of one encoded request.
void BM_EncodeAuthorizationRequest(benchmark::State& state) {
  LogPlace log(state.range(0) != 0);
  Open(kThread);
  const Products products;
  for (auto _ : state) {
    if (BuildRequest(kThread, products) != ISO8583_OK) {
      state.SkipWithError("request not built");
      break;
    }
    benchmark::DoNotOptimize(Channel(kThread).buffer[Channel(kThread).start_pos]);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes"] = Channel(kThread).write_pos - Channel(kThread).start_pos;
}
BENCHMARK(BM_EncodeAuthorizationRequest)->Arg(0)->Arg(1);

// The response is built once, outside the loop, so only decoding is timed. When SkipWithError is
// called before the loop, the library does not enter it.
void BM_DecodeAuthorizationResponse(benchmark::State& state) {
  LogPlace log(state.range(0) != 0);
  Open(kThread);
  Open(kHost);
  const std::string response = BuildResponse();
  if (response.empty()) state.SkipWithError("response not built");
  for (auto _ : state) {
    if (DecodeResponse(kThread, response) != ISO8583_OK) {
      state.SkipWithError("response not decoded");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes"] = static_cast<double>(response.size());
}
BENCHMARK(BM_DecodeAuthorizationResponse)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
