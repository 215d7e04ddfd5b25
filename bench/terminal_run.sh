# Shared by the shell benchmarks that drive the real headless terminal
# against the host simulator on loopback. Sourced after the caller has set
# `build`, `work` (a fresh directory) and `dir` (the terminal's directory
# under it), and `sim=""`/`pdv=""` for its clean-up.

# Short sleeps without a process each: a read with a time-out on a FIFO that
# never gets data.
mkfifo "$work/never"
exec {never}<>"$work/never"
nap() { read -r -t "$1" -u "$never" _ || true; }
# Microseconds, without a process.
now_us() { local t="${EPOCHREALTIME/[.,]/}"; echo "$t"; }
# Text $1 padded with blanks or cut to $2 columns.
pad() { printf "%-${2}.${2}s" "$1"; }

# Starts central-sim with the arguments given (its PID in `sim`), configures
# the terminal for layout 4 over TCP to it and starts the terminal (`pdv`).
# `name` prefixes the error when the simulator does not come up.
start_terminal() {
  local name="$1"
  shift
  "$build/central-sim" --port 0 --ready-file "$work/port" -q "$@" >"$work/sim.log" 2>&1 &
  sim=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; nap 0.1; done
  [ -s "$work/port" ] || { echo "$name: central-sim did not come up" >&2; exit 1; }
  "$build/zolt-pdv" config --workdir "$dir" terminal=123456789 cnpj=11222333000181 link=2 \
    host="127.0.0.1:$(cat "$work/port")" opmode=1 layout=4 command-dir="$dir/ENV" response-dir="$dir/REC" \
    interface-dir="$dir/INT" >/dev/null
  "$build/zolt-pdv" --headless --workdir "$dir" >"$work/pdv.log" 2>&1 &
  pdv=$!
}
