"""The coordinator of the examples: brings parties together for a key
generation and a signature, each party in its own OS process.

    python coordinator.py FLOW HOST:PORT [--c-party PATH] [--api-key KEY]

FLOW is one of
    ecdsa       three Python parties make a 2-of-3 ECDSA key; two sign
    ed25519     three Python parties make a 2-of-3 Ed25519 key; two sign
    exportable  a C party samples a 2-of-3 exportable Ed25519 key for two
                Python parties, which then sign
    c-ecdsa     three C parties make a 2-of-3 ECDSA key; two sign

The coordinator holds no secret: it learns the parties' keygen ids, asks one
party to create each room, hands the room id and the keygen ids to every
party (here over the party's stdin; between machines over whatever channel
the service already has) and checks the results with independent libraries.
Exits with 0 only when every step succeeded.
"""
import argparse
import hashlib
import os
import subprocess
import sys

import coincurve
import nacl.signing

HERE = os.path.dirname(os.path.abspath(__file__))


class PartyProcess:
    """A party service: one request line in, one answer line out."""

    def __init__(self, name, command):
        self.name = name
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def send(self, request):
        self.proc.stdin.write(request + "\n")
        self.proc.stdin.flush()

    def answer(self):
        words = self.proc.stdout.readline().strip().split(maxsplit=1)
        if not words:
            raise SystemExit(f"{self.name} ended without an answer")
        return words[0] == "ok", words[1] if len(words) > 1 else ""

    def ask(self, request):
        self.send(request)
        ok, text = self.answer()
        if not ok:
            raise SystemExit(f"{self.name}: {request.split()[0]} failed: {text}")
        return text

    def stop(self):
        if self.proc.poll() is None:
            self.send("quit")
        self.proc.wait(timeout=60)


def python_party(name, host, api_key):
    return PartyProcess(name, [sys.executable, os.path.join(HERE, "python", "party.py"), host, api_key])


def c_party(name, binary, host, api_key):
    return PartyProcess(name, [binary, host, api_key])


def in_new_room(parties, request, attempts=2):
    """Runs one operation: the first party creates a room for exactly these
    parties, every party gets the request with the room id at once (each
    runs its side concurrently), and the answers are collected.

    An operation is done only when every party reports success. A failure
    worth a retry is retried in a new room, never in the same one.
    """
    for attempt in range(1, attempts + 1):
        room = parties[0].ask(f"room {len(parties)}")
        for party in parties:
            party.send(request(party, room))
        answers = [(party, *party.answer()) for party in parties]
        failed = [(party, text) for party, ok, text in answers if not ok]
        if not failed:
            return [text for _, _, text in answers]
        for party, text in failed:
            print(f"attempt {attempt} in room {room}: {party.name} failed: {text}")
        if not all(text.startswith("retry ") for _, text in failed):
            break
    raise SystemExit("the operation failed")


def keygen(parties, op, n, t):
    """A t-of-n key generation; returns the group public key all parties agree on."""
    ids = [party.ask("id") for party in parties]
    # Every party gets the whole list, its own id included.
    pubkeys = in_new_room(parties, lambda party, room: f"{op} {room} {n} {t} " + " ".join(ids))
    if len(set(pubkeys)) != 1:
        raise SystemExit(f"the parties disagree on the public key: {pubkeys}")
    print(f"{t}-of-{n} key: {pubkeys[0]}")
    return pubkeys[0]


def check_ecdsa(pubkey_hex, digest, signature_hex, der):
    """der: the signature is DER only (Python party) or r || s || v || DER (C party)."""
    signature = bytes.fromhex(signature_hex)
    if not der:
        signature = signature[65:]
    if not coincurve.PublicKey(bytes.fromhex(pubkey_hex)).verify(signature, digest, hasher=None):
        raise SystemExit("the ECDSA signature does not verify")


def check_ed25519(pubkey_hex, message, signature_hex):
    nacl.signing.VerifyKey(bytes.fromhex(pubkey_hex)).verify(message, bytes.fromhex(signature_hex))


def ecdsa_flow(parties, der):
    pubkey = keygen(parties, "ecdsa-keygen", 3, 2)
    digest = hashlib.sha256(b"transfer 1.5 units to the cold wallet").digest()
    signers = [parties[0], parties[2]]
    signatures = in_new_room(signers, lambda party, room: f"ecdsa-sign {room} {digest.hex()}")
    for signature in signatures:
        check_ecdsa(pubkey, digest, signature, der)
    print(f"{signers[0].name} and {signers[1].name} signed; the signature verifies")


def ed25519_flow(parties, keygen_op, sign_op):
    pubkey = keygen(parties, keygen_op, 3, 2)
    message = b"transfer 1.5 units to the cold wallet"
    signers = [parties[-2], parties[-1]]
    signatures = in_new_room(signers, lambda party, room: f"{sign_op} {room} {message.hex()}")
    for signature in signatures:
        check_ed25519(pubkey, message, signature)
    print(f"{signers[0].name} and {signers[1].name} signed; the signature verifies")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("flow", choices=["ecdsa", "ed25519", "exportable", "c-ecdsa"])
    parser.add_argument("host", help="the relay's authority, host:port (no https://)")
    parser.add_argument("--c-party", help="the C party program (examples/c/party.c)")
    parser.add_argument("--api-key", default="", help="the relay's API key for room creation")
    args = parser.parse_args()
    if args.flow in ("exportable", "c-ecdsa") and not args.c_party:
        parser.error(f"{args.flow} needs --c-party")

    if args.flow in ("ecdsa", "ed25519"):
        parties = [python_party(f"party {i}", args.host, args.api_key) for i in (1, 2, 3)]
    elif args.flow == "exportable":
        # The sampling party (the C service) first: it creates the rooms.
        parties = [c_party("sampler", args.c_party, args.host, args.api_key)]
        parties += [python_party(f"receiver {i}", args.host, args.api_key) for i in (1, 2)]
    else:
        parties = [c_party(f"C party {i}", args.c_party, args.host, args.api_key) for i in (1, 2, 3)]
    try:
        if args.flow == "ecdsa":
            ecdsa_flow(parties, der=True)
        elif args.flow == "ed25519":
            ed25519_flow(parties, "ed25519-keygen", "ed25519-sign")
        elif args.flow == "exportable":
            exportable_flow(parties)
        else:
            ecdsa_flow(parties, der=False)
    finally:
        for party in parties:
            party.stop()
    print(f"example {args.flow}: success")


def exportable_flow(parties):
    sampler, receivers = parties[0], parties[1:]
    ids = [party.ask("id") for party in parties]
    # The sampler runs sample_key and the receivers receive_key, with the
    # same arguments: the same room, n, t and list of keygen ids.
    pubkeys = in_new_room(parties, lambda party, room: (
        f"{'exportable-sample' if party is sampler else 'exportable-receive'} {room} 3 2 " + " ".join(ids)))
    if len(set(pubkeys)) != 1:
        raise SystemExit(f"the parties disagree on the public key: {pubkeys}")
    message = b"transfer 1.5 units to the cold wallet"
    signatures = in_new_room(receivers, lambda party, room: f"exportable-sign {room} {message.hex()}")
    for signature in signatures:
        check_ed25519(pubkeys[0], message, signature)
    print(f"2-of-3 exportable key {pubkeys[0]}: the receivers signed; the signature verifies")


if __name__ == "__main__":
    main()
