/*
 * Implements the `zolt-pdv status` command, which looks at a terminal's working directory without
 * creating anything in it and reports, as text or as JSON, whether a terminal runs there, who
 * holds the directory's lock, whether the terminal's user may write its database, and what the
 * database holds. StatusCommand parses the options and checks the directory can be read, then a
 * BusyLimit sets the store's busy wait and Gather fills one Report. Gather reads the lock, then
 * write access and today's log, then opens the database read-only and reads the parameter records,
 * configuration, day's counts, last transaction and command directories. Text and Json render that
 * same Report, and Running decides the exit status. BusyLimit's destructor closes the database
 * once the output is built.
 */
#include "core/status.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/carddata.h"
#include "base/checkdigit.h"
#include "base/date6.h"
#include "base/log.h"
#include "base/records.h"
#include "base/state.h"
#include "base/textformat.h"
#include "core/config.h"
#include "core/terminal.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/ownership.h"
#include "platform/sysinfo.h"
#include "store/database.h"
#include "store/journal.h"
#include "store/recordfile.h"
#include "store/stats.h"
#include "store/params.h"

using nlohmann::json;

namespace {

// Appended to the message for an unknown parameter.
constexpr const char* kUsage = "uso: zolt-pdv status [--workdir DIR] [--json]\n";
// Joined straight onto the directory, which always ends with a slash by the time ReadLock runs.
constexpr const char* kLockName = "zolt_pdv.lck";
// A statement waits this long for a busy database; the terminal's own
// writers never wait for a reader.
constexpr int kBusyMs = 2000;
// Products of the last authorization are looked for among the last ones
// stored.
constexpr int kProductLookBack = 200;

// Who holds the directory.
struct LockView {
  std::string path;
  // Set from the lock table, or, when that table cannot be read, from the note's process if it
  // still runs a program whose name starts with "zolt-pdv" (or whose arguments cannot be read).
  bool held = false;
  int pid = 0;                    // the holder; 0 when not known
  std::string holder;             // "terminal", "config", "update", "unknown"
  // Its command line tells a config or update command from a terminal;
  // never shown (a config command's arguments may hold the password).
  std::vector<std::string> args;
  // Set only when the note's pid is the holder's pid, so a note left by an earlier process never
  // lends its time to the current holder.
  std::optional<long long> since; // seconds since 1970, from the holder's note
  int note_pid = 0;               // the pid the lock file names
  // Empty while the lock is free.
  std::string source;             // "proc_locks" or "lock_file"
};

// What the command directory and the journal hold.
struct CommandsView {
  std::string dir;
  bool dir_exists = false;
  bool response_dir_exists = false;
  bool interface_dir_exists = false;
  // Regular files only; subdirectories and entries that cannot be stat'd are not counted. oldest
  // is the one with the smallest modification time, the first seen on ties.
  int waiting = 0;
  std::string oldest;
  // Every journal row is counted; only rows in JOURNAL_KEPT go into pending.
  int journal_rows = 0;
  std::vector<std::string> pending;  // answers kept only in the journal
};

// The last LOT record; products counts the PRD records carrying its NSU, approved those with an
// approved quantity above zero. Both stay 0 for kinds other than authorizations and queries.
struct LastTransaction {
  LotRec lot{};
  int products = 0;
  int approved = 0;
};

// Whether the terminal's user may write its database and directory.
struct WriteView {
  // False when the directory's ownership cannot be read; path is then empty and the JSON shows
  // writable as null.
  bool checked = false;      // whose access could be told
  bool terminal = false;     // the running terminal's user (else the directory's owner)
  unsigned uid = 0;
  std::string path;          // the first it may not write; empty when it may write all
  platform::Ownership owner;
};

// Filled by Gather. The workdir, lock, write and log fields are always set; config, oper, counts,
// last and commands mean something only when store_open is true.
struct Report {
  std::string workdir;
  LockView lock;
  WriteView write;
  bool store_open = false;
  bool store_missing = false;  // no database file there
  std::string store_error;
  ConfigView config;
  OperRec oper{};
  std::string today;
  // EstRead's result; counts stay zero when it is false.
  bool counted = false;
  EstatisData counts{};
  std::optional<LastTransaction> last;
  CommandsView commands;
  std::string log_path;
  // -1 when there is no regular file at log_path.
  std::int64_t log_size = -1;
};

// Sets the store's busy wait for this command and puts it back after.
class BusyLimit {
 public:
  // Keeps the store's previous busy wait so the destructor can put it back.
  explicit BusyLimit(int ms) : before_(POS_BusyLimitMs()) { POS_SetBusyLimitMs(ms); }
  ~BusyLimit() {
    // Closes whatever Gather opened, so every return of StatusCommand after the BusyLimit is made
    // leaves the store closed.
    POS_DBClose(-1);
    POS_SetBusyLimitMs(before_);
  }
  // Not copyable: a copy would close the store and restore the limit a second time.
  BusyLimit(const BusyLimit&) = delete;
  BusyLimit& operator=(const BusyLimit&) = delete;

