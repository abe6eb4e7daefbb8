#!/usr/bin/env bash
# Installs the cross compiler and Wine for the Windows build when missing (root or sudo).
set -euo pipefail
pkgs=(g++-mingw-w64-x86-64-posix wine wine64)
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
