#!/usr/bin/env bash
# Runs a Windows program of the mingw-w64 build in the private Wine prefix (the build's
# CMAKE_CROSSCOMPILING_EMULATOR). The prefix must have been made by scripts/wine-prefix.sh.
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
ionlog_need_wine
exec wine "$@"
