#!/usr/bin/env bash
# Starts or stops the simulated meter that the Wine prefix's COM1 leads to (see wine-env.sh).
#   wine-meter.sh start SIM_PROGRAM [ionlog-sim options]   (returns once the port is there)
#   wine-meter.sh stop
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/wine-env.sh"
runtime="$WINEPREFIX-run"
pidfile="$runtime/meter.pid"

# Returns once the meter has ended and taken its port away, so that a meter started next is not
# mistaken for the one still going.
stop() {
  if [ -f "$pidfile" ]; then
    local pid
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    rm -f "$pidfile"
  fi
}

case "${1:-}" in
  start)
    sim="$2"
    shift 2
    stop
    mkdir -p "$runtime"
    chmod 700 "$runtime"
    XDG_RUNTIME_DIR="$runtime" setsid "$sim" --name COM1 "$@" </dev/null >"$runtime/meter.log" 2>&1 &
    echo $! >"$pidfile"
    for _ in $(seq 100); do
      [ -e "$IONLOG_WINE_PORTS/COM1" ] && exit 0
      sleep 0.1
    done
    echo "the simulated meter did not start:" >&2
    cat "$runtime/meter.log" >&2
    exit 1
    ;;
  stop) stop ;;
  *)
    echo "usage: $0 start SIM_PROGRAM [OPTIONS] | stop" >&2
    exit 2
    ;;
esac
