#!/usr/bin/env bash
# The floor of a stored authorization: what the headless terminal spends, in
# system calls and in wall time, on one authorization (command file 01, one
# product, layout 4) approved by the host simulator over the NPP1 block link
# on loopback. Two passes of the same commands, one at a time on an idle
# terminal:
#  - untraced: wall time from the command file appearing (renamed into the
#    command directory whole) to its response file, and the worker's own time
#    (exchange with the host included) from the terminal's log; medians;
#  - traced: strace follows every thread of the running terminal and counts,
#    per authorization, the syncs (fsync + fdatasync), the receives on the
#    host's socket (recvfrom, recvmsg and read on a socket) and the writes
#    (write, pwrite64, writev, sendto, sendmsg: on the socket, to the
#    database and its WAL, to the day's log, to other files), then strace's
#    own summary.
# Usage: bench/floor.sh [build-dir]   (FLOOR_COMMANDS=N, default 20;
# FLOOR_KEEP_TRACE=file keeps the trace there)
set -euo pipefail
build="${1:-build}"
n="${FLOOR_COMMANDS:-20}"
work="$(mktemp -d "${TMPDIR:-/tmp}/zolt-floor-XXXXXX")"
dir="$work/terminal"
sim=""
pdv=""
tracer=""

cleanup() {
  [ -n "$tracer" ] && kill -INT "$tracer" 2>/dev/null && wait "$tracer" 2>/dev/null || true
  [ -n "${FLOOR_KEEP_TRACE:-}" ] && [ -e "$work/trace" ] && cp "$work/trace" "$FLOOR_KEEP_TRACE"
  [ -n "$pdv" ] && kill -TERM "$pdv" 2>/dev/null && wait "$pdv" 2>/dev/null || true
  [ -n "$sim" ] && kill -TERM "$sim" 2>/dev/null && wait "$sim" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

command -v strace >/dev/null || { echo "floor: strace is missing (scripts/install-deps)" >&2; exit 1; }

source "$(dirname "$0")/terminal_run.sh"

start_terminal floor

# The command file of kind $1 (97 or 01) with identifier $2.
command_file() {
  case "$1" in
    97) printf '%s97\r\n' "$2" ;;
    01) printf '%s\r\n%s\r\n' "$(pad "${2}016037000000000017   0000000001012601150000012345SP" 168)" \
          "7891192601815       HIPERTEN0100024890002300" ;;
  esac
}

# Waits (at most 120 s) until command $1 has been answered and removed.
answered() {
  local limit=$(($(now_us) + 120000000))
  until [ -e "$dir/REC/$1" ]; do
    [ "$(now_us)" -lt "$limit" ] || { echo "floor: no response to $1" >&2; exit 1; }
    nap 0.001
  done
}
await() {
  answered "$1"
  local limit=$(($(now_us) + 120000000))
  while [ -e "$dir/ENV/$1" ]; do
    [ "$(now_us)" -lt "$limit" ] || { echo "floor: $1 was not removed" >&2; exit 1; }
    nap 0.001
  done
}

# Runs command $1 of kind $2 (identifier number $3) and waits for it; its
# latency in microseconds is appended to $work/lat.
run_one() {
  command_file "$2" "$(printf 'B%03d' "$3")" >"$work/$1"
  local s
  s=$(now_us)
  mv "$work/$1" "$dir/ENV/$1"
  answered "$1"
  echo $(($(now_us) - s)) >>"$work/lat"
  await "$1"
  grep -q "^B[0-9]\{3\}${2}OK" "$dir/REC/$1" || { echo "floor: $1 was not approved" >&2; exit 1; }
  rm -f "$dir/REC/$1"
  # The terminal pauses after each removed command file.
  nap 0.7
}

