# Sourced: the private, display-less Wine prefix the Windows build's tests and programs run in.
# IONLOG_WINEPREFIX chooses another place for it.
export WINEPREFIX="${IONLOG_WINEPREFIX:-${TMPDIR:-/tmp}/ionlog-wine-$(id -u)}"
export WINEARCH=win64
export WINEDEBUG=-all
# No .NET or HTML engine to install, no dialogs asking for them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Simulated meters publish their pseudo-terminals here; COM1 of the prefix points at the one
# named COM1 (the registry key HKLM\Software\Wine\Ports, set by wine-prefix.sh).
export IONLOG_WINE_PORTS="$WINEPREFIX-run/ionlog/ports"

# Stops the calling script with a hint when Wine is missing (a fresh clone has none).
ionlog_need_wine() {
  if ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
    echo "Wine is not installed: run scripts/test-windows.sh first" \
         "(or scripts/try-windows.sh, which installs it)." >&2
    exit 1
  fi
}
