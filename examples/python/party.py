"""One party of threshold keys, as a service process would run it.

    python party.py HOST:PORT [API_KEY]

HOST:PORT is the relay's authority (no "https://"). The party reads one
request per line on stdin and answers one line on stdout: "ok ..." or
"error ...". Its keygen secret, its shares and any full private key never
leave this process; what it sends out are its keygen id, export ids, room
ids, public keys and signatures.

Requests (words separated by blanks; SCHEME is ecdsa or ed25519):

    id                                      -> ok KEYGEN_ID (a new identity each time)
    room N                                  -> ok ROOM_ID
    SCHEME-keygen ROOM N T ID...            -> ok PUBKEY_HEX (ECDSA: 33 bytes, compressed)
    ecdsa-sign ROOM HASH_HEX                -> ok R_HEX S_HEX V DER_HEX
    ed25519-sign ROOM MESSAGE_HEX           -> ok SIGNATURE_HEX
    ecdsa-refresh ROOM                      -> ok PUBKEY_HEX
    ed25519-reshare-remaining ROOM T ID...  -> ok PUBKEY_HEX
    ed25519-reshare-new ROOM T ID...        -> ok PUBKEY_HEX
    SCHEME-export-id                        -> ok EXPORT_ID (SCHEME also exportable)
    SCHEME-export ROOM EXPORT_ID            -> ok sent, or ok received PUBKEY_HEX
    ed25519-sign-exported MESSAGE_HEX       -> ok SIGNATURE_HEX (with the key received last)
    ed25519-wallet                          -> ok PUBKEY_HEX
    ed25519-import ROOM T ID...             -> ok PUBKEY_HEX
    ed25519-import-receive ROOM T ID...     -> ok PUBKEY_HEX
    exportable-receive ROOM N T ID...       -> ok PUBKEY_HEX
    exportable-sign ROOM MESSAGE_HEX        -> ok SIGNATURE_HEX
    quit

SCHEME-export answers "received" at the party that EXPORT_ID names, with the
public key of the private key it received, computed here without this
library; "ed25519-sign-exported" signs with the last Ed25519 key the party
received, without this library; "ed25519-wallet" makes the Ed25519 key that
the party imports with "ed25519-import" (it stands for a wallet key the
service already holds) and answers its public key, computed the same way.

A failure is answered "error retry TEXT" when the same request may succeed
in a new room (a failure of the session: a peer, the relay, the network, a
time limit) and "error final TEXT" when it will fail again (a refused
argument, inputs the parties disagree on, an internal fault). A party sees
only its own failure; whether a new room may help is decided from every
party's answer (examples/coordinator.py).
"""
import asyncio
import hashlib
import os
import sys

import coincurve
import nacl.bindings
import nacl.signing

import karvane_wallet_mpc as kwm
from extended_keys import SPRIV_VERSION, XPRV_VERSION, private_key

# How long this service lets one operation run. Giving up here only stops
# the wait: the library's side of the operation runs on in the room until it
# ends or its own timers give up, and its socket stays open until then.
# Never retry in the same room.
OPERATION_LIMIT_S = 120


