"""Runs one example against a local relay of its own.

    python run_with_relay.py --relay BIN --cert CRT --key KEY [--api-key KEY] -- COMMAND...

Starts the relay on 127.0.0.1 with a port the system picks, replaces every
"{relay}" in COMMAND with its host:port, runs COMMAND, stops the relay and
exits with COMMAND's status. Proxy variables are left out of the
environment of both: room creation would otherwise go through a proxy,
which cannot reach a relay on loopback.
"""
import argparse
import os
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--relay", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--api-key", help="the relay then creates rooms only for requests that carry this key")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")

    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    relay_command = [args.relay, "--cert", args.cert, "--key", args.key, "--listen", "127.0.0.1", "--port", "0"]
    if args.api_key:
        relay_command += ["--api-key", args.api_key]
    relay = subprocess.Popen(relay_command, stdout=subprocess.PIPE, text=True, env=env)
    try:
        line = relay.stdout.readline().strip()
        if not line.startswith("listening on "):
            raise SystemExit(f"the relay did not start: {line!r}")
        host = line[len("listening on "):]
        print(f"relay at {host}", flush=True)
        status = subprocess.call([word.replace("{relay}", host) for word in command], env=env)
    finally:
        relay.terminate()
        relay.wait(timeout=30)
    sys.exit(status)


if __name__ == "__main__":
    main()
