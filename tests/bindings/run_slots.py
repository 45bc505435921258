"""What two test runs on one machine must not share: the COM numbers of a
Wine prefix (its dosdevices/comN links) and the loopback addresses the
adapter simulator listens on (ports 23 and 80). Each is taken as a slot: an
flock on a file of its own, held for as long as this process lives, so that
a run from another checkout, or the benchmark, takes another one; the
system lets go of it when the process ends, however it ends.

The numbers and addresses are outside those that checkouts before these
slots used as fixed ones."""
import fcntl
import os
import socket
import tempfile
import time

WAIT_S = 900  # for a slot that other runs hold: as long as a test may take
_held = []    # the lock files taken, open until the process ends


def _take(folder, name):
    if not os.path.isdir(folder):
        os.makedirs(folder, exist_ok=True)
        try:
            os.chmod(folder, 0o1777)  # for every user's runs, as /tmp is
        except OSError:
            pass
    fd = os.open(os.path.join(folder, name), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(fd)
        return False
    _held.append(fd)
    return True


def _first_free(folder, names, usable=lambda name: True):
    deadline = time.monotonic() + WAIT_S
    while True:
        for name in names:
            if _take(folder, name):
                if usable(name):
                    return name
                os.close(_held.pop())
        if time.monotonic() > deadline:
            raise SystemExit("every one of %s is held by another test run" % ", ".join(names))
        time.sleep(0.5)


def com_numbers(prefix, *ranges):
    """One COM number from each range that no other run holds in the Wine
    prefix; its dosdevices/comN link is this run's to make (an old one is
    removed)."""
    folder = prefix + ".slots"
    taken = []
    for numbers in ranges:
        name = _first_free(folder, ["com%d" % n for n in numbers if "com%d" % n not in taken])
        taken.append(name)
        link = os.path.join(prefix, "dosdevices", name)
        if os.path.lexists(link):
            os.unlink(link)
    return [int(name[3:]) for name in taken]


# COM numbers of the shared prefix that runs take: single digits (Quelto_Setup
# names a port by one), and numbers from 40 on (not 201, which the tests keep
# free). Wine links COMn to the machine's /dev/ttyS(n-1) when its session
# starts, over a link of ours: a digit with such a device is not taken.
DIGITS = tuple(d for d in (7, 6, 2, 1, 5, 4, 3, 8, 9) if not os.path.exists("/dev/ttyS%d" % (d - 1)))
NUMBERS = tuple(n for n in range(40, 200) if not os.path.exists("/dev/ttyS%d" % (n - 1)))


def _free_on_ports(address, ports):
    for port in ports:
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind((address, port))
            except PermissionError:
                pass  # below 1024 without the right: the simulator says so itself
            except OSError:
                return False
    return True


def loopback_address(ports=(23, 80)):
    """A loopback address that no other run holds and nothing listens on at ports."""
    folder = os.path.join(tempfile.gettempdir(), "quelto-test-slots")
    names = ["127.0.50.%d" % i for i in range(1, 255)]
    return _first_free(folder, names, lambda name: _free_on_ports(name, ports))