class Party:
    def __init__(self, host, api_key):
        self.api_key = api_key
        self.ecdsa = kwm.PyEcdsa(host)
        self.ed25519 = kwm.PyEd25519(host)
        self.exportable = kwm.PyExportableEd25519(host)
        # The identity of the next key generation (see do_id).
        self.identity = None
        # This party's share of each scheme's key (see keep).
        self.shares = {}
        self.wallet = None
        # The last Ed25519 key this party received in an export.
        self.exported = None

    async def handle(self, words):
        handler = getattr(self, "do_" + words[0].replace("-", "_"), None) if words else None
        if handler is None:
            raise ValueError(f"unknown request {' '.join(words[:1])!r}")
        return await handler(*words[1:])

    async def do_id(self):
        # A fresh identity for each key generation, reshare or import this
        # party joins: the keygen id is public, the secret stays here until the
        # operation that uses it has ended (a key generation's share then
        # holds it as its transport key).
        self.identity = self.ecdsa.init_keygen()
        return self.identity.keygen_id

    def keygen_secret(self):
        if self.identity is None:
            raise ValueError("no keygen id given out yet")
        return self.identity.keygen_secret

    async def do_room(self, n):
        return await self.ecdsa.create_room(int(n), self.api_key)

    def share(self, scheme):
        if scheme not in self.shares:
            raise ValueError(f"no {scheme} share yet")
        return self.shares[scheme]

    def keep(self, scheme, result):
        """Keeps this party's new share from a keygen-type result; returns the
        group key as hex. A real service encrypts the share and writes it to
        storage it backs up, and keeps the old share after a refresh or
        reshare until every party has confirmed (see docs/user-guide.md)."""
        self.shares[scheme] = result.secret_share
        return bytes(result.pubkey_compressed if scheme == "ecdsa" else result.pubkey).hex()

    async def do_ecdsa_keygen(self, room, n, t, *ids):
        result = await self.ecdsa.keygen(room, int(n), int(t), self.keygen_secret(), ids)
        return self.keep("ecdsa", result)

    async def do_ecdsa_sign(self, room, hash_hex):
        signature = await self.ecdsa.sign(room, self.share("ecdsa"), kwm.PyMessageHash(hash_hex), [])
        return f"{bytes(signature.r).hex()} {bytes(signature.s).hex()} {signature.v} {bytes(signature.der).hex()}"

    async def do_ecdsa_refresh(self, room):
        result = await self.ecdsa.refresh(room, self.share("ecdsa"))
        return self.keep("ecdsa", result)

    async def do_ecdsa_export_id(self):
        return self.ecdsa.export_id(self.share("ecdsa"))

    async def do_ecdsa_export(self, room, export_to):
        xprv = await self.ecdsa.export_full_private_key(room, self.share("ecdsa"), export_to)
        # The receiver now holds the full private key: the coordinator compares
        # its public key, computed without this library, with the group key.
        return "sent" if xprv is None else "received " + xprv_public_key(xprv)

    async def do_ed25519_keygen(self, room, n, t, *ids):
        result = await self.ed25519.keygen(room, int(n), int(t), self.keygen_secret(), ids)
        return self.keep("ed25519", result)

    async def do_ed25519_sign(self, room, message_hex):
        signature = await self.ed25519.sign(room, self.share("ed25519"), bytes.fromhex(message_hex), [])
        return bytes(signature).hex()

    async def do_ed25519_reshare_remaining(self, room, t, *ids):
        # ids: the remaining parties' export ids and the new parties' keygen ids.
        result = await self.ed25519.reshare_remaining_party(room, int(t), self.share("ed25519"), ids)
        return self.keep("ed25519", result)

    async def do_ed25519_reshare_new(self, room, t, *ids):
        result = await self.ed25519.reshare_new_party(room, int(t), self.keygen_secret(), ids)
        return self.keep("ed25519", result)

    async def do_ed25519_export_id(self):
        return self.ed25519.export_id(self.share("ed25519"))

    async def do_ed25519_export(self, room, export_to):
        spriv = await self.ed25519.export_full_private_key(room, self.share("ed25519"), export_to)
        if spriv is None:
            return "sent"
        # This party now holds the wallet key: a real service stores it as such.
        self.exported = ScalarSigningKey(private_key(spriv, SPRIV_VERSION))
        return "received " + self.exported.public_key.hex()

    async def do_ed25519_sign_exported(self, message_hex):
        if self.exported is None:
            raise ValueError("no exported ed25519 key yet")
        return self.exported.sign(bytes.fromhex(message_hex)).hex()

    async def do_ed25519_wallet(self):
        # Stands for the wallet key this service already holds: an Ed25519 seed.
        self.wallet = nacl.signing.SigningKey.generate()
        return self.wallet.verify_key.encode().hex()

    async def do_ed25519_import(self, room, t, *ids):
        if self.wallet is None:
            raise ValueError("no wallet key yet")
        # is_raw False: the 32 bytes are the seed, not the secret scalar. Once
        # every party has confirmed the import, a real service deletes the seed.
        result = await self.ed25519.import_private_key_importer(
            room, int(t), self.wallet.encode(), False, self.keygen_secret(), ids)
        return self.keep("ed25519", result)

    async def do_ed25519_import_receive(self, room, t, *ids):
        result = await self.ed25519.import_private_key_recipient(room, int(t), self.keygen_secret(), ids)
        return self.keep("ed25519", result)

    async def do_exportable_receive(self, room, n, t, *ids):
        result = await self.exportable.receive_key(room, int(n), int(t), self.keygen_secret(), ids)
        return self.keep("exportable", result)

    async def do_exportable_sign(self, room, message_hex):
        signature = await self.exportable.sign(room, self.share("exportable"), bytes.fromhex(message_hex), [])
        return bytes(signature).hex()

    async def do_exportable_export_id(self):
        return self.exportable.export_id(self.share("exportable"))

    async def do_exportable_export(self, room, export_to):
        key = await self.exportable.export_full_private_key(room, self.share("exportable"), export_to)
        return "sent" if key is None else "received " + seed_public_key(key)


def xprv_public_key(xprv):
    """The compressed public key of an xprv text, computed by coincurve."""
    return coincurve.PrivateKey(private_key(xprv, XPRV_VERSION)).public_key.format().hex()


