"""The example party's failures: every failure a caller can catch becomes an
error line, and only a failed session is called worth a new room, by the
Python and the C party alike; the coordinator runs an operation again only
when no party's fault was final; the C party gives up waiting without losing
its footing; the minimal party answers an internal fault and reads on. And
the example party's signatures with an exported Ed25519 key."""
import asyncio
import hashlib
import io
import os
import re
import socket
import sys
import types

import nacl.signing
import pytest

import karvane_wallet_mpc as kwm

EXAMPLES = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [EXAMPLES, os.path.join(EXAMPLES, "python")]
import coordinator  # noqa: E402
import minimal_party  # noqa: E402
import party  # noqa: E402

ROOM = "0" * 32
RUN_FAILED = "Executor error: Error Kind: Error in MPC Executor, Context: "
SIGN_FAILED = "velto_exportable_ed25519_sign failed: MPC error -8: Error Kind: Error in MPC Executor, Context: "


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"127.0.0.1:{s.getsockname()[1]}"


def python_parties(relay, api_key, count):
    return [coordinator.PartyProcess(f"party {i}", "python", [sys.executable, party.__file__, relay, api_key])
            for i in range(1, count + 1)]


def kill(parties):
    """Ends what a test left running, and the lines it left unread."""
    for p in parties:
        if p.proc.poll() is None:
            p.proc.kill()
            p.proc.wait()
        p.reader.join(timeout=10)
    while not coordinator.LINES.empty():
        coordinator.LINES.get_nowait()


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
    (kwm.MPCError(RUN_FAILED + "Failed to perform handshake: `Error while receiving: `The operation has timed out``"),
     True),
    (kwm.MPCError(RUN_FAILED + "Mismatch between the public keys of the server and the ones provided"), False),
    (RuntimeError("velto_exportable_ed25519_export_full_private_key failed: MPC error -8: Error Kind: Error in MPC "
                  "Executor, Context: Executor Failed: `Insufficient shares to reconstruct`"), False),
    (RuntimeError(SIGN_FAILED + "Executor Failed: `Created an invalid signature`"), False),
    (RuntimeError("velto_exportable_ed25519_sign failed (sync): MPC error -3: Error Kind: Invalid secret Share"),
     False),
    (kwm.MPCError("Internal error: Failed to receive FFI result: oneshot canceled"), False),
])
def test_failures_of_a_session_are_told_from_input_faults(error, retry):
    assert party.worth_a_retry(error) is retry


def answers_and_stays_up(p, cases):
    """Asks p each request of cases in turn: expected is the start of its
    error line after "error ", or None for an ok answer. The party must then
    answer on and exit cleanly."""
    try:
        for request, expected in cases:
            if expected is None:
                assert coordinator.ask(p, request)
                continue
            with pytest.raises(coordinator.AttemptFailed) as failure:
                coordinator.ask(p, request)
            assert failure.value.failures[p].startswith(expected), f"{request}: {failure.value}"
        assert coordinator.ask(p, "id")
        coordinator.stop([p])
    finally:
        kill([p])


def test_a_party_answers_every_failure_and_stays_up(relay, api_key):
    answers_and_stays_up(python_parties(relay, api_key, 1)[0], [
        ("room 9000", "final Executor error: "),
        ("room 0", "final n must be > 0"),
        ("room 70000", "final "),
        ("room two", "final invalid literal for int()"),
        ("frobnicate", "final unknown request 'frobnicate'"),
        ("ecdsa-keygen " + ROOM, "final "),
        ("ecdsa-sign " + ROOM + " " + "00" * 32, "final no ecdsa share yet"),
        ("ed25519-import " + ROOM + " 2", "final no wallet key yet"),
    ])


