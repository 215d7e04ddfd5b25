/*
 * Reads command files through a byte buffer that is either refilled in 8192-byte chunks from a
 * stdio stream or holds a whole file assigned in memory, and cuts it into lines of at most
 * CMD_LINE_MAX bytes. The column helpers take fixed-width fields out of those lines and convert
 * them. ResponseFile gathers a response as one byte string, plus each piece on its own for the
 * log. WriteLogged and WriteWhole put the bytes on disk in three steps: a temporary file in the
 * target directory, an optional HandOver call, then a rename. The record line builders format
 * stored records into the response layouts.
 */
#include "automation/cmdfile.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "base/cp1252.h"
#include "base/log.h"
#include "base/numfield.h"
#include "base/state.h"
#include "base/textformat.h"
#include "platform/fs.h"

// ---------------------------------------------------------------------------
// Reading

bool CommandFile::Open(const std::string& path, const std::string& name) {
  Close();
  name_ = name;
  // Only a regular file is read: a link planted under a command name is not
  // followed, a FIFO or device not opened. The descriptor is not handed to
  // programs the terminal starts.
  int error = 0;
  // On failure OpenSharedFile reports its reason in `error`; when the descriptor is valid but
  // fdopen fails, the reason is in errno instead, which is why the next lines choose between the
  // two.
  platform::UniqueFd fd = platform::OpenSharedFile(path, &error);
  std::FILE* f = fd.valid() ? ::fdopen(fd.get(), "rb") : nullptr;
  if (!f) {
    error_ = fd.valid() ? errno : error;
    return false;
  }
  // The descriptor is released only once the stream owns it. If fdopen fails, UniqueFd closes it
  // on return; after a release, fp_'s Closer closes it exactly once.
  fd.release();
  fp_.reset(f);
  // Clearing memory_ lets NextByte refill buf_ from fp_ once the buffer is used up.
  memory_ = false;
  error_ = 0;
  return true;
}

void CommandFile::Assign(std::string bytes, const std::string& name) {
  Close();
  name_ = name;
  // buf_ now holds the whole file, and pos_ starts at 0 after Close. With memory_ set, NextByte
  // ends at the end of buf_ rather than reading a stream.
  buf_ = std::move(bytes);
  memory_ = true;
}

// Resets every member except name_, so a CommandFile can be opened again with no line count or
// error left over from the previous file.
void CommandFile::Close() {
  fp_.reset();
  buf_.clear();
  pos_ = 0;
  memory_ = false;
  lines_ = 0;
  error_ = 0;
}

// Returns a byte as 0..255, or -1 at the end. buf_ is resized to the count fread returned, so
// `pos_ < buf_.size()` marks exactly the bytes still unread in the current chunk.
int CommandFile::NextByte() {
  if (pos_ < buf_.size()) return static_cast<unsigned char>(buf_[pos_++]);
  if (memory_ || !fp_) return -1;
  buf_.resize(8192);
  std::size_t n = std::fread(buf_.data(), 1, buf_.size(), fp_.get());
  buf_.resize(n);
  pos_ = 0;
  if (n == 0) return -1;
  return static_cast<unsigned char>(buf_[pos_++]);
}

bool CommandFile::ReadAll(std::string* out) {
  if (memory_) {
    *out = buf_;
    return true;
  }
  std::FILE* f = fp_.get();
  if (!f) return false;
  // ftell counts the bytes already pulled into buf_, not the bytes ReadLine has used. For example,
  // after the first refill of a 3000-byte file it is 3000. Seeking back to it afterwards makes the
  // next refill continue after that chunk.
  const long at = std::ftell(f);
  if (at < 0 || std::fseek(f, 0, SEEK_SET) != 0) return false;
  out->clear();
  char chunk[8192];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->append(chunk, n);
  const bool read = !std::ferror(f);
  // The error flag is read into `read` first; then the end-of-file and error flags left by the
  // full read are cleared before seeking back.
  std::clearerr(f);
  return std::fseek(f, at, SEEK_SET) == 0 && read;
}

