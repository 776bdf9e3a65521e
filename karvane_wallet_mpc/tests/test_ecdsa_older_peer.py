"""PyEcdsa with a peer that speaks protocol version 1.1.0.

The test-only program VELTO_LEGACY_PEER is one ECDSA party that announces
version 1.1.0 (code 4): the room then agrees on it and every party runs the
older protocol. A key made that way (shares of the older form) signs with
PyEcdsa.sign beside the older peer; the signature is checked with coincurve
(DER and public-key recovery). A share of the current form is refused.
"""
import asyncio
import os

import pytest
import pytest_asyncio

import karvane_wallet_mpc as kwm
from conftest import Party
from test_ecdsa_e2e import verify_independently

pytestmark = pytest.mark.asyncio

V1_1_0 = 4


async def older_peer(relay_host, *args, stdin):
    """Runs the older peer for one operation; its output words after the kind."""
    binary = os.environ.get("VELTO_LEGACY_PEER")
    if not binary:
        pytest.fail("VELTO_LEGACY_PEER must name the older-peer helper")
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    proc = await asyncio.create_subprocess_exec(
        binary, relay_host, str(V1_1_0), *map(str, args), env=env,
        stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE)
    out, err = await asyncio.wait_for(proc.communicate((stdin + "\n").encode()), 300)
    return proc.returncode, out.decode().strip(), err.decode()


@pytest_asyncio.fixture(scope="module")
async def older_key(client, relay_host):
    """A 2-of-3 key made with the older peer as the third party: the two
    module parties, their results, and the older peer's share."""
    parties = [Party(client) for _ in range(2)]
    peer = client.init_keygen()
    ids = [p.keygen_id for p in parties] + [peer.keygen_id]
    room = await client.create_room(3, "")
    *results, (code, out, err) = await asyncio.gather(
        *(client.keygen(room, 3, 2, p.keygen_secret, ids) for p in parties),
        older_peer(relay_host, "keygen", room, 3, 2, *ids, stdin=peer.keygen_secret_hex()))
    assert code == 0, out + err
    kind, key_hex, peer_share = out.split(" ")
    assert kind == "keygen"
    for p, r in zip(parties, results):
        assert bytes(r.pubkey_uncompressed).hex() == key_hex
        p.share = r.secret_share
    return parties, results, peer_share


@pytest.mark.parametrize("signer, path", [(0, []), (1, [0]), (0, [1, 2 ** 31 - 1])])
async def test_sign_beside_an_older_peer(client, relay_host, older_key, signer, path):
    parties, results, peer_share = older_key
    msg_hash = kwm.PyMessageHash.sha256(f"older peer, path {path}".encode())
    room = await client.create_room(2, "")
    sig, (code, out, err) = await asyncio.gather(
        client.sign(room, parties[signer].share, msg_hash, path),
        older_peer(relay_host, "sign", room, msg_hash.as_bytes().hex(), *path, stdin=peer_share))
    assert code == 0, out + err
    full, _ = client.derive_pubkey(parties[signer].share, path)
    if not path:
        assert full == results[0].pubkey_uncompressed
    verify_independently(sig, msg_hash, full)
    assert 27 <= sig.v <= 30
    # Both parties hold the same signature, in the text layout of the current
    # protocol: r, s, 27 + recovery id, DER.
    assert out == "sig " + (bytes(sig.r) + bytes(sig.s) + bytes([sig.v]) + bytes(sig.der)).hex()


async def test_a_share_of_the_current_form_is_refused(client, relay_host, key_2_of_3):
    parties, _ = key_2_of_3
    msg_hash = kwm.PyMessageHash.sha256(b"too new")
    room = await client.create_room(2, "")
    signed, (code, out, err) = await asyncio.gather(
        client.sign(room, parties[0].share, msg_hash, []),
        older_peer(relay_host, "sign", room, msg_hash.as_bytes().hex(), stdin=parties[1].share),
        return_exceptions=True)
    assert isinstance(signed, kwm.MPCError), signed
    assert "The secret share is too new for this version" in str(signed)
    assert code == 1 and out.startswith("error sign -8 ") and "too new for this version" in out, out + err
