#!/usr/bin/env bash
# Installs the Debian package in a clean Debian 12 root, as a new user's machine would get it,
# checks it there and purges it again:
#   scripts/try-deb.sh [PACKAGE.deb]      (default: the newest build-package/ionlog_*_amd64.deb,
#                                          built with scripts/package.sh when there is none)
#   scripts/try-deb.sh --start-only       only the first start below, no package
# It makes the root with debootstrap (minbase, bookworm) from $IONLOG_MIRROR
# (http://deb.debian.org/debian), so it needs root, the network and a few minutes. The root goes
# to a new folder under /var/tmp, removed at the end unless IONLOG_KEEP_ROOT=1;
# IONLOG_DEBOOTSTRAP_CACHE=DIR keeps the downloaded packages for the next run, and
# IONLOG_BASE_ROOT=DIR starts from a copy of a root debootstrap made before (left unchanged).
# Checks: the package installs with apt; AppStream metainfo (pedantic, also against the network
# when it answers) and desktop entry validate; both programs answer --version; the service unit
# sits in /lib/systemd/system; the window starts as root under xvfb-run without leaving a table
# folder beside the program; `apt-get purge` plus autoremove leaves no file of ours behind.
# Then, in the root clean again, a new user's first start: scripts/start.sh on a copy of this
# source tree, timed from its start to the window (under xvfb-run), with the time printed.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "try-deb: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  echo "try-deb: needs root (debootstrap, chroot and mounting /proc): run it with sudo" >&2
  exit 2
fi
missing=()
for tool in debootstrap chroot mount umount appstreamcli desktop-file-validate; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "try-deb: ${missing[*]} missing; installing debootstrap appstream desktop-file-utils"
  scripts/deps.sh debootstrap appstream desktop-file-utils
fi

start_only=0
[ "${1:-}" = --start-only ] && { start_only=1; shift; }
deb=${1:-}
if [ "$start_only" = 1 ]; then
  :
elif [ -z "$deb" ]; then
  deb=$(ls -1t build-package/ionlog_*_amd64.deb 2>/dev/null | head -n1 || true)
  if [ -z "$deb" ]; then
    echo "try-deb: no package in build-package/: building it with scripts/package.sh"
    scripts/package.sh
    deb=$(ls -1t build-package/ionlog_*_amd64.deb | head -n1)
  fi
fi
if [ "$start_only" = 0 ]; then
  [ -f "$deb" ] || fail "no such package: $deb"
  deb=$(realpath "$deb")
fi

