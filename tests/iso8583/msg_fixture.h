// Fixture of the request builder and response reader tests: a terminal
// directory with its own database, the worker's message channel open in the
// ASCII mode every link uses, known parameter records, a fixed clock and a
// recording user interface; and helpers to decode a finished message and to
// fill the product files.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/state.h"
#include "iso8583/codec.h"
#include "iso8583/request.h"
#include "iso8583/response.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "base/records.h"
#include "support/tempstore.h"
#include "support/testing.h"
#include "store/params.h"

namespace msg_test {

constexpr unsigned T = THREAD_WORKER;  // the channel the transactions use
constexpr unsigned DECODER = 1;        // a second channel to read finished messages back
constexpr const char* CODPOS = "00001234";
constexpr const char* FARM_ID = "000000000012345";

inline void OpenChannel(unsigned t) {
  Channel(t).iProtocol = PROT_ASCII | PROT_TCP;
  Channel(t).mode = MODE_ASCII_MTI | MODE_ASCII_NUM | MODE_HEX_BIN | MODE_CONNECTED;
}

// A message as the other side reads it: MTI and every field present.
struct Msg {
  std::string mti;
  std::map<int, std::string> fields;
  bool Has(int n) const { return fields.count(n) != 0; }
  std::string operator[](int n) const {
    auto it = fields.find(n);
    return it == fields.end() ? std::string("<absent>") : it->second;
  }
};

inline Msg Decode(const std::string& bytes) {
  Msg m;
  EXPECT_EQ(ISO8583_LoadResponse(DECODER, bytes.data(), static_cast<int>(bytes.size())), ISO8583_OK);
  char mti[5] = {};
  EXPECT_EQ(ISO8583_DecodeHeader(DECODER, mti), ISO8583_OK);
  m.mti = mti;
  std::string buf(ISO8583_BUFSIZE, '\0');
  for (int n = 2; n <= 128; ++n) {
    int length = 0;
    int rc = ISO8583_GetField(DECODER, n, buf.data(), ISO8583_BUFSIZE, &length);
    if (rc == ISO8583_OK) m.fields[n] = buf.substr(0, static_cast<std::size_t>(length));
    else if (rc != ISO8583_NOFIELD) ADD_FAILURE() << "field " << n << " unreadable: " << rc;
  }
  return m;
}

// The finished bytes of the request built in the worker's channel.
inline std::string FinishedBytes() {
  const unsigned char* bytes = nullptr;
  int length = 0;
  EXPECT_EQ(ISO8583_FinishMessage(T, &bytes, &length), ISO8583_OK);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)) : "";
}
inline Msg Sent() { return Decode(FinishedBytes()); }

// The value of a field of a packed record (a reference to it would be
// misaligned).
template <typename V>
V Copy(V value) {
  return value;
}

// "%-N.Ns" of a text.
inline std::string Left(const std::string& text, std::size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

inline PrdRec Product(const std::string& code, int tipo, int quantity, std::uint32_t storePrice = 0,
                      std::uint32_t pmc = 0) {
  PrdRec p{};
  std::memcpy(p.PRD_CODIGO, code.data(), std::min<std::size_t>(code.size(), sizeof p.PRD_CODIGO));
  p.PRD_TIPO = static_cast<std::uint8_t>(tipo);
  p.PRD_QTDSOL = static_cast<std::uint16_t>(quantity);
  p.PRD_PLOJA = storePrice;
  p.PRD_PMC = pmc;
  return p;
}

// 13-digit code of the n-th test product.
inline std::string Code(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "7890000%06d", n % 1000000);
  return buf;
}

inline void Append(int file, const PrdRec& p) {
  int next = POS_iFileRecords(T, file, REC_LEN_PRD);
  ASSERT_EQ(POS_iFileLastRecno(T, file, &next), 0);
  ASSERT_EQ(POS_iFileWrite(T, file, next, REC_LEN_PRD, &p), 0);
}

inline std::vector<PrdRec> Records(int file) {
  std::vector<PrdRec> out;
  int count = POS_iFileRecords(T, file, REC_LEN_PRD);
  for (int i = 0; i < count; ++i) {
    PrdRec p{};
    EXPECT_EQ(POS_iFileRead(T, file, i, REC_LEN_PRD, &p), 0);
    out.push_back(p);
  }
  return out;
}

class MsgTest : public testing_support::TempStoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempStoreTest::SetUp());
    clock.clock.SetLocal(2009, 3, 26, 14, 5, 9);
    OpenChannel(T);
    OpenChannel(DECODER);
    Channel(T).est_rowid = 0;

    *EditPfix() = PfixRec{};
    std::memcpy(EditPfix()->PFIX_CODPOS, CODPOS, 8);
    *EditInit() = InitRec{};
    std::memcpy(EditInit()->COM_VERSAO, "0003", 4);
    std::memcpy(EditInit()->FARM_VERSAO, "0007", 4);
    std::memcpy(EditInit()->FARM_ID, FARM_ID, 15);
    *EditOper() = OperRec{};
    EditOper()->OPER_NSU = 4321;
    EditOper()->OPER_CC_PBM = 11;
    EditOper()->OPER_CC_CON = 22;
    TransactionContext() = LotRec{};
    TransactionContext().LOT_NSUPOS = 4321;
    TransactionContext().LOT_TENTATIVA = '1';

    MsgClearMultiMessage();
    MsgSetResultAppend(false);
    MsgSetFidelityCard("");
    gbSilencioso = false;
    InitRequested() = false;
    Settings().gszCNPJ = "";
    Settings().gszSerialNumber = "0A1B2C3D4E5F6G7";
    Settings().gszURLDownload = "";
    Settings().gbDigitaPreco = false;
    Settings().gdwTimeoutPreco = 0;
    Settings().gbConsDepArq = false;
    Settings().gdwTimeoutDepend = 0;
    Settings().gbConsRarurizi = false;
  }

  // Texts of the message boxes shown so far.
  std::vector<std::string> Reports() const {
    std::vector<std::string> out;
    for (const auto& b : ui.boxes()) out.push_back(b.text);
    return out;
  }
  testing_support::RecordingUi ui;
  testing_support::ScopedUi scoped_ui{&ui};
  testing_support::ScopedClock clock;
};

}  // namespace msg_test