 private:
  int before_;
};

// The one-off commands that take the directory's lock for a moment.
std::string HolderOf(const std::vector<std::string>& args) {
  // args[0] is the program. "--workdir" and its value, and any other "--" option, are skipped; the
  // first other word decides. For {"zolt-pdv", "--workdir", "/d/", "config"}, i goes 1, 3 and
  // "config" is returned; for {"zolt-pdv", "--json"} the loop ends and "terminal" is returned.
  if (args.empty()) return "unknown";
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--workdir") {
      ++i;
      continue;
    }
    if (args[i].rfind("--", 0) == 0) continue;
    if (args[i] == "config" || args[i] == "update") return args[i];
    break;
  }
  return "terminal";
}

LockView ReadLock(const std::string& dir) {
  LockView v;
  v.path = dir + kLockName;
  // The holder's note: "PID EPOCH_SECONDS".
  std::string note;
  long long since = 0;
  // A note that cannot be read, is 64 bytes or longer, does not start with two numbers, or names a
  // pid of zero or less leaves note_pid 0. For "4321 100", note_pid is 4321 and since 100.
  if (!platform::ReadSharedFile(v.path, &note) || note.size() >= 64 ||
      std::sscanf(note.c_str(), "%d %lld", &v.note_pid, &since) != 2 || v.note_pid <= 0)
    v.note_pid = 0;
  int pid = 0;
  // The note's pid is handed over as a hint; the returned state decides whether the note is needed
  // at all.
  switch (platform::FileLockHolder(v.path, v.note_pid, &pid)) {
    case platform::LockState::kHeld:
      v.held = true;
      v.source = "proc_locks";
      v.pid = pid > 0 ? pid : v.note_pid;  // a holder outside this namespace shows no pid
      break;
    case platform::LockState::kFree:
      break;
    case platform::LockState::kUnknown:
      // Without the lock table the note is all there is: its process, when
      // it still runs the terminal's program.
      if (v.note_pid > 0 && platform::ProcessExists(v.note_pid)) {
        const std::vector<std::string> args = platform::ProcessArguments(v.note_pid);
        // Arguments that cannot be read still count as the terminal's program, so a process of
        // another user is not taken as gone.
        if (args.empty() || platform::BaseName(args[0]).rfind("zolt-pdv", 0) == 0) {
          v.held = true;
          v.source = "lock_file";
          v.pid = v.note_pid;
        }
      }
      break;
  }
  // A free lock leaves holder, args and since empty.
  if (!v.held) return v;
  // With no known pid the arguments stay empty and HolderOf answers "unknown".
  if (v.pid > 0) v.args = platform::ProcessArguments(v.pid);
  v.holder = HolderOf(v.args);
  // A stale note naming another process gives no "since".
  if (v.note_pid > 0 && v.note_pid == v.pid) v.since = since;
  return v;
}

// Counts the directory's waiting files and the journal's rows; the journal is read from the open
// store even when the directory does not exist.
CommandsView ReadCommands(const std::string& dir) {
  CommandsView c;
  c.dir = dir;
  c.dir_exists = platform::IsDirectory(dir);
  if (c.dir_exists) {
    std::int64_t oldest = 0;
    for (const std::string& name : platform::ListDir(dir)) {
      platform::FileStat st;
      if (!platform::StatEntry(platform::JoinPath(dir, name), &st) || !st.regular) continue;
      ++c.waiting;
      if (c.oldest.empty() || st.mtime_ns < oldest) {
        oldest = st.mtime_ns;
        c.oldest = name;
      }
    }
  }
  for (const JournalRow& row : POS_JournalRows(THREAD_GUI)) {
    ++c.journal_rows;
    if (row.state == JOURNAL_KEPT) c.pending.push_back(row.name);
  }
  return c;
}

