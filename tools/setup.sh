#!/usr/bin/env bash
# The machine's set-up for this repository, idempotent: Debian packages, whether the kernel runs
# 32-bit code, the Debian source packages the build compiles from, and the project's Wine prefix.
# usage: tools/setup.sh [probe]   (./veldra runs it before every command; it costs nothing once
# done; "probe" only answers whether the kernel runs 32-bit code)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS="$ROOT/.deps"

# One package a line, so that additions merge cleanly.
APT_PACKAGES=(
  mingw-w64
  wine
  wine64
  cmake
  zstd
  libzstd-dev
  googletest
  icoutils
  osslsigncode
  openssl
  hyperfine
  gnuplot-nox
  dpkg-dev
  python3
  lintian
  sqlite3
  tcl
  lua5.4
  clang
  libfuzzer-14-dev
  nsis
  xvfb
  xauth
  xdotool
  x11-apps
  imagemagick
)

# The source packages the build compiles for Windows, unpacked into .deps/NAME-src: zstd (the
# launcher's decoder and the release packers' library), SQLite and Lua (the real applications of
# the end-to-end suite, the versions of the native sqlite3 and lua5.4 they are compared with).
SOURCE_PACKAGES=(
  "zstd libzstd=1.5.4+dfsg2-5 libzstd-*"
  "sqlite sqlite3=3.40.1-2+deb12u2 sqlite3-*"
  "lua lua5.4=5.4.4-3+deb12u1 lua5.4-*"
)

say() { printf 'veldra: %s\n' "$*" >&2; }
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# Whether this kernel runs 32-bit x86 programs at all; some x86-64 kernels run none, and their
# version does not tell. A minimal i386 ELF program that exits with 42 answers it; the answer
# is kept in .deps/kernel-runs-32-bit (yes or no), where the build reads it.
kernel_runs_32bit() {
  local answer="$DEPS/kernel-runs-32-bit"
  if [ ! -f "$answer" ]; then
    mkdir -p "$DEPS"
    local probe status=0
    probe="$(mktemp "$DEPS/i386-probe.XXXXXX")"
    # ELF header, one loadable segment, then: mov eax,1; mov ebx,42; int 0x80 (exit(42)).
    printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000\002\000\003\000\001\000\000\000\124\200\004\010\064\000\000\000\000\000\000\000\000\000\000\000\064\000\040\000\001\000\000\000\000\000\000\000\001\000\000\000\000\000\000\000\000\200\004\010\000\200\004\010\140\000\000\000\140\000\000\000\005\000\000\000\000\020\000\000\270\001\000\000\000\273\052\000\000\000\315\200' >"$probe"
    chmod +x "$probe"
    "$probe" >/dev/null 2>&1 || status=$?
    rm -f "$probe"
    if [ "$status" = 42 ]; then echo yes >"$answer"; else echo no >"$answer"; fi
  fi
  [ "$(cat "$answer")" = yes ]
}

packages_missing() {
  local p
  for p in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || return 0
  done
  [ -d /usr/src/googletest ] || return 0
  return 1
}

install_packages() {
  # 32-bit Wine only where the kernel can start it; installed elsewhere it only breaks /usr/bin/wine.
  if kernel_runs_32bit; then APT_PACKAGES+=(wine32:i386); fi
  packages_missing || return 0
  say "installing Debian packages (once)"
  if kernel_runs_32bit && ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends \
    "${APT_PACKAGES[@]}" >/dev/null
}

# The system's own apt entry for the release's main suite, as "URIS|SIGNED_BY": from a deb822
# file in sources.list.d, or from a one-line entry in sources.list.
system_main_source() {
  local suite="$1" f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v suite="$suite" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && uris != "") {
          print uris "|" signed; found = 1; exit
        }
        types = suites = uris = signed = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      {
        field = $1; sub(/:$/, "", field); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
        if (field == "Types") types = value
        else if (field == "URIs") uris = value
        else if (field == "Suites") suites = value
        else if (field == "Signed-By") signed = value
      }
      END { if (!found) flush() }' "$f" | head -n1 | grep . && return 0
  done
  [ -f /etc/apt/sources.list ] || return 1
  awk -v suite="$suite" '
    $1 == "deb" {
      signed = ""; i = 2
      if ($2 ~ /^\[/) {
        for (; i <= NF; i++) {
          if ($i ~ /^\[?signed-by=/) { signed = $i; sub(/^\[?signed-by=/, "", signed); sub(/\]$/, "", signed) }
          if ($i ~ /\]$/) { i++; break }
        }
      }
      if ($(i + 1) == suite) { print $i "|" signed; exit }
    }' /etc/apt/sources.list | grep .
}

# Source packages need a deb-src entry. It takes URIs, suite and key from the system's own entry,
# so a machine pointed at a mirror or a snapshot keeps using it.
add_source_suite() {
  local list=/etc/apt/sources.list.d/veldra-deb-src.sources
  [ -f "$list" ] && return 0
  local suite entry
  suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  entry="$(system_main_source "$suite")" || {
    say "no apt entry for the '$suite' suite found to take a deb-src entry from"
    exit 1
  }
  {
    echo "Types: deb-src"
    echo "URIs: ${entry%%|*}"
    echo "Suites: $suite"
    echo "Components: main"
    [ -n "${entry#*|}" ] && echo "Signed-By: ${entry#*|}"
  } | as_root tee "$list" >/dev/null
  as_root apt-get update -qq
}

# One Debian source package, unpacked once into .deps/NAME-src: fetch_source NAME PACKAGE=VERSION
# DIR_GLOB. The build compiles it from there (cmake/dependencies.cmake).
fetch_source() {
  local src="$DEPS/$1-src" package="$2" glob="$3"
  [ -n "$(find "$src" -maxdepth 1 -mindepth 1 -type d -name "$glob" 2>/dev/null)" ] && return 0
  say "fetching the source of $package (once)"
  add_source_suite
  rm -rf "$src"
  mkdir -p "$src"
  (cd "$src" && apt-get source -qq "$package" >/dev/null 2>&1) || {
    as_root apt-get update -qq
    (cd "$src" && apt-get source -qq "$package" >/dev/null)
  }
}

# A win64 prefix, made by the 64-bit loader; it serves 32-bit programs too where they can run.
make_wine_prefix() {
  export WINEPREFIX="${VELDRA_WINEPREFIX:-$DEPS/wine}" WINEDEBUG=-all
  export WINESERVER=/usr/lib/wine/wineserver64
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  say "creating the project's Wine prefix (once)"
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1 || true
  # Waits for this prefix's server to write the registry and end; a server left persistent by
  # an earlier run would make that wait endless, hence the bound.
  timeout 120 "$WINESERVER" -w || "$WINESERVER" -k 2>/dev/null || true
  [ -f "$WINEPREFIX/system.reg" ] || { say "could not create the Wine prefix $WINEPREFIX"; exit 1; }
}

kernel_runs_32bit || true
[ "${1:-}" = probe ] && exit 0
install_packages
for entry in "${SOURCE_PACKAGES[@]}"; do
  read -r name package glob <<<"$entry"
  fetch_source "$name" "$package" "$glob"
done
make_wine_prefix
