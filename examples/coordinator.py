"""The coordinator of the examples: brings parties together for key
generation, signing, refresh, reshare, export and import, each party in its
own OS process.

    python coordinator.py FLOW HOST:PORT [--c-party PATH] [--api-key KEY]

FLOW is one of
    ecdsa       three Python parties make a 2-of-3 ECDSA key; two sign
    ed25519     three Python parties make a 2-of-3 Ed25519 key; two sign
    exportable  a C party samples a 2-of-3 exportable Ed25519 key for two
                Python parties, which then sign; one of them exports the
                key to the other
    c-ecdsa     three C parties make a 2-of-3 ECDSA key; two sign
    c-bip340    three C parties make a 2-of-3 BIP340 key; two sign under it
                and under a derived, tweaked key
    c-sr25519   three C parties make a 2-of-3 sr25519 key; two sign under it
                and under a derived key
    minimal     three minimal Python parties (python/minimal_party.py) make
                a 2-of-3 ECDSA key; two sign
    refresh     three Python parties make a 2-of-3 ECDSA key and refresh
                their shares; two sign with the new shares
    reshare     three Python parties make a 2-of-3 Ed25519 key; two of them
                and two new parties reshare it as a 3-of-4 key; three of the
                four sign, both new parties among them
    export      three Python parties make a 2-of-3 ECDSA key and a 2-of-3
                Ed25519 key; each key is exported to one of them, which
                then signs with the Ed25519 key on its own
    import      a Python party imports its Ed25519 wallet key as a 2-of-3 key
                with two more parties, which then sign

The coordinator holds no secret: it learns the parties' keygen ids, asks one
party to create each room, hands the room id and the keygen ids to every
party (here over the party's stdin; between machines over whatever channel
the service already has), compares what the parties report and checks every
signature with an independent library (coincurve, PyNaCl,
py-sr25519-bindings).
Exits with 0 only when every step succeeded and every party process ended
with status 0.
"""
import argparse
import hashlib
import hmac
import os
import queue
import re
import subprocess
import sys
import threading

import coincurve
import nacl.exceptions
import nacl.signing
import sr25519

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "python"))
from extended_keys import XPUB_VERSION, payload  # noqa: E402

# How long the coordinator waits for an answer: longer than a party's own
# limit for one operation (party.py), whose "error retry ..." comes first.
ANSWER_LIMIT_S = 180
EXIT_LIMIT_S = 60
MESSAGE = b"transfer 1.5 units to the cold wallet"
SECP256K1_ORDER = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141


class FlowFailed(Exception):
    """A step of a flow went wrong; the example fails with this text."""


class AttemptFailed(FlowFailed):
    """An operation failed at one or more of its parties; final tells whether
    the same request fails again in a new room."""

    def __init__(self, what, failures):
        # A party that timed out, or whose end-to-end handshake never
        # completed, often only echoes an input fault at another party: a
        # final fault at any party makes the whole attempt final.
        self.failures = failures  # {party: its error text after "error "}
        self.final = any(text.startswith("final ") for text in failures.values())
        verdict = "final" if self.final else "worth a retry in a new room"
        super().__init__(f"{what} failed ({verdict}): " +
                         "; ".join(f"{party.name}: {text}" for party, text in failures.items()))


# Every line a party writes, as (party, line); (party, None) when its output
# ends.
LINES = queue.Queue()


class PartyProcess:
    """A party service in its own process: one request line in, one answer
    line out. kind is "python" or "c"."""

    def __init__(self, name, kind, command):
        self.name, self.kind = name, kind
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.proc.stdout:
            LINES.put((self, line))
        LINES.put((self, None))

    def send(self, request):
        try:
            self.proc.stdin.write(request + "\n")
            self.proc.stdin.flush()
        except OSError:
            raise FlowFailed(f"{self.name} is gone ({self.status()})") from None

    def status(self):
        try:
            return f"exit status {self.proc.wait(timeout=EXIT_LIMIT_S)}"
        except subprocess.TimeoutExpired:
            return "its output ended, the process runs on"


