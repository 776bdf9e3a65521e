"""The relay these tests use (run_with_relay.py starts it and passes --relay),
the C example party and the C compiler."""
import pytest


def pytest_addoption(parser):
    parser.addoption("--relay", help="the local relay's HOST:PORT")
    parser.addoption("--api-key", default="", help="the relay's API key")
    parser.addoption("--c-party", help="the C example party program")
    parser.addoption("--cc", default="cc", help="the C compiler")


def required(request, option, what):
    value = request.config.getoption(option)
    if not value:
        pytest.fail(f"{option} {what} is required")
    return value


@pytest.fixture(scope="session")
def relay(request):
    return required(request, "--relay", "HOST:PORT (run the tests under run_with_relay.py)")


@pytest.fixture(scope="session")
def api_key(request):
    return request.config.getoption("--api-key")


@pytest.fixture(scope="session")
def cc(request):
    return request.config.getoption("--cc")


@pytest.fixture(scope="session")
def c_party(request):
    return required(request, "--c-party", "PATH")