def test_the_c_party_refuses_what_it_cannot_serve_and_stays_up(relay, api_key, c_party):
    """Requests the C party cannot serve are final at once, without a call
    to the library; what the library refuses is final with its code."""
    library_refusal = "final -8 Error Kind: Error in MPC Executor, Context: invalid number of parties: {} " \
                      "(must be between 1..=8192)"
    answers_and_stays_up(coordinator.PartyProcess("C party", "c", [c_party, relay, api_key]), [
        ("room 70000", "final 0 bad request room"),
        ("room two", "final 0 bad request room"),
        ("room -1", "final 0 bad request room"),
        ("room", "final 0 bad request room"),
        ("ecdsa-keygen " + ROOM + " 3 2", "final 0 bad request ecdsa-keygen"),  # no identity yet
        ("id", None),
        ("ecdsa-keygen " + ROOM + " 3 70002", "final 0 bad request ecdsa-keygen"),
        ("ecdsa-sign " + ROOM + " " + "00" * 32, "final 0 bad request ecdsa-sign"),  # no share yet
        ("frobnicate", "final 0 bad request frobnicate"),
        ("room 9000", library_refusal.format(9000)),
        ("room 0", library_refusal.format(0)),
    ])


def panic(text):
    """A fault as the module raises it from a synchronous method: a type named
    PanicException, derived from BaseException only."""
    return type("PanicException", (BaseException,), {})(text)


class FaultyEcdsa:
    """A PyEcdsa whose init_keygen raises what fault() makes."""
    fault = None

    def __init__(self, host):
        pass

    def init_keygen(self):
        raise FaultyEcdsa.fault()


@pytest.mark.parametrize("fault, outcome", [
    (lambda: panic("index out of range"), ["error final PanicException: index out of range"] * 2),
    (KeyboardInterrupt, KeyboardInterrupt),
    (SystemExit, SystemExit),
], ids=["PanicException", "KeyboardInterrupt", "SystemExit"])
def test_the_minimal_party_answers_an_internal_fault_and_stays_up(monkeypatch, capsys, fault, outcome):
    """A PanicException is answered final, and the party reads on; every other
    exception that is no Exception goes on up and ends the party."""
    monkeypatch.setattr(FaultyEcdsa, "fault", staticmethod(fault))
    monkeypatch.setattr(minimal_party, "kwm", types.SimpleNamespace(PyEcdsa=FaultyEcdsa))
    monkeypatch.setattr(sys, "stdin", io.StringIO("id\nid\nquit\n"))
    if isinstance(outcome, list):
        asyncio.run(minimal_party.serve("127.0.0.1:1", ""))
        assert capsys.readouterr().out.splitlines() == outcome
    else:
        with pytest.raises(outcome):
            asyncio.run(minimal_party.serve("127.0.0.1:1", ""))
        assert capsys.readouterr().out == ""


def test_an_export_needs_exactly_t_parties(relay, api_key):
    """A 2-of-3 export with all three parties fails at every party, as an
    input fault: no new room helps."""
    parties = python_parties(relay, api_key, 3)
    try:
        for scheme, fault in [("ecdsa", "`Expected 2 participants, but received 3`"),
                              ("ed25519", "`Invalid amount of secret shares for recovery, must provide at least 2 "
                                          "secret shares, found: 3`")]:
            coordinator.keygen(parties, scheme, 3, 2)
            export_to = coordinator.ask(parties[2], f"{scheme}-export-id")
            with pytest.raises(coordinator.AttemptFailed) as failure:
                coordinator.in_new_room(parties, lambda p, room: f"{scheme}-export {room} {export_to}", attempts=2)
            answers = failure.value.failures
            assert failure.value.final and len(answers) == 3, failure.value
            # The whole text of the MPCError, after "final ".
            assert set(answers.values()) == {"final " + RUN_FAILED + "Executor Failed: " + fault}, failure.value
        coordinator.stop(parties)
    finally:
        kill(parties)