def collect(parties, what):
    """The texts of the parties' ok answers to what, in their order. Waits for
    every party's answer, so that a failure is judged from all of them
    (AttemptFailed); fails at once when a party ends, writes a line unasked or
    stays silent too long."""
    answers, failures = {}, {}
    while len(answers) + len(failures) < len(parties):
        try:
            party, line = LINES.get(timeout=ANSWER_LIMIT_S)
        except queue.Empty:
            silent = ", ".join(party.name for party in parties if party not in answers and party not in failures)
            raise FlowFailed(f"{what}: no answer from {silent} within {ANSWER_LIMIT_S} s") from None
        if line is None:
            raise FlowFailed(f"{party.name} ended ({party.status()})")
        status, _, text = line.strip().partition(" ")
        if party not in parties or party in answers or party in failures or status not in ("ok", "error"):
            raise FlowFailed(f"{party.name} wrote {line.strip()!r} unasked")
        (answers if status == "ok" else failures)[party] = text
    if failures:
        raise AttemptFailed(what, failures)
    return [answers[party] for party in parties]


def ask(party, request):
    """One request to one party; the text of its answer."""
    party.send(request)
    return collect([party], request.split()[0])[0]


def in_new_room(parties, request, attempts=1):
    """Runs one operation: the first party creates a room for exactly these
    parties, every party gets the request with the room id at once (each
    runs its side concurrently), and every party's answer is collected.

    An operation is done only when every party reports success. After a
    failed attempt it may run again, but only in a new room, never in the
    same one, and only when no party's fault was final (see AttemptFailed).
    These flows plan no failure and make one attempt, so that no fault can
    hide behind a retry.
    """
    for attempt in range(1, attempts + 1):
        try:
            room = ask(parties[0], f"room {len(parties)}")
            for party in parties:
                party.send(request(party, room))
            return collect(parties, f"the operation in room {room}")
        except AttemptFailed as failure:
            if failure.final or attempt == attempts:
                raise
            print(f"{failure}; once more in a new room", flush=True)


def agreed(answers, what):
    """The one answer every party gave."""
    if len(set(answers)) != 1:
        raise FlowFailed(f"the parties disagree on {what}: {answers}")
    return answers[0]


def keygen(parties, scheme, n, t):
    """A t-of-n key generation; returns the group public key all parties agree on."""
    ids = [ask(party, "id") for party in parties]
    # Every party gets the whole list, its own id included.
    pubkeys = in_new_room(parties, lambda party, room: f"{scheme}-keygen {room} {n} {t} " + " ".join(ids))
    key = agreed(pubkeys, "the public key")
    print(f"{t}-of-{n} {scheme} key: {key}")
    return key


def der_encoding(r, s):
    """The DER form of an ECDSA signature (r, s): SEQUENCE of two INTEGERs."""
    def integer(value):
        value = value.lstrip(b"\0") or b"\0"
        if value[0] & 0x80:
            value = b"\0" + value
        return bytes([0x02, len(value)]) + value
    body = integer(r) + integer(s)
    return bytes([0x30, len(body)]) + body


def ecdsa_parts(party, answer):
    """(r, s, v, der) of a signing answer: "R S V DER" from a Python party,
    hex of r || s || v || DER from a C party."""
    if party.kind == "c":
        signature = bytes.fromhex(answer)
        return signature[:32], signature[32:64], signature[64], signature[65:]
    r, s, v, der = answer.split()
    return bytes.fromhex(r), bytes.fromhex(s), int(v), bytes.fromhex(der)


def ecdsa_fault(pubkey_hex, digest, r, s, v, der):
    """What is wrong with an ECDSA signature, or None."""
    key = coincurve.PublicKey(bytes.fromhex(pubkey_hex))
    if len(r) != 32 or len(s) != 32:
        return "r or s is not 32 bytes"
    if int.from_bytes(s, "big") > SECP256K1_ORDER // 2:
        return "s is not low (above half the group order)"
    if der != der_encoding(r, s):
        return "the DER part is not the encoding of r and s"
    if not 27 <= v <= 30:
        return f"v is {v}, not 27 plus a recovery id"
    try:
        recovered = coincurve.PublicKey.from_signature_and_message(r + s + bytes([v - 27]), digest, hasher=None)
        verifies = key.verify(der, digest, hasher=None)
    except ValueError as e:
        return f"coincurve refuses it: {e}"
    if recovered.format() != key.format():
        return "v does not recover the group key"
    return None if verifies else "the signature does not verify"


