"""The relay these tests use: run_with_relay.py starts it and passes --relay."""
import pytest


def pytest_addoption(parser):
    parser.addoption("--relay", help="the local relay's HOST:PORT")
    parser.addoption("--api-key", default="", help="the relay's API key")
    parser.addoption("--c-party", help="the C example party program")


@pytest.fixture(scope="session")
def relay(request):
    host = request.config.getoption("--relay")
    if not host:
        pytest.fail("--relay HOST:PORT is required (run the tests under run_with_relay.py)")
    return host


@pytest.fixture(scope="session")
def api_key(request):
    return request.config.getoption("--api-key")


@pytest.fixture(scope="session")
def c_party(request):
    path = request.config.getoption("--c-party")
    if not path:
        pytest.fail("--c-party PATH is required")
    return path