def test_a_time_out_that_echoes_an_input_fault_is_not_retried(relay, api_key):
    """One party is given a keygen id that is not in the room: it refuses the
    room at once (final), and the others' handshakes with it time out, which
    alone would be worth a retry. The attempt is final and not run again."""
    parties = python_parties(relay, api_key, 3)
    try:
        ids = [coordinator.ask(p, "id") for p in parties]
        stranger = kwm.PyEcdsa(relay).init_keygen().keygen_id
        requests = []

        def request(p, room):
            listed = [stranger if p is parties[2] and i == 1 else id_ for i, id_ in enumerate(ids)]
            requests.append(p)
            return f"ecdsa-keygen {room} 3 2 " + " ".join(listed)

        with pytest.raises(coordinator.AttemptFailed) as failure:
            coordinator.in_new_room(parties, request, attempts=2)
        answers = failure.value.failures
        assert failure.value.final and len(requests) == 3, failure.value
        assert answers[parties[2]] == "final " + RUN_FAILED + "Mismatch between the public keys of the server and " \
                                      "the ones provided"
        time_out = "retry " + RUN_FAILED + "Failed to perform handshake: `Error while receiving: `The operation has " \
                   "timed out``"
        assert answers[parties[0]] == time_out and answers[parties[1]] == time_out, failure.value
        coordinator.stop(parties)
    finally:
        kill(parties)


# A stand-in party that answers "room N" with a room id and every other
# request with its next scripted line.
SCRIPTED_PARTY = """
import sys
answers = sys.argv[1:]
for line in sys.stdin:
    if line.split() == ["quit"]:
        break
    print("ok " + "0" * 32 if line.startswith("room ") else answers.pop(0), flush=True)
"""


@pytest.mark.parametrize("scripts, attempts, outcome", [
    # Every fault worth a retry: a new room, where the operation succeeds.
    ((["error retry The operation has timed out", "ok K"],
      ["error retry Failed to perform handshake", "ok K"]), 2, ["K", "K"]),
    # A final fault at one party makes the attempt final: no second room.
    ((["error final End-to-end decryption failed", "ok K"],
      ["error retry Failed to perform handshake", "ok K"]), 2, "final"),
    # Faults worth a retry until the attempts are spent.
    ((["error retry Socket closed too early", "error retry Socket closed too early"], ["ok K", "ok K"]), 2,
     "worth a retry"),
])
def test_an_attempt_is_run_again_only_when_every_fault_is_worth_it(scripts, attempts, outcome):
    parties = [coordinator.PartyProcess(f"scripted {i}", "python", [sys.executable, "-c", SCRIPTED_PARTY, *script])
               for i, script in enumerate(scripts, 1)]
    rooms = []

    def request(p, room):
        rooms.append(room)
        return "operation"

    try:
        if isinstance(outcome, list):
            assert coordinator.in_new_room(parties, request, attempts) == outcome
            assert len(rooms) == 2 * len(parties)
        else:
            with pytest.raises(coordinator.AttemptFailed) as failure:
                coordinator.in_new_room(parties, request, attempts)
            assert f"failed ({outcome}" in str(failure.value)
            assert failure.value.final is (outcome == "final")
            assert len(rooms) == (1 if outcome == "final" else attempts) * len(parties)
    finally:
        kill(parties)


def test_the_c_party_gives_up_waiting_and_stays_up(relay, api_key, c_party):
    """The C party stops waiting after LIMIT_S; the operation's callback comes
    later (here when the second party joins) into a completion that outlived
    the wait; the party answers on and exits cleanly."""
    c = coordinator.PartyProcess("C party", "c", [c_party, relay, api_key, "1"])
    try:
        ecdsa = kwm.PyEcdsa(relay)
        me = ecdsa.init_keygen()
        c_id = coordinator.ask(c, "id")
        room = coordinator.ask(c, "room 2")
        with pytest.raises(coordinator.AttemptFailed) as failure:
            coordinator.ask(c, f"ecdsa-keygen {room} 2 2 {c_id} {me.keygen_id}")
        assert failure.value.failures[c] == "retry 0 no result within 1 s"

        async def join():
            return await ecdsa.keygen(room, 2, 2, me.keygen_secret, [c_id])

        assert len(asyncio.run(join()).secret_share) > 0
        assert coordinator.ask(c, "id") != c_id
        coordinator.stop([c])
    finally:
        kill([c])


