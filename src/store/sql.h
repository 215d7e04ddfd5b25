// The small statement interface on the thread's database connection slot:
// one compiled query per slot, values bound to the statement's '?' in order,
// the slot's last error text.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

// Statement interface on the thread's connection slot: one pending query
// per slot. Values are bound to the '?' of the statement in order.
struct DbArg {
  DbArg(long long v) : value(v) {}
  DbArg(long v) : value(static_cast<long long>(v)) {}
  DbArg(int v) : value(static_cast<long long>(v)) {}
  DbArg(unsigned v) : value(static_cast<long long>(v)) {}
  DbArg(unsigned long v) : value(static_cast<long long>(v)) {}
  DbArg(const char* s) : value(std::string(s ? s : "")) {}
  DbArg(std::string_view s) : value(std::string(s)) {}
  DbArg(const std::string& s) : value(s) {}
  std::variant<long long, std::string> value;
};

constexpr int DB_ROW = 0;    // iDb_Step: a row is available
constexpr int DB_DONE = 100; // iDb_Step: no more rows
constexpr int DB_TYPE_TEXT = 1;
constexpr int DB_TYPE_BYTES = 2;
constexpr int DB_TYPE_INT = 3;

// Finishes the pending query (returning its error when that fails) and runs
// the statement. Returns the SQLite code (0 success).
int iDb_Exec(unsigned dwThread, const char* statement, std::initializer_list<DbArg> args = {});
// Finishes the pending query and prepares the new one. Returns the SQLite code.
int iDb_Query(unsigned dwThread, const char* statement, std::initializer_list<DbArg> args = {});
// Advances the pending query: DB_ROW, DB_DONE or the SQLite error code.
int iDb_Step(unsigned dwThread);
// Copies column `column` (from 1) of the current row: type 1 text with its
// terminator (at most size - 1 characters, *length = the text's length),
// type 2 `size` raw bytes, type 3 a decimal text as a 32-bit integer
// (*length = 4). A NULL column zero-fills out and sets *length to -1. Another
// type is logged and gives -1.
int iDb_GetData(unsigned dwThread, int column, int type, void* out, int size, int* length);
int iDb_Finalize(unsigned dwThread);
// Copies the slot's last error text (when out is given) and logs it; nothing
// when there is none.
void iDB_GetError(unsigned dwThread, char* out, int size);