def seed_public_key(text):
    """The public key of an exportable Ed25519 export: 128 hex digits, the
    32-byte RFC 8032 seed, then the public key that the seed must give
    (SHA-512, clamping, times the base point; here by PyNaCl)."""
    key = bytes.fromhex(text)
    if len(key) != 64:
        raise ValueError("the exported key is not 64 bytes")
    public_key = nacl.signing.SigningKey(key[:32]).verify_key.encode()
    if public_key != key[32:]:
        raise ValueError("the exported seed does not give the public key sent with it")
    return public_key.hex()


class ScalarSigningKey:
    """An Ed25519 key held as its bare secret scalar a, 32 bytes little-endian
    (the key of an spriv text), with which seed-based Ed25519 libraries cannot
    sign. Its signatures are those of RFC 8032, with a secret random prefix
    in place of the second half of the seed's hash. Scalar arithmetic modulo
    L and the base point multiplication are libsodium's, through PyNaCl."""

    def __init__(self, scalar):
        self.scalar = scalar
        self.prefix = os.urandom(32)  # secret, kept with the key
        self.public_key = nacl.bindings.crypto_scalarmult_ed25519_base_noclamp(scalar)  # A = aB

    def sign(self, message):
        """The 64 bytes R || S of message."""
        r = reduce(hashlib.sha512(self.prefix + message).digest())  # r = SHA-512(prefix || M) mod L
        big_r = nacl.bindings.crypto_scalarmult_ed25519_base_noclamp(r)  # R = rB
        k = reduce(hashlib.sha512(big_r + self.public_key + message).digest())  # k = SHA-512(R || A || M) mod L
        ka = nacl.bindings.crypto_core_ed25519_scalar_mul(k, self.scalar)
        return big_r + nacl.bindings.crypto_core_ed25519_scalar_add(r, ka)  # S = r + k·a mod L


def reduce(digest):
    """A 64-byte digest, read little-endian, modulo L."""
    return nacl.bindings.crypto_core_ed25519_scalar_reduce(digest)


# Texts in the context of code -8 that name an input fault: the same request
# fails again in a new room. A time-out, a handshake that never completed or
# a closed socket is not among them, yet it is often the echo of an input
# fault at another party: the coordinator decides from every party's answer.
INPUT_FAULTS = (
    "invalid number of parties", "Invalid number of parties: expected",
    "with status 401", "with status 404", "with status 501",
    "End-to-end decryption failed", "Mismatch between the public keys of the server and the ones provided",
    "Global check failed", "Created an invalid signature",
    # An export needs exactly t parties (ECDSA, BIP340; Ed25519 and sr25519
    # say "at least", meaning exactly), an exportable Ed25519 export at least t.
    "participants, but received", "Invalid amount of secret shares for recovery", "Insufficient shares to reconstruct",
    "is greater than the number of parties", "The threshold Is bigger than the number of parties",
    "The derivation path contains an invalid derivation", "doesn't exist in the party list",
    "Insufficient number of remaining parties", "Current party missing in remaining parties",
    "Received an unexpected version", "Another party uses a deprecated version",
    "The secret share is too new for this version", "Duplicate secret shares",
    "The provided serialized key share is invalid", "Public key and chaincode synchronization failed",
    "Received an error from new_full_private_key", "The tweak is invalid",
)


def worth_a_retry(error):
    """Whether a new room may help: only an operation that the library
    accepted and that then failed (code -8) for another reason than its
    inputs. PyExportableEd25519 raises RuntimeError with the code inside."""
    text = str(error)
    if isinstance(error, kwm.MPCError):
        failed_run = text.startswith("Executor error: ")
    elif isinstance(error, RuntimeError):
        failed_run = " failed: MPC error -8: " in text or text.startswith("create_room failed: Executor error: ")
    else:
        return False
    return failed_run and not any(fault in text for fault in INPUT_FAULTS)


async def answer(party, words):
    """The answer line to one request: every failure becomes an error line."""
    try:
        return "ok " + await asyncio.wait_for(party.handle(words), OPERATION_LIMIT_S)
    except asyncio.TimeoutError:
        return f"error retry no result within {OPERATION_LIMIT_S} s"
    except (kwm.MPCError, RuntimeError, ValueError, TypeError, OverflowError) as e:
        return f"error {'retry' if worth_a_retry(e) else 'final'} " + " ".join(str(e).split())
    except Exception as e:  # an internal fault of an awaited operation
        return f"error final {type(e).__name__}: " + " ".join(str(e).split())
    except BaseException as e:  # PanicException: an internal fault of a synchronous method
        if type(e).__name__ != "PanicException":
            raise
        return "error final PanicException: " + " ".join(str(e).split())


async def serve(host, api_key):
    party = Party(host, api_key)
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line or line.split() == ["quit"]:
            return
        print(await answer(party, line.split()), flush=True)


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    asyncio.run(serve(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else ""))