// POS_iFileLastRecno gives the number after the last record, so 5 reads record 4. None when the
// LOT file is empty or the record cannot be read.
std::optional<LastTransaction> ReadLastTransaction() {
  int next = 0;
  if (POS_iFileLastRecno(THREAD_GUI, FILE_LOT, &next) != 0 || next <= 0) return std::nullopt;
  LastTransaction t;
  if (POS_iFileRead(THREAD_GUI, FILE_LOT, next - 1, REC_LEN_LOT, &t.lot) != 0) return std::nullopt;
  if (t.lot.LOT_TIPOTR == TIPOTR_AUTHORIZATION || t.lot.LOT_TIPOTR == TIPOTR_QUERY) {
    // An authorization's products are stored right after it.
    int products = 0;
    if (POS_iFileLastRecno(THREAD_GUI, FILE_PRD, &products) == 0) {
      // Walks back from the newest PRD record through at most kProductLookBack of them: with 1000
      // records, 999 down to 800. Records of other NSUs are skipped until the first match; the
      // first one after a run of matches ends the scan, and so does a read failure.
      for (int i = products - 1; i >= 0 && i >= products - kProductLookBack; --i) {
        PrdRec p{};
        if (POS_iFileRead(THREAD_GUI, FILE_PRD, i, REC_LEN_PRD, &p) != 0) break;
        if (p.PRD_NSUPOS != t.lot.LOT_NSUPOS) {
          if (t.products > 0) break;
          continue;
        }
        ++t.products;
        if (p.PRD_QTDAPROV > 0) ++t.approved;
      }
    }
  }
  return t;
}

// A holder that cannot be identified ("unknown") counts as a running terminal; only config and
// update commands do not.
bool Running(const Report& r) { return r.lock.held && r.lock.holder != "config" && r.lock.holder != "update"; }

// The running terminal's user and groups, else those of the directory's
// owner (the service runs as the user its directory belongs to); the first of
// the directory, the database and its companion files that it may not
// write. A database it may not write is opened read-only by SQLite and every
// write then fails, while the terminal goes on.
WriteView CheckWritable(const std::string& dir, const LockView& lock, bool running) {
  // Without the directory's ownership nothing is checked.
  WriteView w;
  platform::Ownership dirOwner;
  if (!platform::GetOwnership(dir, &dirOwner)) return w;
  platform::Credentials who;
  // The running terminal's own credentials when its pid is known, else the directory owner's
  // account, else just the owner's uid and group taken from the directory itself.
  w.terminal = running && lock.pid > 0 && platform::ProcessCredentials(lock.pid, &who);
  if (!w.terminal && !platform::UserCredentials(dirOwner.uid, &who)) who = {dirOwner.uid, {dirOwner.gid}};
  w.checked = true;
  w.uid = who.uid;
  const std::string db = dir + POS_DB_NAME;
  for (const std::string& path : {dir, db, db + "-wal", db + "-shm", db + "-journal"}) {
    platform::Ownership owner;
    // A path whose ownership cannot be read is skipped; the first one the user may not write is
    // kept and the search stops.
    if (!platform::GetOwnership(path, &owner) || platform::WriteAllowed(who, owner)) continue;
    w.path = path;
    w.owner = owner;
    break;
  }
  return w;
}

