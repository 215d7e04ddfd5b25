#include "store/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "base/secrets.h"
#include "base/state.h"
#include "store/connection.h"
#include "store/database.h"
#include "store/legacy.h"
#include "store/recordfile.h"

using namespace store;

namespace {

constexpr const char* kSelect = "SELECT ini_str FROM files_ini WHERE ini_app = ? AND ini_key = ?";

// Copies text into out (capacity size, terminated); returns the length copied.
int CopyOut(std::string_view text, char* out, int size) {
  if (!out || size <= 0) return 0;
  const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<int>(n);
}

// The default, as the string read answers it: `size` when there is one, 0
// with an empty result when there is none.
int UseDefault(const char* def, char* out, int size) {
  if (!def) {
    CopyOut("", out, size);
    return 0;
  }
  CopyOut(def, out, size);
  return size;
}

// Decimal text to integer as the C library's atoi reads it: blanks, a sign,
// then the leading digits (0 when there are none).
int DecimalValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\v' || text[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > 0xFFFFFFFFLL) v = 0xFFFFFFFFLL;
  }
  const long long signed_v = negative ? -v : v;
  return static_cast<int>(static_cast<std::uint32_t>(signed_v));
}

// Looks the value up; SQLITE_ROW with *value (unescaped), SQLITE_DONE when
// the key has no row, or the error code (each failure logged as `what`).
int LookUp(SlotLock& lock, unsigned dwThread, const char* section, const char* key, int pause_ms, const char* what,
           std::string* value) {
  Stmt st(lock, kSelect);
  st.Bind(section).Bind(key);
  auto log = [&](int rc) { Log(dwThread, "%s: ERRO %d em sql_exec, query:%s", what, rc, st.Text().c_str()); };
  int rc = RetryBusy(pause_ms, [&] { return st.Step(); }, log);
  if (rc == SQLITE_ROW) {
    std::string_view stored = st.ColumnText(0);
    value->assign(stored.size(), '\0');
    value->resize(PosUnescape(stored, value->data(), value->size()));
  } else if (rc != SQLITE_DONE && rc != SQLITE_BUSY) {
    log(rc);
  }
  return rc;
}

}  // namespace

int POS_dwGetProfileString(unsigned dwThread, const char* section, const char* key, const char* def, char* out,
                           int size, const char* file) {
  SlotLock lock(dwThread);
  std::string value;
  if (!lock.db()) {
    if (file && LegacyIniGet(file, section, key, &value) && !value.empty())
      return CopyOut(value, out, size);
    return UseDefault(def, out, size);
  }
  int rc = LookUp(lock, dwThread, section, key, 25, "POS_dwGetProfileString", &value);
  if (rc == SQLITE_ROW && !value.empty()) return CopyOut(value, out, size);
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return UseDefault(def, out, size);
  // The statement failed: logged a second time, out left as it was.
  Log(dwThread, "POS_dwGetProfileString: ERRO %d em sql_exec, query:SELECT ini_str FROM files_ini WHERE ini_app = '%s' "
                "AND ini_key = '%s'",
      rc, section, key);
  return 0;
}

unsigned POS_uiGetProfileInt(unsigned dwThread, const char* section, const char* key, int def, const char* file) {
  SlotLock lock(dwThread);
  std::string value;
  if (!lock.db()) {
    if (file && LegacyIniGet(file, section, key, &value)) return static_cast<unsigned>(DecimalValue(value));
    return static_cast<unsigned>(def);
  }
  int rc = LookUp(lock, dwThread, section, key, 25, "POS_uiGetProfileInt", &value);
  if (rc == SQLITE_ROW && !value.empty()) return static_cast<unsigned>(DecimalValue(value));
  return static_cast<unsigned>(def);
}

