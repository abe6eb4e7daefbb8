#!/usr/bin/env bash
# Builds the window and the simulated meter, and nothing else, then starts the window with a
# simulated meter on the first free virtual port (SIM1, or SIM2 when another run holds SIM1).
# The run's settings (INI.ini) and tables stay in build/run/.
set -euo pipefail
cd "$(dirname "$0")/.."
began=$SECONDS
say() { printf '\n== [%dm%02ds] %s\n' $(((SECONDS - began) / 60)) $(((SECONDS - began) % 60)) "$*"; }

say "Debian packages for building and running the window (only those missing; no database," \
    "broker or test tools: scripts/test.sh installs those)"
scripts/deps.sh --start

build=${BUILD_DIR:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  say "Configuring $build/ for the window and the simulated meter (no tests, benchmarks or" \
      "collector; scripts/test.sh adds them)"
  cmake -S . -B "$build" -DIONLOG_TESTS=OFF -DIONLOG_BENCH=OFF -DIONLOG_COLLECTOR=OFF
else
  say "Configuring $build/ (kept as it was set up)"
  cmake -S . -B "$build" >/dev/null
fi
say "Building ionlog and ionlog-sim on $(nproc) cores: a first build can take 25 minutes on" \
    "two busy cores, later ones take seconds"
cmake --build "$build" -j"$(nproc)" --target ionlog-sim ionlog

# Without --name the simulated meter takes the first free SIMn; it prints it once it is there.
sim_log=$(mktemp)
"$build/sim/ionlog-sim" >"$sim_log" &
sim=$!
trap 'kill $sim 2>/dev/null || true; rm -f "$sim_log"' EXIT
for _ in $(seq 100); do
  [ -s "$sim_log" ] && break
  kill -0 $sim 2>/dev/null || { echo "The simulated meter did not start." >&2; exit 1; }
  sleep 0.1
done
port=$(awk '{print $1; exit}' "$sim_log")
say "Simulated meter on port $port ($(cut -d' ' -f2 "$sim_log"))"

# INI.ini is read from the working folder, and new tables go beside the program: a link to the
# program in build/run keeps both there, out of the build's own folders.
run=$build/run
mkdir -p "$run"
ln -f "$build/app/ionlog" "$run/ionlog" 2>/dev/null || cp -f "$build/app/ionlog" "$run/ionlog"
cd "$run"
say "Starting the window. Pick $port in the port list (Ports... > Refresh if it is missing) and" \
    "press Пуск."
echo "   Settings: $PWD/INI.ini"
echo "   Tables:   $PWD/Data <date and time>/DATA 1.DBF, made at the first Пуск"
./ionlog