// The lock is read first because Running(r), which the write check needs, looks at it; a directory
// the store refuses returns with store_open false and no database error beyond that text.
Report Gather(const std::string& dir) {
  Report r;
  r.workdir = dir;
  r.lock = ReadLock(dir);
  r.write = CheckWritable(dir, r.lock, Running(r));
  r.today = EstToday();
  r.log_path = dir + r.today + ".F00";
  platform::FileStat log;
  if (platform::StatEntry(r.log_path, &log) && log.regular) r.log_size = log.size;

  if (POS_iSetStoreDir(dir) != 0) {
    r.store_error = "caminho longo demais: " + dir;
    return r;
  }
  // 1 means no database file; any other failure keeps the message POS_iDBOpenReadOnly wrote into
  // store_error.
  const int rc = POS_iDBOpenReadOnly(THREAD_GUI, kBusyMs, &r.store_error);
  if (rc != 0) {
    r.store_missing = rc == 1;
    if (r.store_missing) r.store_error = "sem banco de dados " + dir + POS_DB_NAME;
    return r;
  }
  r.store_open = true;
  PfixRec pfix{};
  InitRec init{};
  // Any of the three records failing marks the whole database unreadable, and the later sections
  // stay empty.
  if (POS_iFileRead(THREAD_GUI, FILE_PFIX, 0, sizeof pfix, &pfix) != 0 ||
      POS_iFileRead(THREAD_GUI, FILE_INIT, 0, sizeof init, &init) != 0 ||
      POS_iFileRead(THREAD_GUI, FILE_OPER, 0, sizeof r.oper, &r.oper) != 0) {
    r.store_open = false;
    r.store_error = "banco de dados ilegível: " + dir + POS_DB_NAME;
    return r;
  }
  // The images this process reads the configuration from (status runs
  // alone: no other thread has them).
  *EditPfix() = pfix;
  *EditInit() = init;
  // After the images are set, since the configuration is read from them; ReadCommands below needs
  // its command directory.
  r.config = ReadConfigView(THREAD_GUI, dir);
  r.counted = EstRead(THREAD_GUI, r.today, &r.counts);
  r.last = ReadLastTransaction();
  r.commands = ReadCommands(r.config.command_dir);
  r.commands.response_dir_exists = platform::IsDirectory(r.config.response_dir);
  r.commands.interface_dir_exists = platform::IsDirectory(r.config.interface_dir);
  return r;
}

// ---------------------------------------------------------------------------
// Presentation.

bool ValidDate(const Date6& d) { return d.day != 0 && Date6Check(d) == 0; }

// "nunca" for a zero day or a date Date6Check refuses; the year field counts from 1900.
std::string DateText(const Date6& d) {
  if (!ValidDate(d)) return "nunca";
  return Fmt("%02d/%02d/%04d %02d:%02d:%02d", d.day, d.month, d.year + 1900, d.hour, d.minute, d.second);
}

json DateJson(const Date6& d) {
  if (!ValidDate(d)) return nullptr;
  return Fmt("%04d-%02d-%02dT%02d:%02d:%02d", d.year + 1900, d.month, d.day, d.hour, d.minute, d.second);
}

// ToLocal takes milliseconds; its year is the full year, unlike Date6's.
platform::LocalTime LocalOf(long long seconds) { return platform::ToLocal(seconds * 1000); }

