#!/usr/bin/env bash
# ./veldra run: a built launcher under the project's Wine prefix, through the loader of its
# architecture, with the arguments as given; ends with its status (the low 8 bits, all Linux
# passes on). Called by ./veldra, which exports WINE32, WINE64, WINEPREFIX and DEPS.
# usage: run.sh OUT.exe [ARGS...]
set -uo pipefail
say() { printf 'veldra: %s\n' "$*" >&2; }
[ $# -ge 1 ] || { say "run needs an executable (--help shows the usage)"; exit 2; }

# The architecture of a Windows executable, from the machine field of its PE header.
exe_arch() {
  local pe machine
  pe="$(od -An -tu4 -j 60 -N 4 "$1" 2>/dev/null | tr -d ' ')"
  [ -n "$pe" ] || return 1
  machine="$(od -An -tx2 -j $((pe + 4)) -N 2 "$1" 2>/dev/null | tr -d ' ')"
  case "$machine" in 014c) echo x86 ;; 8664) echo x64 ;; *) return 1 ;; esac
}

exe="$1"
shift
arch="$(exe_arch "$exe")" || { say "'$exe' is not a Windows executable for x86 or x64"; exit 2; }
loader="$WINE64"
if [ "$arch" = x86 ]; then
  if [ "$(cat "$DEPS/kernel-runs-32-bit" 2>/dev/null)" != yes ]; then
    say "'$exe' is a 32-bit program, and this kernel runs no 32-bit code; pack it with --arch x64"
    exit 2
  fi
  loader="$WINE32"
fi
exec "$loader" "$exe" "$@"
