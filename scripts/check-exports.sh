#!/usr/bin/env bash
# Checks the dynamic symbols of a shared object that other programs load (the
# C library libvelto.so, the Python module): it defines exactly the given
# symbols, and it leaves none of this project's symbols undefined. Such a
# reference (a test seam above all) would be resolved only when the object is
# loaded, by whatever the loading program or a library loaded before it
# defines under that name: it must be resolved when the object is linked.
#
#   scripts/check-exports.sh SHARED_OBJECT NAME...
#
# Prints what is wrong and exits with 1, or prints one line and exits with 0.
set -euo pipefail

if (($# < 2)) || [[ ! -f $1 ]]; then
  sed -n '/^#   scripts/p' "$0" | sed 's/^#   //' >&2
  exit 2
fi
so=$1
shift

# "name type [value size]", one symbol a line; a versioned reference carries
# its version after "@".
symbols() { nm -D --format=posix "$@" "$so" | awk '{ print $1 }' | sort -u; }

defined=$(symbols --defined-only)
expected=$(printf '%s\n' "$@" | sort -u)
missing=$(comm -13 <(echo "$defined") <(echo "$expected"))
extra=$(comm -23 <(echo "$defined") <(echo "$expected"))
# The project's names: C functions velto_*, C++ names in the namespace velto
# (mangled as "5velto").
own_undefined=$(symbols --undefined-only | grep -E '^velto_|5velto' || true)

ok=1
# Reports a non-empty list of symbols under its title.
report() {
  local title=$1 list=$2
  [[ -z $list ]] && return
  echo "$so: $title:"
  c++filt <<<"$list" | sed 's/^/  /'
  ok=0
}
report "not exported" "$missing"
report "exported beyond the given names" "$extra"
report "the project's own symbols left undefined, for the loading program to define" "$own_undefined"
((ok)) || exit 1
echo "$(basename "$so"): exports exactly the $(wc -l <<<"$expected") given symbols; none of its own left undefined"
