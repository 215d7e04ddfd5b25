/*
 * Answers the terminal's price requests by the lookup mode PFIX_CONS_PREC. Mode 0 gives a fixed
 * zero price, 1 uses the exchange files, 2 and 7 a Siac/Scope or DSP library, 4 the chain's
 * component, 5 the standard library and 6 the import file; most modes fall back to a typed price.
 * Libraries run in the one shared LibraryHost. iCarregaDll loads the library and logs on,
 * iSolicitaPreco looks up (reloading through EnsureLoaded when the helper went or the mode
 * changed), and DescarregaDll logs off and releases. gMu serialises these calls and the time-out
 * setter, while gCancel, an atomic set without the lock, ends library waits and stops questions to
 * the operator.
 */
#include "price/pricelookup.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>

#include "base/cp1252.h"
#include "base/log.h"
#include "base/money.h"
#include "base/numfield.h"
#include "base/state.h"
#include "base/textformat.h"
#include "base/ui.h"
#include "platform/fs.h"
#include "platform/sharedlib.h"
#include "price/chain_component.h"
#include "price/exchangefile.h"
#include "price/importfile.h"
#include "price/libhost.h"
#include "price/price_library.h"

namespace {

// One lookup at a time; the loaded library is process-wide.
std::mutex gMu;
// Raised by CancelPriceCalls: every library call ends at once and nothing
// more is asked of the operator, until ResumePriceCalls.
std::atomic<bool> gCancel{false};
LibraryHost& Host() {
  // Built on first use and kept for the life of the process; every library lookup shares it, and
  // it watches gCancel.
  static LibraryHost host(&gCancel);
  return host;
}
// What iCarregaDll loaded, so that the library is released the way it was
// loaded even when the mode was changed meanwhile, and loaded again when
// its helper process went.
struct Loaded {
  // True only after a successful kOpen in LoadLocked; ReleaseLibrary and EnsureLoaded reset it.
  bool loaded = false;
  // The mode at load time; DescarregaDll and EnsureLoaded compare against it instead of the
  // current mode.
  int mode = 0;
  std::string path;
};
Loaded gLoaded;
// These are the defaults; SetPriceCallTimeouts changes them.
int gCallTimeoutMs = PRICE_CALL_TIMEOUT_MS;
int gSearchTimeoutMs = CUSTOMER_SEARCH_TIMEOUT_MS;

// A helper that went, for example one killed after a failed call, makes the library count as not
// loaded even while the flag is still set.
bool LibraryLoaded() { return gLoaded.loaded && Host().running(); }

// Only s is lowered, so the suffix must be given in lower case: "LIB.SO" matches ".so".
bool EndsWithNoCase(const std::string& s, const char* suffix) {
  std::size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

// The directory of the price libraries and components: DllCiac, or the
// directory of the file it names.
std::string LibraryDir() {
  const std::string& d = Settings().gszPathDllCiac.get();
  // "/opt/precos/lib.so" gives "/opt/precos"; a bare "lib.so" gives ".".
  if (EndsWithNoCase(d, ".so") || EndsWithNoCase(d, ".dll")) {
    std::size_t slash = d.find_last_of('/');
    return slash == std::string::npos ? "." : d.substr(0, slash);
  }
  return d;
}

// Texts of a library, NUL-cut, with control characters as blanks: they end
// up in the product grid, the host's message and the automation software's
// files, where a line break would break a line.
std::string LibraryText(std::string_view field) {
  // When there is no NUL, find returns npos and min keeps the whole field.
  std::string s(field.substr(0, std::min(field.size(), field.find('\0'))));
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return s;
}

// A price as "%07d" of the leading digits of its field (negative as 0).
std::string PriceDigits(std::string_view field) {
  std::int64_t v = LeadingNumber(LibraryText(field));
  // The value is clamped to 0..9999999999 so it fits in ten digits, and "%07" pads it to at least
  // seven: 1234 gives "0001234", and a negative value gives "0000000".
  return Fmt("%07lld", static_cast<long long>(std::clamp<std::int64_t>(v, 0, 9999999999LL)));
}

// Description (35), PMC and store price of the 74-character price text.
void TakePriceText(const std::string& text, PriceInfo* out) {
  std::string t = text;
  // Padding with NULs to 74 keeps the fixed offsets inside the string when the answer is short or
  // empty.
  t.resize(74, '\0');
  out->description = LibraryText(std::string_view(t).substr(7, 35));
  out->pmc = PriceDigits(std::string_view(t).substr(54, 10));
  out->store = PriceDigits(std::string_view(t).substr(64, 10));
}

void LogReceived(unsigned dw, const std::string& tabPrc, const std::string& product, const PriceInfo& p) {
  Log(dw, "Dados Recebidos: EAN  :%s", product.c_str());
  Log(dw, "                 Prod.:%s", tabPrc.c_str());
  Log(dw, "                 Descr:%s", Cp1252ToUtf8(p.description).c_str());
  Log(dw, "                 Pmc  :%s", p.pmc.c_str());
  Log(dw, "                 PLoja:%s", p.store.c_str());
  Log(dw, "                 Categ:%s", p.category.c_str());
}

// A call into the loaded library; -1 (and the reason logged) when the
// helper failed: the library faulted, hung or answered garbage.
int HostCall(unsigned dw, HostOp op, std::vector<std::int32_t> ints, std::vector<std::string> texts,
             HostMessage* answer, int timeout_ms) {
  // Call ends the helper itself on every failure it reports.
  LibraryHost::Failure f = Host().Call(op, std::move(ints), std::move(texts), timeout_ms, answer);
  // Success needs an answer with at least one int, because every caller reads ints[0].
  if (f == LibraryHost::Failure::kNone && !answer->ints.empty()) return 0;
  Log(dw, "Biblioteca de preços: %s",
      f == LibraryHost::Failure::kNone ? "resposta incompleta" : Host().failure_text().c_str());
  // A well-formed answer without ints is no failure to Call, so the helper is stopped here
  // instead, as it is on any other failure.
  if (f == LibraryHost::Failure::kNone) Host().Stop();
  return -1;
}

// A library function's own result, or -1 when the call failed.
int LibraryResult(unsigned dw, HostOp op, std::vector<std::string> texts, HostMessage* answer,
                  const char* fault_line, int timeout_ms) {
  // The fault line is logged after the reason HostCall already logged.
  if (HostCall(dw, op, {}, std::move(texts), answer, timeout_ms) != 0) {
    Log(dw, "%s", fault_line);
    return -1;
  }
  return answer->ints[0];
}

bool HasSymbol(unsigned dw, const char* name) {
  HostMessage a;
  // This is false both when the symbol is missing and when the helper failed, and callers then log
  // only the missing-entry line.
  return HostCall(dw, HostOp::kSymbol, {}, {name}, &a, gCallTimeoutMs) == 0 && a.ints[0] == 1;
}

bool ChangeDir(unsigned dw, const std::string& dir) {
  HostMessage a;
  return HostCall(dw, HostOp::kChdir, {}, {dir}, &a, gCallTimeoutMs) == 0 && a.ints[0] == 0;
}

// Back to the helper's first directory; a helper that is gone took its
// directory with it.
bool RestoreDir(unsigned dw) {
  if (!Host().running()) return true;
  HostMessage a;
  // True only when the call succeeded and the helper's chdir reported 0.
  return HostCall(dw, HostOp::kRestoreDir, {}, {}, &a, gCallTimeoutMs) == 0 && a.ints[0] == 0;
}

void ReleaseLibrary(unsigned dw) {
  if (Host().running()) {
    HostMessage a;
    // The result of the close is not checked, since the helper is stopped right after in any case.
    HostCall(dw, HostOp::kClose, {}, {}, &a, gCallTimeoutMs);
  }
  Host().Stop();
  // Cleared last, so LibraryLoaded stays false from here until the next load.
  gLoaded = Loaded{};
}

// Resolves the entries of a library: each found one logs its line, the
// first missing one logs its error and fails.
struct Entry {
  const char* name;
  const char* found;    // null: nothing logged
  const char* missing;
};
bool ResolveAll(unsigned dw, std::initializer_list<Entry> entries) {
  // Entries are checked in the order given; after the first missing one, nothing further is
  // checked or logged.
  for (const Entry& e : entries) {
    if (!HasSymbol(dw, e.name)) {
      Log(dw, "%s", e.missing);
      return false;
    }
    if (e.found) Log(dw, "%s", e.found);
  }
  return true;
}

int LoadLocked(unsigned dw) {
  const int mode = Pfix().PFIX_CONS_PREC;
  // Mode 4 loads nothing here, because its component is created and ended for each lookup.
  if (mode == 4) return 0;
  const std::string path = PriceLibraryPath();
  if (mode == 7) {
    // For DSP, the helper is started and moved into DllCiac before the library is opened; a helper
    // that fails to start logs the same inaccessible-directory line.
    if (Host().Start() != LibraryHost::Failure::kNone || !ChangeDir(dw, Settings().gszPathDllCiac.get())) {
      Log(dw, "iCarregaDll: diretório %s inacessível", Settings().gszPathDllCiac.get().c_str());
      return 1;
    }
  }
  Log(dw, "iCarregaDll: szPath : %s", path.c_str());

  // A library that is already loaded in a running helper is not opened again; only its entries are
  // resolved and, for modes 2 and 7, the logon repeated.
  if (!LibraryLoaded()) {
    int v[4];
    // The terminal reads the version from the file itself, outside the helper, and a failure here
    // is only logged.
    if (platform::LibraryVersion(path, v))
      Log(dw, "Library Version %d.%d.%d.%d", v[0], v[1], v[2], v[3]);
    else
      Log(dw, "ERROR: Getting Version ScCep32/DLL-IG!");
    HostMessage a;
    int rc = -1;
    if (Host().Start() == LibraryHost::Failure::kNone)
      rc = HostCall(dw, HostOp::kOpen, {}, {path}, &a, gCallTimeoutMs);
    else
      Log(dw, "Biblioteca de preços: %s", Host().failure_text().c_str());
    // A kOpen answer carries the result and the error number; an answer with fewer ints is treated
    // as a failed load.
    const bool answered = rc == 0 && a.ints.size() >= 2;
    if (!answered || a.ints[0] != 0) {
      // The system's error of the load; -1 when the helper itself failed.
      Log(dw, "ERROR: Loading library ScCep32/DLL-IG! (%d)", answered ? a.ints[1] : -1);
      if (answered && !a.texts.empty()) Log(dw, "iCarregaDll: %s", a.texts[0].c_str());
      // For DSP the directory is restored before the helper is stopped.
      if (mode == 7) RestoreDir(dw);
      Host().Stop();
      return 1;
    }
    // From here on the library counts as loaded. A missing entry below releases it again, while a
    // failed logon returns 1 with the library still loaded.
    gLoaded = Loaded{true, mode, path};
    Log(dw, "iCarregaDll: Carregada!");
  }

  if (mode == 2) {
    // All four Siac/Scope entries must exist, CEPLeProdAssoc included, although it is never
    // called.
    if (!ResolveAll(dw, {{"CEPLogon", "iCarregaDll: CIAC iCEPLogon!", "ERROR: Loading proc CIAC CEPLogon!"},
                         {"CEPLogoff", "iCarregaDll: CIAC iCEPLogoff!", "ERROR: Loading proc CIAC CEPLogoff!"},
                         {"CEPLeProdAssoc", "iCarregaDll: CIAC iCEPLeProdAssoc!",
                          "ERROR: Loading proc CIAC CEPLeProdAssoc!"},
                         {"CEPLeProdCategCompl", "iCarregaDll: CIAC iCEPLeProdCateg!",
                          "ERROR: Loading proc CIA CEPLeProdAssoc!"}})) {
      ReleaseLibrary(dw);
      return 1;
    }
    HostMessage a;
    // rc is the library's own result, or -1 when the helper failed; anything but 0 fails the load.
    int rc = LibraryResult(dw, HostOp::kLogon, {"CEPLogon", "KoVu****"}, &a, "ERROR: Executing CEPLogon!",
                           gCallTimeoutMs);
    Log(dw, "iCarregaDll: CIAC iCEPLogon: %d", rc);
    if (rc != 0) return 1;
  } else if (mode == 7) {
    // CEPLogoff is checked, but nothing is logged when it is found.
    if (!ResolveAll(dw, {{"CEPLogon", "iCarregaDll: DSP iCEPLogon!", "ERROR: Loading proc DSP CEPLogon!"},
                         {"CEPLogoff", nullptr, "ERROR: Loading proc DSP CEPLogoff!"},
                         {"itConsultarPreco", "iCarregaDll: itConsultarPreco!",
                          "ERROR: Loading proc itConsultarPreco!"}})) {
      RestoreDir(dw);
      ReleaseLibrary(dw);
      return 1;
    }
    HostMessage a;
    int rc = LibraryResult(dw, HostOp::kLogon, {"CEPLogon", "Api Usuario"}, &a, "ERROR: Executing CEPLogon!",
                           gCallTimeoutMs);
    Log(dw, "iCarregaDll: DSP iCEPLogon: %d", rc);
    // The directory is restored whatever the logon gave, before rc is looked at.
    RestoreDir(dw);
    if (rc != 0) return 1;
  } else {
    // Every mode other than 2, 4 and 7 reaches here and needs the standard library's one entry.
    if (!ResolveAll(dw, {{"PrecoQuorvian", "iCarregaDll: dwPrecoQuorvian!", "ERROR: Loading proc dwPrecoQuorvian!"}})) {
      ReleaseLibrary(dw);
      return 1;
    }
  }
  Log(dw, "iCarregaDll: Finalizada OK");
  return 0;
}

// The library must be there for a lookup: a helper that went with a fault or
// a hang is started again and the library loaded and logged on to again.
bool EnsureLoaded(unsigned dw) {
  // The library is reused only while its helper runs and the mode is the one it was loaded for; a
  // changed mode unloads it and loads the other library.
  if (LibraryLoaded() && gLoaded.mode == Pfix().PFIX_CONS_PREC) return true;
  // Once calls are cancelled, no reload is tried.
  if (gCancel) return false;
  if (gLoaded.loaded) Log(dw, "Biblioteca de preços: carregando novamente");
  gLoaded = Loaded{};
  // The old helper is stopped before the load, so no library of the former mode stays behind.
  Host().Stop();
  // LoadLocked returns 0 for mode 4 without loading anything, so the loaded state is checked as
  // well.
  return LoadLocked(dw) == 0 && LibraryLoaded();
}

// Modes 2 and 7: the price function of the Siac/Scope or DSP library.
int LibraryPrice(unsigned dw, int mode, const std::string& product, PriceInfo* p, bool* dirFailed) {
  *dirFailed = false;
  if (!EnsureLoaded(dw)) {
    Log(dw, "ERROR: Executing iCEPLeProdCateg/itConsultarPreco!");
    return -1;
  }
  // The DSP library is called from DllCiac, so the helper moves there for each lookup and back
  // afterwards.
  if (mode == 7 && !ChangeDir(dw, Settings().gszPathDllCiac.get())) {
    *dirFailed = true;
    return -1;
  }
  std::string category = p->category;
  // DSP gets "0" for an empty category; Siac/Scope gets the category as it is, even when empty.
  if (mode == 7 && category.empty()) category = "0";
  HostMessage a;
  int rc = LibraryResult(dw, HostOp::kCepPrice,
                         {mode == 2 ? "CEPLeProdCategCompl" : "itConsultarPreco", category, product}, &a,
                         "ERROR: Executing iCEPLeProdCateg/itConsultarPreco!", gCallTimeoutMs);
  // The directory is restored even when the price call failed; a failed restore is reported as a
  // directory failure and overrides rc.
  if (mode == 7 && !RestoreDir(dw)) {
    *dirFailed = true;
    return -1;
  }
  if (rc == 0) {
    // The price text carries no category, so a found price gets zeros.
    p->category = "00000000";
    TakePriceText(a.texts.empty() ? std::string() : a.texts[0], p);
  }
  return rc;
}

// Mode 5: the standard price library's record.
int StandardLibraryPrice(unsigned dw, const std::string& product, PriceInfo* p) {
  if (!EnsureLoaded(dw)) {
    Log(dw, "ERROR: Executing dwPrecoQuorvian!");
    return -1;
  }
  std::string record(PRECO_QUORVIAN_REC_LEN, '\0');
  // Only the low byte is set; the record is zero-filled, so bytes 0 to 3 read as 79 in
  // little-endian order.
  record[0] = PRECO_QUORVIAN_REC_LEN;  // 32-bit little-endian length
  // Up to 13 bytes of the product go at offset 4, and a shorter code leaves NULs after it.
  std::memcpy(record.data() + 4, product.data(), std::min<std::size_t>(product.size(), 13));
  HostMessage a;
  int rc = LibraryResult(dw, HostOp::kRecordPrice, {"PrecoQuorvian", record}, &a, "ERROR: Executing dwPrecoQuorvian!",
                         gCallTimeoutMs);
  // A non-zero result, including -1 from a failed call, leaves p untouched.
  if (rc != 0) return rc;
  std::string r = a.texts.empty() ? std::string() : a.texts[0];
  r.resize(PRECO_QUORVIAN_REC_LEN, '\0');
  std::string_view v(r);
  // The category digits are clamped to 0..99999999 and zero-padded to eight: 42 gives "00000042".
  p->category = Fmt("%08lld", static_cast<long long>(std::clamp<std::int64_t>(
                                  LeadingNumber(LibraryText(v.substr(71, 8))), 0, 99999999)));
  p->description = LibraryText(v.substr(17, 40));
  p->pmc = PriceDigits(v.substr(57, 7));
  p->store = PriceDigits(v.substr(64, 7));
  return 0;
}

// A component in a helper process of its own, for one use: started and
// loaded as the component is created, ended as it is released.
class Component {
 public:
  // 0, or the failure: 1 the helper did not start, 2 the object could not
  // be loaded or lacks an entry (*code then holds the system error or -1).
  int Create(unsigned dw, const char* file, std::initializer_list<const char*> entries, int* code) {
    *code = -1;
    // Each Component starts its own helper, separate from Host(), so a component never shares a
    // process with the loaded library.
    if (host_.Start() != LibraryHost::Failure::kNone) {
      Log(dw, "Biblioteca de preços: %s", host_.failure_text().c_str());
      return 1;
    }
    HostMessage a;
    const std::string path = platform::JoinPath(LibraryDir(), file);
    // A failed call, or an answer with fewer than two ints, leaves *code at -1.
    if (host_.Call(HostOp::kOpen, {}, {path}, gCallTimeoutMs, &a) != LibraryHost::Failure::kNone ||
        a.ints.size() < 2) {
      Log(dw, "Componente %s: %s", path.c_str(), host_.failure_text().c_str());
      return 2;
    }
    if (a.ints[0] != 0) {
      *code = a.ints[1];
      Log(dw, "Componente %s: %s", path.c_str(), a.texts.empty() ? "" : a.texts[0].c_str());
      return 2;
    }
    // Every named method must be present before the component counts as created.
    for (const char* e : entries) {
      if (host_.Call(HostOp::kSymbol, {}, {e}, gCallTimeoutMs, &a) != LibraryHost::Failure::kNone || a.ints.empty() ||
          a.ints[0] != 1) {
        Log(dw, "Componente %s: sem o método %s", path.c_str(), e);
        return 2;
      }
    }
    return 0;
  }
  // The method's result, or -1 (logged) when the component faulted or hung.
  int Call(unsigned dw, HostOp op, std::vector<std::int32_t> ints, std::vector<std::string> texts, int timeout_ms,
           HostMessage* a) {
    // Unlike HostCall, this does not stop the helper when an answer has no ints; the destructor
    // ends it.
    if (host_.Call(op, std::move(ints), std::move(texts), timeout_ms, a) == LibraryHost::Failure::kNone &&
        !a->ints.empty())
      return a->ints[0];
    Log(dw, "Componente: %s", host_.failure_text().c_str());
    return -1;
  }
  std::string Text(unsigned dw, const char* method, std::uint32_t size) {
    HostMessage a;
    // Empty when the call failed or the answer carried no text.
    if (Call(dw, HostOp::kComponentText, {static_cast<std::int32_t>(size)}, {method}, gCallTimeoutMs, &a) < 0 ||
        a.texts.empty())
      return {};
    return LibraryText(a.texts[0]);
  }
  // The helper lives only as long as the object, so each lookup or retry gets a fresh process.
  ~Component() { host_.Stop(); }

 private:
  LibraryHost host_{&gCancel};
};

// Mode 4: the chain's price component.
int iSolicitaPrecoDrogao(unsigned dw, const std::string& product, PriceInfo* p) {
  Log(dw, "iSolicitaPrecoDrogao Acionada");
  Component c;
  int code = 0;
  // Only ConsultaPreco is required of the price component.
  int created = c.Create(dw, ZOLT_PRICE_COMPONENT_FILE, {"ConsultaPreco"}, &code);
  // Both Create failures end in 1 and lead to the manual fallback; the logged code stays -1 unless
  // the loader gave an error number.
  if (created == 1) {
    Log(dw, "iSolicitaPrecoDrogao: Erro em CoInitialize:%d", code);
    return 1;
  }
  if (created == 2) {
    Log(dw, "iSolicitaPrecoDrogao: Erro em CoCreateInstance:%d", code);
    return 1;
  }
  HostMessage a;
  int rc = c.Call(dw, HostOp::kComponentPrice, {}, {product}, gCallTimeoutMs, &a);
  // Only a negative result counts as a failure; any other ConsultaPreco result is taken as a
  // price.
  if (rc < 0) {
    Log(dw, "iSolicitaPrecoDrogao: Erro em ConsultaPreco:%d", rc);
    return 1;
  }
  // The category is not set here, so p keeps whatever category it held before.
  TakePriceText(a.texts.empty() ? std::string() : a.texts[0], p);
  return 0;
}

int ManualFallback(unsigned dw, PriceInfo* p) {
  std::int64_t cents = 0;
  // No typed price is asked for when typing is off in the settings or calls were cancelled.
  if (Settings().gbDigitaPreco && !gCancel) {
    Log(dw, "Solicitacao de Preco por Digitacao");
    if (GetUi().ManualPrice(&cents) == 1) {
      // The typed cents become the store price, formatted as "%07lld": 1250 gives "0001250", and
      // the maximum consumer price is zero.
      p->store = Fmt("%07lld", static_cast<long long>(cents));
      p->category = "00000000";
      p->description = "Nao possui descricao";
      p->pmc = "0000000";
      Log(dw, "Dados Recebidos: Pmc:%s, PLoja:%s, Descr:%s", p->pmc.c_str(), p->store.c_str(),
          p->description.c_str());
      return PRECO_OBTIDO;
    }
  }
  Log(dw, "Nenhum preco fornecido");
  return PRECO_NAO_OBTIDO;
}

}  // namespace

std::string PriceLibraryPath() {
  const int mode = Pfix().PFIX_CONS_PREC;
  const std::string& d = Settings().gszPathDllCiac.get();
  // Modes 2 and 7 use fixed file names inside DllCiac. Other modes use DllCiac itself when it
  // names a .so or .dll file, or else PrecoQuorvian.so inside it.
  if (mode == 2) return platform::JoinPath(d, "ScCep32.so");
  if (mode == 7) return platform::JoinPath(d, "ItApClidll.so");
  if (EndsWithNoCase(d, ".so") || EndsWithNoCase(d, ".dll")) return d;
  return platform::JoinPath(d, "PrecoQuorvian.so");
}

int iCarregaDll(unsigned dw) {
  std::lock_guard<std::mutex> lock(gMu);
  // Returns 0 when the library is loaded and logged on, or when mode 4 has nothing to load;
  // otherwise 1.
  return LoadLocked(dw);
}

void DescarregaDll(unsigned dw) {
  std::lock_guard<std::mutex> lock(gMu);
  // Logoff goes only to a library that is still running in its helper, and is chosen by the mode
  // it was loaded in, not the current one.
  if (LibraryLoaded()) {
    HostMessage a;
    if (gLoaded.mode == 7) ChangeDir(dw, Settings().gszPathDllCiac.get());
    if (gLoaded.mode == 2 || gLoaded.mode == 7) HostCall(dw, HostOp::kLogoff, {}, {"CEPLogoff"}, &a, gCallTimeoutMs);
    if (gLoaded.mode == 7) RestoreDir(dw);
  }
  // The library is released in every case, so the helper is stopped even when nothing was loaded.
  ReleaseLibrary(dw);
}

int ImportFilePrice(unsigned dw, const std::string& tabPrc, const std::string& product, PriceInfo* p) {
  Log(dw, "Solicitacao de Preco via Arquivo de Importação");
  const int r = iSearchPriceInFile(dw, product, p);
  // Only a found product is logged; 2 and 3 go back to iSolicitaPreco unchanged.
  if (r == 1) LogReceived(dw, tabPrc, product, *p);
  return r;
}

int iSolicitaPreco(unsigned dw, const std::string& tabPrc, const std::string& product, PriceInfo* p) {
  // The lock is held for the whole lookup, including any question put to the operator, so a second
  // lookup waits.
  std::lock_guard<std::mutex> lock(gMu);
  Log(dw, "Entrando em iSolicitaPreco, Produto:%s, TabPrc:%s", product.c_str(), tabPrc.c_str());
  const int mode = Pfix().PFIX_CONS_PREC;
  switch (mode) {
    case 6: {
      int r = ImportFilePrice(dw, tabPrc, product, p);
      if (r == 1) return PRECO_OBTIDO;
      // 3 means the operator refused an outdated table, so no typed price is offered.
      if (r == 3) return PRECO_ABORTADO;
      return ManualFallback(dw, p);
    }
    case 1: {
      Log(dw, "Solicitacao de Preco via Arquivo de consulta (troca/resposta)");
      std::string message;
      // The answer is filled apart from p, so a failed exchange leaves p as it was for the
      // fallback.
      PriceInfo got;
      if (iSolicitaPrecoArq(dw, tabPrc, product, &got, &message) == 0) {
        *p = got;
        LogReceived(dw, tabPrc, product, *p);
        return PRECO_OBTIDO;
      }
      return ManualFallback(dw, p);
    }
    case 2:
    case 7: {
      Log(dw, mode == 2 ? "Solicitacao de Preco via CIAC" : "Solicitacao de Preco via DLL-DSP");
      bool dirFailed = false;
      int rc = LibraryPrice(dw, mode, product, p, &dirFailed);
      // A directory failure ends the lookup without offering a typed price.
      if (dirFailed) return PRECO_NAO_OBTIDO;
      if (rc == 0) {
        LogReceived(dw, tabPrc, product, *p);
        return PRECO_OBTIDO;
      }
      Log(dw, "ERROR: Executing iCEPLeProdCateg/itConsultarPreco:%d", rc);
      return ManualFallback(dw, p);
    }
    case 4:
      Log(dw, "Solicitacao de Preco via DLL Drogao");
      if (iSolicitaPrecoDrogao(dw, product, p) == 0) {
        LogReceived(dw, tabPrc, product, *p);
        return PRECO_OBTIDO;
      }
      return ManualFallback(dw, p);
    case 5: {
      Log(dw, "Solicitacao de Preco via DLL Padrão Quorvian");
      int rc = StandardLibraryPrice(dw, product, p);
      if (rc == 0) {
        LogReceived(dw, tabPrc, product, *p);
        // A found record counts only with a non-zero maximum consumer price or store price; when
        // both are zero the result is PRECO_NAO_OBTIDO, without the fallback.
        if (p->pmc != "0000000") return PRECO_OBTIDO;
        return p->store == "0000000" ? PRECO_NAO_OBTIDO : PRECO_OBTIDO;
      }
      Log(dw, "ERRO: na solicitacao de Preco via DLL Padrão Quorvian: %d", rc);
      return ManualFallback(dw, p);
    }
    case 0:
      Log(dw, "Solicitacao de Preco Desabilitada");
      // With lookups disabled, the product still gets a price: all zeros and a fixed description,
      // reported as obtained.
      p->category = "00000000";
      p->description = "Nao possui descricao";
      p->pmc = "0000000";
      p->store = "0000000";
      Log(dw, "Dados Recebidos: Pmc:%s, PLoja:%s, Descr:%s", p->pmc.c_str(), p->store.c_str(),
          p->description.c_str());
      return PRECO_OBTIDO;
    default:
      // Unknown modes, 3 among them, go straight to the typed price.
      return ManualFallback(dw, p);
  }
}

int ClienteRarurizi(unsigned dw, std::string* category, std::string* card) {
  Log(dw, "iSolicitaClienteRarurizi Acionada");
  // Logs the failure and, unless calls were cancelled, asks whether to try again; true restarts
  // with a new component.
  auto retry = [&]() {
    Log(dw, "ClienteRarurizi: Erro na DLL");
    if (gCancel) return false;  // the search was given up: nothing more to ask
    return GetUi().MessageBox("ERRO na DLL\rDeseja tentar novamente?", "Cliente Rarurizi",
                              MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
  };
  for (;;) {
    // Each attempt gets a new component and so a new helper, and the old one is ended as the loop
    // goes round.
    Component c;
    int code = 0;
    if (c.Create(dw, ZOLT_CUSTOMER_COMPONENT_FILE,
                 {"Localizar_Cliente", "Localizado", "Cartao", "Cliente", "Categoria"}, &code) != 0) {
      if (retry()) continue;
      return 1;
    }
    for (;;) {
      HostMessage a;
      // This call uses gSearchTimeoutMs rather than gCallTimeoutMs.
      int rc = c.Call(dw, HostOp::kFindCustomer, {}, {}, gSearchTimeoutMs, &a);
      Log(dw, "ClienteRarurizi: Localizar_Cliente: %X", static_cast<unsigned>(rc));
      if (rc < 0) break;  // asks whether to start again
      std::string chosen = c.Text(dw, "Localizado", 32);
      // An empty Localizado means the operator cancelled the search; otherwise its first character
      // is logged.
      if (chosen.empty()) {
        Log(dw, "ClienteRarurizi: Selecionado CANCEL");
        return 1;
      }
      Log(dw, "ClienteRarurizi: Selecionado OK");
      Log(dw, "ClienteRarurizi: Localizado: %c", chosen[0]);
      // The sizes are those of the buffers the component fills, and each text is cut at its first
      // NUL.
      std::string number = c.Text(dw, "Cartao", 31);
      std::string name = c.Text(dw, "Cliente", 51);
      std::string categ = c.Text(dw, "Categoria", 31);
      Log(dw, "ClienteRarurizi: Cartao : %s", Cp1252ToUtf8(number).c_str());
      Log(dw, "ClienteRarurizi: Cliente: %s", Cp1252ToUtf8(name).c_str());
      Log(dw, "ClienteRarurizi: Categor: %s", Cp1252ToUtf8(categ).c_str());
      // A cancel raised during the search skips the confirmation.
      if (gCancel) return 1;
      // Answering No runs Localizar_Cliente again in the same component.
      if (GetUi().MessageBox(Fmt("Cartão: %s\rCliente: %s\r\rConfirma?", Cp1252ToUtf8(number).c_str(),
                                 Cp1252ToUtf8(name).c_str()),
                             "Cliente Rarurizi", MB_YESNO | MB_ICONQUESTION) == IDYES) {
        *card = number.substr(0, 31);
        *category = categ.substr(0, 20);
        return 0;
      }
    }
    // Reached after a failed search call; if no retry is wanted, the result is 1.
    if (!retry()) return 1;
  }
}

std::string ManualPriceText(std::string_view typed, std::int64_t* cents) {
  std::string digits;
  // Non-digits are dropped and at most 11 digits are kept: "12,50" gives 1250 cents.
  for (char c : typed)
    if (c >= '0' && c <= '9' && digits.size() < 11) digits.push_back(c);
  *cents = digits.empty() ? 0 : LeadingNumber(digits);
  // Without any digits, the result is 0 cents and an empty text.
  return digits.empty() ? std::string() : MoneyText(*cents);
}

// This is not under gMu, so it takes effect while a lookup holds the lock and waits inside a
// library call.
void CancelPriceCalls() { gCancel = true; }
void ResumePriceCalls() { gCancel = false; }
bool PriceCallsCancelled() { return gCancel; }

void SetPriceCallTimeouts(int call_ms, int search_ms) {
  // Under gMu, so a lookup in progress keeps the time-outs it started with.
  std::lock_guard<std::mutex> lock(gMu);
  gCallTimeoutMs = call_ms;
  gSearchTimeoutMs = search_ms;
}
