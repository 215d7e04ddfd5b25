// Hands arbitrary responses to the response reader, for every request type,
// against a real store in a temporary directory: the checks, the parameter
// and table records of an initialization, the product results, the
// prescription and the dependents must take anything the host sends.
//
// Input: byte 0 selects the request type (1-6) and the class of the
// transaction (bits 3-4); byte 1 holds flags: bit 0 adds the fields that pass
// the reader's checks (11, 24, 40, 42) unless the input carries them, bit 1
// writes field 60's length in base 36, bit 2 sets the result-append flag. The
// rest are fields: a field number, a 2-byte big-endian length and the data.
// The response is built with the codec, so that most inputs decode and reach
// the reader's own logic.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "base/state.h"
#include "iso8583/codec.h"
#include "iso8583/request.h"
#include "iso8583/response.h"
#include "platform/fs.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "base/records.h"
#include "store/params.h"

namespace {

constexpr unsigned kThread = THREAD_WORKER;
constexpr unsigned kBuilder = 1;
constexpr std::uint32_t kNsu = 4321;
constexpr const char* kFarmId = "000000000012345";

InitRec g_init;
std::string g_dir;

void RemoveStore() {
  POS_DBClose(-1);
  std::error_code error;
  std::filesystem::remove_all(g_dir, error);
}

void OpenChannel(unsigned t) {
  Channel(t).iProtocol = PROT_ASCII | PROT_TCP;
  Channel(t).mode = MODE_ASCII_MTI | MODE_ASCII_NUM | MODE_HEX_BIN | MODE_CONNECTED;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A memory file system when there is one: the store syncs every write.
  std::random_device random;
  std::error_code error;
  const std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : std::filesystem::temp_directory_path();
  g_dir = (base / ("zolt-fuzz-readmsg-" + std::to_string(random()))).string() + "/";
  if (!platform::MakeDirs(g_dir)) return 1;
  std::atexit(RemoveStore);
  // The diagnostic log has nowhere to go; the store lives in the directory.
  UseWorkingDir("/nonexistent-zolt-fuzz/");
  if (POS_iSetStoreDir(g_dir) != 0 || POS_iDBOpen(0, nullptr) != 0) return 1;
  g_init = InitRec{};
  std::memcpy(g_init.COM_VERSAO, "0003", 4);
  std::memcpy(g_init.FARM_VERSAO, "0007", 4);
  std::memcpy(g_init.FARM_ID, kFarmId, 15);
  OpenChannel(kThread);
  OpenChannel(kBuilder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 3 * ISO8583_BUFSIZE) return 0;
  const int type = data[0] % 6 + 1;
  const int cls = (data[0] >> 3) % 4 + 1;
  const std::uint8_t flags = data[1];

  std::map<int, std::string> fields;
  for (std::size_t i = 2; i + 3 <= size;) {
    const int field = data[i] % 128 + 1;
    const std::size_t length = std::min<std::size_t>((data[i + 1] << 8) | data[i + 2], size - i - 3);
    fields[field].assign(reinterpret_cast<const char*>(data + i + 3), length);
    i += 3 + length;
  }
  if (flags & 1) {
    fields.emplace(11, "004321");
    fields.emplace(24, "9");
    fields.emplace(40, "004");
    fields.emplace(42, kFarmId);
  }

  OpenChannel(kThread);
  OpenChannel(kBuilder);
  if (ISO8583_SetMessage(kBuilder, "0110") != ISO8583_OK) return 0;
  for (const auto& [field, value] : fields) {
    const int length = static_cast<int>(value.size());
    if (field == 60 && (flags & 2)) ISO8583_PutFieldBase36(kBuilder, field, value.data(), length);
    else ISO8583_PutField(kBuilder, field, value.data(), length);
  }
  const unsigned char* bytes = nullptr;
  int length = 0;
  if (ISO8583_FinishMessage(kBuilder, &bytes, &length) != ISO8583_OK) return 0;
  if (ISO8583_LoadResponse(kThread, bytes, length) != ISO8583_OK) return 0;
  if (ISO8583_DecodeHeader(kThread, nullptr) != ISO8583_OK) return 0;

  *EditInit() = g_init;
  *EditPfix() = PfixRec{};
  std::memcpy(EditPfix()->PFIX_CODPOS, "00001234", 8);
  *EditOper() = OperRec{};
  EditOper()->OPER_NSU = kNsu;
  TransactionContext() = LotRec{};
  TransactionContext().LOT_TIPOTR = static_cast<std::uint8_t>(type);
  TransactionContext().LOT_CONVTP = static_cast<std::uint8_t>(cls);
  TransactionContext().LOT_NSUPOS = kNsu;
  TransactionContext().LOT_TENTATIVA = '1';
  MsgSetResultAppend((flags & 4) != 0);
  ReadMsg(kThread);
  return 0;
}
