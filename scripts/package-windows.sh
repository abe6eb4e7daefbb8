#!/usr/bin/env bash
# Makes the Windows installer ionlog-setup-VERSION.exe (NSIS) from the Windows build that has
# the window (scripts/test-windows.sh builds it when Qt for Windows is there; see
# scripts/qt-windows.sh). The installer is not signed.
#   scripts/package-windows.sh [BUILD_DIR (default build-win)] [OUTPUT_FOLDER (default .)]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${WIN_BUILD_DIR:-build-win}}
out=$(realpath -m "${2:-.}")
scripts/deps.sh nsis
for f in "$build/app/ionlog.exe" "$build/logger/ionlog-logger.exe"; do
  [ -f "$f" ] || { echo "$f is missing: build the window for Windows first (README, Windows)" >&2; exit 1; }
done
version=$(sed -n 's/^project(ionlog VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/translations"
x86_64-w64-mingw32-strip -o "$stage/ionlog.exe" "$build/app/ionlog.exe"
x86_64-w64-mingw32-strip -o "$stage/ionlog-logger.exe" "$build/logger/ionlog-logger.exe"
# Windows readers expect CRLF line ends in a text file shown by the installer.
sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
qms=("$build"/app/*.qm)
[ -f "${qms[0]}" ] || { echo "no translations in $build/app" >&2; exit 1; }
: >"$stage/uninstall-translations.nsh"
for qm in "${qms[@]}"; do
  cp "$qm" "$stage/translations/"
  printf '  Delete "$INSTDIR\\translations\\%s"\n' "$(basename "$qm")" >>"$stage/uninstall-translations.nsh"
done
mkdir -p "$out"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$out/ionlog-setup-$version.exe" \
  packaging/windows/ionlog.nsi
echo "$out/ionlog-setup-$version.exe ($(du -h "$out/ionlog-setup-$version.exe" | cut -f1))"
