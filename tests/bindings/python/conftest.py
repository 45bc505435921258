"""Fixtures of the Python package's tests: the package from the source tree, the library of $QUELTO_LIB
(by default the native build's), and the simulators (terminals on a pty as a COM port and over TCP, a
modem on a pty, the adapter on a loopback address of its own)."""
import os
import sys
import tempfile

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(ROOT, "bindings", "python"))
sys.path.insert(0, os.path.dirname(HERE))

import run_slots  # noqa: E402
from sim_process import CannotListen, Control, SimProcess  # noqa: E402

LIB = os.environ.setdefault("QUELTO_LIB", os.path.join(ROOT, "build", "native", "libQueltoDll.so"))
COM_DIR = tempfile.mkdtemp(prefix="quelto-python-com-")
# The library opens COMn as $QUELTO_COM_DIR/comN.
os.environ["QUELTO_COM_DIR"] = COM_DIR
TERMINAL_COM = 5
MODEM_COM = 6
ADAPTER = os.environ.get("QUELTO_TEST_ADAPTER_ADDRESS") or run_slots.loopback_address()

import quelto  # noqa: E402


@pytest.fixture(scope="session")
def terminals():
    """The terminal simulator twice: on a pty linked as COM5, and on TCP."""
    pty = SimProcess("--line", "pty", "--link", os.path.join(COM_DIR, "com%d" % TERMINAL_COM))
    tcp = SimProcess("--line", "tcp")
    yield {"pty": pty, "tcp": tcp}
    pty.stop()
    tcp.stop()


class Link:
    """A simulated line and how to open it."""

    def __init__(self, name, sim):
        self.name, self.sim = name, sim

    def open(self):
        if self.name == "pty":
            return quelto.Line.com(TERMINAL_COM, baud=9600)
        return quelto.Line.tcp("127.0.0.1", int(self.sim.ready["line"]))


@pytest.fixture(params=["pty", "tcp"])
def link(request, terminals):
    """Each simulated line in turn, its terminals reset."""
    sim = terminals[request.param]
    sim.command("reset")
    sim.command("clear")
    return Link(request.param, sim)


@pytest.fixture
def line(link):
    """An open line to the simulator, with a reply wait of 300 ms so that silence costs little."""
    with link.open() as line:
        line.set_reply_wait(300)
        link.sim.command("clear")
        yield line


def slow(sim):
    """Bytes from the host count as received at 19200 bit/s: a transfer of 1 KiB takes about half a second."""
    sim.command("baud 19200")
    sim.command("pacein on")


@pytest.fixture
def tcp(terminals):
    """The TCP simulator alone, reset."""
    sim = terminals["tcp"]
    sim.command("reset")
    sim.command("clear")
    return Link("tcp", sim)


@pytest.fixture(scope="module")
def modem():
    """The modem simulator on a pty linked as COM6, with short guard times; .terminals is the control of
    the terminals behind a call."""
    sim = SimProcess("--link", os.path.join(COM_DIR, "com%d" % MODEM_COM), "--guard-ms", "300",
                     program=os.path.join(ROOT, "tools", "modemsim", "modemsim.py"))
    sim.terminals = Control(sim.ready["terminal"])
    yield sim
    sim.terminals.close()
    sim.stop()


@pytest.fixture
def fresh_modem(modem):
    """The modem simulator, reset, with its record and its terminals' cleared."""
    modem.command("reset")
    modem.command("clear")
    modem.terminals.command("reset")
    modem.terminals.command("clear")
    return modem


@pytest.fixture(scope="module")
def adapter():
    """The adapter simulator on ports 23 and 80 of its own loopback address (root only: skipped without)."""
    try:
        sim = SimProcess("--address", ADAPTER, program=os.path.join(ROOT, "tools", "adaptersim", "adaptersim.py"))
    except CannotListen as e:
        pytest.skip("the adapter simulator cannot listen: %s" % e)
    yield sim
    sim.stop()
