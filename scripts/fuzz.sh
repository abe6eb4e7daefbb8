#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own build folder and runs each for SECONDS
# (default 30) on its corpus under fuzz/corpus/<target>. New inputs that reach more code go
# to build-fuzz/corpus/<target>; a crash leaves its input in build-fuzz/ and fails the script.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
build=${FUZZ_BUILD_DIR:-build-fuzz}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_dbf_reader fuzz_table_open fuzz_mdx_reader fuzz_ini fuzz_meter_reply
                                   fuzz_resend_request)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CXX=${FUZZ_CXX:-clang++-14} cmake -S . -B "$build" -DIONLOG_FUZZ=ON -DIONLOG_BENCH=OFF -DIONLOG_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$build" -j"${FUZZ_JOBS:-$(nproc)}" --target "${targets[@]}"
status=0
for t in "${targets[@]}"; do
  found=$build/corpus/$t
  mkdir -p "$found"
  echo "== $t: ${seconds}s"
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/$t-" "$found" "fuzz/corpus/$t" \
    >"$build/$t.log" 2>&1 || true
  grep -E "^#[0-9]+.*DONE|stat::number_of_executed_units|ERROR|property violated|SUMMARY" \
    "$build/$t.log" || true
  grep -q "DONE" "$build/$t.log" || { echo "!! $t failed, see $build/$t.log"; status=1; }
done
exit $status
