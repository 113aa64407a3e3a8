#!/usr/bin/env bash
# ./veldra demo: the example application packed into one executable and run under Wine, with the
# temp folder's unpack folders listed before and after. Called by ./veldra once the build is done.
# usage: demo.sh PACKER ARCH WHY APP_DIR OUT.exe RUN_SCRIPT (WHY: why this architecture)
set -euo pipefail
packer="$1" arch="$2" why="$3" app="$4" exe="$5" run="$6"
say() { printf 'veldra: %s\n' "$*" >&2; }
case "$arch" in
  x86) say "running the 32-bit (x86) launcher" ;;
  x64) say "running the 64-bit (x64) launcher: $why" ;;
esac

list_unpack_folders() {
  local found
  found="$(cd "$1" 2>/dev/null && ls -d onefile_* 2>/dev/null || true)"
  printf '%s\n' "${found:-(none)}" | sed 's/^/  /'
}

say "packing $app into $exe"
"$packer" pack "$app" -o "$exe" --main main.dll --arch "$arch"
# The Linux path of the temporary folder that Windows programs in the prefix use.
temp="$("$WINE64" winepath -u "$("$WINE64" cmd.exe /c echo %TEMP% </dev/null 2>/dev/null | tr -d '\r')" 2>/dev/null)"
printf 'onefile_* entries in the temp folder %s before the run:\n' "$temp"
list_unpack_folders "$temp"
printf '\n$ ./veldra run %s "two words" --exit 7\n' "$exe"
status=0
bash "$run" "$exe" "two words" --exit 7 || status=$?
printf '\nexit status: %s\n' "$status"
printf 'onefile_* entries in the temp folder after the run:\n'
list_unpack_folders "$temp"
