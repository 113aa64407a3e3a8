#!/usr/bin/env bash
# ./veldra demo --windowed: packs the windowed example with --windowed, runs it under Wine and
# takes a screenshot of its window, then of the message box a damaged pack shows. Without a
# display it runs itself under Xvfb.
# usage: demo.sh PACKER ARCH APP_DIR OUT.exe SCREENSHOT_DIR (VELDRA_WINE: Wine's loader for ARCH)
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 800x600x24" bash "$0" "$@"
fi
packer="$1" arch="$2" app="$3" exe="$4" shots="$5"
wine="${VELDRA_WINE:?VELDRA_WINE names the Wine loader}"
# Wine's own notes on what it does not implement would bury the demo's lines.
export WINEDEBUG="${WINEDEBUG:--all}"
mkdir -p "$shots"

# The window's title, once it is mapped, in at most 30 s.
wait_for_window() {
  local i
  for ((i = 0; i < 300; ++i)); do
    xdotool search --name "$1" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

echo "packing $app into $exe (windowed form)"
"$packer" pack "$app" -o "$exe" --arch "$arch" --windowed --product "Windowed example" --quiet
echo "\$ $exe \"two words\" --close-after 4 --exit 7"
"$wine" "$exe" "two words" --close-after 4 --exit 7 &
run=$!
if wait_for_window '^Windowed example$'; then
  sleep 1
  import -window root "$shots/windowed-example.png"
  echo "screenshot: $shots/windowed-example.png"
fi
status=0
wait "$run" || status=$?
echo "exit status: $status (the low 8 bits Linux shows)"

damaged="$(dirname "$exe")/windowed-damaged.exe"
block="$(dirname "$exe")/windowed-damaged.block"
"$packer" block "$app" -o "$block" --arch "$arch" --quiet
truncate -s $(($(stat -c %s "$block") / 2)) "$block"
"$packer" pack --block "$block" -o "$damaged" --arch "$arch" --windowed --product "Windowed example"
echo "\$ $damaged   (its block cut in half)"
WINEDEBUG=-all,+msgbox "$wine" "$damaged" 2> >(grep --line-buffered MSGBOX_OnInit >&2) &
run=$!
if wait_for_window '^Windowed example$'; then
  sleep 1
  import -window root "$shots/windowed-error-box.png"
  echo "screenshot: $shots/windowed-error-box.png"
  xdotool search --name '^Windowed example$' | head -n1 | xargs -r -I{} xdotool key --window {} Return
fi
status=0
wait "$run" || status=$?
echo "exit status: $status"
rm -f "$block"
