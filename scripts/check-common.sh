# What the end-to-end checks (check-wheel.sh, check-c-library.sh) share.
# Sourced from the repository's root, with `check` (the check's name, the
# start of its last line) and `log` (its log folder) set. The sourcing script
# calls stop_relay when it exits.

relay_pid=""
# Stops the relay that start_relay started, if any.
stop_relay() {
  if [[ -n $relay_pid ]]; then
    kill "$relay_pid" 2>/dev/null
    wait "$relay_pid" 2>/dev/null
    relay_pid=""
  fi
}

fail() {
  echo "$check: FAILED ($1)"
  exit 1
}
# Runs a step with its output in $log/NAME.log; on failure shows the end of it.
step() {
  local name=$1; shift
  echo "== $name"
  if ! "$@" >"$log/$name.log" 2>&1; then
    tail -n 40 "$log/$name.log"
    fail "$name"
  fi
}

# The environment without proxy variables, as examples/run_with_relay.py
# leaves them out: room creation would otherwise go through a proxy, which
# cannot reach a relay on loopback. "${noproxy[@]}" COMMAND... runs COMMAND
# in it.
noproxy=(env)
while IFS= read -r name; do noproxy+=(-u "$name"); done < <(compgen -e | grep -i proxy)

# start_relay CERT KEY [RELAY_ARGUMENTS...]: starts the local relay on
# loopback with that certificate, on a port the system picks, its output in
# $log/relay.log, and sets relay_host to its host:port. The relay comes from
# the optimised test build (build/release, built here if it is missing), or
# RELAY_BIN.
start_relay() {
  local cert=$1 key=$2; shift 2
  local relay=${RELAY_BIN:-build/release/tools/relay/velto_relay}
  if [[ ! -x $relay ]]; then
    step build-relay cmake --build build/release --target velto_relay
  fi
  "${noproxy[@]}" "$relay" --cert "$cert" --key "$key" --listen 127.0.0.1 --port 0 "$@" >"$log/relay.log" 2>&1 &
  relay_pid=$!
  relay_host=""
  for _ in $(seq 100); do
    relay_host=$(sed -n 's/^listening on //p' "$log/relay.log" | head -n 1)
    [[ -n $relay_host ]] && return
    sleep 0.1
  done
  cat "$log/relay.log"
  fail "the relay did not start"
}
