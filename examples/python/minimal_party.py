"""The smallest complete party: ECDSA key generation and signing.

    python minimal_party.py HOST:PORT [API_KEY]

One process, one event loop for its whole life, one request per line on
stdin, one answer per line on stdout (the requests "id", "room",
"ecdsa-keygen", "ecdsa-sign" and "quit" of party.py, answered as party.py
answers them). It leaves out what party.py adds: a time limit for each
operation, the other schemes and operations, and the sorting of failures:
it calls every failure final, the module's internal faults included (a
PanicException from a synchronous method derives from BaseException only),
so that its coordinator never runs an operation again.
"""
import asyncio
import sys

import karvane_wallet_mpc as kwm


async def serve(host, api_key):
    ecdsa = kwm.PyEcdsa(host)
    identity = share = None
    loop = asyncio.get_running_loop()
    while True:
        # Read on a worker thread: the loop stays free for the operations.
        words = (await loop.run_in_executor(None, sys.stdin.readline)).split()
        if not words or words == ["quit"]:
            return
        try:
            if words[0] == "id":
                identity = ecdsa.init_keygen()  # a new identity for every key generation
                text = identity.keygen_id
            elif words[0] == "room":
                text = await ecdsa.create_room(int(words[1]), api_key)
            elif words[0] == "ecdsa-keygen":
                room, n, t, *ids = words[1:]
                result = await ecdsa.keygen(room, int(n), int(t), identity.keygen_secret, ids)
                share = result.secret_share  # a real service stores it encrypted, durably
                text = bytes(result.pubkey_compressed).hex()
            elif words[0] == "ecdsa-sign":
                signature = await ecdsa.sign(words[1], share, kwm.PyMessageHash(words[2]), [])
                text = " ".join([bytes(signature.r).hex(), bytes(signature.s).hex(), str(signature.v),
                                 bytes(signature.der).hex()])
            else:
                raise ValueError(f"unknown request {words[0]!r}")
            print("ok " + text, flush=True)
        except Exception as e:  # MPCError, and the refusals of bad requests
            print("error final " + " ".join(str(e).split()), flush=True)
        except BaseException as e:  # PanicException: an internal fault of a synchronous method
            if type(e).__name__ != "PanicException":
                raise  # KeyboardInterrupt, SystemExit, asyncio.CancelledError
            print("error final PanicException: " + " ".join(str(e).split()), flush=True)


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    asyncio.run(serve(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else ""))
