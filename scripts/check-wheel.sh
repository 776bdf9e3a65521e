#!/usr/bin/env bash
# Checks the repaired wheel end to end: builds it with a fresh throwaway test
# CA compiled in as the extra trusted root (scripts/build-wheel.sh), installs
# it into a fresh virtual environment without compiling anything, checks that
# the extension resolves its shared libraries only inside the wheel or to the
# base system's C and C++ runtime, and runs the main-job demo against a local
# relay on loopback (a 2-of-3 ECDSA keygen, a signature, checked by coincurve).
#
#   scripts/check-wheel.sh [--build | --check]
#
# --build does only the first half (the test CA and the wheel, left in
# build/wheel-check/) and --check only the second, on what --build left: the
# test command builds the wheel first, in the directory of its optimised build
# (WHEEL_BUILD_DIR=build/release, which build-wheel.sh configures exactly as
# for users), so that its test build reuses the wheel's compiled libraries,
# and checks the wheel at the end. Without either, both halves run.
#
# The relay comes from the optimised test build (build/release, built here if
# it is missing; RELAY_BIN to name another). Logs stay in build/wheel-check/.
# The last line is "wheel check: passed" or "wheel check: FAILED (...)" (after
# --build alone: "wheel check: built"), and the exit code is 0 only when it
# passed.
set -uo pipefail
cd "$(dirname "$0")/.."

stage=all
case ${1:-} in
  "") ;;
  --build) stage=build ;;
  --check) stage=check ;;
  *) sed -n '/^#   scripts/p' "$0" | sed 's/^#   //' >&2; exit 2 ;;
esac

work=build/wheel-check
log=$work/log
pki=$work/pki
if [[ $stage != check ]]; then
  rm -rf "$work"
fi
mkdir -p "$work" "$log"
check="wheel check"
source scripts/check-common.sh
trap stop_relay EXIT

if [[ $stage != check ]]; then
  step test-ca ./scripts/gen-test-ca.sh "$pki"
  # The build's steps and the compiler's diagnostics are shown as they come,
  # like those of the other builds of the test command.
  echo "== build-wheel"
  ./scripts/build-wheel.sh --extra-root "$pki/ca.crt" --out "$work/dist" 2>&1 | tee "$log/build-wheel.log"
  ((PIPESTATUS[0] == 0)) || fail build-wheel
  if [[ $stage == build ]]; then
    echo "wheel check: built"
    exit 0
  fi
fi
[[ -f $log/build-wheel.log && -f $pki/relay.crt ]] || fail "no wheel built (scripts/check-wheel.sh --build)"
wheel=$(tail -n 1 "$log/build-wheel.log")
[[ -f $wheel ]] || fail "no wheel from build-wheel.sh"
echo "   $(basename "$wheel")"
[[ $(basename "$wheel") == karvane_wallet_mpc-*-cp39-abi3-manylinux_*.whl ]] ||
  fail "the wheel has no stable-ABI manylinux tag: $(basename "$wheel")"

# A fresh environment from the system interpreter; the install takes only
# this wheel, from no index, and only as a binary: nothing may be built.
venv=$work/venv
rm -rf "$venv"
step venv python3 -m venv "$venv"
step install env -u PIP_FIND_LINKS "$venv/bin/python" -m pip install --no-index --only-binary=:all: \
  --no-deps --disable-pip-version-check "$wheel"

site=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
so=$(ls "$site"/karvane_wallet_mpc*.so 2>/dev/null | head -n 1)
[[ -n $so ]] || fail "the installed wheel holds no extension module"

# Every library the extension loads resolves inside the installed wheel or is
# one of the base system's libraries that the manylinux policy lets a wheel
# take from the system: the C and C++ runtime (glibc's parts, libstdc++,
# libgcc_s, libatomic) and zlib.
ldd "$so" >"$log/ldd.log" 2>&1 || fail "ldd on the extension"
allowed='^(linux-vdso\.so\.1|(/lib64/)?ld-linux-x86-64\.so\.2|lib(c\.so\.6|m\.so\.6|mvec\.so\.1|pthread\.so\.0|dl\.so\.2|rt\.so\.1|resolv\.so\.2|anl\.so\.1|nsl\.so\.1|util\.so\.1)|libstdc\+\+\.so\.6|libgcc_s\.so\.1|libatomic\.so\.1|libz\.so\.1)$'
bad=()
bundled=0
while read -r name _ path _; do
  [[ -n $name ]] || continue
  if [[ $path == "$site"/* || $path == "$(realpath "$site")"/* ]]; then
    bundled=$((bundled + 1))
  elif [[ $path == "not" ]]; then
    bad+=("$name (not found)")
  elif ! [[ $name =~ $allowed ]]; then
    bad+=("$name => $path")
  fi
done <"$log/ldd.log"
((${#bad[@]} == 0)) || { printf '   outside the wheel: %s\n' "${bad[@]}"; fail "libraries resolved outside the wheel"; }
((bundled > 0)) || fail "no library resolved inside the wheel"
echo "   $bundled libraries from the wheel, the rest from the C and C++ runtime"

# The test oracle (coincurve) comes from the project's environment, on a path
# after the fresh environment's own packages; the module must come from the
# fresh environment.
oracle=$(.venv/bin/python -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
echo "$oracle" >"$site/zz_test_oracles.pth"
"$venv/bin/python" -c "import karvane_wallet_mpc, sys; sys.exit(0 if karvane_wallet_mpc.__file__.startswith('$site') else 1)" \
  >"$log/import.log" 2>&1 || { cat "$log/import.log"; fail "the module does not import from the fresh environment"; }

start_relay "$pki/relay.crt" "$pki/relay.key"

echo "== keygen and signature through the installed wheel (relay $relay_host)"
if ! "${noproxy[@]}" "$venv/bin/python" karvane_wallet_mpc/demo/main_job.py "$relay_host" >"$log/demo.log" 2>&1; then
  tail -n 40 "$log/demo.log"
  fail "demo"
fi
sed 's/^/   /' "$log/demo.log"
grep -qx "main job: success" "$log/demo.log" || fail "demo did not report success"
echo "wheel check: passed"
