#!/usr/bin/env bash
# Installs the Debian 12 packages ionlog needs (only those missing):
#   scripts/deps.sh               everything: building all of it, running it and its tests
#   scripts/deps.sh --start       building and running the window and the simulated meter only
#                                 (scripts/start.sh): no database server, broker or clang
#   scripts/deps.sh PACKAGE...    the packages named
set -euo pipefail
# Building the window, the simulated meter and the logger (zlib1g-dev: xlsxwriter.pc asks for
# -lz, and libxlsxwriter-dev does not bring it).
build=(cmake g++ make pkg-config qt6-base-dev libgl-dev qt6-charts-dev libqt6opengl6-dev
       libmosquitto-dev libxlsxwriter-dev zlib1g-dev nlohmann-json3-dev libssl-dev
       qt6-l10n-tools qt6-tools-dev qt6-tools-dev-tools)
# Running them: a font with Cyrillic letters for the window (a desktop has one already).
run=(fonts-dejavu-core)
# The rest of the build (collector, tests, benchmarks, fuzzing, the package) and what the tests
# start: a broker, a database server, a display.
test=(libgtest-dev libgmock-dev libbenchmark-dev libdbd-xbase-perl xvfb xauth
      qt6-serialport-dev mosquitto mosquitto-clients clang libclang-rt-14-dev
      python3-openpyxl dpkg-dev file openssl appstream desktop-file-utils
      libpq-dev postgresql util-linux)
if [ $# -eq 0 ]; then
  pkgs=("${build[@]}" "${run[@]}" "${test[@]}")
elif [ "$1" = --start ]; then
  pkgs=("${build[@]}" "${run[@]}")
else
  pkgs=("$@")
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# Another apt (unattended upgrades on a fresh desktop) may hold the lock for a while.
echo "Installing ${missing[*]} (waiting up to 10 minutes for another package manager to finish)"
apt=(apt-get -o DPkg::Lock::Timeout=600)
$sudo "${apt[@]}" update
$sudo "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