def c_input_faults():
    """The texts of INPUT_FAULTS in party.c, in their order."""
    source = open(os.path.join(EXAMPLES, "c", "party.c")).read()
    array = re.search(r"static const char\* const INPUT_FAULTS\[\] = \{(.*?)\};", source, re.DOTALL)
    assert array, "party.c has no INPUT_FAULTS array"
    return tuple(re.findall(r'"((?:[^"\\]|\\.)*)"', array.group(1)))


def test_the_c_party_knows_the_same_input_faults():
    assert c_input_faults() == party.INPUT_FAULTS


def test_an_input_fault_among_c_parties_is_final_everywhere(relay, api_key, c_party):
    """Three C parties are asked for a key of 3 parties with t = 4: each
    fails with -8 and a text that names the input fault, calls it final, and
    the coordinator makes no second room."""
    parties = [coordinator.PartyProcess(f"C party {i}", "c", [c_party, relay, api_key]) for i in (1, 2, 3)]
    try:
        ids = [coordinator.ask(p, "id") for p in parties]
        requests = []

        def request(p, room):
            requests.append(p)
            return f"ecdsa-keygen {room} 3 4 " + " ".join(ids)

        with pytest.raises(coordinator.AttemptFailed) as failure:
            coordinator.in_new_room(parties, request, attempts=2)
        assert failure.value.final and len(requests) == 3, failure.value
        expected = "final -8 Error Kind: Error in MPC Executor, Context: Executor Failed: `The threshold Is bigger " \
                   "than the number of parties`"
        assert failure.value.failures == {p: expected for p in parties}, failure.value
        coordinator.stop(parties)
    finally:
        kill(parties)


# RFC 8032, section 7.1, TEST 1: the seed and the signature of the empty message.
RFC8032_SEED = bytes.fromhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
RFC8032_SIGNATURE = bytes.fromhex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
                                  "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b")
L = 2 ** 252 + 27742317777372353535851937790883648493


def scalar_key_of_seed(seed):
    """The seed's key as a bare scalar (clamped, reduced modulo L, as an
    export gives it), with the seed's own nonce prefix."""
    digest = bytearray(hashlib.sha512(seed).digest())
    digest[0] &= 0xF8
    digest[31] = (digest[31] & 0x3F) | 0x40
    key = party.ScalarSigningKey((int.from_bytes(digest[:32], "little") % L).to_bytes(32, "little"))
    key.prefix = bytes(digest[32:])
    return key


@pytest.mark.parametrize("seed, message", [(RFC8032_SEED, b""), (bytes(range(32)), b"transfer"),
                                           (bytes([0xFF] * 32), bytes(1000))])
def test_a_bare_scalar_signs_as_rfc8032_does(seed, message):
    """With the seed's nonce prefix, a signature made from the scalar alone is
    the seed's own RFC 8032 signature, byte for byte (PyNaCl signs from the
    seed)."""
    key = scalar_key_of_seed(seed)
    expected = nacl.signing.SigningKey(seed).sign(message).signature
    assert key.public_key == nacl.signing.SigningKey(seed).verify_key.encode()
    assert key.sign(message) == expected
    if seed == RFC8032_SEED:
        assert expected == RFC8032_SIGNATURE


def test_a_bare_scalar_key_with_a_random_prefix_signs_verifiably():
    key = party.ScalarSigningKey(scalar_key_of_seed(bytes(range(32))).scalar)
    signature = key.sign(b"transfer")
    nacl.signing.VerifyKey(key.public_key).verify(b"transfer", signature)
    assert party.ScalarSigningKey(key.scalar).sign(b"transfer") != signature  # another secret prefix
