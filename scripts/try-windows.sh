#!/usr/bin/env bash
# Tries the Windows logger under Wine in one go, from a fresh clone: installs what is missing
# (Debian packages, mingw-w64, Wine), builds the simulated meter and the Linux logger in build/
# and the Windows logger in build-win/, puts a simulated meter behind the private prefix's
# COM1, downloads its notebook with ionlog-logger.exe into TABLE (default t.dbf), and prints the
# table's rows with the Linux logger. Usage: scripts/try-windows.sh [TABLE]
set -euo pipefail
cd "$(dirname "$0")/.."
table=${1:-t.dbf}
native=${BUILD_DIR:-build}
build=${WIN_BUILD_DIR:-build-win}
scripts/deps.sh
scripts/windows-deps.sh
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$native" "${launcher[@]}" >/dev/null
cmake --build "$native" -j"${JOBS:-$(nproc)}" --target ionlog-sim ionlog-logger
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake "${launcher[@]}" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target ionlog-logger

# Wine names files in the locale's character set: UTF-8 keeps any table name possible.
export LC_ALL=C.UTF-8
timeout 600 scripts/wine-prefix.sh
trap 'scripts/wine-meter.sh stop; scripts/wine-prefix.sh --stop' EXIT
scripts/wine-meter.sh start "$native/sim/ionlog-sim"
echo "== ionlog-logger.exe notebook --port COM1 --table $table (under Wine)"
scripts/wine-run.sh "$build/logger/ionlog-logger.exe" notebook --port COM1 --table "$table"
echo "== $native/logger/ionlog-logger dump --table $table (Linux)"
"$native/logger/ionlog-logger" dump --table "$table"
