"""One party of a threshold key, as a service process would run it.

    python party.py HOST:PORT [API_KEY]

HOST:PORT is the relay's authority (no "https://"). The party reads one
request per line on stdin and answers one line on stdout: "ok ..." or
"error ...". Its keygen secret and its share never leave this process; what
it sends out are its keygen id, room ids, public keys and signatures.

Requests (words separated by blanks):

    id                                  -> ok KEYGEN_ID
    room N                              -> ok ROOM_ID
    ecdsa-keygen ROOM N T ID...         -> ok PUBKEY_HEX (33 bytes, compressed)
    ecdsa-sign ROOM HASH_HEX            -> ok SIGNATURE_DER_HEX
    ed25519-keygen ROOM N T ID...       -> ok PUBKEY_HEX
    ed25519-sign ROOM MESSAGE_HEX       -> ok SIGNATURE_HEX
    exportable-receive ROOM N T ID...   -> ok PUBKEY_HEX
    exportable-sign ROOM MESSAGE_HEX    -> ok SIGNATURE_HEX
    quit

A failure is answered "error retry TEXT" when the same request may succeed
in a new room (a failure of the session: a peer, the relay, the network, a
time limit) and "error final TEXT" when it will fail again (a refused
argument, a share that does not fit).
"""
import asyncio
import sys

import karvane_wallet_mpc as kwm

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
        # One transport identity for this party. The keygen id is public; the
        # secret stays here.
        self.identity = self.ecdsa.init_keygen()
        # The share of the last key generated. A real service encrypts it
        # and writes it to storage it backs up (see docs/user-guide.md).
        self.share = None

    async def handle(self, words):
        op, args = words[0], words[1:]
        if op == "id":
            return self.identity.keygen_id
        if op == "room":
            return await self.ecdsa.create_room(int(args[0]), self.api_key)
        if op == "ecdsa-keygen":
            room, n, t, ids = args[0], int(args[1]), int(args[2]), args[3:]
            result = await self.ecdsa.keygen(room, n, t, self.identity.keygen_secret, ids)
            self.share = result.secret_share
            return bytes(result.pubkey_compressed).hex()
        if op == "ecdsa-sign":
            room, msg_hash = args[0], kwm.PyMessageHash(args[1])
            signature = await self.ecdsa.sign(room, self.share, msg_hash, [])
            return bytes(signature.der).hex()
        if op == "ed25519-keygen":
            room, n, t, ids = args[0], int(args[1]), int(args[2]), args[3:]
            result = await self.ed25519.keygen(room, n, t, self.identity.keygen_secret, ids)
            self.share = result.secret_share
            return bytes(result.pubkey).hex()
        if op == "ed25519-sign":
            room, message = args[0], bytes.fromhex(args[1])
            signature = await self.ed25519.sign(room, self.share, message, [])
            return bytes(signature).hex()
        if op == "exportable-receive":
            room, n, t, ids = args[0], int(args[1]), int(args[2]), args[3:]
            result = await self.exportable.receive_key(room, n, t, self.identity.keygen_secret, ids)
            self.share = result.secret_share
            return bytes(result.pubkey).hex()
        if op == "exportable-sign":
            room, message = args[0], bytes.fromhex(args[1])
            signature = await self.exportable.sign(room, self.share, message, [])
            return bytes(signature).hex()
        raise ValueError(f"unknown request {op!r}")


def worth_a_retry(error):
    """Whether a new room may help: only a failure of an accepted operation.

    PyEcdsa and PyEd25519 raise MPCError, whose text starts with the prefix
    of its code ("Executor error: " for -8); PyExportableEd25519 raises
    RuntimeError with "MPC error -8: " inside its text. Every other code is an
    argument the library refused, and ValueError is the module's own check.
    """
    text = str(error)
    if isinstance(error, kwm.MPCError):
        return text.startswith("Executor error: ")
    if isinstance(error, RuntimeError):
        return " failed: MPC error -8: " in text
    return False


async def serve(host, api_key):
    party = Party(host, api_key)
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        words = line.split()
        if not words or words[0] == "quit":
            return
        try:
            answer = "ok " + await asyncio.wait_for(party.handle(words), OPERATION_LIMIT_S)
        except asyncio.TimeoutError:
            answer = f"error retry no result within {OPERATION_LIMIT_S} s"
        except (kwm.MPCError, RuntimeError, ValueError) as e:
            answer = f"error {'retry' if worth_a_retry(e) else 'final'} " + " ".join(str(e).split())
        print(answer, flush=True)


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    asyncio.run(serve(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else ""))
