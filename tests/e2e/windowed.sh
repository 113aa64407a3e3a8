#!/usr/bin/env bash
# The windowed form end to end, under an X display (Xvfb when the test has none): the windowed
# example packed with --windowed keeps the status in all 32 bits, gets its exact arguments and
# environment and leaves no folder; a fatal stop shows its exact line in a message box (read
# through Wine's msgbox debug channel), writes it to its stream too and ends with 2; the end of
# the session while the application runs leaves no folder and decides the status: the
# application's own when it closes within its grace, else 0xC000013A.
#
# usage: windowed.sh E2E_TESTS_EXE PACKER WINDOWED_APP_DIR HAND_MADE_BLOCK WORK_DIR
set -uo pipefail
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
set -m
tests_exe="$1" packer="$2" app="$3" hand_made_block="$4" work="$5"
failures=0
case_name=""

source "$(dirname "${BASH_SOURCE[0]}")/../support/script_checks.sh"

rm -rf "$work"
mkdir -p "$work"
exe="$work/windowed.exe"
"$packer" pack "$app" -o "$exe" --windowed --product "Windowed Probe" --quiet || { echo "cannot pack" >&2; exit 1; }

# start_run NAME EXE ARGS...: starts EXE with a temp folder of its own through the runner, in the
# background; finish_run waits for it and sets status and left (what it left in its temp folder).
start_run() {
  case_name="$1"
  local run_exe="$2"
  shift 2
  dir="$work/$case_name"
  rm -rf "$dir"
  mkdir -p "$dir/temp"
  cp "$run_exe" "$dir/$case_name.exe"
  wine "$tests_exe" --veldra-probe run_in_temp "$(wine_path "$dir/status")" "$(wine_path "$dir/temp")" \
    "$(wine_path "$dir/$case_name.exe")" "$@" >"$dir/output" 2>"$dir/errors" &
  runner=$!
}
finish_run() {
  wait "$runner"
  status="$(cat "$dir/status" 2>/dev/null)"
  left="$(ls -A "$dir/temp")"
  [ -z "$left" ] || fail "left in the temp folder: $left"
}

# --- the status in all 32 bits, and nothing left behind ---
for wanted in 0 7 0x7FFFFFFF 0x80000001 0xC0000135 0xFFFFFFFF; do
  start_run "status_$wanted" "$exe" --close-after 0 --exit "$wanted"
  finish_run
  expected="$(printf '0x%08x' "$wanted")"
  [ "$status" = "$expected" ] || fail "status $status, wanted $expected"
done

# --- the exact arguments and environment ---
report="$work/args/report.txt"
args=("two words" 'quote"inside' 'back\slash\' 'tail\\' "ünïcødé ✓" "" "--close-after" "0")
export VELDRA_WINDOWED_VALUE="a value = with signs; ✓"
mkdir -p "$work/args"
start_run args "$exe" "${args[@]}" --report "$(wine_path "$report")"
finish_run
unset VELDRA_WINDOWED_VALUE
[ "$status" = 0x00000000 ] || fail "status $status"
if [ ! -f "$report" ]; then
  fail "the application wrote no report: $(cat "$dir/errors" | head -5)"
else
  expected_args="$(printf 'arg %s\n' "${args[@]}" --report "$(wine_path "$report")")"
  found_args="$(grep '^arg ' "$report" | tail -n +2)"
  [ "$found_args" = "$expected_args" ] || fail "arguments differ: $(diff <(echo "$expected_args") <(echo "$found_args"))"
  grep -qxF "env VELDRA_WINDOWED_VALUE=a value = with signs; ✓" "$report" || fail "the variable did not arrive as set"
  grep -q '^env VELDRA_ONEFILE_DIRECTORY=' "$report" || fail "the launcher's variable is missing"
  grep -qxF "file main.dll" "$report" || fail "main.dll not found beside the main module"
  grep -qxF 'file data\messages\welcome.txt' "$report" || fail "the data file not found beside the main module"
fi

# --- fatal stops: the line in a box, on its stream, status 2 ---
# expect_box NAME EXE LINE STREAM: the box shows LINE, titled "Windowed Probe"; once it is
# dismissed the launcher ends with 2, LINE on STREAM (output or errors), no folder left.
expect_box() {
  local name="$1" box_exe="$2" line="$3" stream="$4" i
  WINEDEBUG=-all,+msgbox start_run "$name" "$box_exe"
  for ((i = 0; i < 300; ++i)); do
    grep -q "MSGBOX_OnInit" "$dir/errors" 2>/dev/null && break
    sleep 0.1
  done
  grep -qF "MSGBOX_OnInit L\"$line\"" "$dir/errors" || fail "no box with the line: $(grep MSGBOX "$dir/errors")"
  # The box waits for its user: it is found by its title and answered with Return.
  local box=""
  for ((i = 0; i < 100; ++i)); do
    box="$(xdotool search --name '^Windowed Probe$' 2>/dev/null | head -n1)"
    [ -n "$box" ] && break
    sleep 0.1
  done
  [ -n "$box" ] || fail "no window titled with the product name"
  [ -n "${VELDRA_SCREENSHOT_DIR:-}" ] && import -window root "$VELDRA_SCREENSHOT_DIR/windowed-error-box.png"
  xdotool key --window "$box" Return 2>/dev/null || xdotool windowclose "$box" 2>/dev/null
  finish_run
  [ "$status" = 0x00000002 ] || fail "status $status, wanted 0x00000002"
  tr -d '\r' <"$dir/$stream" | grep -qxF "$line" || fail "the line is not on standard $stream"
}

mkdir -p "$work/blocks"
"$packer" block "$app" -o "$work/blocks/app.block" --quiet
size="$(stat -c %s "$work/blocks/app.block")"
head -c $((size / 2)) "$work/blocks/app.block" >"$work/blocks/truncated.block"
"$packer" pack --block "$work/blocks/truncated.block" -o "$work/truncated.exe" --windowed --product "Windowed Probe"
expect_box damaged_block "$work/truncated.exe" "Error, couldn't decode attached data." output

"$hand_made_block" "$work/blocks/empty.block" --no-checksum
"$packer" pack --block "$work/blocks/empty.block" -o "$work/empty.exe" --windowed --product "Windowed Probe"
expect_box no_main_module "$work/empty.exe" "Error, attached data holds no main module." output

# --- the end of the session while the application runs ---
# end_session_case NAME MODE EXPECTED: MODE as the end_session helper takes it.
end_session_case() {
  local name="$1" mode="$2" expected="$3"
  local ready="$work/$name-ready.txt"
  rm -f "$ready"
  start_run "$name" "$exe" --exit 5 --report "$(wine_path "$ready")"
  wait_for_file "$ready" 60 || fail "the application never started"
  sleep 0.5
  [ -n "$(ls -A "$dir/temp")" ] || fail "no unpack folder while the application runs"
  local start
  start="$(now)"
  wine "$tests_exe" --veldra-probe end_session "$name.exe" "$mode" >"$dir/end_session" 2>&1 ||
    fail "the launcher's window was not found: $(cat "$dir/end_session")"
  finish_run
  note "ended $(elapsed_since "$start") s after the session's end; $(tr -d '\r' <"$dir/end_session")"
  [ "$status" = "$expected" ] || fail "status $status, wanted $expected"
}
end_session_case session_application_closes all 0x00000005
end_session_case session_application_stays launcher 0xc000013a

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "windowed form: all checks passed"