std::string SinceText(long long seconds) {
  const platform::LocalTime t = LocalOf(seconds);
  return Fmt("%02d/%02d/%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute, t.second);
}

std::string SinceIso(long long seconds) {
  const platform::LocalTime t = LocalOf(seconds);
  return Fmt("%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// The Portuguese name of a LOT transaction type; types not listed here show as unknown.
const char* KindName(int kind) {
  switch (kind) {
    case TIPOTR_AUTHORIZATION: return "Autorização";
    case TIPOTR_SALE: return "Venda";
    case TIPOTR_CANCEL_AUTHORIZATION: return "Cancelamento de autorização";
    case TIPOTR_CANCEL_SALE: return "Cancelamento de venda";
    case TIPOTR_INITIALIZATION: return "Inicialização";
    case TIPOTR_CLOSING: return "Fechamento";
    case TIPOTR_QUERY: return "Consulta de autorização";
    default: return "Desconhecida";
  }
}

bool IsAuthorization(const LotRec& lot) {
  return lot.LOT_TIPOTR == TIPOTR_AUTHORIZATION || lot.LOT_TIPOTR == TIPOTR_QUERY;
}

// The host NSU as twelve zero-padded digits, a dash, then its Mod11Number check digit: NSU 42
// gives "000000000042-" and that digit.
std::string AuthorizationNumber(const LotRec& lot) {
  return Fmt("%012lu-%d", static_cast<unsigned long>(lot.LOT_NSUHOST), Mod11Number(lot.LOT_NSUHOST, 12));
}

// The card field need not end with a NUL; strnlen keeps the copy within the field before masking.
std::string CardOf(const LotRec& lot) {
  return MaskedCardNumber(std::string(lot.LOT_NUM_CART, strnlen(lot.LOT_NUM_CART, sizeof lot.LOT_NUM_CART)));
}

std::string HolderText(const LockView& l) {
  std::string who = l.holder == "config"   ? "zolt-pdv config"
                    : l.holder == "update" ? "zolt-pdv update"
                    : l.holder == "terminal" ? "terminal"
                                             : "processo";
  // A held lock with no known pid still shows, as "pid desconhecido".
  std::string text = who + (l.pid > 0 ? Fmt(" (pid %d", l.pid) : std::string(" (pid desconhecido"));
  if (l.since) text += ", desde " + SinceText(*l.since);
  text += ")";
  // Shown only when both pids are known and differ, such as a note left behind by an earlier
  // holder.
  if (l.note_pid > 0 && l.pid > 0 && l.note_pid != l.pid)
    text += Fmt("; o arquivo de trava indica o pid %d", l.note_pid);
  if (l.source == "lock_file") text += " [pelo arquivo de trava; tabela de travas ilegível]";
  return text;
}

// Widened to text so the counters read as numbers, not characters.
std::string Count(std::uint16_t n) { return std::to_string(n); }

// Texts from outside (file names, addresses) reach the screen with their
// control characters escaped.
std::string Shown(std::string text) {
  EscapeControlChars(&text);
  return text;
}

// "o terminal (uid 998) não pode gravar DIR/zolt_pdv.pos-wal (dono 1001,
// grupo zolt-pdv, modo 0640)".
std::string WriteProblem(const WriteView& w) {
  // The user's uid, the path with control characters escaped, then the path's owner, group name
  // and mode.
  return Fmt("%s (uid %u) não pode gravar ", w.terminal ? "o terminal" : "o dono do diretório", w.uid) +
         Shown(w.path) +
         Fmt(" (dono %u, grupo %s, modo %04o)", w.owner.uid, platform::GroupName(w.owner.gid).c_str(), w.owner.mode);
}

// The directory, state, write warning and log lines appear in every case; the lines between them
// only when the database could be read.
std::string Text(const Report& r) {
  std::vector<std::string> l;
  l.push_back("Terminal em " + Shown(r.workdir));
  if (Running(r)) {
    l.push_back("Situação: em execução, " + HolderText(r.lock));
  } else if (r.lock.held) {
    l.push_back("Situação: parado; diretório reservado por " + HolderText(r.lock));
  } else {
    l.push_back("Situação: parado");
  }
  // Only when CheckWritable found a path it may not write.
  if (!r.write.path.empty()) l.push_back("Atenção: " + WriteProblem(r.write));
  if (!r.store_open) {
    l.push_back("Banco de dados: " + Shown(r.store_error));
  } else {
    const ConfigView& c = r.config;
    l.push_back("Número do terminal: " + c.terminal);
    // The link's code character follows its name, as in "TCP (2)".
    l.push_back("Conexão: " + (c.link_name.empty() ? std::string("não configurada") : c.link_name + " (" +
                                                                                          std::string(1, c.link) + ")"));
    if (!c.link_name.empty()) {
      l.push_back(c.host_label + ": " + Shown(c.host));
      if (c.link == LINK_TYPE_DIALUP) l.push_back("Conexão discada: " + Shown(c.dialup));
    }
    l.push_back("Modo de Operação: " + c.opmode_name + "; Layout dos Arquivos: " + c.layout_name);
    auto missing = [](bool exists) { return exists ? std::string() : std::string(" (inexistente)"); };
    l.push_back("Dir.Comandos: " + Shown(c.command_dir) + missing(r.commands.dir_exists));
    l.push_back("Dir.Resposta: " + Shown(c.response_dir) + missing(r.commands.response_dir_exists));
    l.push_back("Dir.Interface: " + Shown(c.interface_dir) + missing(r.commands.interface_dir_exists));
    l.push_back(c.price_name);

    l.push_back("Terminal " + std::string(r.oper.OPER_ESTADO != 0 ? "Aberto" : "Fechado") +
                "; última inicialização: " + DateText(r.oper.OPER_TRINIT) +
                "; último fechamento: " + DateText(r.oper.OPER_TRFECH));
    const EstatisData& e = r.counts;
    l.push_back("Hoje (" + r.today + "): inicializações " + Count(e.EST_INIT) + ", autorizações " +
                Count(e.EST_AUTO) + ", vendas " + Count(e.EST_VENDA) + ", cancelamentos " + Count(e.EST_CANC) +
                ", fechamentos " + Count(e.EST_FECH) + ", consultas de saldo " + Count(e.EST_SALDO));
    l.push_back("Hoje no host: transações " + Count(e.EST_TRANS) + ", mensagens enviadas " + Count(e.EST_TX) +
                ", respostas " + Count(e.EST_RX) + ", tentativas de conexão " + Count(e.EST_DISCAGENS) +
                ", conexões " + Count(e.EST_CONEXOES) + ", retransmissões " + Count(e.EST_RETRANS));
    l.push_back("Último envio ao host: " + DateText(r.oper.OPER_DHTRAN));
    if (!r.last) {
      l.push_back("Última transação: nenhuma guardada");
    } else {
      const LotRec& t = r.last->lot;
      std::string s = "Última transação: " + std::string(KindName(t.LOT_TIPOTR)) + " em " +
                      DateText(t.LOT_DATA_TRANS) + Fmt(", NSU %lu", static_cast<unsigned long>(t.LOT_NSUPOS));
      if (IsAuthorization(t)) s += ", autorização " + AuthorizationNumber(t);
      const std::string card = CardOf(t);
      if (!card.empty()) s += ", cartão " + card;
      s += ": aprovada";
      if (IsAuthorization(t)) s += Fmt(", %d de %d produtos aprovados", r.last->approved, r.last->products);
      // Only for sales, and only when the ECF or coupon is not zero.
      if (t.LOT_TIPOTR == TIPOTR_SALE && (t.LOT_ECF != 0 || t.LOT_CUPOM != 0))
        s += Fmt(" (ECF %u, cupom %lu)", t.LOT_ECF, static_cast<unsigned long>(t.LOT_CUPOM));
      l.push_back(s);
    }
    const CommandsView& cmd = r.commands;
    if (!cmd.dir_exists) {
      l.push_back("Arquivos de comando: diretório inexistente");
    } else {
      l.push_back("Arquivos de comando aguardando: " + std::to_string(cmd.waiting) +
                  (cmd.waiting > 0 ? " (mais antigo: " + Shown(cmd.oldest) + ")" : std::string()));
    }
    std::string pending = "Respostas pendentes no diário: " + std::to_string(cmd.pending.size());
    // At most three names are listed: five pending a..e give "5 (a, b, c, ...)", two give "2 (a,
    // b)", none gives "0".
    for (std::size_t i = 0; i < cmd.pending.size() && i < 3; ++i) pending += (i ? ", " : " (") + Shown(cmd.pending[i]);
    if (!cmd.pending.empty()) pending += cmd.pending.size() > 3 ? ", ...)" : ")";
    l.push_back(pending);
  }
  // Shown in every case, since the log path does not depend on the database.
  l.push_back("Log de hoje: " + Shown(r.log_path) +
              (r.log_size >= 0 ? " (" + std::to_string(r.log_size) + " bytes)" : std::string(" (inexistente)")));
  std::string out;
  for (const std::string& line : l) out += line + "\n";
  return out;
}

// A field of a packed record, by value: json takes its values by reference,
// and a reference to a packed field may be misaligned.
template <typename T>
T Val(T v) {
  // Returning by value copies the field out of the packed record before json binds a reference to
  // it.
  return v;
}

// Values that are absent or unknown become JSON null rather than empty strings or zeros, so a
// reader can tell them apart.
json Json(const Report& r) {
  json j;
  j["workdir"] = r.workdir;
  j["running"] = Running(r);
  json lock;
  lock["path"] = r.lock.path;
  lock["held"] = r.lock.held;
  // pid and holder are null while the lock is free, and pid also when the holder's pid is unknown.
  lock["pid"] = r.lock.held && r.lock.pid > 0 ? json(r.lock.pid) : json(nullptr);
  lock["holder"] = r.lock.held ? json(r.lock.holder) : json(nullptr);
  lock["since"] = r.lock.since ? json(SinceIso(*r.lock.since)) : json(nullptr);
  lock["since_epoch"] = r.lock.since ? json(*r.lock.since) : json(nullptr);
  lock["note_pid"] = r.lock.note_pid > 0 ? json(r.lock.note_pid) : json(nullptr);
  lock["source"] = r.lock.held ? json(r.lock.source) : json(nullptr);
  j["lock"] = lock;
  // writable is null when CheckWritable could not tell whose access to check.
  j["database"] = {{"path", r.workdir + POS_DB_NAME},
                   {"readable", r.store_open},
                   {"writable", r.write.checked ? json(r.write.path.empty()) : json(nullptr)},
                   {"write_problem", r.write.path.empty() ? json(nullptr) : json(WriteProblem(r.write))},
                   {"error", r.store_open ? json(nullptr) : json(r.store_error)}};
  j["log"] = {{"path", r.log_path},
              {"exists", r.log_size >= 0},
              {"size", r.log_size >= 0 ? json(r.log_size) : json(nullptr)}};
  // With the database unreadable the lock, database and log sections still go out, and the rest
  // are null.
  if (!r.store_open) {
    for (const char* key : {"config", "day", "last_transaction", "commands"}) j[key] = nullptr;
    return j;
  }
  const ConfigView& c = r.config;
  // link_type is the link's code character as a number ('2' gives 2), null when no link is
  // configured.
  j["config"] = {{"terminal", c.terminal},
                 {"cnpj", c.cnpj},
                 {"link_type", c.link_name.empty() ? json(nullptr) : json(c.link - '0')},
                 {"link_name", c.link_name},
                 {"host", c.host},
                 {"dialup_entry", c.link == LINK_TYPE_DIALUP ? json(c.dialup) : json(nullptr)},
                 {"operation_mode", c.opmode},
                 {"operation_mode_name", c.opmode_name},
                 {"command_layout", c.layout},
                 {"command_layout_name", c.layout_name},
                 {"command_dir", c.command_dir},
                 {"response_dir", c.response_dir},
                 {"interface_dir", c.interface_dir},
                 {"price_mode", c.price},
                 {"price_mode_name", c.price_name}};
  const EstatisData& e = r.counts;
  j["day"] = {{"date", r.today},
              {"terminal_open", r.oper.OPER_ESTADO != 0},
              {"last_initialization", DateJson(r.oper.OPER_TRINIT)},
              {"last_closing", DateJson(r.oper.OPER_TRFECH)},
              {"last_host_exchange", DateJson(r.oper.OPER_DHTRAN)},
              {"counted", r.counted},
              {"counts",
               {{"initializations", Val(e.EST_INIT)},
                {"authorizations", Val(e.EST_AUTO)},
                {"sales", Val(e.EST_VENDA)},
                {"cancellations", Val(e.EST_CANC)},
                {"closings", Val(e.EST_FECH)},
                {"balance_queries", Val(e.EST_SALDO)},
                {"host_transactions", Val(e.EST_TRANS)},
                {"messages_sent", Val(e.EST_TX)},
                {"responses_received", Val(e.EST_RX)},
                {"connection_attempts", Val(e.EST_DISCAGENS)},
                {"connections", Val(e.EST_CONEXOES)},
                {"retransmissions", Val(e.EST_RETRANS)}}}};
  if (!r.last) {
    j["last_transaction"] = nullptr;
  } else {
    const LotRec& t = r.last->lot;
    const bool auth = IsAuthorization(t);
    // ecf and coupon are given for every sale, zero or not, unlike the text, which leaves out zero
    // values.
    j["last_transaction"] = {{"kind", Val(t.LOT_TIPOTR)},
                             {"kind_name", KindName(t.LOT_TIPOTR)},
                             {"time", DateJson(t.LOT_DATA_TRANS)},
                             {"nsu", Val(t.LOT_NSUPOS)},
                             {"authorization", auth ? json(AuthorizationNumber(t)) : json(nullptr)},
                             {"card", CardOf(t)},
                             {"result", "approved"},
                             {"products", auth ? json(r.last->products) : json(nullptr)},
                             {"products_approved", auth ? json(r.last->approved) : json(nullptr)},
                             {"ecf", t.LOT_TIPOTR == TIPOTR_SALE ? json(Val(t.LOT_ECF)) : json(nullptr)},
                             {"coupon", t.LOT_TIPOTR == TIPOTR_SALE ? json(Val(t.LOT_CUPOM)) : json(nullptr)}};
  }
  const CommandsView& cmd = r.commands;
  // answers_pending is the count, pending the names, all of them unlike the text's three.
  j["commands"] = {{"dir", cmd.dir},
                   {"dir_exists", cmd.dir_exists},
                   {"response_dir_exists", cmd.response_dir_exists},
                   {"interface_dir_exists", cmd.interface_dir_exists},
                   {"waiting", cmd.waiting},
                   {"oldest", cmd.waiting > 0 ? json(cmd.oldest) : json(nullptr)},
                   {"journal_rows", cmd.journal_rows},
                   {"answers_pending", cmd.pending.size()},
                   {"pending", cmd.pending}};
  return j;
}

// Indented by two spaces; invalid UTF-8 in names from the disk is replaced rather than making dump
// throw.
std::string Dump(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n"; }

}  // namespace

// Returns STATUS_USAGE, STATUS_NO_TERMINAL, STATUS_NO_ACCESS, STATUS_RUNNING or
// STATUS_NOT_RUNNING; *out gets the report, *err the messages.
int StatusCommand(const std::vector<std::string>& args, std::string* out, std::string* err) {
  std::string workdir;
  bool as_json = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (TakeWorkdirOption(args, &i, &workdir)) continue;
    const std::string& a = args[i];
    if (a == "--json") {
      as_json = true;
    } else {
      *err = "zolt-pdv status: parâmetro inválido: " + a + "\n" + kUsage;
      return STATUS_USAGE;
    }
  }
  // Without --workdir the default working directory is looked at.
  std::string dir = workdir.empty() ? DefaultWorkingDir() : workdir;
  // In JSON mode a failure still writes an object to *out, with running false and the message.
  auto fail = [&](const std::string& message) {
    *err = "zolt-pdv status: " + message + "\n";
    if (as_json)
      *out = Dump({{"workdir", platform::WithTrailingSlash(dir)}, {"running", false}, {"error", message}});
    return STATUS_NO_TERMINAL;
  };
  // Looked at, never made: SetWorkingDir would create it.
  if (!platform::IsDirectory(dir)) return fail("diretório de trabalho inexistente: " + dir);
  // Resolved and ending with a slash, so file names are appended straight to it.
  dir = platform::WithTrailingSlash(platform::ResolvedPath(dir));
  // Without access to the directory neither its lock nor its database can be
  // looked at: that is not "no terminal".
  int denied = 0;
  // denied receives the errno shown through strerror.
  if (!platform::MayReadDirectory(dir, &denied)) {
    std::string message = "sem permissão para ler " + dir + " (" + std::strerror(denied) + ")";
    platform::Ownership owner;
    if (platform::GetOwnership(dir, &owner))
      message += "; use um membro do grupo " + platform::GroupName(owner.gid) + " ou root";
    *err = "zolt-pdv status: " + message + "\n";
    // running is null here, since without access it cannot be known.
    if (as_json) *out = Dump({{"workdir", dir}, {"running", nullptr}, {"error", message}});
    return STATUS_NO_ACCESS;
  }

  // Lives until the return, so the store is closed and the busy wait restored after the output is
  // made.
  BusyLimit busy(kBusyMs);
  const Report r = Gather(dir);
  // A terminal starting on a new directory holds it before its database
  // exists: it runs all the same.
  if (!r.store_open && !r.lock.held)
    return fail(r.store_missing ? "nenhum terminal em " + dir + " (sem " + POS_DB_NAME + ")" : r.store_error);
  *out = as_json ? Dump(Json(r)) : Text(r);
  if (!r.store_open) *err = "zolt-pdv status: " + r.store_error + "\n";
  // Decided by the lock alone, whether or not the database could be read.
  return Running(r) ? STATUS_RUNNING : STATUS_NOT_RUNNING;
}
