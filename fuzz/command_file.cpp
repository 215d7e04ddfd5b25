// Reads arbitrary bytes as a command file of the automation software. The
// first input byte chooses the layout (V4, V3, V2); the rest is the file.
// Lines are read as the handlers read them (each at most 511 bytes, without
// CR, LF or NUL, the count of lines right); the header line goes through the
// layout's authorization and balance header parsing and the card masking of
// the log, every other line through each kind of detail line the layout
// reads. Nothing may read outside a line or a record field.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "automation/cmdfile.h"
#include "automation/dispatcher.h"
#include "base/carddata.h"
#include "base/records.h"
#include "base/state.h"
#include "transactions/workers.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The log has nowhere to go: every write fails at once.
  UseWorkingDir("/dev/null/");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int layout = data[0] % 3;
  const dispatch::LineRules rules =
      layout == 0 ? dispatch::LineRulesV4() : layout == 1 ? dispatch::LineRulesV3() : dispatch::LineRulesV2();
  CommandFile file;
  file.Assign(std::string(reinterpret_cast<const char*>(data + 1), size - 1), "fuzz");
  std::string line;
  std::size_t lines = 0;
  while (file.ReadLine(&line)) {
    ++lines;
    Check(line.size() <= CMD_LINE_MAX);
    Check(line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    Check(file.lines() == static_cast<int>(lines));
    if (lines == 1) {
      (void)ColInt16(line, 4, 2);
      (void)ColInt16(line, 6, 2);
      (void)Cols(line, 0, 4);
      LotRec t{};
      char track2[TRACK2_LEN + 1];
      char track1[TRACK1_LEN + 1];
      if (rules.authorization) {
        dispatch::TakeAuthorizationHeader(line, *rules.authorization, &t, track2, track1);
        Check(std::memchr(track2, '\0', sizeof track2) != nullptr && std::memchr(track1, '\0', sizeof track1));
      }
      if (rules.balance) {
        dispatch::TakeBalanceHeader(line, *rules.balance, &t, track2, track1);
        Check(std::memchr(track2, '\0', sizeof track2) != nullptr && std::memchr(track1, '\0', sizeof track1));
        // The card and tracks as the log notes them, then the line as logged.
        NoteCardData(Cols(line, 6, 19), track2, track1);
        std::string logged = line;
        MaskCardData(logged);
        Check(logged.size() == line.size());
        ForgetCardData();
      }
      continue;
    }
    for (const dispatch::DetailRules& r : rules.details) {
      const PrdRec p = dispatch::DetailFields(line, r);
      Check(p.PRD_TIPO == 1);
    }
  }
  Check(lines <= size);
  return 0;
}
