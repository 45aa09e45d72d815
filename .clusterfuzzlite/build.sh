#!/bin/bash -eu
# Builds the fuzz targets the way ClusterFuzzLite and OSS-Fuzz expect: with
# the compiler and flags they set (CC, CXX, CFLAGS, CXXFLAGS carry the
# sanitizer and -fsanitize=fuzzer-no-link), linked with LIB_FUZZING_ENGINE,
# every target and its seed corpus (<target>_seed_corpus.zip) put in OUT.
# WORK, if set, holds the build tree. The sources are the folder above this
# script, or the working folder when the builder copied the script to $SRC.
: "${CC:?}" "${CXX:?}" "${CFLAGS:?}" "${CXXFLAGS:?}" "${LIB_FUZZING_ENGINE:?}" "${OUT:?}"
src="$(cd "$(dirname "$0")/.." && pwd)"
[ -f "$src/fuzz/seed-corpora.sh" ] || src="$PWD"
work="${WORK:-$(mktemp -d)}"
build="$work/smm-fuzz-build"
targets=(scenario_text_fuzzer scenario_native_fuzzer engine_differential_fuzzer)

# The targets run on the services' runner image, which has none of the
# build's libraries (Unicorn and what it loads): those travel in
# $OUT/lib, found through an RPATH (not RUNPATH, which would not reach the
# libraries' own dependencies).
cmake -S "$src" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" \
  -DCMAKE_BUILD_RPATH='$ORIGIN/lib' -DCMAKE_EXE_LINKER_FLAGS=-Wl,--disable-new-dtags \
  -DSMM_FUZZ=ON -DSMM_FUZZ_ENGINE="$LIB_FUZZING_ENGINE" \
  -DSMM_BUILD_TESTS=OFF
# The differential target runs the firmware image on the emulated engine and
# looks for it (and its link map) beside itself.
cmake --build "$build" --target "${targets[@]}" SmmPlatformDriverImage

mkdir -p "$OUT/lib"
cp "$build/image/SmmPlatformDriver.efi" "$build/image/SmmPlatformDriver.map" "$OUT/"
"$src/fuzz/seed-corpora.sh" "$build/seed-corpora"
for t in "${targets[@]}"; do
  cp "$build/fuzz/$t" "$OUT/"
  rm -f "$OUT/${t}_seed_corpus.zip"
  (cd "$build/seed-corpora/$t" && zip -q -j "$OUT/${t}_seed_corpus.zip" ./*)
  # Every shared library but the C and C++ runtimes, which the runner has.
  ldd "$build/fuzz/$t" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }' |
    grep -Ev '/(ld-linux[^/]*|lib(c|m|dl|rt|pthread|gcc_s|stdc\+\+)\.so[^/]*)$' |
    while read -r lib; do cp -L "$lib" "$OUT/lib/"; done
done