def check_ecdsa(party, pubkey_hex, digest, answer):
    try:
        fault = ecdsa_fault(pubkey_hex, digest, *ecdsa_parts(party, answer))
    except (ValueError, IndexError) as e:
        fault = f"{answer!r} cannot be read: {e}"
    if fault:
        raise FlowFailed(f"{party.name}'s ECDSA signature: {fault}")


def ed25519_verifies(key, message, signature):
    """RFC 8032 verification, by PyNaCl."""
    try:
        nacl.signing.VerifyKey(key).verify(message, signature)
        return True
    except nacl.exceptions.BadSignatureError:
        return False


def bip340_verifies(key, message, signature):
    """BIP340 verification under a 32-byte x-only key, by coincurve
    (libsecp256k1): the message as it stands, of any length."""
    return coincurve.PublicKeyXOnly(key).verify(signature, message)


def sr25519_verifies(key, message, signature):
    """Schnorrkel verification in the signing context "substrate", by
    py-sr25519-bindings; it refuses a signature without the marker bit (bit 7
    of the last byte)."""
    return sr25519.verify(signature, message, key)


VERIFIERS = {"ed25519": ed25519_verifies, "exportable": ed25519_verifies, "bip340": bip340_verifies,
             "sr25519": sr25519_verifies}


def check_signature(party, scheme, key_hex, message, answer):
    """Checks a 64-byte signature of an Ed25519, BIP340 or sr25519 key."""
    try:
        signature = bytes.fromhex(answer)
        if len(signature) != 64:
            fault = f"{len(signature)} bytes, not 64"
        elif not VERIFIERS[scheme](bytes.fromhex(key_hex), message, signature):
            fault = "it does not verify"
        else:
            return
    except (ValueError, nacl.exceptions.CryptoError) as e:
        fault = f"{answer!r} cannot be read: {e}"
    raise FlowFailed(f"{party.name}'s {scheme} signature: {fault}")


def sign(signers, scheme, key, *options):
    """The signers sign MESSAGE (ECDSA: its SHA-256) in a new room, with the
    request's further words (a tweak, a derivation path); every signer's
    signature is checked under key, and every signer must get the same one."""
    message = hashlib.sha256(MESSAGE).digest() if scheme == "ecdsa" else MESSAGE
    signatures = in_new_room(signers, lambda party, room: " ".join([f"{scheme}-sign", room, message.hex(), *options]))
    for party, signature in zip(signers, signatures):
        if scheme == "ecdsa":
            check_ecdsa(party, key, message, signature)
        else:
            check_signature(party, scheme, key, message, signature)
    agreed(signatures, "the signature")
    print(", ".join(party.name for party in signers) + f" signed under {key}; every signature verifies, all the same")


def bip340_key(xpub, path, tweak):
    """The x-only key, in hex, under which a BIP340 signature along path with
    tweak (32 bytes, or None) verifies, from the xpub of the group key: BIP32
    public derivation of the full point, then (with a tweak) its even-y form
    plus tweak·G, then the x coordinate. By coincurve."""
    data = payload(xpub, XPUB_VERSION)
    chain_code, point = data[13:45], coincurve.PublicKey(data[45:])
    for index in path:
        digest = hmac.new(chain_code, point.format() + index.to_bytes(4, "big"), hashlib.sha512).digest()
        point, chain_code = point.add(digest[:32]), digest[32:]
    if tweak is not None:
        point = coincurve.PublicKey(b"\x02" + point.format()[1:]).add(tweak)
    return point.format()[1:].hex()


def sr25519_key(key_hex, path):
    """The public key, in hex, under which an sr25519 signature along path (soft
    junctions) verifies: the group key moved junction by junction by
    Schnorrkel's soft derivation, which adds k·B with k drawn from a
    transcript over the junction's chain code and the key (by
    py-sr25519-bindings)."""
    key = bytes.fromhex(key_hex)
    for junction in path:
        _, key = sr25519.derive_pubkey((junction_chain_code(junction), key), b"")
    return key.hex()