bool CommandFile::ReadLine(std::string* line) {
  line->clear();
  std::size_t taken = 0;
  bool ended = false;  // the text stopped at a CR, LF or NUL
  // `taken` counts every byte used, terminators included. A 600-byte line with no LF comes back as
  // 511 bytes, and the next call returns its other 89. For "ab\rc\n", taken is 5 and the line is
  // "ab".
  while (taken < CMD_LINE_MAX) {
    int c = NextByte();
    if (c < 0) break;
    ++taken;
    if (c == '\n') break;
    if (c == '\r' || c == '\0') ended = true;
    if (!ended) line->push_back(static_cast<char>(c));
  }
  // A lone "\n" still counts as a line, with empty text. Only reading no byte at all means the end
  // of the file.
  if (taken == 0) return false;
  ++lines_;
  return true;
}

// ---------------------------------------------------------------------------
// Columns and fields

std::string_view Cols(std::string_view line, std::size_t col, std::size_t width) {
  // A col past the end gives an empty view, and substr shortens width to what the line has.
  if (col >= line.size()) return {};
  return line.substr(col, width);
}

bool ColsBlank(std::string_view line, std::size_t col, std::size_t width) {
  for (char c : Cols(line, col, width))
    if (c != ' ') return false;
  return true;
}

namespace {

// The field as the conversions take it: exactly `width` bytes, NUL-padded.
std::string Padded(std::string_view line, std::size_t col, std::size_t width) {
  // Shorter lines are padded with NUL bytes, so the conversion reads exactly `width` bytes and
  // never goes past the end of the string.
  std::string f(Cols(line, col, width));
  f.resize(width, '\0');
  return f;
}

}  // namespace

std::int16_t ColInt16(std::string_view line, std::size_t col, std::size_t width) {
  return FieldToInt16(Padded(line, col, width).c_str(), static_cast<int>(width));
}

std::int32_t ColInt32(std::string_view line, std::size_t col, std::size_t width) {
  return FieldToInt32(Padded(line, col, width).c_str(), static_cast<int>(width));
}

std::uint32_t ColUInt32(std::string_view line, std::size_t col, std::size_t width) {
  return FieldToUInt32(Padded(line, col, width).c_str(), static_cast<int>(width));
}

void ColsToField(std::string_view line, std::size_t col, std::size_t width, char* field, std::size_t size) {
  // The field is zeroed first, and the copy is capped at `size`. When the columns fill all `size`
  // bytes, no NUL byte remains in the field.
  std::memset(field, 0, size);
  std::string_view v = Cols(line, col, std::min(width, size));
  if (!v.empty()) std::memcpy(field, v.data(), v.size());
}

// The comparison is done as unsigned char, so Windows-1252 bytes from 128 to 255 stay unchanged
// and only bytes 0 to 31 become blanks.
char StoredChar(char c) { return static_cast<unsigned char>(c) < 32 ? ' ' : c; }

std::string Stored(const char* field, std::size_t width) {
  // strnlen stops at `width` when the field holds no NUL byte.
  std::string s(field, strnlen(field, width));
  for (char& c : s) c = StoredChar(c);
  return s;
}

std::string ForLog(std::string_view cp1252) { return Cp1252ToUtf8(cp1252); }

std::string ResponsePath(const std::string& name) { return platform::JoinPath(Settings().gszPathResposta.get(), name); }

// ---------------------------------------------------------------------------
// Response files

void ResponseFile::Line(std::string_view text) {
  parts_.emplace_back(text);
  // Each part keeps its CR LF in bytes_. LogLines strips it off for the log.
  parts_.back() += "\r\n";
  bytes_ += parts_.back();
}

void ResponseFile::Raw(std::string_view bytes) {
  parts_.emplace_back(bytes);
  bytes_ += bytes;
}

