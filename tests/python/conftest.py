"""Paths to what the Linux build made, and a host with the module launched in it.

The build folder is MIRELDA_BUILD_DIR, or build/linux of this checkout.
"""

import os
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(os.environ.get("MIRELDA_BUILD_DIR") or os.path.join(ROOT, "build", "linux"))
HOST_LIBRARY = os.path.join(BUILD, "bin", "mirelda_emulated_host.so")
MODULE = os.path.join(BUILD, "bin", "mirelda_viewport.so")
PYTHON_DIR = os.path.join(BUILD, "python")
SNIPPETS = os.path.join(BUILD, "readme")

for needed in (HOST_LIBRARY, MODULE, os.path.join(PYTHON_DIR, "mirelda_viewport.py"),
               os.path.join(PYTHON_DIR, "mirelda_emulated_host.py")):
    if not os.path.exists(needed):
        raise RuntimeError("{} is missing: build the linux preset first "
                           "(cmake --preset linux && cmake --build --preset linux)".format(needed))

# The build's copies of the Python caller, carrying the version, and of the host's binding,
# as a caller's author has them.
sys.path.insert(0, PYTHON_DIR)

import mirelda_emulated_host  # noqa: E402


@pytest.fixture(scope="session")
def library():
    return mirelda_emulated_host.load_library(HOST_LIBRARY)


@pytest.fixture
def make_host(library):
    """Hosts made on the test's thread, destroyed after the test."""
    made = []

    def make(**settings):
        host = mirelda_emulated_host.EmulatedHost(library, **settings)
        made.append(host)
        return host

    yield make
    for host in made:
        host.destroy()


@pytest.fixture
def host(make_host):
    """A host with the module loaded, initialised and started."""
    made = make_host()
    made.launch(MODULE)
    return made


def assert_clean(host):
    held, violations, report = host.ledger()
    assert (held, violations, report) == (0, 0, "")