def junction_chain_code(junction):
    """A soft junction's chain code: a decimal number below 2^64 as 8 bytes
    little-endian, else the text's SCALE encoding (a compact length, then its
    UTF-8 bytes); zero-padded to 32 bytes, or BLAKE2b-256 when longer."""
    if re.fullmatch(r"\+?[0-9]+", junction) and int(junction) < 2 ** 64:
        code = int(junction).to_bytes(8, "little")
    else:
        data = junction.encode()
        if len(data) < 2 ** 6:
            length = (len(data) << 2).to_bytes(1, "little")
        elif len(data) < 2 ** 14:
            length = (len(data) << 2 | 1).to_bytes(2, "little")
        elif len(data) < 2 ** 30:
            length = (len(data) << 2 | 2).to_bytes(4, "little")
        else:
            raise ValueError("a junction of 2^30 bytes or more")
        code = length + data
    return code.ljust(32, b"\0") if len(code) <= 32 else hashlib.blake2b(code, digest_size=32).digest()


def ecdsa_flow(parties):
    pubkey = keygen(parties, "ecdsa", 3, 2)
    sign([parties[0], parties[2]], "ecdsa", pubkey)


def ed25519_flow(parties):
    pubkey = keygen(parties, "ed25519", 3, 2)
    sign(parties[1:], "ed25519", pubkey)


def bip340_flow(parties):
    key = keygen(parties, "bip340", 3, 2)
    # The xpub holds the group key's full point and chain code; its x is the key.
    xpub = agreed([ask(party, "bip340-xpub") for party in parties], "the xpub")
    if bip340_key(xpub, [], None) != key:
        raise FlowFailed(f"the xpub {xpub} is not of the key {key}")
    signers = [parties[0], parties[2]]
    sign(signers, "bip340", key, "-")
    path, tweak = [7, 0], hashlib.sha256(b"example tweak").digest()
    sign(signers, "bip340", bip340_key(xpub, path, tweak), tweak.hex(), *map(str, path))


def sr25519_flow(parties):
    key = keygen(parties, "sr25519", 3, 2)
    signers = parties[1:]
    sign(signers, "sr25519", key)
    path = ["wallet", "7"]
    sign(signers, "sr25519", sr25519_key(key, path), *path)


def exportable_flow(parties):
    sampler, receivers = parties[0], parties[1:]
    ids = [ask(party, "id") for party in parties]
    # The sampler runs sample_key and the receivers receive_key, with the
    # same arguments: the same room, n, t and list of keygen ids.
    pubkeys = in_new_room(parties, lambda party, room: (
        f"{'exportable-sample' if party is sampler else 'exportable-receive'} {room} 3 2 " + " ".join(ids)))
    pubkey = agreed(pubkeys, "the public key")
    print(f"2-of-3 exportable key: {pubkey}")
    sign(receivers, "exportable", pubkey)
    export(receivers[:1], receivers[1], "exportable", pubkey)


def refresh_flow(parties):
    pubkey = keygen(parties, "ecdsa", 3, 2)
    old_ids = [ask(party, "ecdsa-export-id") for party in parties]
    refreshed = in_new_room(parties, lambda party, room: f"ecdsa-refresh {room}")
    if agreed(refreshed, "the refreshed key") != pubkey:
        raise FlowFailed("the refresh changed the group key")
    new_ids = [ask(party, "ecdsa-export-id") for party in parties]
    if any(old == new for old, new in zip(old_ids, new_ids)):
        raise FlowFailed("an export id did not change: a share was not refreshed")
    print("every party refreshed its share; same key, new export ids")
    sign(parties[1:], "ecdsa", pubkey)


def reshare_flow(parties):
    old, newcomers = parties[:3], parties[3:]
    pubkey = keygen(old, "ed25519", 3, 2)
    remaining = old[:2]  # the third party leaves
    # Every party gets the same list: the remaining parties' export ids and
    # the new parties' keygen ids.
    ids = [ask(party, "ed25519-export-id") for party in remaining] + [ask(party, "id") for party in newcomers]
    reshared = in_new_room(remaining + newcomers, lambda party, room: (
        f"ed25519-reshare-{'remaining' if party in remaining else 'new'} {room} 3 " + " ".join(ids)))
    if agreed(reshared, "the reshared key") != pubkey:
        raise FlowFailed("the reshare changed the group key")
    print(f"reshared as 3-of-4 among {', '.join(party.name for party in remaining + newcomers)}")
    sign(remaining[1:] + newcomers, "ed25519", pubkey)


