#!/usr/bin/env bash
# A long run of the headless terminal, as a service runs for months: thousands
# of mixed command files (activity tests, authorizations, balance queries and
# malformed files with control characters) against the host simulator with
# its faults switched on (connections dropped, reset or cut after the answer,
# wrong NSUs, garbage, late answers, a host that asks for an initialization),
# spread over the whole run. Every SOAK_SAMPLE commands it prints what the
# terminal holds: resident memory, open descriptors, threads, the rows of the
# answer journal, and the sizes of the database and the day's log. A terminal
# that leaks shows it as a figure that keeps rising; the last line compares
# the last sample with the one after the first thousand commands.
# The terminal pauses half a second after each command file, so a thousand
# commands take some ten minutes.
# Usage: bench/soak.sh [build-dir]   (SOAK_COMMANDS=N, default 600;
# SOAK_SAMPLE=N, default 200; SOAK_BATCH=N files dropped at once, default 25;
# SOAK_KEEP_LOG=file keeps the terminal's log there)
set -euo pipefail
build="${1:-build}"
n="${SOAK_COMMANDS:-600}"
sample="${SOAK_SAMPLE:-200}"
batch="${SOAK_BATCH:-25}"
work="$(mktemp -d "${TMPDIR:-/tmp}/zolt-soak-XXXXXX")"
dir="$work/terminal"
sim=""
pdv=""

cleanup() {
  [ -n "${SOAK_KEEP_LOG:-}" ] && cat "$dir"/*.F00 >"$SOAK_KEEP_LOG" 2>/dev/null
  if [ -n "$pdv" ] && kill -TERM "$pdv" 2>/dev/null; then
    local status=0
    wait "$pdv" 2>/dev/null || status=$?
    echo "terminal stopped with status $status"
    # What it said on its own (a sanitizer's report, for example).
    [ -s "$work/pdv.log" ] && { echo "soak: the terminal's output:"; cat "$work/pdv.log"; } >&2
  fi
  [ -n "$sim" ] && kill -TERM "$sim" 2>/dev/null && wait "$sim" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/terminal_run.sh"

# Faults that fire once each, at their own point of the run: the k-th of a
# kind lets `skip` matching requests through first. Authorizations (0100)
# and balance queries (0100 310000) meet them alike.
faults=()
hostcalls=$((n / 2 + 10))
step=$((hostcalls / 12 + 1))
k=0
for kind in drop-before reset-before drop-after wrong-nsu garbage:bytes=7 delay:ms=1500 init-request; do
  for at in $(seq $((step / 2 + k)) "$step" "$hostcalls"); do
    faults+=(--fault "$kind:mti=0100:skip=$at:times=1")
  done
  k=$((k + 3))
done

start_terminal soak --record "$work/record" "${faults[@]}"

card=6037000000000017
conv=000000000101

# The command file number $1 (identifier $2): a mix of kinds.
command_file() {
  case $(($1 % 10)) in
    0|3|6|8) printf '%s97\r\n' "$2" ;;
    1|4|7) printf '%s\r\n%s\r\n' "$(pad "${2}01${card}   ${conv}2601150000012345SP" 168)" \
             "7891192601815       HIPERTEN0100024890002300" ;;
    2|5) printf '%s70%s%s%s%s\r\n' "$2" "$(pad "$card" 19)" "$conv" "$(pad "" 37)" "$(pad "" 76)" ;;
    9) printf '%s99\033[2J\r26-03-2009 09:51:16.123 0>> forjada\x7f\r\n' "$2" ;;
  esac
}

# Waits (at most 180 s) until command $1 has been answered and removed.
await() {
  local limit=$(($(now_us) + 180000000))
  while [ -e "$dir/ENV/$1" ]; do
    [ "$(now_us)" -lt "$limit" ] || { echo "soak: $1 was not taken" >&2; exit 1; }
    nap 0.005
  done
}

field() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$pdv/status"; }
journal() { sqlite3 -readonly "$dir/zolt_pdv.pos" 'SELECT COUNT(*) FROM cmd_answered' 2>/dev/null || echo "?"; }
kbytes() { local s=0 f; for f in "$@"; do [ -e "$f" ] && s=$((s + $(stat -c %s "$f"))); done; echo $((s / 1024)); }

row() {
  printf '%8s %9s %6s %8s %8s %9s %9s %9s %9s\n' "$1" "$(field VmRSS)" "$(ls "/proc/$pdv/fd" | wc -l)" \
    "$(field Threads)" "$(journal)" "$(kbytes "$dir"/zolt_pdv.pos)" "$(kbytes "$dir"/zolt_pdv.pos-wal)" \
    "$(kbytes "$dir"/*.F00)" "$(($(now_us) / 1000000 - t0))"
}

# The day's initialization first, then the run.
printf 'INIC1023\r\n' >"$work/init" && mv "$work/init" "$dir/ENV/init"
await init
grep -q "^INIC10OK" "$dir/REC/init" || { echo "soak: initialization failed" >&2; exit 1; }
rm -f "$dir/REC/init"

t0=$(($(now_us) / 1000000))
printf '%8s %9s %6s %8s %8s %9s %9s %9s %9s\n' commands "RSS kB" fds threads journal "db kB" "wal kB" "log kB" \
  seconds
row 0
done_n=0
first=""
while [ "$done_n" -lt "$n" ]; do
  names=()
  for i in $(seq "$done_n" $((done_n + batch - 1))); do
    [ "$i" -lt "$n" ] || break
    name="c$(printf '%06d' "$i")"
    # Every tenth file's name carries a line break and a log line's head of
    # its own: the name is logged, escaped.
    [ $((i % 10)) -eq 9 ] && name+=$'\r\n26-03-2009 09:51:16.123 0>> forjada'
    command_file "$i" "$(printf 'S%03d' $((i % 1000)))" >"$work/$name"
    names+=("$name")
  done
  for name in "${names[@]}"; do mv "$work/$name" "$dir/ENV/$name"; done
  for name in "${names[@]}"; do await "$name"; done
  # The automation software takes its answers.
  rm -f "$dir/REC/"c*
  done_n=$((done_n + ${#names[@]}))
  if [ $((done_n % sample)) -eq 0 ] || [ "$done_n" -ge "$n" ]; then
    line="$(row "$done_n")"
    echo "$line"
    [ -z "$first" ] && [ "$done_n" -ge 1000 ] && first="$line"
    [ -z "$first" ] && [ "$done_n" -ge "$n" ] && first="$line"
  fi
done
last="$(row "$done_n")"
fired=$(grep -c '"event":"fault"' "$work/record" || true)
echo "faults planned: $((${#faults[@]} / 2)); fired: ${fired:-0}"
echo "after 1000 (or all): $first"
echo "at the end:          $last"
# A command file's control characters never start a line of the log.
forged=$(cat "$dir"/*.F00 | tr -d '\r' | grep -c '^26-03-2009 09:51:16.123 0>> forjada' || true)
escaped=$(cat "$dir"/*.F00 | grep -c '\\r\\n26-03-2009 09:51:16.123 0>> forjada' || true)
echo "log lines forged by command files: ${forged:-0} (their text logged escaped: ${escaped:-0} times)"
[ "${forged:-0}" -eq 0 ] || { echo "soak: a command file forged a log line" >&2; exit 1; }
