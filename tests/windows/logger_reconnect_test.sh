#!/usr/bin/env bash
# ionlog-logger.exe polls COM1 while the simulated meter behind it ends and starts again 10 s
# later: rows resume with no action, "No connection to the meter" is told once, and while the
# meter is away the logger uses under a tenth of the wall time on the processor.
#   logger_reconnect_test.sh LOGGER_EXE SIM_PROGRAM [ionlog-sim options]
# The meter is left running with the options given, as the other COM1 tests expect it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/wine-env.sh"
logger=$(realpath "$1")
sim=$2
shift 2
meter=("$root/scripts/wine-meter.sh")

work=$(mktemp -d)
pid=""
finish() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -INT "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  "${meter[@]}" start "$sim" "$@" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- standard error of the logger:" >&2
  cat "$work/err" >&2 || true
  exit 1
}

rows() { cat "$work/out" 2>/dev/null | wc -l; }

# Waits up to $2 seconds until the logger has printed at least $1 rows.
wait_rows() {
  local deadline=$((SECONDS + $2))
  while [ "$(rows)" -lt "$1" ]; do
    kill -0 "$pid" 2>/dev/null || fail "the logger ended"
    [ $SECONDS -lt $deadline ] || fail "no row $1 within $2 s"
    sleep 0.2
  done
}

# Processor time of the logger's process so far, in clock ticks (user + system).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
now_ms() { date +%s%3N; }

"${meter[@]}" start "$sim" "$@"
(cd "$work" && exec wine "$logger" poll --port COM1 --interval 3 --table r.dbf >out 2>err) &
pid=$!

wait_rows 2 90
"${meter[@]}" stop
before=$(rows)
start_ms=$(now_ms)
start_cpu=$(cpu_ticks)
# The lost line is told at the next exchange, before three silent ticks (9 s) could tell it.
told_ms=""
while [ $(($(now_ms) - start_ms)) -lt 10000 ]; do
  if [ -z "$told_ms" ] && grep -q '^status: No connection to the meter' "$work/err"; then
    told_ms=$(($(now_ms) - start_ms))
  fi
  sleep 0.1
done
away_ms=$(($(now_ms) - start_ms))
away_cpu_ms=$((($(cpu_ticks) - start_cpu) * 1000 / $(getconf CLK_TCK)))
"${meter[@]}" start "$sim" "$@"
echo "[ figure ] processor time while the meter was away: ${away_cpu_ms} ms in ${away_ms} ms"
echo "[ figure ] \"No connection to the meter\" told ${told_ms:-never} ms after the meter ended"
[ -n "$told_ms" ] && [ "$told_ms" -lt 7000 ] || fail "the lost line was not told at once"

wait_rows $((before + 2)) 60
[ $((away_cpu_ms * 10)) -lt "$away_ms" ] || fail "busy while the meter was away"
told=$(grep -c '^status: No connection to the meter' "$work/err" || true)
[ "$told" -eq 1 ] || fail "\"No connection to the meter\" told $told times"
grep -A1000 '^status: No connection to the meter' "$work/err" | grep -q '^status: cleared' ||
  fail "the status was not cleared by the rows that came back"
first_back=$(sed -n "$((before + 1))p" "$work/out")
case "$first_back" in
  "{\"n\":$((before + 1)),"*) ;;
  *) fail "row numbers do not go on: $first_back" ;;
esac

kill -INT "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
echo "PASS: $(rows) rows, $before before the meter went away; the logger told:"
grep '^status: ' "$work/err"
