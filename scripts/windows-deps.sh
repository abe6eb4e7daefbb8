#!/usr/bin/env bash
# Installs the cross compiler, Wine and the tools of the Windows tests (a virtual display,
# xdotool, screenshots, NSIS) when missing (root or sudo).
set -euo pipefail
exec "$(dirname "$0")/deps.sh" g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth xdotool x11-apps \
  netpbm nsis fonts-liberation2 fonts-dejavu-core
