#!/usr/bin/env bash
# Runs .clusterfuzzlite/build.sh as ClusterFuzzLite and OSS-Fuzz do (their
# compiler variables for an AddressSanitizer build, a fresh OUT, a WORK
# folder) and checks OUT holds what a fuzzing service needs of it: every
# target named after DIR, each with its seed corpus, running that corpus
# from OUT; the firmware image and its map for the differential target; and
# every shared library a target loads either a C or C++ runtime or in
# OUT/lib, because the runner image has no other.
#   check-service-build.sh DIR TARGET...
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 DIR TARGET..." >&2; exit 2; }
src="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
fail() { echo "service build: $*" >&2; exit 1; }

export CC=clang CXX=clang++
export CFLAGS="-O1 -fno-omit-frame-pointer -gline-tables-only -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION -fsanitize=address -fsanitize-address-use-after-scope -fsanitize=fuzzer-no-link"
export CXXFLAGS="$CFLAGS"
export LIB_FUZZING_ENGINE="-fsanitize=fuzzer"
export OUT="$dir/out" WORK="$dir/work"
rm -rf "$OUT" "$WORK.away" "$dir/seeds" "$dir/artifacts"
mkdir -p "$OUT" "$WORK" "$dir/seeds" "$dir/artifacts"

"$src/.clusterfuzzlite/build.sh" >"$dir/build.log" 2>&1 ||
  { tail -n 40 "$dir/build.log" >&2; fail "build.sh failed (log: $dir/build.log)"; }

# The runner has no build tree: it is moved aside while the targets run, so
# that the differential target must find the image beside itself.
mv "$WORK" "$WORK.away"
trap 'mv "$WORK.away" "$WORK"' EXIT

for f in SmmPlatformDriver.efi SmmPlatformDriver.map; do
  [ -s "$OUT/$f" ] || fail "$f is not in \$OUT"
done
for t in "$@"; do
  [ -x "$OUT/$t" ] || fail "$t is not in \$OUT"
  zip="$OUT/${t}_seed_corpus.zip"
  [ -s "$zip" ] || fail "$t has no seed corpus in \$OUT"
  unbundled=$(LD_LIBRARY_PATH= ldd "$OUT/$t" | awk '$2 == "=>" { print $1 " " $3 }' |
    grep -Ev '^(ld-linux[^ ]*|lib(c|m|dl|rt|pthread|gcc_s|stdc\+\+)\.so[^ ]*) ' |
    grep -v " $OUT/lib/" || true)
  [ -z "$unbundled" ] || fail "$t loads libraries from outside \$OUT/lib: $(echo $unbundled)"
  mkdir -p "$dir/seeds/$t"
  unzip -q -o "$zip" -d "$dir/seeds/$t"
  (cd "$dir/artifacts" && env -u LD_LIBRARY_PATH "$OUT/$t" -timeout=300 \
    -artifact_prefix="$dir/artifacts/$t-" "$dir/seeds/$t"/*) >"$dir/$t.log" 2>&1 ||
    { tail -n 40 "$dir/$t.log" >&2; fail "$t failed on its seed corpus from \$OUT"; }
  echo "$t: in \$OUT, ran its $(ls "$dir/seeds/$t" | wc -l) seeds"
done
