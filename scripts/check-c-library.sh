#!/usr/bin/env bash
# Checks the installed C library from outside the source tree: builds the
# library as a C integrator does, with a fresh throwaway test CA as its extra
# trusted root, installs it into a fresh prefix, and then builds the example C
# party (examples/c/) in a folder outside the tree against a copy of that
# prefix twice, through the CMake package and through pkg-config alone, and
# runs three parties of each build against a local relay on loopback (a 2-of-3
# ECDSA keygen and a signature, checked by coincurve; examples/coordinator.py).
#
#   scripts/check-c-library.sh [--install | --check]
#
# --install does the first half, the README's local relay for a C integrator
# without Python: the test CA (build/c-library-check/pki), the configuration
# (Release, with the relay, without tests, benchmarks or the Python module,
# the test CA as VELTO_EXTRA_ROOT_PEM) and build of C_LIBRARY_BUILD_DIR
# (default build/c-library), and `cmake --install` into
# build/c-library-check/prefix, deleted first. --check does the second, on
# what --install left. Without either, both run. The test command installs
# right after its wheel build, in the wheel's directory
# (C_LIBRARY_BUILD_DIR=build/release), so that only the extra root and the
# link are redone, and checks after its tests.
#
# --check copies the prefix to a temporary folder outside the source tree and
# checks there: the installed files (the header the same as the source's, the
# library, its CMake package, velto.pc, nothing else), that the library
# exports exactly the functions of velto.h and leaves none of its own symbols
# undefined for the loading program to define (scripts/check-exports.sh),
# that nothing installed or built names the source or build tree, and that
# the library and both programs resolve their libraries outside them
# (libvelto from the copied prefix, without LD_LIBRARY_PATH). The relay is
# the one built beside the library (RELAY_BIN to name another).
#
# Logs stay in build/c-library-check/log. The last line is "c library check:
# passed" or "c library check: FAILED (...)" (after --install alone: "c
# library check: installed"), and the exit code is 0 only when it passed.
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

stage=all
case ${1:-} in
  "") ;;
  --install) stage=install ;;
  --check) stage=check ;;
  *) sed -n '/^#   scripts/p' "$0" | sed 's/^#   //' >&2; exit 2 ;;
esac

work=build/c-library-check
log=$work/log
pki=$work/pki
prefix=$repo/$work/prefix
build_dir=${C_LIBRARY_BUILD_DIR:-build/c-library}
if [[ $stage != check ]]; then
  rm -rf "$work"
fi
mkdir -p "$work" "$log"
check="c library check"
source scripts/check-common.sh
scratch=""
cleanup() {
  stop_relay
  if [[ -n $scratch ]]; then
    rm -rf "$scratch"
  fi
}
trap cleanup EXIT

if [[ $stage != check ]]; then
  step test-ca ./scripts/gen-test-ca.sh "$pki"
  # Every option is set, since the directory may be one that another
  # configuration left (the wheel's): unity batches as the wheel has them, so
  # that its compiled libraries are reused there.
  step configure cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON \
    -DVELTO_TESTS=OFF -DVELTO_BENCHMARKS=OFF -DVELTO_RELAY=ON -DVELTO_PYTHON=OFF -DVELTO_C_LIBRARY=ON \
    -DVELTO_EXTRA_ROOT_PEM="$repo/$pki/ca.crt"
  echo "== build"
  cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" 2>&1 | tee "$log/build.log"
  ((PIPESTATUS[0] == 0)) || fail build
  step install cmake --install "$build_dir" --prefix "$prefix"
  realpath "$build_dir" >"$work/build-dir"
  if [[ $stage == install ]]; then
    echo "c library check: installed"
    exit 0
  fi
fi
[[ -f $work/build-dir && -f $pki/relay.crt && -d $prefix ]] ||
  fail "nothing installed (scripts/check-c-library.sh --install)"
build_tree=$(cat "$work/build-dir")

