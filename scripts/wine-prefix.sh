#!/usr/bin/env bash
# Makes (once) the private Wine prefix of scripts/wine-env.sh, maps COM1 to the simulated
# meter's link, and starts the Wine server and services so that later programs start quickly.
# Everything started here has its output detached: ctest would otherwise wait on the pipes the
# Wine services inherit. Stop it all with: scripts/wine-prefix.sh --stop
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/wine-env.sh"
ionlog_need_wine

if [ "${1:-}" = "--stop" ]; then
  wineserver -k >/dev/null 2>&1 || true
  exit 0
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  timeout 300 wineboot -i </dev/null >/dev/null 2>&1
  timeout 60 wineserver -w
fi

# COM1 is a link the test fixture points at a simulated meter; Wine rewrites its own dosdevices
# links at start from this key, so the key is what maps the port.
mkdir -p "$(dirname "$IONLOG_WINE_PORTS")"
chmod 700 "$WINEPREFIX-run" "$(dirname "$IONLOG_WINE_PORTS")" 2>/dev/null || true
timeout 60 wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$IONLOG_WINE_PORTS/COM1" /f \
  </dev/null >/dev/null 2>&1
# Windows' own fonts are not in Wine: the metric-compatible free ones stand in for those the
# window names, so that texts take the room they take on Windows.
for font in "Arial=Liberation Sans" "Times New Roman=Liberation Serif" "Courier New=Liberation Mono" \
            "Arial Unicode MS=DejaVu Sans"; do
  timeout 60 wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "${font%%=*}" /d "${font#*=}" /f \
    </dev/null >/dev/null 2>&1
done
timeout 60 wineserver -k >/dev/null 2>&1 || true
timeout 60 wineserver -w >/dev/null 2>&1 || true

# A persistent server and the services, started now with nothing attached to them.
setsid wineserver -p </dev/null >/dev/null 2>&1 &
setsid timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1 &
wait $! || true
