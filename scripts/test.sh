#!/usr/bin/env bash
# Builds everything and runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${BUILD_DIR:-build}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
# All of it, also in a folder scripts/start.sh set up for the window alone.
cmake -S . -B "$build" -DIONLOG_WERROR=$werror -DIONLOG_TESTS=ON -DIONLOG_BENCH=ON -DIONLOG_COLLECTOR=ON
cmake --build "$build" -j"$(nproc)"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600
