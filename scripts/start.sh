#!/usr/bin/env bash
# Builds ionlog and starts it with a simulated meter serving as port SIM1.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build"
cmake --build "$build" -j"$(nproc)" --target ionlog-sim $( [ -f app/CMakeLists.txt ] && echo ionlog )
if [ ! -x "$build/app/ionlog" ]; then
  echo "The window is not built yet: starting only the simulated meter (Ctrl+C ends it)."
  exec "$build/sim/ionlog-sim" --name SIM1
fi
"$build/sim/ionlog-sim" --name SIM1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
sleep 1
echo "Simulated meter on port SIM1: pick SIM1 in the port list and press Пуск."
"$build/app/ionlog"
