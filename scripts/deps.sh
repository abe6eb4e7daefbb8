#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test ionlog (only those missing), or
# the packages named as arguments.
set -euo pipefail
pkgs=(cmake g++ make pkg-config qt6-base-dev qt6-serialport-dev libgl-dev
      libgtest-dev libgmock-dev libbenchmark-dev libdbd-xbase-perl xvfb xauth
      qt6-charts-dev libqt6opengl6-dev libmosquitto-dev mosquitto mosquitto-clients libxlsxwriter-dev
      qt6-l10n-tools qt6-tools-dev qt6-tools-dev-tools clang libclang-rt-14-dev
      python3-openpyxl dpkg-dev file openssl nlohmann-json3-dev appstream desktop-file-utils
      libpq-dev postgresql util-linux libssl-dev)
[ $# -gt 0 ] && pkgs=("$@")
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
