#!/usr/bin/env bash
# Builds the tree with Debian's clang-19 from scratch and runs every test in
# it: Release, unity batches (as the test command builds), with the tests,
# the benchmarks, the relay, the Python module and the C library, in
# build/clang. Fails when a test fails or when the compiler warns about any of
# the project's own files; a warning whose location is a system header (the
# C++ library's, say) is not the project's and is only listed. Installs
# clang-19 and what the build needs (scripts/install-deps.sh) when missing.
#
#   scripts/check-clang.sh
#
# The build's output is in build/logs/clang-build.log, the tests' in
# build/logs/ctest-clang.log. The last line is "clang check: passed" or
# "clang check: FAILED (...)", and the exit code is 0 only when it passed.
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

fail() {
  echo "clang check: FAILED ($1)"
  exit 1
}

if ! command -v clang++-19 >/dev/null; then
  [[ $(id -u) -eq 0 ]] || fail "clang-19 is missing (run as root to install it)"
  echo "installing clang-19"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang-19 \
    >/dev/null || fail "installing clang-19"
fi
./scripts/install-deps.sh >/dev/null || fail "installing the dependencies"

JOBS=${JOBS:-$(nproc)}
TEST_JOBS=${TEST_JOBS:-$((2 * JOBS))}
build=build/clang
logs=build/logs
mkdir -p "$logs"
# From scratch: a warning shows only while its source compiles.
rm -rf "$build"

echo "== configure and build with clang-19 ($build)"
CC=clang-19 CXX=clang++-19 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON \
  -DVELTO_TESTS=ON -DVELTO_BENCHMARKS=ON -DVELTO_RELAY=ON -DVELTO_PYTHON=ON -DVELTO_C_LIBRARY=ON \
  >"$logs/clang-configure.log" 2>&1 || { tail -n 40 "$logs/clang-configure.log"; fail configure; }
cmake --build "$build" -j "$JOBS" >"$logs/clang-build.log" 2>&1 || {
  grep -E 'error:|FAILED:' "$logs/clang-build.log" | head -n 40
  fail build
}

# "FILE:LINE:COLUMN: warning: ..." lines, unique; the project's own are those
# of a file in the source tree (the build tree's generated sources included),
# and the warnings without a place, which the compiler and its driver give
# about the project's own command lines (an unknown option, say).
located=$(grep -E '^[^ :]+:[0-9]+:[0-9]+: warning: ' "$logs/clang-build.log" | sort -u)
unplaced=$(grep -E '^(clang[^ :]*: )?warning: ' "$logs/clang-build.log" | sort -u)
own=$( (grep -F "$repo/" <<<"$located"; echo "$unplaced") | grep -v '^$' || true)
others=$(grep -vF "$repo/" <<<"$located" | grep -v '^$' || true)
if [[ -n $others ]]; then
  echo "   warnings located outside the project (not counted):"
  sed 's/^/     /' <<<"$others"
fi
if [[ -n $own ]]; then
  sed 's/^/   /' <<<"$own"
  fail "$(wc -l <<<"$own") warnings in the project's own files"
fi
echo "   no warning in the project's own files"

echo "== tests"
ctest --test-dir "$build" --output-on-failure -j "$TEST_JOBS" >"$logs/ctest-clang.log" 2>&1
rc=$?
if ((rc != 0)); then
  cat "$logs/ctest-clang.log"
  fail "tests"
fi
grep -E 'tests passed' "$logs/ctest-clang.log" | tail -n 1 | sed 's/^/   /'
echo "clang check: passed"
