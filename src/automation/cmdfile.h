// Command and response files of the automation software. A command file is
// read line by line as the handlers see it: at most 511 bytes are taken per
// line (a longer line goes on as the next one) and a line's text ends at its
// first CR, LF or NUL byte. Fields are taken from their own columns; columns
// past the end of a line read as empty. A response file is built in memory
// and written whole under a temporary name in the response directory, then
// renamed into place, so that the automation software never reads half of
// it. Both files are Windows-1252 bytes, one byte per column. Also the
// response lines that more than one layout writes (product lines, parameter
// tables).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "base/textformat.h"
#include "store/recordfile.h"

// Bytes taken per line read.
constexpr std::size_t CMD_LINE_MAX = 511;
// Lines a command file may have; one more ends its reading.
constexpr int CMD_LINE_LIMIT = 50;

class CommandFile {
 public:
  CommandFile() = default;
  CommandFile(const CommandFile&) = delete;
  CommandFile& operator=(const CommandFile&) = delete;

  // Opens the file at path for reading; `name` is its name in the command
  // directory. Only a regular file is opened, never through a symbolic link.
  // False with the system error in error() when it cannot be opened (ELOOP
  // for a link, EINVAL for anything else that is not a regular file).
  bool Open(const std::string& path, const std::string& name);
  // A command file held in memory.
  void Assign(std::string bytes, const std::string& name);
  void Close();

  // The next line's text; false at end of file (nothing left to read). Every
  // line read is counted.
  bool ReadLine(std::string* line);
  // The whole content, read again from the start; the reading of lines goes
  // on where it was. False when the file cannot be read.
  bool ReadAll(std::string* out);
  int lines() const { return lines_; }
  const std::string& name() const { return name_; }
  int error() const { return error_; }

 private:
  int NextByte();

  struct Closer {
    void operator()(std::FILE* f) const {
      if (f) std::fclose(f);
    }
  };
  std::unique_ptr<std::FILE, Closer> fp_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool memory_ = false;
  int lines_ = 0;
  int error_ = 0;
  std::string name_;
};

// The columns col .. col+width-1 of a line, as many as the line has.
std::string_view Cols(std::string_view line, std::size_t col, std::size_t width);
// True when the columns hold no byte other than a blank (or none at all).
bool ColsBlank(std::string_view line, std::size_t col, std::size_t width);
// Numeric fields of a line, converted from exactly their columns (base 10,
// leading blanks skipped, a sign accepted, up to the first non-digit; empty
// or non-numeric reads 0).
std::int16_t ColInt16(std::string_view line, std::size_t col, std::size_t width);
std::int32_t ColInt32(std::string_view line, std::size_t col, std::size_t width);
std::uint32_t ColUInt32(std::string_view line, std::size_t col, std::size_t width);
// Copies the columns into a fixed-width record field, NUL-padded.
void ColsToField(std::string_view line, std::size_t col, std::size_t width, char* field, std::size_t size);

// A stored text field as it goes into a response: the bytes up to the first
// NUL, control bytes as blanks.
std::string Stored(const char* field, std::size_t width);
// A stored character as it goes into a response: NUL and control bytes as a
// blank.
char StoredChar(char c);
// A text of the automation files as the UTF-8 log shows it.
std::string ForLog(std::string_view cp1252);

// The response directory joined with the command file's name.
std::string ResponsePath(const std::string& name);

// Beginning of the hidden temporary names under which response files are
// written before they are renamed into place.
constexpr const char* RESPONSE_TEMP_PREFIX = ".zolt-resposta-";

// Called with the temporary file of a response once it is whole (and on
// disk), before it is renamed into place; false stops the write (the
// temporary file is removed). After it said yes, a rename that fails leaves
// the temporary file where it is.
using HandOver = std::function<bool(const std::string& temp)>;

// Writes a file for the automation software whole: under a short hidden
// unpredictable name in its directory first, then renamed into place, so that
// the reader never sees half of it (and a name near the file-name limit still
// leaves room for the temporary one). False, with errno set, when it could
// not be written.
bool WriteWhole(const std::string& path, std::string_view bytes, const HandOver& handOver = {});
// The same with the log lines of a response file: "Erro na abertura do
// arquivo:%s" without the directory, "ERROR %d : Could not write file %s !"
// or "Gravados %d bytes no arquivo %s", each after `prefix`.
bool WriteLogged(unsigned dwThread, const std::string& path, std::string_view bytes, const char* prefix,
                 const HandOver& handOver = {});

// A response file being built.
class ResponseFile {
 public:
  // One line: the text and CR LF.
  void Line(std::string_view text);
  // Bytes written as they are (the receipt text of a reprint).
  void Raw(std::string_view bytes);
  const std::string& bytes() const { return bytes_; }
  bool empty() const { return parts_.empty(); }

  // Writes the file at path, replacing an older one, and logs it with the
  // handler's log prefix. False when it could not be written (logged).
  bool Write(unsigned dwThread, const std::string& path, const char* prefix, const HandOver& handOver = {}) const;
  // Its log lines of the opening and the lines, as Write logs them.
  void LogLines(unsigned dwThread, const std::string& path, const char* prefix) const;

 private:
  std::string bytes_;
  std::vector<std::string> parts_;
};

// Product lines of the answers to an authorization or a query: V4 (61
// columns), V3, V2 query and V2 sale.
std::string ProductLineV4(const PrdRec& p);
std::string ProductLineV3(const PrdRec& p);
std::string ProductLineV2Query(const PrdRec& p);
std::string ProductLineV2Sale(const PrdRec& p);

// The parameter tables listed after an initialization: convênios (V4: 55
// columns; V3: "01%3.3s%-30.30s%c%c"), states, prescriber kinds and refusal
// reasons, each line without its CR LF.
std::vector<std::string> TableLines(unsigned dwThread, bool layoutV3);
std::string ConvLineV4(const ConvRec& c);
std::string ConvLineV3(const ConvRec& c);
std::string UfLine(const UfsRec& u);
std::string PresLine(const PresRec& p);
std::string MotLine(const MotRec& m);
