#!/usr/bin/env bash
# build.sh as a fresh machine sees it, with the package tools, cmake, ctest
# and smmsim replaced by stand-ins that log what they were asked and print
# noise of their own: `run` must print smmsim's output and nothing else,
# build only smmsim, and pass SMM_JOBS on to the build and the tests; a
# failed installation must show its log on stderr and stop.
# Usage: build_script_test.sh BUILD_SH
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/tree" stubs="$work/stubs" log="$work/log"
mkdir -p "$tree/build/smmsim" "$stubs"
cp "$1" "$tree/build.sh"
fail() { echo "build_script_test: $*" >&2; exit 1; }

cat >"$tree/build/smmsim/smmsim" <<'STUB'
#!/bin/sh
echo "trace $*"
STUB
for tool in cmake ctest apt-get; do
  cat >"$stubs/$tool" <<STUB
#!/bin/sh
echo "$tool \$* jobs=\${CMAKE_BUILD_PARALLEL_LEVEL:-}/\${CTEST_PARALLEL_LEVEL:-}" >>"$log"
echo "noise from $tool on stdout"
echo "noise from $tool on stderr" >&2
[ "$tool" != apt-get ] || [ -z "\${APT_FAILS:-}" ] || [ "\$1" = update ] || exit 100
STUB
done
printf '#!/bin/sh\nexit 1\n' >"$stubs/dpkg-query"   # every package missing
printf '#!/bin/sh\nexec "$@"\n' >"$stubs/sudo"
chmod +x "$stubs"/* "$tree/build/smmsim/smmsim"

out=$(PATH="$stubs:$PATH" SMM_JOBS=3 "$tree/build.sh" run --state 2>"$work/err")
[ "$out" = "trace --state" ] || fail "run printed more than the trace on stdout: $out"
grep -q "^cmake --build --preset default --target smmsim jobs=3/3$" "$log" ||
  fail "run did not build smmsim alone with 3 jobs: $(cat "$log")"
grep -q "^apt-get install -y -qq " "$log" || fail "run installed nothing on a fresh machine"
grep -q "build.sh: installing" "$work/err" || fail "the installation was not announced on stderr"

: >"$log"
PATH="$stubs:$PATH" SMM_JOBS=2 "$tree/build.sh" test >/dev/null 2>&1
grep -q "^cmake --build --preset default jobs=2/2$" "$log" || fail "test did not build all: $(cat "$log")"
grep -q "^ctest --preset default --no-tests=error jobs=2/2$" "$log" ||
  fail "test did not run the tests with 2 jobs: $(cat "$log")"

status=0
out=$(PATH="$stubs:$PATH" APT_FAILS=1 "$tree/build.sh" run 2>"$work/err") || status=$?
[ "$status" -eq 1 ] || fail "a failed installation exited $status, not 1"
[ -z "$out" ] || fail "a failed installation printed on stdout: $out"
grep -q "noise from apt-get on stdout" "$work/err" || fail "a failed installation hid its log"

status=0
PATH="$stubs:$PATH" SMM_JOBS=many "$tree/build.sh" run >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "SMM_JOBS=many was not refused (exit $status)"
echo "build.sh: run prints only the trace, builds smmsim alone, SMM_JOBS reaches cmake and ctest"
