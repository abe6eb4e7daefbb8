#!/usr/bin/env bash
# Builds Qt 6.4.2 (Core, Gui, Widgets and Charts) statically for 64-bit Windows with mingw-w64,
# for the Windows build of the window. Debian does not package Qt for mingw-w64; its qtbase source
# does build, with Debian's own Qt host tools (moc, rcc, uic) of the same version.
#
#   scripts/qt-windows.sh [--prefix DIR] [--charts QTCHARTS.tar.xz] [--jobs N]
#
# Installs into ${XDG_CACHE_HOME:-~/.cache}/ionlog/qt-6.4.2-mingw64 unless told otherwise, and
# resumes what is already built: run it again after an interruption. It takes about an hour on a
# small machine. At the end it prints where the time went.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
version=6.4.2
prefix="${XDG_CACHE_HOME:-$HOME/.cache}/ionlog/qt-$version-mingw64"
charts_tar=""
jobs="$(nproc)"
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix="$2"; shift 2 ;;
    --charts) charts_tar="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "qt-windows.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [ -z "$charts_tar" ]; then
  for c in "$root/../shared/third_party" "$root/third_party"; do
    [ -f "$c/qtcharts-everywhere-src-$version.tar.xz" ] && charts_tar="$c/qtcharts-everywhere-src-$version.tar.xz" && break
  done
fi
if [ -z "$charts_tar" ] || [ ! -f "$charts_tar" ]; then
  echo "qt-windows.sh: the Qt Charts $version source is missing; give it with --charts FILE" >&2
  exit 1
fi

work="$prefix.work"
mkdir -p "$work" "$prefix"
timings="$work/timings"
: >"$timings.now"
step() { # name command... : runs a step once, timing it; a finished step leaves a stamp
  local name="$1"; shift
  if [ -f "$work/$name.done" ]; then
    echo "== $name: already done"
    return
  fi
  echo "== $name"
  local t0=$SECONDS
  "$@"
  local took=$((SECONDS - t0))
  printf '%-18s %5d s\n' "$name" "$took" | tee -a "$timings" >>"$timings.now"
  touch "$work/$name.done"
}

packages() {
  "$here/deps.sh" g++-mingw-w64-x86-64-posix qt6-base-dev-tools qt6-base-dev cmake ninja-build \
    dpkg-dev xz-utils
}

fetch_qtbase() {
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # apt-get source needs a deb-src entry; add one for bookworm main when none exists.
  if ! grep -rqs -E '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "Adding a deb-src entry for bookworm main (/etc/apt/sources.list.d/ionlog-deb-src.sources)"
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      | $sudo tee /etc/apt/sources.list.d/ionlog-deb-src.sources >/dev/null
    $sudo apt-get -o DPkg::Lock::Timeout=600 update
  fi
  rm -rf "$work/src" && mkdir -p "$work/src"
  (cd "$work/src" && apt-get source --download-only qt6-base)
  local dsc
  dsc="$(ls "$work"/src/qt6-base_*.dsc | head -n 1)"
  (cd "$work/src" && dpkg-source --no-check -x "$dsc" qtbase)
  local win="$work/src/qtbase/src/plugins/platforms/windows/qwindowswindow.cpp"
  # Without OpenGL the Windows platform plugin does not compile: one function is guarded by the
  # dynamic-GL feature alone.
  sed -i 's/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' "$win"
}

configure_qtbase() {
  rm -rf "$work/qtbase-build"
  cmake -S "$work/src/qtbase" -B "$work/qtbase-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF \
    -DFEATURE_vulkan=OFF -DFEATURE_printsupport=OFF -DFEATURE_testlib=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_tabletevent=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_sql_sqlite=OFF
}

build_qtbase() { cmake --build "$work/qtbase-build" --parallel "$jobs"; }
install_qtbase() { cmake --install "$work/qtbase-build"; }

unpack_charts() {
  rm -rf "$work/qtcharts" && mkdir -p "$work/qtcharts"
  tar -xf "$charts_tar" -C "$work/qtcharts" --strip-components=1
}

configure_charts() {
  rm -rf "$work/qtcharts-build"
  "$prefix/bin/qt-cmake" -S "$work/qtcharts" -B "$work/qtcharts-build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
}
build_charts() { cmake --build "$work/qtcharts-build" --parallel "$jobs"; }
install_charts() { cmake --install "$work/qtcharts-build"; }

# Qt's own toolchain file chain-loads the one Qt was built with by its absolute path; a copy in
# the prefix keeps the prefix usable from any checkout.
copy_toolchain() {
  mkdir -p "$prefix/ionlog"
  cp "$root/cmake/mingw-w64-x86_64.cmake" "$prefix/ionlog/mingw-w64-x86_64.cmake"
  sed -i "s|\"[^\"]*/cmake/mingw-w64-x86_64.cmake\"|\"\${CMAKE_CURRENT_LIST_DIR}/../../../ionlog/mingw-w64-x86_64.cmake\"|" \
    "$prefix/lib/cmake/Qt6/qt.toolchain.cmake"
  echo "$version" >"$prefix/ionlog/version"
}

step packages packages
step fetch-qtbase fetch_qtbase
step configure-qtbase configure_qtbase
step build-qtbase build_qtbase
step install-qtbase install_qtbase
step unpack-charts unpack_charts
step configure-charts configure_charts
step build-charts build_charts
step install-charts install_charts
copy_toolchain

echo
echo "Qt $version for mingw-w64 is in $prefix ($(du -sh "$prefix" | cut -f1))."
echo "Where the time went (this run; all runs in $timings):"
cat "$timings.now"
