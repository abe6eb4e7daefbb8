#!/usr/bin/env bash
# Installs the cross compiler and Wine for the Windows build when missing (root or sudo).
set -euo pipefail
exec "$(dirname "$0")/deps.sh" g++-mingw-w64-x86-64-posix wine wine64
