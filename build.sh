#!/usr/bin/env bash
# Quick start on a fresh Debian machine:
#   ./build.sh run    install what is missing, build, run smmsim on its default board
#   ./build.sh test   install what is missing, build, run every test
#   ./build.sh asan   the same under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build pkgconf g++ clang lld llvm libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev libcli11-dev libssl-dev libunicorn-dev liblzma-dev uefitool-cli ovmf qemu-system-x86
          libclang-rt-14-dev help2man libdtl-dev)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}

# Quiet unless it fails: `run` prints smmsim's trace, not the build log; a
# failed configure or build shows its whole log and stops.
build() {
  local preset=${1:-default} log
  log=$(mktemp)
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "build.sh: the build failed (log above)" >&2
    exit 1
  fi
  rm -f "$log"
}

case "${1:-}" in
  run)
    install_missing; build
    shift; ./build/smmsim/smmsim "$@" ;;
  test)
    install_missing; build
    ctest --preset default --no-tests=error ;;
  asan)
    install_missing; build asan
    ctest --preset asan --no-tests=error ;;
  *)
    echo "usage: $0 run [smmsim options] | test | asan" >&2; exit 2 ;;
esac
