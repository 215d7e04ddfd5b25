/*
 * Turns fault rules from the command line into FaultSpec values and decides, request by request,
 * which rule fires. Kind names live in one table that both parsing and naming search. ParseFault
 * splits a rule at colons and takes the first part as the kind. The remaining key=value pairs are
 * accepted only where they apply to that kind, and the result is written only when every part is
 * valid. FaultSet keeps each rule with counters of matching requests and occurrences, so skip and
 * times apply per rule for as long as the set lives.
 */
#include "faults.h"

#include <cctype>
#include <cstdlib>

#include "base/textformat.h"

namespace centralsim {

namespace {

struct KindName {
  FaultKind kind;
  const char* name;
};

// Searched linearly; names must stay distinct because ParseFault keeps the last match it finds.
constexpr KindName kKinds[] = {
    {FaultKind::Delay, "delay"},           {FaultKind::NoAnswer, "no-answer"},
    {FaultKind::DropBefore, "drop-before"}, {FaultKind::DropAfter, "drop-after"},
    {FaultKind::ResetBefore, "reset-before"},
    {FaultKind::WrongMti, "wrong-mti"},     {FaultKind::WrongNsu, "wrong-nsu"},
    {FaultKind::BadCrc, "bad-crc"},         {FaultKind::NakFirst, "nak-first"},
    {FaultKind::Garbage, "garbage"},        {FaultKind::InitRequest, "init-request"},
};

// True only for exactly n characters, all of them digits.
bool Digits(const std::string& s, std::size_t n) { return s.size() == n && NoNonDigit(s); }


// Empty parts are kept: "a::b" gives "a", "", "b", and an empty text gives one empty part, so
// parts[0] always exists.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t p = s.find(sep, start);
    parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return parts;
}

}  // namespace

const char* FaultKindName(FaultKind kind) {
  for (const KindName& k : kKinds)
    if (k.kind == kind) return k.name;
  return "?";
}

bool ParseBoundedInt(const std::string& text, int lo, int hi, int* out) {
  // At most nine digits keeps the value below 1,000,000,000, within int, so atoi cannot overflow.
  if (text.size() > 9 || !DigitsOnly(text)) return false;
  int v = std::atoi(text.c_str());
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool ParseFault(const std::string& spec, FaultSpec* out, std::string* error) {
  std::string dummy;
  if (!error) error = &dummy;
  std::vector<std::string> parts = Split(spec, ':');
  FaultSpec f;
  f.text = spec;
  bool known = false;
  for (const KindName& k : kKinds) {
    if (parts[0] == k.name) {
      f.kind = k.kind;
      known = true;
    }
  }
  if (!known) {
    *error = "unknown fault '" + parts[0] + "'";
    return false;
  }
  // Tracks whether a valid ms was given, since delay is the only kind with a required key.
  bool have_ms = false;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::size_t eq = parts[i].find('=');
    if (eq == std::string::npos) {
      *error = "'" + parts[i] + "' is not key=value";
      return false;
    }
    std::string key = parts[i].substr(0, eq), value = parts[i].substr(eq + 1);
    bool ok = true;
    // A key repeated later in the rule overwrites the earlier value; a kind-specific key given
    // with another kind falls to the error branch below.
    if (key == "mti") {
      ok = Digits(value, 4);
      f.mti = value;
    } else if (key == "pc") {
      // Five digits match any last digit of the processing code, through the prefix compare in
      // Fire.
      ok = Digits(value, 6) || Digits(value, 5);
      f.pc = value;
    } else if (key == "times") {
      ok = ParseBoundedInt(value, 0, 1000000, &f.times);
    } else if (key == "skip") {
      ok = ParseBoundedInt(value, 0, 1000000, &f.skip);
    } else if (key == "ms" && f.kind == FaultKind::Delay) {
      ok = ParseBoundedInt(value, 0, 3600000, &f.ms);
      have_ms = ok;
    } else if (key == "repeat" && (f.kind == FaultKind::BadCrc || f.kind == FaultKind::NakFirst)) {
      ok = ParseBoundedInt(value, 1, 100, &f.repeat);
    } else if (key == "bytes" && f.kind == FaultKind::Garbage) {
      ok = ParseBoundedInt(value, 1, 20000, &f.bytes);
    } else if (key == "as" && f.kind == FaultKind::WrongMti) {
      ok = Digits(value, 4);
      f.as = value;
    } else {
      *error = "key '" + key + "' does not apply to " + parts[0];
      return false;
    }
    if (!ok) {
      *error = "bad value for " + key + ": '" + value + "'";
      return false;
    }
  }
  if (f.kind == FaultKind::Delay && !have_ms) {
    *error = "delay needs ms=N";
    return false;
  }
  *out = f;
  return true;
}

const char* FaultHelp() {
  return "  --fault KIND[:key=value]...   inject a fault (repeatable); kinds:\n"
         "      delay:ms=N        answer N milliseconds late\n"
         "      no-answer         never answer (the connection stays open)\n"
         "      drop-before       close the connection without answering\n"
         "      reset-before      reset the connection without answering\n"
         "      drop-after        answer, then close the connection\n"
         "      wrong-mti[:as=M]  answer with message type M (default: the request's own)\n"
         "      wrong-nsu         answer with field 11 one above the request's\n"
         "      bad-crc[:repeat=N]    block protocol: the first N sends of the answer\n"
         "                        carry a wrong CRC (default 1)\n"
         "      nak-first[:repeat=N]  block protocol: refuse the request's block N times\n"
         "                        with NAK before accepting it (default 1)\n"
         "      garbage[:bytes=N] send N bytes of garbage instead of the answer (default 16)\n"
         "      init-request      put 7676 in field 18: the host asks for an initialization\n"
         "    keys for every kind:\n"
         "      mti=NNNN          only requests of this message type\n"
         "      pc=NNNNNN         only this processing code (5 digits: any last digit)\n"
         "      times=N           at most N occurrences (default 0: every match)\n"
         "      skip=N            let the first N matching requests through\n"
         "    e.g. --fault drop-before:mti=0100:times=2  --fault delay:ms=3000:pc=310000\n";
}

// Counters start at zero for each rule added, even one that duplicates a rule already held.
void FaultSet::Add(const FaultSpec& spec) { entries_.push_back(Entry{spec, 0, 0}); }

// Rules are tried in the order added, so an earlier rule of the same kind shadows later ones until
// its times run out.
const FaultSpec* FaultSet::Fire(FaultKind kind, const std::string& mti, const std::string& pc) {
  for (Entry& e : entries_) {
    const FaultSpec& s = e.spec;
    if (s.kind != kind) continue;
    if (!s.mti.empty() && s.mti != mti) continue;
    // A prefix compare: rule pc "31000" matches both "310000" and "310005".
    if (!s.pc.empty() && pc.compare(0, s.pc.size(), s.pc) != 0) continue;
    // A six-digit rule needs a six-digit pc, so a longer code sharing the prefix does not match.
    if (s.pc.size() == 6 && pc.size() != 6) continue;
    if (s.times > 0 && e.fired >= s.times) continue;
    // seen counts only the requests that got this far. With skip=2 and times=1, the first two
    // matches pass through and the third fires. Later matches stop at the times check without
    // being counted.
    if (e.seen++ < s.skip) continue;
    ++e.fired;
    return &e.spec;
  }
  return nullptr;
}

}  // namespace centralsim
