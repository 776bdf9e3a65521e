"""Wall time of relay operations against the round-trip time of the link.

Starts the local relay, puts a delay proxy (delay_proxy.py) in front of it and
runs each operation through the proxy at several round-trip times; prints the
median wall time per RTT, the fitted slope (wall time against RTT, in round
trips), and the minimum of the operation's flow in round trips.

Timed is the operation alone (every party's call, gathered), from the calls to
the last result; the room is made beforehand, and a sign uses a key made
beforehand without delay.

    build/release/karvane_wallet_mpc/tests/module must hold the module built
    with the test CA (ninja -C build/release karvane_wallet_mpc_testca), and
    build/release/tools/relay/velto_relay the relay.

    .venv/bin/python tools/latency/measure.py [--rtt 0,25,50,100] [--reps 3]
        [--shapes 2/3,3/5,8/15] [--ops ecdsa-keygen,ecdsa-sign,ed25519-keygen,ed25519-sign]

Run it on an otherwise idle machine: the intercept holds the computation, the
slope the round trips.
"""
import argparse
import asyncio
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

from delay_proxy import DelayProxy  # noqa: E402

# The minimum of each flow in round trips through the proxy, counted from the
# protocol. The proxy accepts a TCP connection at once (the handshake itself
# is not delayed), so a join costs the TLS 1.3 handshake (1) and the websocket
# upgrade (1); the party list comes with the upgrade's answer to the last
# member. Then the Noise KK handshakes (2: first messages, answers), the
# version agreement (1), the protocol's rounds, and the close (1: the close
# frame and the relay's answer). On a link that delays the TCP handshake too,
# every flow costs one more.
COMMON = 2 + 2 + 1 + 1
# Protocol rounds: ECDSA keygen: the joint tag (1), the shares (1), the
# committed proof (digest, opening: 2); ECDSA sign: presigning and signing
# (6); Ed25519 keygen: the joint tag (1), commitments and shares (2); Ed25519
# sign: commitments, signature shares (2).
PROTOCOL_ROUNDS = {
    "ecdsa-keygen": 4,
    "ecdsa-sign": 6,
    "ed25519-keygen": 3,
    "ed25519-sign": 2,
}


def flow_minimum(op):
    return COMMON + PROTOCOL_ROUNDS[op]


def start_relay(build):
    binary = os.path.join(build, "tools/relay/velto_relay")
    pki = os.path.join(build, "karvane_wallet_mpc/test-pki")
    proc = subprocess.Popen(
        [binary, "--cert", os.path.join(pki, "relay.crt"), "--key", os.path.join(pki, "relay.key"),
         "--listen", "127.0.0.1", "--port", "0"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline().strip()
    if not line.startswith("listening on "):
        proc.kill()
        raise SystemExit(f"relay did not start: {line!r}")
    return proc, line[len("listening on "):]


class Bench:
    def __init__(self, kwm, direct):
        self.kwm = kwm
        self.direct = direct
        self.keys = {}

    def client(self, scheme, host):
        return self.kwm.PyEcdsa(host) if scheme == "ecdsa" else self.kwm.PyEd25519(host)

    async def keygen(self, client, t, n):
        idents = [client.init_keygen() for _ in range(n)]
        ids = [i.keygen_id for i in idents]
        room = await client.create_room(n, "")
        start = time.perf_counter()
        results = await asyncio.gather(*(client.keygen(room, n, t, i.keygen_secret, ids) for i in idents))
        return time.perf_counter() - start, [r.secret_share for r in results]

    async def key(self, scheme, t, n):
        if (scheme, t, n) not in self.keys:
            _, shares = await self.keygen(self.client(scheme, self.direct), t, n)
            self.keys[(scheme, t, n)] = shares
        return self.keys[(scheme, t, n)]

    async def sign(self, scheme, client, t, n):
        shares = (await self.key(scheme, t, n))[:t]
        room = await client.create_room(t, "")
        if scheme == "ecdsa":
            digest = self.kwm.PyMessageHash.sha256(b"latency")
            calls = [client.sign(room, s, digest, []) for s in shares]
        else:
            calls = [client.sign(room, s, list(b"latency"), []) for s in shares]
        start = time.perf_counter()
        await asyncio.gather(*calls)
        return time.perf_counter() - start

    async def run(self, op, t, n, host):
        scheme, kind = op.split("-")
        client = self.client(scheme, host)
        if kind == "keygen":
            elapsed, _ = await self.keygen(client, t, n)
            return elapsed
        return await self.sign(scheme, client, t, n)


async def run_once(bench, op, t, n, host, tries=3):
    """One timed run; a failed run (reported on stderr) is tried again."""
    for attempt in range(tries):
        try:
            return await bench.run(op, t, n, host)
        except Exception as e:  # noqa: BLE001 - any failure of the operation
            print(f"{op} {t}/{n} via {host}: attempt {attempt + 1} failed: {e}", file=sys.stderr, flush=True)
    raise SystemExit(f"{op} {t}/{n}: {tries} attempts failed")


def slope(xs, ys):
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    sxx = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx


async def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build/release"))
    parser.add_argument("--rtt", default="0,25,50,100", help="round-trip times in ms")
    parser.add_argument("--reps", type=int, default=3, help="runs per point (the median counts)")
    parser.add_argument("--shapes", default="2/3,3/5,8/15", help="t/n pairs")
    parser.add_argument("--ops", default=",".join(PROTOCOL_ROUNDS))
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "karvane_wallet_mpc/tests/module"))
    import karvane_wallet_mpc as kwm

    rtts = [int(x) for x in args.rtt.split(",")]
    shapes = [tuple(int(v) for v in s.split("/")) for s in args.shapes.split(",")]
    ops = args.ops.split(",")
    relay, direct = start_relay(args.build)
    try:
        bench = Bench(kwm, direct)
        print(f"{'operation':<16}{'t/n':>6}" + "".join(f"{f'{r} ms':>10}" for r in rtts)
              + f"{'slope':>9}{'minimum':>9}{'excess':>8}", flush=True)
        for op in ops:
            for t, n in shapes:
                medians = []
                for rtt in rtts:
                    proxy = await DelayProxy("127.0.0.1", int(direct.rsplit(":", 1)[1]), rtt / 2000).start()
                    try:
                        host = f"127.0.0.1:{proxy.port}"
                        times = [await run_once(bench, op, t, n, host) for _ in range(args.reps)]
                    finally:
                        await proxy.close()
                    medians.append(statistics.median(times))
                s = slope([r / 1000 for r in rtts], medians)
                m = flow_minimum(op)
                cells = "".join(f"{v * 1000:>8.0f}ms" for v in medians)
                print(f"{op:<16}{f'{t}/{n}':>6}{cells}{s:>9.2f}{m:>9}{s - m:>8.2f}", flush=True)
    finally:
        relay.terminate()
        relay.wait(timeout=10)


if __name__ == "__main__":
    asyncio.run(main())