# Each library a program (or the library) loads must resolve, and outside the
# source tree and the build tree. Prints the path libvelto resolves to.
resolve_outside() {
  local file=$1 name _arrow path _rest velto=""
  env -u LD_LIBRARY_PATH -u LD_PRELOAD ldd "$file" >"$log/ldd-$(basename "$file").log" 2>&1 ||
    return 1
  while read -r name _arrow path _rest; do
    [[ $_arrow == "=>" ]] || continue
    if [[ $path == not ]]; then
      echo "$name not found" >&2
      return 1
    fi
    path=$(realpath "$path")
    if [[ $path == "$repo"/* || $path == "$build_tree"/* ]]; then
      echo "$name => $path (in the source or build tree)" >&2
      return 1
    fi
    [[ $name == libvelto.so* ]] && velto=$path
  done <"$log/ldd-$(basename "$file").log"
  echo "$velto"
}

# The installed files, in a copy of the prefix outside the source tree: what
# the package and velto.pc name must be found relative to them.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velto-c-check.XXXXXX")
[[ $(realpath "$scratch") != "$repo"/* ]] || fail "the temporary folder $scratch is inside the source tree"
cp -a "$prefix" "$scratch/prefix"
moved=$scratch/prefix
lib=$moved/lib/libvelto.so

echo "== installed files"
soname=$(readelf -d "$lib" 2>/dev/null | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ -n $soname ]] || fail "libvelto.so has no soname"
version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
expected=$(printf '%s\n' include/velto.h lib/cmake/velto/velto-config.cmake lib/cmake/velto/velto-config-version.cmake \
  lib/cmake/velto/velto-targets.cmake lib/cmake/velto/velto-targets-release.cmake lib/pkgconfig/velto.pc \
  lib/libvelto.so "lib/$soname" "lib/libvelto.so.$version" | sort -u)
installed=$(cd "$moved" && find . \( -type f -o -type l \) -printf '%P\n' | sort)
if [[ $installed != "$expected" ]]; then
  diff <(echo "$expected") <(echo "$installed") | sed 's/^/   /'
  fail "the installed files differ from the expected ones (< expected, > installed)"
fi
[[ -f $moved/lib/libvelto.so.$version && ! -L $moved/lib/libvelto.so.$version &&
   $(readlink "$moved/lib/$soname") == "libvelto.so.$version" && $(readlink "$lib") == "$soname" ]] ||
  fail "libvelto.so and its soname $soname are not links to libvelto.so.$version"
cmp -s "$moved/include/velto.h" executor/bindings/velto.h || fail "the installed velto.h differs from the source's"
echo "   velto.h, libvelto.so.$version (soname $soname), the CMake package and velto.pc"

if readelf -d "$lib" | grep -qE '\((RPATH|RUNPATH)\)'; then
  fail "libvelto.so carries a run-time search path: $(readelf -d "$lib" | grep -E '\((RPATH|RUNPATH)\)')"
fi
named=$(grep -rlF -e "$repo" -e "$build_tree" "$moved")
[[ -z $named ]] || fail "installed files name the source or build tree: ${named//$'\n'/ }"
resolve_outside "$lib" >/dev/null || fail "libvelto.so's libraries"

# Exactly the functions that velto.h declares (each declaration starts at
# the line's beginning with its result type), and no reference to the
# project's own symbols left for the program to define.
mapfile -t functions < <(sed -nE 's/^[A-Za-z].*\b(velto_[a-z0-9_]+)\(.*/\1/p' executor/bindings/velto.h)
((${#functions[@]} > 0)) || fail "no function found in velto.h"
echo "== exports"
scripts/check-exports.sh "$lib" "${functions[@]}" >"$log/exports.log" 2>&1 || {
  cat "$log/exports.log"
  fail "libvelto.so's dynamic symbols"
}
sed 's/^/   /' "$log/exports.log"

# The programs: the example's sources only, outside the tree; nothing in the
# environment that names a prefix or a search path.
src=$scratch/src
mkdir -p "$src"
cp examples/c/party.c examples/c/CMakeLists.txt examples/c/build-with-pkg-config.sh "$src/"
clean=("${noproxy[@]}" -u LD_LIBRARY_PATH -u LD_PRELOAD -u CMAKE_PREFIX_PATH -u PKG_CONFIG_PATH -u CPATH
       -u C_INCLUDE_PATH -u LIBRARY_PATH)

step cmake-configure "${clean[@]}" cmake -S "$src" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$moved"
found=$(sed -n 's/^velto_DIR:PATH=//p' "$scratch/cmake-build/CMakeCache.txt")
[[ $found == "$moved/lib/cmake/velto" ]] || fail "find_package(velto) found $found, not the copied prefix"
step cmake-build "${clean[@]}" cmake --build "$scratch/cmake-build"
mkdir -p "$scratch/pkg-config-build"
step pkg-config-build "${clean[@]}" -C "$scratch/pkg-config-build" PKG_CONFIG_PATH="$moved/lib/pkgconfig" \
  "$src/build-with-pkg-config.sh"
flags=$("${clean[@]}" PKG_CONFIG_PATH="$moved/lib/pkgconfig" pkg-config --cflags --libs velto)
static_flags=$("${clean[@]}" PKG_CONFIG_PATH="$moved/lib/pkgconfig" pkg-config --static --cflags --libs velto)
[[ $flags == "$static_flags" ]] ||
  fail "pkg-config --static gives other flags ($static_flags) than without it ($flags)"
echo "   pkg-config --cflags --libs velto (with or without --static): $flags"
named=$(grep -rlF -e "$repo" -e "$build_tree" "$scratch/cmake-build" "$scratch/pkg-config-build"
        grep -F -e "$repo" -e "$build_tree" <<<"$flags")
[[ -z $named ]] || fail "the programs' builds name the source or build tree: ${named//$'\n'/ }"

api_key=c-library-check
RELAY_BIN=${RELAY_BIN:-$build_tree/tools/relay/velto_relay}
[[ -x $RELAY_BIN ]] || fail "no relay at $RELAY_BIN"
start_relay "$pki/relay.crt" "$pki/relay.key" --api-key "$api_key"

for build in cmake pkg-config; do
  party=$scratch/$build-build/party
  velto=$(resolve_outside "$party") || fail "the $build build's party: its libraries"
  [[ $velto == "$(realpath "$moved")"/lib/* ]] ||
    fail "the $build build's party loads libvelto from ${velto:-nowhere}, not from the copied prefix"
  echo "== keygen and signature, three C parties of the $build build (relay $relay_host)"
  echo "   libvelto: $velto"
  if ! "${clean[@]}" .venv/bin/python examples/coordinator.py c-ecdsa "$relay_host" --c-party "$party" \
      --api-key "$api_key" >"$log/coordinator-$build.log" 2>&1; then
    tail -n 40 "$log/coordinator-$build.log"
    fail "the $build build's parties"
  fi
  sed 's/^/   /' "$log/coordinator-$build.log"
done
echo "c library check: passed"
