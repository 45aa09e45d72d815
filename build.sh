#!/usr/bin/env bash
# Quick start on a fresh Debian machine:
#   ./build.sh run    install what is missing, build, run smmsim on its default board
#   ./build.sh test   install what is missing, build, run every test
#   ./build.sh asan   the same under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)
#   ./build.sh fuzz   build the libFuzzer targets (build-fuzz/), replay their seed corpora, fuzz each
#                     for a bounded time, and check the fuzzing services' build (.clusterfuzzlite/)
# SMM_JOBS=N bounds how many compile jobs and tests run at once (default: every processor);
# it is passed on as CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL.
# Only smmsim's output goes to stdout: package installation and the build are quiet, and
# show their log on stderr only when they fail.
set -euo pipefail
cd "$(dirname "$0")"
jobs="${SMM_JOBS:-$(nproc)}"
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "build.sh: SMM_JOBS=$jobs is not a positive number" >&2; exit 2; }
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs" CTEST_PARALLEL_LEVEL="$jobs"

packages=(cmake ninja-build pkgconf g++ clang lld llvm libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev libcli11-dev libssl-dev libunicorn-dev liblzma-dev uefitool-cli ovmf qemu-system-x86
          libclang-rt-14-dev help2man libdtl-dev libpci-dev zip unzip python3-yaml chromium patch)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo="" log
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    log=$(mktemp)
    echo "build.sh: installing ${missing[*]}" >&2
    if ! { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"; } \
        </dev/null >"$log" 2>&1; then
      cat "$log" >&2
      rm -f "$log"
      echo "build.sh: installing packages failed (log above)" >&2
      exit 1
    fi
    rm -f "$log"
  fi
}

# Quiet unless it fails: `run` prints smmsim's trace, not the build log; a
# failed configure or build shows its whole log and stops. Targets after the
# preset build only those (run: smmsim alone, not the tests).
build() {
  local preset=${1:-default} log
  shift || true
  log=$(mktemp)
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" ${1:+--target "$@"}; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "build.sh: the build failed (log above)" >&2
    exit 1
  fi
  rm -f "$log"
}

# Every fuzz target: its seeds one by one, then a fuzzing run from them of a
# fixed number of inputs. The fixed -seed and -runs make the inputs the same on
# every run, whatever the machine's load. -max_total_time is only a safety net
# against a run that would never end, far above what the runs take here
# (text ~4,000/s, native ~65-115/s, the differential target, which starts the
# emulated engine per input, ~2/s); a target cut off by it tried fewer inputs
# than asked, and the step fails saying so. Each entry is target:runs:seconds.
fuzz_targets=(scenario_text_fuzzer:100000:300 scenario_native_fuzzer:2000:300 engine_differential_fuzzer:40:300)

fuzz() {
  install_missing; build fuzz
  local bin=build-fuzz/fuzz seeds=build-fuzz/seed-corpora scratch
  rm -rf "$seeds"; fuzz/seed-corpora.sh "$seeds"
  scratch="$(mktemp -d)"; trap 'rm -rf "$scratch"' RETURN
  for entry in "${fuzz_targets[@]}"; do
    local t="${entry%%:*}" runs seconds="${entry##*:}"
    runs="${entry#*:}"; runs="${runs%%:*}"
    echo "== $t: replaying $(ls "$seeds/$t" | wc -l) seeds"
    "$bin/$t" -timeout=300 "$seeds/$t"/* 2>"$scratch/$t.replay" || { cat "$scratch/$t.replay" >&2; return 1; }
    echo "== $t: fuzzing, -seed=1 -runs=$runs -max_total_time=$seconds"
    mkdir -p "$scratch/$t"
    "$bin/$t" -seed=1 -runs="$runs" -max_total_time="$seconds" -timeout=300 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/$t-" "$scratch/$t" "$seeds/$t" 2>"$scratch/$t.log" ||
      { grep -m1 '^==== smm fuzz' "$scratch/$t.log" >&2; tail -n 40 "$scratch/$t.log" >&2
        echo "$t failed; the input is in build-fuzz/$t-*" >&2; return 1; }
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::average_exec_per_sec)' "$scratch/$t.log" || true
    local done
    done="$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$t.log")"
    if [[ -z "$done" || "$done" -lt "$runs" ]]; then
      echo "$t: stopped by the ${seconds}s safety bound after ${done:-no} of $runs inputs: not the inputs of every other run" >&2
      return 1
    fi
  done
  # The fuzzing services' build (.clusterfuzzlite/build.sh), checked by the
  # fuzz tree's ctest.
  echo "== .clusterfuzzlite/build.sh as the fuzzing services run it"
  ctest --preset fuzz --no-tests=error
}

case "${1:-}" in
  run)
    # The default run is the native engine: smmsim alone, not the image or the tests.
    install_missing; build default smmsim
    shift; ./build/smmsim/smmsim "$@" ;;
  test)
    install_missing; build
    ctest --preset default --no-tests=error ;;
  asan)
    install_missing; build asan
    ctest --preset asan --no-tests=error ;;
  fuzz)
    fuzz ;;
  *)
    echo "usage: $0 run [smmsim options] | test | asan | fuzz" >&2; exit 2 ;;
esac
