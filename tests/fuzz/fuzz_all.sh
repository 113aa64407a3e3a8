#!/usr/bin/env bash
# ./veldra fuzz: each fuzzer for SECONDS, one after the other, then the launchers' mutation driver
# under Wine for as long, from a new seed. What the fuzzers find grows the working corpus in
# BUILD/fuzz/runs; a failure stops with the input in its artifacts (or failures) folder.
# usage: fuzz_all.sh ROOT BUILD ARCH SECONDS; VELDRA_WINE names the loader of ARCH.
set -euo pipefail
root="$1" build="$2" arch="$3" seconds="$4"
say() { printf 'veldra: %s\n' "$*" >&2; }
for target in block_reader icon pe_image launcher_parsers; do
  say "fuzzing $target for $seconds s"
  bash "$root/tests/fuzz/run_fuzzer.sh" "$build/fuzz/fuzz_$target" "$root/tests/fuzz/corpus/$target" \
    "$build/fuzz/runs/$target" "$seconds"
done
say "changing $arch launchers under Wine for $seconds s"
bash "$root/tests/support/wine_server.sh" start
trap 'bash "$root/tests/support/wine_server.sh" stop' EXIT
python3 "$root/tests/fuzz/launcher_mutations.py" "$build/$arch/veldra-packer" \
  "$build/$arch/tests/build/main.dll" "$build/fuzz/runs/launcher-$arch" "$seconds" "$(date +%s)"
