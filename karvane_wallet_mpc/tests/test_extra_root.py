"""The build's extra trusted root (VELTO_EXTRA_ROOT_PEM) in the C libraries.

The relay's certificate comes from the test CA. A program whose library was
built with that CA as its extra root reaches the relay; the same program with
the library as configured (only the public roots) is refused at the TLS
handshake. Nothing in the environment can make it trust the relay.
"""
import os
import subprocess

import pytest


def run_check(variable, host, extra_env=None):
    binary = os.environ.get(variable)
    if not binary:
        pytest.fail(f"{variable} must name the check program")
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env.update(extra_env or {})
    done = subprocess.run([binary, host], capture_output=True, text=True, env=env, timeout=120)
    return done.returncode, done.stdout.strip()


def test_built_with_the_extra_root_reaches_the_relay(relay_host):
    rc, out = run_check("VELTO_EXTRA_ROOT_CHECK", relay_host)
    assert rc == 0, out
    word, room = out.split(" ")
    assert word == "ok"
    assert len(room) == 32 and int(room, 16) >= 0


# The variables OpenSSL and libcurl otherwise take roots from, pointing at the
# test CA: they change nothing.
@pytest.mark.parametrize("ca_variables", [(), ("SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE")],
                         ids=["plain", "ca-variables-set"])
def test_built_without_the_extra_root_is_refused(relay_host, ca_variables):
    ca = os.path.join(os.path.dirname(os.environ.get("VELTO_RELAY_CERT", "")), "ca.crt")
    extra_env = {v: (os.path.dirname(ca) if v.endswith("_DIR") else ca) for v in ca_variables}
    rc, out = run_check("VELTO_NO_EXTRA_ROOT_CHECK", relay_host, extra_env)
    assert rc == 1
    assert out.startswith("refused connect "), out