mirror=${IONLOG_MIRROR:-http://deb.debian.org/debian}
work=$(mktemp -d /var/tmp/ionlog-try-deb.XXXXXX)
root=$work/root
mkdir "$root"
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  if [ "${IONLOG_KEEP_ROOT:-0}" = 1 ]; then
    echo "try-deb: root kept in $root"
    rm -f "$work"/*.log "$work"/*.list
  elif grep -q " $root" /proc/mounts; then
    echo "try-deb: something is still mounted under $root; not removing it" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
step() { printf '\n== %s\n' "$*"; }

if [ "$start_only" = 0 ]; then
  step "Package $(basename "$deb")"
  echo "size: $(stat -c %s "$deb") bytes; $(dpkg-deb -f "$deb" Installed-Size) KiB installed"
  dpkg-deb -f "$deb" Depends Recommends
fi

if [ -n "${IONLOG_BASE_ROOT:-}" ]; then
  step "Clean Debian 12 root in $root (a copy of $IONLOG_BASE_ROOT)"
  [ -x "$IONLOG_BASE_ROOT/usr/bin/apt-get" ] || fail "$IONLOG_BASE_ROOT holds no Debian root"
  cp -a "$IONLOG_BASE_ROOT/." "$root/"
else
  step "Clean Debian 12 root in $root (debootstrap from $mirror)"
  cache=()
  if [ -n "${IONLOG_DEBOOTSTRAP_CACHE:-}" ]; then
    mkdir -p "$IONLOG_DEBOOTSTRAP_CACHE"
    cache=(--cache-dir="$(realpath "$IONLOG_DEBOOTSTRAP_CACHE")")
  fi
  debootstrap --variant=minbase "${cache[@]}" bookworm "$root" "$mirror" > "$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; fail "debootstrap failed (log: $work/debootstrap.log)"; }
  rm -f "$work/debootstrap.log"
fi
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --bind /dev/pts "$root/dev/pts" && mounted+=("$root/dev/pts")
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root apt-get -q update >/dev/null

# xvfb-run and xauth only to start the window once; installed before the snapshot, so what
# stays after the purge is measured against a root that already had them.
step "Helpers for starting the window (xvfb, xauth)"
in_root apt-get -q -y --no-install-recommends install xvfb xauth >/dev/null
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./sys -o -path ./tmp \
    -o -path ./run -o -path ./var/log -o -path ./var/cache -o -path ./var/lib/apt \
    -o -path ./var/lib/dpkg \) -prune -o -print | sort)
}
snapshot > "$work/before.list"

first_start() {
  step "First start: scripts/start.sh in the clean root, timed up to the window (xvfb-run)"
  local src=$root/root/ionlog log=$work/start.log pid began took
  mkdir -p "$src"
  if git rev-parse --git-dir >/dev/null 2>&1; then
    # What a clone of this tree holds (changes not yet committed included), nothing built.
    git ls-files -z --cached --others --exclude-standard | tar --null -T - -c | tar -x -C "$src"
  else
    tar --exclude='./build*' -c . | tar -x -C "$src"
  fi
  in_root apt-get -q -y --no-install-recommends install ca-certificates >/dev/null
  : > "$log"
  began=$SECONDS
  # A process group of its own: the window, the simulated meter and the display go together.
  setsid chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    sh -c 'cd /root/ionlog && exec xvfb-run -a scripts/start.sh' > "$log" 2>&1 &
  pid=$!
  until grep -q '^== \[.*\] Starting the window' "$log"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      tail -n 30 "$log" >&2
      fail "scripts/start.sh ended before the window (log: $log)"
    fi
    sleep 1
  done
  took=$((SECONDS - began))
  grep '^== ' "$log" | sed 's/^/  /'
  sleep 5
  kill -0 "$pid" 2>/dev/null || { tail -n 30 "$log" >&2; fail "the window ended by itself"; }
  kill -TERM -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  ls -d "$src"/build/run/INI.ini >/dev/null 2>&1 && echo "  settings kept in build/run/INI.ini"
  ls -d "$src"/build/app/Data* 2>/dev/null && fail "a table folder in build/app"
  printf '\nFirst start on a fresh Debian 12 root, to the window: %dm%02ds (%d cores)\n' \
    $((took / 60)) $((took % 60)) "$(nproc)"
  rm -rf "$src"
}

if [ "$start_only" = 1 ]; then
  first_start
  step "Passed"
  exit 0
fi

step "apt install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
in_root apt-get -q -y install "/tmp/$(basename "$deb")" > "$work/install.log" 2>&1 ||
  { tail -n 30 "$work/install.log" >&2; fail "apt could not install the package"; }
grep -E '^[0-9]+ upgraded|^Need to get' "$work/install.log" || true
rm -f "$root/tmp/$(basename "$deb")"
in_root dpkg-query -W ionlog

step "Installed files"
in_root dpkg -L ionlog | grep -E 'bin/|systemd|metainfo|applications|icons/.*png|/etc/' | sort

step "appstreamcli validate --pedantic --no-net (Debian 12's appstream $(appstreamcli --version | awk '{print $NF}'))"
metainfo=$root/usr/share/metainfo/io.github.ionlog.ionlog.metainfo.xml
appstreamcli validate --pedantic --no-net --no-color "$metainfo"
step "appstreamcli validate --pedantic (with the network)"
if appstreamcli validate --pedantic --no-color "$metainfo"; then :; else
  echo "(failed: the lines above say whether it was the network)"; status_net=1
fi
step "appstreamcli validate-tree --pedantic --no-net (desktop entry, icon and metainfo together)"
appstreamcli validate-tree --pedantic --no-net --no-color "$root"
step "desktop-file-validate"
desktop-file-validate "$root/usr/share/applications/io.github.ionlog.ionlog.desktop" && echo "passed"

step "Programs"
in_root ionlog --version
in_root ionlog-logger --version
in_root ionlog-sim --help >/dev/null && echo "ionlog-sim --help: ok"

step "Service units"
for name in ionlog-logger@ ionlog-collect; do
  unit=$(in_root dpkg -L ionlog | grep "systemd/system/$name.service\$")
  echo "$unit"
  [ "$unit" = "/lib/systemd/system/$name.service" ] ||
    fail "$name.service is not in /lib/systemd/system, where Debian 12 packages keep units"
  grep -E '^ExecStart=' "$root$unit"
  grep -q "^ExecStart=.*/usr/bin/${name%@} " "$root$unit" || fail "ExecStart does not start /usr/bin/${name%@}"
done

step "The window as root under xvfb-run (5 s), in a scratch folder"
mkdir -p "$root/root/try"
status=0
in_root sh -c 'cd /root/try && xvfb-run -a timeout -s INT 5 ionlog' > "$work/window.log" 2>&1 || status=$?
sed 's/^/  /' "$work/window.log"; rm -f "$work/window.log"
# 124: still running when timeout stopped it, as a started window is.
[ "$status" = 124 ] || fail "the window ended by itself (status $status)"
echo "window ran until stopped"
ls -A "$root/root/try" | sed 's/^/  left in the working folder: /'
rm -rf "$root/root/try"
if ls -d "$root"/usr/bin/Data* 2>/dev/null; then fail "a table folder beside the program"; fi
echo "no Data folder in /usr/bin"

step "apt-get purge ionlog, then autoremove --purge"
in_root dpkg -L ionlog > "$work/files.list"
in_root apt-get -q -y purge ionlog > "$work/purge.log" 2>&1 ||
  { tail -n 20 "$work/purge.log" >&2; fail "apt-get purge failed"; }
in_root apt-get -q -y autoremove --purge > "$work/autoremove.log" 2>&1 ||
  { tail -n 20 "$work/autoremove.log" >&2; fail "apt-get autoremove failed"; }
grep -hE '^(Purging|[0-9]+ upgraded)' "$work/purge.log" "$work/autoremove.log" || true
left=()
while read -r path; do
  # Folders the package shares with others (/usr/bin ...) stay; files and our own folders go.
  if [ -e "$root$path" ] && { [ ! -d "$root$path" ] || [[ "$path" == *ionlog* ]]; }; then
    left+=("$path")
  fi
done < "$work/files.list"
rm -f "$work/files.list"
# Anything named after the program outside the home folder, whose files are the user's.
mapfile -t named < <(cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./sys \
  -o -path ./root \) -prune -o -iname '*ionlog*' -print)
snapshot > "$work/after.list"
echo "paths present now that were not before the install:"
comm -13 "$work/before.list" "$work/after.list" | sed 's/^/  /'
rm -f "$work/before.list" "$work/after.list"
if [ ${#left[@]} -gt 0 ] || [ ${#named[@]} -gt 0 ]; then
  printf '  left behind: %s\n' "${left[@]}" "${named[@]}"
  fail "the purge left files of the package behind"
fi
echo "purge left nothing of the package behind"
first_start
step "Passed${status_net:+ (the validation against the network failed, see above)}"
