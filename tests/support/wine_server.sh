#!/usr/bin/env bash
# The tests' persistent wineserver: "start" brings it up and warms it with one trivial program,
# "stop" ends it. Without it Wine's helper processes hold ctest's pipes open for seconds per test;
# the services must start with no pipe of ours (stdio on /dev/null), or they hold it for good.
set -u
case "$1" in
  start)
    "$WINESERVER" -p </dev/null >/dev/null 2>&1 || true  # a server that is already up is as good
    "$VELDRA_WINE" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true ;;
  stop) "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true ;;
esac
exit 0
