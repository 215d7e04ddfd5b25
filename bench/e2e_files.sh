#!/usr/bin/env bash
# End-to-end speed of the command-file interface: the real headless terminal
# against the host simulator on loopback. For the activity test (97, no host)
# and the authorization (01, one exchange with the host) it measures
#  - latency: from a command file appearing in the command directory (renamed
#    into it whole) to its response file appearing, one command at a time on
#    an idle terminal (the next command comes a moment after the previous
#    one was removed, so that the terminal's pause after each removal is not
#    counted); median and max;
#  - throughput: commands per minute with a batch of files dropped at once
#    (there the pause after each removal sets the pace).
# The handler column is the median time from opening a command file to
# deleting it, from the terminal's log.
# Usage: bench/e2e_files.sh [build-dir]   (E2E_BENCH_COMMANDS=N, default 50;
# E2E_BENCH_KEEP_LOG=file keeps the terminal's log there)
set -euo pipefail
build="${1:-build}"
n="${E2E_BENCH_COMMANDS:-50}"
work="$(mktemp -d "${TMPDIR:-/tmp}/zolt-e2e-bench-XXXXXX")"
dir="$work/terminal"
sim=""
pdv=""

cleanup() {
  [ -n "${E2E_BENCH_KEEP_LOG:-}" ] && cat "$dir"/*.F00 >"$E2E_BENCH_KEEP_LOG" 2>/dev/null
  [ -n "$pdv" ] && kill -TERM "$pdv" 2>/dev/null && wait "$pdv" 2>/dev/null || true
  [ -n "$sim" ] && kill -TERM "$sim" 2>/dev/null && wait "$sim" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/terminal_run.sh"

start_terminal e2e_files

# The command file of kind $1 (97 or 01) with identifier $2.
command_file() {
  case "$1" in
    97) printf '%s97\r\n' "$2" ;;
    01) printf '%s\r\n%s\r\n' "$(pad "${2}016037000000000017   0000000001012601150000012345SP" 168)" \
          "7891192601815       HIPERTEN0100024890002300" ;;
  esac
}

# Writes the command file $2 of kind $1 (identifier number $3) beside the
# command directory, ready to be renamed into it.
prepare() { command_file "$1" "$(printf 'B%03d' "$3")" >"$work/$2"; }
# Renames the prepared file $1 into the command directory.
put() { mv "$work/$1" "$dir/ENV/$1"; }
drop() { prepare "$@" && put "$2"; }

# Waits (at most 120 s) until the response of command $1 is there.
answered() {
  local limit=$(($(now_us) + 120000000))
  until [ -e "$dir/REC/$1" ]; do
    [ "$(now_us)" -lt "$limit" ] || { echo "e2e_files: no response to $1" >&2; exit 1; }
    nap 0.001
  done
}
# Waits (at most 120 s) until command $1 has been answered and removed.
await() {
  answered "$1"
  local limit=$(($(now_us) + 120000000))
  while [ -e "$dir/ENV/$1" ]; do
    [ "$(now_us)" -lt "$limit" ] || { echo "e2e_files: $1 was not removed" >&2; exit 1; }
    nap 0.001
  done
}

# The day's initialization first, so that no command below makes it.
drop 97 warm 0
await warm
printf 'INIC1023\r\n' >"$work/init" && mv "$work/init" "$dir/ENV/init"
await init
grep -q "^INIC10OK" "$dir/REC/init" || { echo "e2e_files: initialization failed" >&2; exit 1; }
nap 0.7

# Median time inside the handler (file opened until it is deleted) of the
# commands whose names start with $1, from the terminal's log.
handler_ms() {
  cat "$dir"/*.F00 | tr -d '\r' | awk -v prefix="$1" '
    function ms(t) { split(t, p, ":"); return (p[1] * 3600 + p[2] * 60 + p[3]) * 1000 }
    / Filename : / { name = $NF; start[name] = ms($2) }
    / Deleting file / { name = $NF; if (index(name, prefix) == 1 && name in start) print ms($2) - start[name] }
  ' | sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%d", v[int((NR + 1) / 2)]; else printf "-" }'
}

# Median time of the authorizations themselves (worker thread, exchange
# with the host included), from the terminal's log.
worker_ms() {
  cat "$dir"/*.F00 | tr -d '\r' | awk '
    function ms(t) { split(t, p, ":"); return (p[1] * 3600 + p[2] * 60 + p[3]) * 1000 }
    /iAutorizacao Acionada/ { start = ms($2) }
    /iAutorizacao OK/ { if (start) print ms($2) - start; start = 0 }
  ' | sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%d", v[int((NR + 1) / 2)]; else printf "-" }'
}

printf '%-34s %8s %8s %8s %8s %10s %8s\n' "case (${n} commands)" "min ms" "median" "max ms" "total s" "per minute" \
  "handler"
for kind in 97 01; do
  # One at a time on an idle terminal: latency from the rename to the
  # response file.
  : >"$work/lat"
  for i in $(seq "$n"); do
    name="seq$kind-$i"
    prepare "$kind" "$name" "$i"
    s=$(now_us)
    put "$name"
    answered "$name"
    echo $((($(now_us) - s) / 1000)) >>"$work/lat"
    await "$name"
    nap 0.7
  done
  sort -n "$work/lat" | awk -v name="$kind one at a time (latency)" '
    { v[NR] = $1 }
    END { printf "%-34s %8d %8d %8d %8s %10s", name, v[1], v[int((NR + 1) / 2)], v[NR], "-", "-" }'
  echo "  $(handler_ms "seq$kind-")"
  # A batch dropped at once: throughput.
  for i in $(seq "$n"); do prepare "$kind" "bat$kind-$(printf '%03d' "$i")" "$i"; done
  t0=$(now_us)
  for i in $(seq "$n"); do put "bat$kind-$(printf '%03d' "$i")"; done
  for i in $(seq "$n"); do await "bat$kind-$(printf '%03d' "$i")"; done
  total=$((($(now_us) - t0) / 1000))
  awk -v name="$kind batch of files (throughput)" -v total="$total" -v n="$n" \
    'BEGIN { printf "%-34s %8s %8s %8s %8.1f %10.1f", name, "-", "-", "-", total / 1000, n * 60000 / total }'
  echo "  $(handler_ms "bat$kind-")"
  bad=$(grep -L "^B[0-9]\{3\}${kind}OK" "$dir/REC/"*"$kind"-* 2>/dev/null | wc -l)
  [ "$bad" -eq 0 ] || echo "e2e_files: $bad answers of $kind were not OK" >&2
  nap 0.7
done
echo "authorization itself (worker, host exchange included), median: $(worker_ms) ms"