namespace {

std::string DirOf(const std::string& path) {
  // Keeps the trailing '/': "resp/A.txt" gives "resp/". A bare name such as "A.txt" gives ".", so
  // the temporary file goes to the current directory.
  const std::string dir = path.substr(0, path.find_last_of('/') + 1);
  return dir.empty() ? "." : dir;
}

}  // namespace

bool WriteWhole(const std::string& path, std::string_view bytes, const HandOver& handOver) {
  std::string tmp;
  // The automation software reads it: its permission bits follow the
  // response directory.
  const std::string dir = DirOf(path);
  // The fourth argument is true exactly when a HandOver is given.
  if (!platform::WriteTempFile(dir, RESPONSE_TEMP_PREFIX, bytes, static_cast<bool>(handOver), &tmp,
                               static_cast<int>(platform::HandOverMode(dir))))
    return false;
  if (handOver && !handOver(tmp)) {
    platform::POS_iDeleteFile(tmp);
    // A refused hand-over is given EIO so that WriteLogged, which logs errno, has an error number
    // to show.
    errno = EIO;
    return false;
  }
  if (platform::RenamePath(tmp, path)) return true;
  // Once handed over the temporary file is the answer's only copy: it stays,
  // to be renamed later.
  const int error = errno;
  if (!handOver) platform::POS_iDeleteFile(tmp);
  errno = error;
  return false;
}

bool ResponseFile::Write(unsigned dwThread, const std::string& path, const char* prefix,
                         const HandOver& handOver) const {
  // The lines are logged before the write, so the content shows in the log even when the write
  // fails.
  LogLines(dwThread, path, prefix);
  return WriteLogged(dwThread, path, bytes_, prefix, handOver);
}

void ResponseFile::LogLines(unsigned dwThread, const std::string& path, const char* prefix) const {
  Log(dwThread, "%sAbrindo arquivo de retorno:%s", prefix, path.c_str());
  for (const std::string& part : parts_) {
    std::string_view text = part;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    Log(dwThread, "%sGravando arquivo de retorno:%s", prefix, ForLog(text).c_str());
  }
}

bool WriteLogged(unsigned dwThread, const std::string& path, std::string_view bytes, const char* prefix,
                 const HandOver& handOver) {
  // A missing directory gets its own log line, and no temporary file is tried.
  if (!platform::IsDirectory(DirOf(path))) {
    Log(dwThread, "%sErro na abertura do arquivo:%s", prefix, path.c_str());
    return false;
  }
  if (!WriteWhole(path, bytes, handOver)) {
    Log(dwThread, "%sERROR %d : Could not write file %s !", prefix, errno, path.c_str());
    return false;
  }
  Log(dwThread, "%sGravados %d bytes no arquivo %s", prefix, static_cast<int>(bytes.size()), path.c_str());
  return true;
}

// ---------------------------------------------------------------------------
// Lines shared by the layouts

std::string ProductLineV4(const PrdRec& p) {
  // Field widths are 13+2+5×7+1+2+8, which gives the 61 columns.
  return Fmt("%-13.13s%02d%07ld%07ld%07ld%07ld%07ld%c%-2.2s%-8.8s", Stored(p.PRD_CODIGO, 13).c_str(),
             static_cast<int>(p.PRD_QTDAPROV), static_cast<long>(p.PRD_PMC), static_cast<long>(p.PRD_PFINAL),
             static_cast<long>(p.PRD_PFABRICA), static_cast<long>(p.PRD_PAQUISI), static_cast<long>(p.PRD_VREPASSE),
             StoredChar(p.PRD_MENPRC), Stored(p.PRD_MOT, 2).c_str(), Stored(p.PRD_CAT_COD, 8).c_str());
}

