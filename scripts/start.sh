#!/usr/bin/env bash
# Builds ionlog and starts it with a simulated meter serving as port SIM1.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build"
cmake --build "$build" -j"$(nproc)" --target ionlog-sim ionlog ionlog-logger

# The simulated meter prints its port name once the port is there.
sim_log=$(mktemp)
"$build/sim/ionlog-sim" --name SIM1 >"$sim_log" &
sim=$!
trap 'kill $sim 2>/dev/null || true; rm -f "$sim_log"' EXIT
for _ in $(seq 100); do
  [ -s "$sim_log" ] && break
  kill -0 $sim 2>/dev/null || { echo "The simulated meter did not start." >&2; exit 1; }
  sleep 0.1
done
echo "Simulated meter: $(head -n1 "$sim_log")"
echo "Pick SIM1 in the port list (Ports... > Refresh if it is missing) and press Пуск."

# INI.ini lives in the working directory: keep it, and the run's settings, in the build folder.
mkdir -p "$build/run"
cd "$build/run"
"../app/ionlog"
