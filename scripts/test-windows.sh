#!/usr/bin/env bash
# Builds the Qt-free libraries, the logger and their tests for Windows with mingw-w64 and runs
# the tests under Wine. Needs the native build (BUILD_DIR, default build/) for the simulated
# meter. Installs the cross compiler and Wine when missing (root or sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
native=${BUILD_DIR:-build}
build=${WIN_BUILD_DIR:-build-win}

scripts/windows-deps.sh

sim=$(realpath "$native/sim/ionlog-sim")
check="$native/tests/logger/ionlog_windows_table_check"
for p in "$sim" "$check"; do
  [ -x "$p" ] || { echo "build the native tree first ($p)" >&2; exit 1; }
done
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# The window too when Qt for Windows is there (scripts/qt-windows.sh builds it in about an hour,
# longer than a fresh CI machine has).
qt=${IONLOG_QT_WINDOWS:-${XDG_CACHE_HOME:-$HOME/.cache}/ionlog/qt-6.4.2-mingw64}
toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
if [ -f "$qt/lib/cmake/Qt6/qt.toolchain.cmake" ] && [ -f "$qt/lib/cmake/Qt6Charts/Qt6ChartsConfig.cmake" ]; then
  echo "Windows: building the window with Qt for Windows in $qt"
  toolchain=(-DIONLOG_QT_WINDOWS="$qt" -DIONLOG_NATIVE_LOGGER="$(realpath "$native/logger/ionlog-logger")")
else
  qt=""
  echo "Windows: SKIPPED the window (ionlog.exe), its test under Wine and the installer:" \
       "no Qt for Windows in ${IONLOG_QT_WINDOWS:-${XDG_CACHE_HOME:-$HOME/.cache}/ionlog/qt-6.4.2-mingw64}" \
       "(build it with scripts/qt-windows.sh, about an hour, or name it in IONLOG_QT_WINDOWS)"
fi
# A tree configured with the other toolchain cannot switch: it is made again.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "IONLOG_QT_WINDOWS:PATH=$qt" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
cmake -S . -B "$build" "${toolchain[@]}" \
  -DIONLOG_WERROR=$werror -DIONLOG_SIM_PROGRAM="$sim" "${launcher[@]}"
cmake --build "$build" -j"${JOBS:-2}"

# Wine maps Windows file names to Unix ones in the locale's character set: without UTF-8 a
# Cyrillic or Greek name cannot be made, whatever locale the caller runs in.
export LC_ALL=C.UTF-8
# The prefix and its services first, detached, so that ctest does not wait on their pipes.
timeout 600 scripts/wine-prefix.sh
trap 'scripts/wine-meter.sh stop; scripts/wine-prefix.sh --stop' EXIT
# One test program at a time: Wine starts are heavy and the line tests time real waits.
timeout 900 ctest --test-dir "$build" --output-on-failure --timeout 300 -j1

# The table the Windows logger stored the notebook in, opened by the native build as the
# window opens it.
"$check" "$build/tests/windows/logger-run"
