#!/usr/bin/env bash
# The splash screen end to end, under an X display (Xvfb when the test has none): a damaged or
# foreign bitmap is refused at pack time with one line; a 50 MB windowed application packed with
# --splash shows the image centred while it unpacks, and the splash is gone once the
# application's window is up; a console pack takes --splash too and still runs to its status.
#
# usage: splash.sh E2E_TESTS_EXE PACKER WINDOWED_APP_DIR WORK_DIR
set -uo pipefail
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
set -m
tests_exe="$1" packer="$2" app="$3" work="$4"
failures=0
case_name=""

source "$(dirname "${BASH_SOURCE[0]}")/../support/script_checks.sh"

rm -rf "$work"
mkdir -p "$work"

# make_bmp FILE WIDTH HEIGHT: a 24-bit bottom-up BMP with a pattern, as any painting program saves.
make_bmp() {
  python3 - "$@" <<'PY'
import struct, sys
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
row = (w * 3 + 3) // 4 * 4
pixels = bytearray()
for y in range(h):
    line = bytearray()
    for x in range(w):
        line += bytes((40 + x * 200 // w, 60, 200 - y * 150 // h))
    pixels += line + bytes(row - len(line))
header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
with open(path, "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 14 + 40 + len(pixels), 0, 0, 54) + header + pixels)
PY
}

# The splash's X window: visible, of the bitmap's size, centred on the 1024 x 768 screen.
splash_width=300 splash_height=180
splash_visible() {
  local window wanted
  wanted="X=$(((1024 - splash_width) / 2)) Y=$(((768 - splash_height) / 2)) WIDTH=$splash_width HEIGHT=$splash_height"
  # Its X window has no name: it is found by the executable's class among the visible ones.
  for window in $(xdotool search --onlyvisible --class '^large\.exe$' 2>/dev/null); do
    [ "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null | grep -v '^SCREEN=\|^WINDOW=' | tr '\n' ' ')" = "$wanted " ] &&
      return 0
  done
  return 1
}
application_window() { xdotool search --onlyvisible --name '^Windowed example$' 2>/dev/null | head -n1; }

bmp="$work/splash.bmp"
make_bmp "$bmp" "$splash_width" "$splash_height"

# --- what is no bitmap the launcher can show is refused when packing ---
case_name=refused
truncated="$work/truncated.bmp"
head -c 1000 "$bmp" >"$truncated"
printf 'GIF89a and not a bitmap at all, whatever its name says' >"$work/not.bmp"
for refused in "$truncated" "$work/not.bmp" "$work/missing.bmp"; do
  "$packer" pack "$app" -o "$work/refused.exe" --windowed --splash "$refused" --quiet 2>"$work/refused.err"
  status=$?
  [ "$status" = 1 ] || fail "$refused: status $status, wanted 1"
  [ "$(wc -l <"$work/refused.err")" = 1 ] || fail "$refused: not one line: $(cat "$work/refused.err")"
  grep -qF "splash '$refused'" "$work/refused.err" || fail "$refused: the line names no splash: $(cat "$work/refused.err")"
  [ ! -e "$work/refused.exe" ] || fail "$refused: an executable was written"
done
"$packer" pack "$app" -o "$work/refused.exe" --splash-timeout 5 --quiet 2>"$work/refused.err"
[ "$?" = 2 ] || fail "--splash-timeout without --splash was taken"

# --- a large application: the splash while it unpacks, gone once its window is up ---
case_name=large
big="$work/big-app"
cp -r "$app" "$big"
head -c $((50 * 1024 * 1024)) /dev/urandom >"$big/data/noise.bin"
"$packer" pack "$big" -o "$work/large.exe" --windowed --splash "$bmp" --splash-timeout 120 --level 1 --quiet ||
  fail "cannot pack the large application"
dir="$work/large-run"
mkdir -p "$dir/temp"
ready="$dir/ready.txt"
wine "$tests_exe" --veldra-probe run_in_temp "$(wine_path "$dir/status")" "$(wine_path "$dir/temp")" \
  "$(wine_path "$work/large.exe")" --show-after 3 --close-after 6 --report "$(wine_path "$ready")" \
  >"$dir/output" 2>"$dir/errors" &
runner=$!
# Unpacking 50 MB can take less time than one look for a window on a quiet machine; the
# application's window comes up 3 s after it starts, so the splash stays at least that long.
seen_splash=no
for ((i = 0; i < 600; ++i)); do
  if splash_visible; then
    seen_splash=yes
    [ -z "$(application_window)" ] || fail "the application's window is up beside the splash"
    [ -n "${VELDRA_SCREENSHOT_DIR:-}" ] && import -window root "$VELDRA_SCREENSHOT_DIR/splash-shown.png"
    break
  fi
  [ -n "$(application_window)" ] && break
  sleep 0.1
done
[ "$seen_splash" = yes ] || fail "no splash window seen before the application's window came up"
window=""
for ((i = 0; i < 1200; ++i)); do
  window="$(application_window)"
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "the application's window never came up"
# The splash looks for the window every tenth of a second.
gone=no
for ((i = 0; i < 30; ++i)); do
  splash_visible || { gone=yes; break; }
  sleep 0.1
done
[ "$gone" = yes ] || fail "the splash stayed after the application's window came up"
[ -n "${VELDRA_SCREENSHOT_DIR:-}" ] && import -window root "$VELDRA_SCREENSHOT_DIR/splash-gone.png"
wait "$runner"
status="$(cat "$dir/status" 2>/dev/null)"
[ "$status" = 0x00000000 ] || fail "status $status"
[ -z "$(ls -A "$dir/temp")" ] || fail "left in the temp folder: $(ls -A "$dir/temp")"

# --- a console pack takes the splash too, and a splash that ends at its time limit ---
case_name=console
"$packer" pack "$app" -o "$work/console.exe" --splash "$bmp" --splash-timeout 1 --quiet || fail "cannot pack"
dir="$work/console-run"
mkdir -p "$dir/temp"
wine "$tests_exe" --veldra-probe run_in_temp "$(wine_path "$dir/status")" "$(wine_path "$dir/temp")" \
  "$(wine_path "$work/console.exe")" --close-after 4 --exit 9 >"$dir/output" 2>"$dir/errors"
status="$(cat "$dir/status" 2>/dev/null)"
[ "$status" = 0x00000009 ] || fail "status $status, wanted 0x00000009"
[ -z "$(ls -A "$dir/temp")" ] || fail "left in the temp folder: $(ls -A "$dir/temp")"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "splash: all checks passed"
