#!/usr/bin/env bash
# Writes the seed corpus of every fuzz target into DIR/<target>/:
#   scenario_text_fuzzer          the example scenarios, as files
#   scenario_native_fuzzer and    one byte per base board (the decoder picks
#   engine_differential_fuzzer    base B from a first byte B: 0 is the empty
#                                 scenario, 1.. the examples in name order)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
src="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"
mkdir -p "$dir/scenario_text_fuzzer" "$dir/scenario_native_fuzzer" "$dir/engine_differential_fuzzer"
cp "$src"/examples/*.json "$dir/scenario_text_fuzzer/"
bases=$(( $(find "$src/examples" -maxdepth 1 -name '*.json' | wc -l) + 1 ))
for ((b = 0; b < bases; b++)); do
  for t in scenario_native_fuzzer engine_differential_fuzzer; do
    printf "\\x$(printf %02x "$b")" >"$dir/$t/base-$b"
  done
done