int POS_WriteProfileString(unsigned dwThread, const char* section, const char* key, const char* value,
                           const char* file) {
  if (!value) value = "";
  SlotLock lock(dwThread);
  if (!lock.db()) return file && LegacyIniPut(file, section, key, value) ? 0 : POS_LEGACY_IO;

  // Lookup and write run under the database's write lock, so that two
  // threads writing a new key never make two rows of it.
  // Inside a transaction the caller opened, the write joins it.
  const bool own = sqlite3_get_autocommit(lock.db()) != 0;
  Stmt begin(lock, "BEGIN IMMEDIATE");
  auto log = [&](int rc, const Stmt& s) {
    Log(dwThread, "POS_WriteProfileString: ERRO %d em sql_exec, query:%s", rc, s.Text().c_str());
  };
  int rc = own ? RetryBusy(100, [&] { return begin.Run(); }, [&](int code) { log(code, begin); }) : SQLITE_OK;
  if (rc != SQLITE_OK) {
    Log(dwThread, "POS_WriteProfileString: ERRO 1 %d em sql_exec, query:%s", rc, begin.Text().c_str());
    return rc;
  }
  auto fail = [&](int code) {
    if (own) sqlite3_exec(lock.db(), "ROLLBACK", nullptr, nullptr, nullptr);
    return code;
  };
  bool exists = false;
  {
    Stmt st(lock, kSelect);
    st.Bind(section).Bind(key);
    rc = RetryBusy(100, [&] { return st.Step(); }, [&](int code) { log(code, st); });
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      Log(dwThread, "POS_WriteProfileString: ERRO 1 %d em sql_exec, query:%s", rc, st.Text().c_str());
      return fail(rc);
    }
    exists = rc == SQLITE_ROW;
  }
  const std::string stored = PosEscape(value, std::strlen(value));
  const long long length = static_cast<long long>(std::strlen(value));
  auto log2 = [&](int code, const Stmt& s) {
    Log(dwThread, "POS_WriteProfileString: ERRO 2 %d em sql_exec, query:%s", code, s.Text().c_str());
  };
  {
    Stmt st(lock, exists ? "UPDATE files_ini SET ini_str = ?, rec_len = ? WHERE ini_app = ? AND ini_key = ?"
                         : "INSERT INTO files_ini VALUES(?, ?, ?, ?)");
    // A password is never rendered into the log lines of a failed write.
    const bool secret = SecretKey(key);
    auto value = [&] {
      st.Bind(stored);
      if (secret) st.Secret();
      st.Bind(length);
      if (secret) st.Secret();
    };
    if (exists) {
      value();
      st.Bind(section).Bind(key);
    } else {
      st.Bind(section).Bind(key);
      value();
    }
    rc = RetryBusy(50, [&] { return st.Run(); }, [&](int code) { log2(code, st); });
    if (rc != SQLITE_OK) {
      if (rc != SQLITE_BUSY) log2(rc, st);
      return fail(rc);
    }
  }
  if (!own) return 0;
  Stmt commit(lock, "COMMIT");
  rc = RetryBusy(50, [&] { return commit.Run(); }, [&](int code) { log2(code, commit); });
  if (rc != SQLITE_OK) {
    if (rc != SQLITE_BUSY) log2(rc, commit);
    return fail(rc);
  }
  return 0;
}

int POS_WriteProfileInt(unsigned dwThread, const char* section, const char* key, int value, const char* file) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return POS_WriteProfileString(dwThread, section, key, text, file);
}

int POS_dwGetPrivateProfile(unsigned dwThread, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  SlotLock lock(dwThread);
  if (!lock.db()) return 0;
  Stmt st(lock, "SELECT ini_app, ini_key, ini_str FROM files_ini ORDER BY ini_app, ini_key");
  auto log = [&](int rc) {
    Log(dwThread, "POS_dwGetPrivateProfile: ERRO %d em sql_exec, query:%s", rc, st.Text().c_str());
  };
  int used = 0;
  for (;;) {
    int rc = RetryBusy(25, [&] { return st.Step(); }, log);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      if (rc != SQLITE_BUSY) log(rc);
      break;
    }
    // One row: "section: key=value" cut to 248 characters, and its CR.
    std::string row = std::string(st.ColumnText(0)) + ": " + std::string(st.ColumnText(1)) + "=" +
                      std::string(st.ColumnText(2));
    if (row.size() > 248) row.resize(248);
    row.push_back('\r');
    if (used + static_cast<int>(row.size()) >= size) break;  // the rows that no longer fit are left out
    std::memcpy(buffer + used, row.data(), row.size());
    used += static_cast<int>(row.size());
    buffer[used] = '\0';
  }
  return used;
}

std::string SettingsFile() { return WorkingDir() + "file000.pos"; }

std::string GetProfileString(unsigned dwThread, const char* section, const char* key, const char* def, int size) {
  if (size <= 0) return {};
  std::vector<char> buf(static_cast<std::size_t>(size), '\0');
  POS_dwGetProfileString(dwThread, section, key, def, buf.data(), size, SettingsFile().c_str());
  return std::string(buf.data());
}
