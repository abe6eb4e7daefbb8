#!/usr/bin/env bash
# Builds the Debian package build-package/ionlog_<version>_amd64.deb: a Release build of its own
# without tests and benchmarks, so the everyday build/ keeps its settings.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Installed under /usr, so paths the folders give as absolute (/etc, systemd units) land right.
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DIONLOG_TESTS=OFF -DIONLOG_BENCH=OFF \
  "${launcher[@]}"
cmake --build build-package -j"${JOBS:-2}"
(cd build-package && cpack -G DEB)
ls -1 build-package/ionlog_*.deb