def export(senders, receiver, scheme, pubkey):
    """The senders hand the key to the receiver, which checks it against the
    group key. The room holds the senders and the receiver: exactly t
    parties of the key (an exportable Ed25519 key: at least t)."""
    export_to = ask(receiver, f"{scheme}-export-id")
    answers = in_new_room(senders + [receiver], lambda party, room: f"{scheme}-export {room} {export_to}")
    expected = ["sent"] * len(senders) + [f"received {pubkey}"]
    if answers != expected:
        raise FlowFailed(f"{scheme} export: expected {expected}, got {answers}")
    print(f"{receiver.name} received the {scheme} private key of the group key")


def export_flow(parties):
    keys = {}
    for scheme in ("ecdsa", "ed25519"):
        keys[scheme] = keygen(parties, scheme, 3, 2)
        export([parties[0]], parties[2], scheme, keys[scheme])
    # The receiver signs with the exported Ed25519 key, a bare scalar, on its
    # own; the signature verifies under the group key.
    signature = ask(parties[2], f"ed25519-sign-exported {MESSAGE.hex()}")
    check_signature(parties[2], "ed25519", keys["ed25519"], MESSAGE, signature)
    print(f"{parties[2].name} signed with the exported Ed25519 key; the signature verifies under the group key")


def import_flow(parties):
    importer, recipients = parties[0], parties[1:]
    wallet_key = ask(importer, "ed25519-wallet")
    ids = [ask(party, "id") for party in parties]
    imported = in_new_room(parties, lambda party, room: (
        f"{'ed25519-import' if party is importer else 'ed25519-import-receive'} {room} 2 " + " ".join(ids)))
    if agreed(imported, "the imported key") != wallet_key:
        raise FlowFailed(f"the import made the key {imported[0]}, not the wallet key {wallet_key}")
    print(f"{importer.name} imported its wallet key {wallet_key} as a 2-of-3 key")
    sign(recipients, "ed25519", wallet_key)


FLOWS = {"ecdsa": ecdsa_flow, "ed25519": ed25519_flow, "exportable": exportable_flow, "c-ecdsa": ecdsa_flow,
         "c-bip340": bip340_flow, "c-sr25519": sr25519_flow, "minimal": ecdsa_flow, "refresh": refresh_flow,
         "reshare": reshare_flow, "export": export_flow, "import": import_flow}


def stop(parties):
    """Ends every party with "quit"; each must exit with status 0 after
    writing nothing unasked."""
    for party in parties:
        party.send("quit")
    for party in parties:
        status = party.status()
        party.reader.join(timeout=EXIT_LIMIT_S)
        if status != "exit status 0":
            raise FlowFailed(f"{party.name} ended with {status}")
    while not LINES.empty():
        party, line = LINES.get()
        if line is not None:
            raise FlowFailed(f"{party.name} wrote {line.strip()!r} unasked")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("flow", choices=list(FLOWS))
    parser.add_argument("host", help="the relay's authority, host:port (no https://)")
    parser.add_argument("--c-party", help="the C party program (examples/c/party.c)")
    parser.add_argument("--api-key", default="", help="the relay's API key for room creation")
    args = parser.parse_args()
    if (args.flow == "exportable" or args.flow.startswith("c-")) and not args.c_party:
        parser.error(f"{args.flow} needs --c-party")

    def python_party(name, program="party.py"):
        return PartyProcess(name, "python", [sys.executable, os.path.join(HERE, "python", program),
                                             args.host, args.api_key])

    def c_party(name):
        return PartyProcess(name, "c", [args.c_party, args.host, args.api_key])

    parties = []
    try:
        if args.flow == "exportable":
            # The sampling party (the C service) first: it creates the rooms.
            parties = [c_party("sampler"), python_party("receiver 1"), python_party("receiver 2")]
        elif args.flow.startswith("c-"):
            parties = [c_party(f"C party {i}") for i in (1, 2, 3)]
        elif args.flow == "minimal":
            parties = [python_party(f"minimal party {i}", "minimal_party.py") for i in (1, 2, 3)]
        else:
            count = 5 if args.flow == "reshare" else 3
            parties = [python_party(f"party {i}") for i in range(1, count + 1)]
        FLOWS[args.flow](parties)
        stop(parties)
    except FlowFailed as e:
        raise SystemExit(f"example {args.flow}: FAILED: {e}")
    finally:
        for party in parties:
            if party.proc.poll() is None:
                party.proc.kill()
                party.proc.wait()
    print(f"example {args.flow}: success")


if __name__ == "__main__":
    main()
