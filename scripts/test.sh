#!/usr/bin/env bash
# The test command: installs what is missing, builds the project twice (an
# optimised build, whose benchmarks build first without the tests, and an
# AddressSanitizer + UndefinedBehaviorSanitizer build with line tables), runs
# every test in both, and checks the repaired wheel and the installed C
# library.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

JOBS=${JOBS:-$(nproc)}
# Many tests spend most of their time waiting (on a relay's timers, on peers
# that give up): twice as many tests as cores per build keep the cores busy,
# and the tests pass on a loaded machine.
TEST_JOBS=${TEST_JOBS:-$((2 * JOBS))}
LOGDIR=build/logs
mkdir -p "$LOGDIR"

configure_and_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_UNITY_BUILD=ON "$@" >"$LOGDIR/$(basename "$dir")-configure.log"
  cmake --build "$dir" -j "$JOBS"
}

# The wheel first, built by scripts/build-wheel.sh exactly as for users
# (Release, without tests), in the directory of the optimised build: the
# optimised build then has the wheel's flags and adds the tests, the relay and
# the benchmarks to the same tree, so the libraries are compiled once for
# both, and the tests run the code the wheel ships. The wheel is installed and
# checked after the tests (scripts/check-wheel.sh --check).
echo "== build: wheel"
wheel_built=0
if WHEEL_BUILD_DIR=build/release JOBS=$JOBS ./scripts/check-wheel.sh --build; then wheel_built=1; fi
# The C library, configured as a C integrator does (Release, no tests,
# benchmarks, relay or Python module, a throwaway test CA as the extra root),
# in the same tree: only the extra root's source and the library's link are
# new to it. Installed into a fresh prefix now, checked from outside the
# source tree after the tests (scripts/check-c-library.sh --check).
echo "== build: C library"
c_library_installed=0
if C_LIBRARY_BUILD_DIR=build/release JOBS=$JOBS ./scripts/check-c-library.sh --install; then
  c_library_installed=1
fi
# The next two configurations set back every option the wheel's and the C
# library's set (the extra root back to none, the Python module back on, the C
# library on, so that it is linked again without the check's root): the tree
# is reused, and the cache keeps what the last configuration chose.
#
# The benchmarks without the tests, in the same tree: they must never come to
# need what only the tests build (GoogleTest, the test programs' helpers).
# The libraries are the wheel's, so only the benchmark programs and the test
# support they link compile here, and the release build reuses all of it
# (nothing a benchmark compiles or links depends on VELTO_TESTS).
echo "== build: benchmarks without tests"
configure_and_build build/release -DCMAKE_BUILD_TYPE=Release -DVELTO_TESTS=OFF -DVELTO_BENCHMARKS=ON \
  -DVELTO_RELAY=ON -DVELTO_EXTRA_ROOT_PEM= -DVELTO_PYTHON=ON -DVELTO_C_LIBRARY=ON
# The fuzz corpora are replayed in the sanitizer build only.
echo "== build: release"
configure_and_build build/release -DCMAKE_BUILD_TYPE=Release -DVELTO_TESTS=ON -DVELTO_BENCHMARKS=ON \
  -DVELTO_RELAY=ON -DVELTO_EXTRA_ROOT_PEM= -DVELTO_PYTHON=ON -DVELTO_C_LIBRARY=ON -DVELTO_FUZZ_REPLAYS=OFF
# The sanitizer build keeps line tables for its reports.
echo "== build: sanitizers"
configure_and_build build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_SANITIZE=ON -DVELTO_BENCHMARKS=OFF \
  -DVELTO_C_LIBRARY=OFF -DVELTO_FUZZ_REPLAYS=ON

passed=0
failed=0
skipped=0
status=0
# Runs one build's tests, its output in build/logs/ctest-<name>.log.
run_ctest() {
  local name=$1 dir=$2
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$TEST_JOBS" >"$LOGDIR/ctest-$name.log" 2>&1
}
# Shows one build's test output and adds up its results (rc: ctest's exit code).
count_ctest() {
  local name=$1 rc=$2
  echo "== tests: $name"
  local log="$LOGDIR/ctest-$name.log"
  cat "$log"
  # "100% tests passed out of 42" or "95% tests passed, 2 tests failed out of 42".
  # ctest counts a skipped test (GTEST_SKIP, seen through the discovered
  # tests' SKIP_REGULAR_EXPRESSION) among the passed ones and lists it once
  # more under "The following tests did not run:" as "<n> - <name> (Skipped)";
  # those are taken out of the passed count. Disabled tests are in neither.
  local line total nfail nskip
  line=$(grep -E 'tests passed(, [0-9]+ tests? failed)? out of [0-9]+' "$log" | tail -1 || true)
  if [[ -n $line ]]; then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    if [[ $line =~ ([0-9]+)\ tests?\ failed ]]; then nfail=${BASH_REMATCH[1]}; else nfail=0; fi
    nskip=$(awk '/^The following tests did not run:$/ { list = 1; next }
                 list && /^[[:space:]]*$/ { list = 0 }
                 list && /^[[:space:]]+[0-9]+ - .* \(Skipped\)$/ { n++ }
                 END { print n + 0 }' "$log")
    passed=$((passed + total - nfail - nskip))
    failed=$((failed + nfail))
    skipped=$((skipped + nskip))
  elif ((rc != 0)); then
    failed=$((failed + 1))
  fi
  ((rc == 0)) || status=1
}

# Both builds' tests run at the same time: the optimised build's are over in
# about a minute, and the sanitizer build's, which take twice as long, have
# the cores to themselves after that. Their output follows when both are done.
echo "== tests: release and sanitize, side by side"
run_ctest release build/release &
release_pid=$!
run_ctest sanitize build/sanitize &
sanitize_pid=$!
release_rc=0
sanitize_rc=0
wait "$release_pid" || release_rc=$?
wait "$sanitize_pid" || sanitize_rc=$?
count_ctest release "$release_rc"
count_ctest sanitize "$sanitize_rc"

# One end-to-end check, counted as one test: end_to_end READY COMMAND...
# (READY 0: its first half failed, so the check fails without running).
end_to_end() {
  local ready=$1; shift
  if ((ready)) && "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    status=1
  fi
}

# The repaired wheel, installed into a fresh environment, signs.
echo "== wheel check"
end_to_end "$wheel_built" ./scripts/check-wheel.sh --check
# The installed C library, used from outside the source tree through its
# CMake package and through pkg-config, signs.
echo "== C library check"
end_to_end "$c_library_installed" ./scripts/check-c-library.sh --check

echo
echo "Summary: $passed passed, $failed failed, $skipped skipped"
exit $status