std::string ProductLineV3(const PrdRec& p) {
  // Unlike V4, the code is padded with zeros, the fifth price is written as 0 instead of
  // PRD_PFABRICA, PRD_MENPRC is replaced by a blank, and the last two fields are aligned to the
  // right. The line is still 61 columns.
  return Fmt("%s%02d%07ld%07ld%07ld%07ld%07ld %2.2s%8.8s", ZeroPadded(Stored(p.PRD_CODIGO, 13), 13).c_str(),
             static_cast<int>(p.PRD_QTDAPROV), static_cast<long>(p.PRD_PMC), static_cast<long>(p.PRD_PFINAL), 0L,
             static_cast<long>(p.PRD_PAQUISI), static_cast<long>(p.PRD_VREPASSE), Stored(p.PRD_MOT, 2).c_str(),
             Stored(p.PRD_CAT_COD, 8).c_str());
}

std::string ProductLineV2Query(const PrdRec& p) {
  // V3 without the category: 53 columns.
  return Fmt("%s%02d%07ld%07ld%07ld%07ld%07ld %2.2s", ZeroPadded(Stored(p.PRD_CODIGO, 13), 13).c_str(),
             static_cast<int>(p.PRD_QTDAPROV), static_cast<long>(p.PRD_PMC), static_cast<long>(p.PRD_PFINAL), 0L,
             static_cast<long>(p.PRD_PAQUISI), static_cast<long>(p.PRD_VREPASSE), Stored(p.PRD_MOT, 2).c_str());
}

std::string ProductLineV2Sale(const PrdRec& p) {
  // Code, quantity and two prices only: 29 columns.
  return Fmt("%s%02d%07ld%07ld", ZeroPadded(Stored(p.PRD_CODIGO, 13), 13).c_str(), static_cast<int>(p.PRD_QTDAPROV),
             static_cast<long>(p.PRD_PMC), static_cast<long>(p.PRD_PFINAL));
}

std::string ConvLineV4(const ConvRec& c) {
  // Type 01, with widths 12+30+1+1+7+1+1 after the type, which gives 55 columns.
  return Fmt("01%-12.12s%-30.30s%c%c%-7.7s%c%c", Stored(c.CODIGO, 12).c_str(), Stored(c.NOME, 30).c_str(),
             StoredChar(c.REC), StoredChar(c.TIPO), Stored(c.TABPRC, 7).c_str(), StoredChar(c.RETEN),
             StoredChar(c.EXAUTO));
}

std::string ConvLineV3(const ConvRec& c) {
  // "%3.3s" keeps only the first three bytes of the code, right-aligned: a code of "12345" is
  // written as "123".
  return Fmt("01%3.3s%-30.30s%c%c", Stored(c.CODIGO, 12).c_str(), Stored(c.NOME, 30).c_str(), StoredChar(c.REC),
             StoredChar(c.TIPO));
}

std::string UfLine(const UfsRec& u) { return Fmt("02%-2.2s", Stored(u.UF, 2).c_str()); }

std::string PresLine(const PresRec& p) {
  // Only the first byte of CODIGO is written.
  return Fmt("03%c%-20.20s", StoredChar(p.CODIGO[0]), Stored(p.DESC, 20).c_str());
}

std::string MotLine(const MotRec& m) {
  return Fmt("05%-2.2s%-36.36s", Stored(m.CODIGO, 2).c_str(), Stored(m.DESC, 36).c_str());
}

// Lines come in a fixed order, each table in the order ReadAllRecords returns it: convênios (01),
// states (02), prescriber kinds (03), refusal reasons (05).
std::vector<std::string> TableLines(unsigned dwThread, bool layoutV3) {
  std::vector<std::string> lines;
  for (const ConvRec& c : ReadAllRecords<ConvRec>(dwThread, FILE_CONV))
    lines.push_back(layoutV3 ? ConvLineV3(c) : ConvLineV4(c));
  for (const UfsRec& u : ReadAllRecords<UfsRec>(dwThread, FILE_UFS)) lines.push_back(UfLine(u));
  for (const PresRec& p : ReadAllRecords<PresRec>(dwThread, FILE_PRES)) lines.push_back(PresLine(p));
  for (const MotRec& m : ReadAllRecords<MotRec>(dwThread, FILE_MOT)) lines.push_back(MotLine(m));
  return lines;
}
