#!/usr/bin/env bash
# The Windows installer under Wine: a silent install puts the programs, the translations, the
# uninstaller and the Start-menu shortcut in place, the installed ionlog.exe answers --version,
# and a silent uninstall removes its own files and nothing else (a table and INI.ini left in the
# program folder stay).
#   installer_test.sh WINDOWS_BUILD_DIR VERSION
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/wine-env.sh"
build=$(realpath "$1")
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"; rm -rf "$target"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$root/scripts/package-windows.sh" "$build" "$work" >"$work/package.log" 2>&1 ||
  { cat "$work/package.log" >&2; fail "the installer was not made"; }
setup="$work/ionlog-setup-$version.exe"
[ -s "$setup" ] || fail "no $setup"
echo "installer: $(du -h "$setup" | cut -f1)"

# A folder of the test's own, so that an installed copy elsewhere is not touched.
name="ionlog-test-$$"
target="$WINEPREFIX/drive_c/$name"
rm -rf "$target"
timeout 120 wine "$setup" /S "/D=C:\\$name" </dev/null || fail "the silent install failed"
for f in ionlog.exe ionlog-logger.exe LICENSE.txt uninstall.exe translations/ionlog_en.qm; do
  [ -f "$target/$f" ] || fail "not installed: $f"
done
lnk=$(find "$WINEPREFIX/drive_c/users" -path '*Start Menu/Programs/ionlog/ionlog.lnk' | head -n 1)
[ -n "$lnk" ] || fail "no Start-menu shortcut"

answer=$(timeout 60 wine "C:\\$name\\ionlog.exe" --version </dev/null 2>&1 | tr -d '\r')
echo "ionlog.exe --version: $answer"
grep -q "$version" <<<"$answer" || fail "the installed ionlog.exe did not give its version"

# What a user leaves in the folder is theirs.
printf 'table' >"$target/DATA 1.DBF"
printf '[Main]\r\n' >"$target/INI.ini"
timeout 120 wine "C:\\$name\\uninstall.exe" /S </dev/null || fail "the silent uninstall failed"
# The uninstaller runs on from a copy of itself: wait for it to finish its list.
for _ in $(seq 60); do
  [ -f "$target/ionlog.exe" ] || [ -f "$target/uninstall.exe" ] || break
  sleep 0.5
done
for f in ionlog.exe ionlog-logger.exe LICENSE.txt uninstall.exe translations; do
  [ ! -e "$target/$f" ] || fail "left after uninstall: $f"
done
[ -f "$target/DATA 1.DBF" ] && [ -f "$target/INI.ini" ] || fail "the uninstaller removed the user's files"
[ ! -e "$lnk" ] || fail "the shortcut was left"
echo "PASS: installed, answered, uninstalled"
