#!/usr/bin/env bash
# ionlog.exe under Wine on a virtual display, driven as a user drives it: the window shows,
# "Пуск" polls the simulated meter behind COM1 into a new table, "Стоп" ends it, "Сохранить"
# writes a CSV, File → Quit closes the table; the native logger then reads the table.
#   window_test.sh IONLOG_EXE NATIVE_LOGGER SCREENSHOT_FOLDER
# Screenshots of each step are left in SCREENSHOT_FOLDER.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/wine-env.sh"
exe=$(realpath "$1")
logger=$(realpath "$2")
shots=$(realpath -m "$3")
mkdir -p "$shots"
rm -f "$shots"/*.png

for tool in Xvfb xdotool xwd xwdtopnm pnmtopng; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/windows-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb=""
pid=""
finish() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    sleep 1
    kill -KILL "$pid" 2>/dev/null || true
  fi
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "FAIL: $*" >&2
  shot failure || true
  echo "--- standard error of ionlog.exe:" >&2
  cat "$work/err" >&2 || true
  echo "--- screenshots: $shots" >&2
  echo "--- files:" >&2
  find "$work" -path "$work/ionlog.exe" -prune -o -type f -print >&2
  exit 1
}

shot() { xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$shots/$1.png"; }

# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && fail "ionlog.exe ended while waiting for: $1"
    [ $SECONDS -lt $deadline ] || fail "not within $2 s: $1"
    sleep 0.5
  done
}

# The rows of a table file as its size tells them (the header is rewritten only at close).
table_rows() {
  local file=$1 header record size
  header=$(od -An -tu2 -j8 -N2 "$file" | tr -d ' ')
  record=$(od -An -tu2 -j10 -N2 "$file" | tr -d ' ')
  size=$(stat -c %s "$file")
  echo $(((size - header) / record))
}

# A display of its own; Wine draws its windows there with no window manager.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
wait_for '[ -s "$work/display" ]' 20
export DISPLAY=":$(cat "$work/display")"

# The program beside its tables: a copy in the work folder, so that "Data ..." is made there.
cp "$exe" "$work/ionlog.exe"
mkdir "$work/run"
printf '[Main]\r\nComPort=COM1\r\n\r\n[View]\r\nLanguage=ru\r\n' >"$work/run/INI.ini"
started=$SECONDS
(cd "$work/run" && exec wine "$work/ionlog.exe" >"$work/out" 2>"$work/err") &
pid=$!

# The window by its class (its caption is blank while no table is open).
wait_for 'win=$(xdotool search --onlyvisible --class "^ionlog\.exe$" 2>/dev/null | head -n 1); [ -n "$win" ]' 60
echo "window shown after $((SECONDS - started)) s"
sleep 2
shot 1-started
eval "$(xdotool getwindowgeometry --shell "$win")"
echo "window $win: ${WIDTH}x${HEIGHT} at $X,$Y"
[ "$WIDTH" -ge 800 ] && [ "$HEIGHT" -ge 400 ] || fail "the window is ${WIDTH}x${HEIGHT}"

click() { xdotool mousemove --window "$win" "$1" "$2" click 1; }
# Qt draws the menu bar in the window; the button panel follows it.
menu=${IONLOG_TEST_MENU_HEIGHT:-21}

# "Пуск": polls COM1 into a new table "DATA 1.DBF" in a "Data ..." folder beside the program.
click 51 $((menu + 20))
wait_for 'table=$(ls "$work"/Data*/DATA\ 1.DBF 2>/dev/null | head -n 1); [ -n "$table" ]' 30
# The trend pane (View → Trend, Ctrl+T) beside the grid while it polls.
xdotool key --window "$win" ctrl+t
wait_for '[ "$(table_rows "$table")" -ge 4 ]' 60
shot 2-polling
# "Стоп"
click 131 $((menu + 20))
sleep 4
rows=$(table_rows "$table")
echo "$rows rows polled into $table"

# "Сохранить": the file name typed into the save dialog, then the type "CSV" (the next field,
# chosen by its first letter). The button sits right of "Очистить блокнот", which grows with
# its text (5 pixels in the fonts the test prefix uses).
click $((352 + 35 + ${IONLOG_TEST_CLEAR_NOTE_GROWTH:-5})) $((menu + 52))
wait_for 'dialog=$(xdotool search --onlyvisible --name "Save" 2>/dev/null | head -n 1); [ -n "$dialog" ]' 20
sleep 3
xdotool windowfocus --sync "$dialog"
shot 3-save-dialog
xdotool type --delay 30 'Z:'"${work//\//\\}"'\rows'
xdotool key Tab c
sleep 1
shot 4-save-typed
xdotool key Return
wait_for '[ -s "$work/rows.csv" ]' 30
sleep 1
shot 5-saved

# File → Quit: the table is closed with its header and index.
xdotool key --window "$win" ctrl+q
wait_for '! kill -0 "$pid" 2>/dev/null' 30
pid=""

# The CSV: a heading and one line per row.
lines=$(grep -c '' "$work/rows.csv")
[ "$lines" -eq $((rows + 1)) ] || fail "rows.csv has $lines lines for $rows rows"
[ "$(grep -c 'pH' "$work/rows.csv")" -eq "$rows" ] || fail "rows.csv does not hold the polled pH rows"
# The table as Quit left it: its header counts every row, its index is beside it, and the
# native build reads the same rows.
[ "$(od -An -tu4 -j4 -N4 "$table" | tr -d ' ')" -eq "$rows" ] || fail "the header does not count $rows rows"
[ -s "${table%.DBF}.MDX" ] || [ -s "${table%.DBF}.mdx" ] || fail "no index beside the table"
dumped=$("$logger" dump --table "$table" | grep -c '"value"') || fail "the native logger could not read the table"
[ "$dumped" -eq "$rows" ] || fail "the native logger read $dumped rows of $rows"
echo "PASS: $rows rows polled, saved as CSV and closed"
