"""The example party's failures: every failure a caller can catch becomes an
error line, and only a failed session is called worth a new room."""
import asyncio
import os
import socket
import sys

import pytest

import karvane_wallet_mpc as kwm

EXAMPLES = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [EXAMPLES, os.path.join(EXAMPLES, "python")]
import coordinator  # noqa: E402
import party  # noqa: E402

ROOM = "0" * 32
RUN_FAILED = "Executor error: Error Kind: Error in MPC Executor, Context: "
SIGN_FAILED = "velto_exportable_ed25519_sign failed: MPC error -8: Error Kind: Error in MPC Executor, Context: "


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"127.0.0.1:{s.getsockname()[1]}"


@pytest.mark.asyncio
async def test_failures_of_the_module_are_classified(relay, api_key):
    """Real failures of both kinds of client: the refused or repeatable ones
    are final, an unreachable relay is worth a new room."""
    ecdsa, exportable = kwm.PyEcdsa(relay), kwm.PyExportableEd25519(relay)
    me, peer = ecdsa.init_keygen(), ecdsa.init_keygen()
    ids = [me.keygen_id, peer.keygen_id]
    cases = {
        "PyEcdsa, a room for 9000 parties": (ecdsa.create_room(9000, api_key), False),
        "PyExportableEd25519, a room for 9000 parties": (exportable.create_room(9000, api_key), False),
        "PyEcdsa, a wrong API key": (ecdsa.create_room(2, api_key + "-wrong"), False),
        "PyExportableEd25519, a wrong API key": (exportable.create_room(2, api_key + "-wrong"), False),
        "PyEcdsa, a keygen for 9000 parties": (ecdsa.keygen(ROOM, 9000, 2, me.keygen_secret, ids), False),
        "PyExportableEd25519, a keygen for 9000 parties":
            (exportable.receive_key(ROOM, 9000, 2, me.keygen_secret, ids), False),
        "PyExportableEd25519, n = 0": (exportable.create_room(0, api_key), False),
        "PyEcdsa, no relay": (kwm.PyEcdsa(closed_port()).keygen(ROOM, 2, 2, me.keygen_secret, ids), True),
        "PyExportableEd25519, no relay":
            (kwm.PyExportableEd25519(closed_port()).receive_key(ROOM, 2, 2, me.keygen_secret, ids), True),
    }
    errors = await asyncio.gather(*(future for future, _ in cases.values()), return_exceptions=True)
    for (what, (_, retry)), error in zip(cases.items(), errors):
        assert isinstance(error, Exception), f"{what}: no failure"
        assert party.worth_a_retry(error) is retry, f"{what}: {type(error).__name__}: {error}"


@pytest.mark.parametrize("error, retry", [
    (kwm.MPCError(RUN_FAILED + "The operation has timed out"), True),
    (RuntimeError(SIGN_FAILED + "Socket closed too early"), True),
    (kwm.MPCError(RUN_FAILED + "Failed creating a room: `Failed connecting to server: "
                  "`the server answered https://127.0.0.1:1/create_room/2 with status 503``"), True),
    (RuntimeError("create_room failed: " + RUN_FAILED + "Failed creating a room: `Failed connecting to server: "
                  "`the server answered https://127.0.0.1:1/create_room/2 with status 404``"), False),
    (kwm.MPCError(RUN_FAILED + "End-to-end decryption failed\nHint: This is caused due to mismatched parameters"),
     False),
    (kwm.MPCError(RUN_FAILED + "Invalid number of parties: expected 3, got 2"), False),
    (RuntimeError(SIGN_FAILED + "Executor Failed: `Created an invalid signature`"), False),
    (RuntimeError("velto_exportable_ed25519_sign failed (sync): MPC error -3: Error Kind: Invalid secret Share"),
     False),
    (kwm.MPCError("Internal error: Failed to receive FFI result: oneshot canceled"), False),
])
def test_failures_of_a_session_are_told_from_input_faults(error, retry):
    assert party.worth_a_retry(error) is retry


def test_a_party_answers_every_failure_and_stays_up(relay, api_key):
    p = coordinator.PartyProcess("party", "python", [sys.executable, party.__file__, relay, api_key])
    try:
        for request, expected in [
            ("room 9000", "final Executor error: "),
            ("room 0", "final n must be > 0"),
            ("room 70000", "final "),
            ("room two", "final invalid literal for int()"),
            ("frobnicate", "final unknown request 'frobnicate'"),
            ("ecdsa-keygen " + ROOM, "final "),
            ("ecdsa-sign " + ROOM + " " + "00" * 32, "final no ecdsa share yet"),
            ("ed25519-import " + ROOM + " 2", "final no wallet key yet"),
        ]:
            with pytest.raises(coordinator.FlowFailed) as failure:
                coordinator.ask(p, request)
            answer = str(failure.value).partition(" failed: ")[2]
            assert answer.startswith(expected), f"{request}: {failure.value}"
        assert coordinator.ask(p, "id")
        coordinator.stop([p])
    finally:
        if p.proc.poll() is None:
            p.proc.kill()