# The day's initialization and a first authorization, so that nothing below
# makes them.
run_one warm 97 0
printf 'INIC1023\r\n' >"$work/init" && mv "$work/init" "$dir/ENV/init"
await init
grep -q "^INIC10OK" "$dir/REC/init" || { echo "floor: initialization failed" >&2; exit 1; }
rm -f "$dir/REC/init"
nap 0.7
run_one first 01 0

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { if (NR) printf "%.2f", v[int((NR + 1) / 2)] / 1000; else printf "-" }'; }

# Untraced pass.
: >"$work/lat"
log_lines=$(cat "$dir"/*.F00 | wc -l)
for i in $(seq "$n"); do run_one "plain$i" 01 "$i"; done
latency=$(median "$work/lat")
worker=$(cat "$dir"/*.F00 | tail -n +"$((log_lines + 1))" | tr -d '\r' | awk '
  function ms(t) { split(t, p, ":"); return (p[1] * 3600 + p[2] * 60 + p[3]) * 1000000 }
  /iAutorizacao Acionada/ { start = ms($2) }
  /iAutorizacao OK/ { if (start) print ms($2) - start; start = 0 }' >"$work/worker" && median "$work/worker")

# Traced pass: strace on every thread of the terminal, counted per call and
# descriptor (-y names what each descriptor is).
strace -f -y -qq -C -o "$work/trace" \
  -e trace=fsync,fdatasync,recvfrom,recvmsg,read,write,pwrite64,writev,sendto,sendmsg -p "$pdv" &
tracer=$!
traced() { [ "$(awk '$1 == "TracerPid:" { print $2 }' "/proc/$pdv/status")" != 0 ]; }
for _ in $(seq 100); do traced && break; nap 0.05; done
traced || { echo "floor: strace could not attach to the terminal (ptrace not allowed?)" >&2; exit 1; }
nap 0.5
: >"$work/lat"
for i in $(seq "$n"); do run_one "traced$i" 01 "$i"; done
traced_latency=$(median "$work/lat")
kill -INT "$tracer"
wait "$tracer" 2>/dev/null || true
tracer=""

awk -v n="$n" '
  / resumed>/ { sub(/<\.\.\. [a-z0-9_]+ resumed>/, "") }
  match($0, /^[0-9]+ +[a-z0-9_]+\([0-9]+<[^>]*>/) {
    head = substr($0, RSTART, RLENGTH)
    sub(/^[0-9]+ +/, "", head)
    call = head; sub(/\(.*/, "", call)
    what = head; sub(/^[^<]*</, "", what); sub(/>$/, "", what)
    socket = what ~ /^(socket|TCP|UDP|UNIX)/
    if (call == "fsync" || call == "fdatasync") syncs[call]++
    else if (call ~ /^(recvfrom|recvmsg)$/ || (call == "read" && socket)) recvs++
    else if (call ~ /^(write|pwrite64|writev|sendto|sendmsg)$/) {
      if (socket) writes["socket"]++
      else if (what ~ /\.pos(-wal|-journal)?$/) writes["database"]++
      else if (what ~ /\.F00$/) writes["log"]++
      else writes["other files"]++
    }
  }
  END {
    printf "per authorization (%d traced):\n", n
    printf "  syncs          %6.1f  (fdatasync %.1f, fsync %.1f)\n", (syncs["fdatasync"] + syncs["fsync"]) / n,
      syncs["fdatasync"] / n, syncs["fsync"] / n
    printf "  socket recvs   %6.1f\n", recvs / n
    printf "  writes         %6.1f  (socket %.1f, database %.1f, log %.1f, other files %.1f)\n",
      (writes["socket"] + writes["database"] + writes["log"] + writes["other files"]) / n, writes["socket"] / n,
      writes["database"] / n, writes["log"] / n, writes["other files"] / n
  }' "$work/trace"
echo "wall time per authorization, median of $n: ${latency} ms from command file to response" \
  "(worker ${worker} ms); traced ${traced_latency} ms"
echo "strace summary of the traced pass:"
sed -n '/^% time/,$p' "$work/trace"
