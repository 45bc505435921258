"""The build backend of the quelto package: setuptools' own, with two additions.

- A wheel needs the bdist_wheel command, which setuptools has of its own
  from 70.1 on and earlier only with the `wheel` package. Without either, an
  offline install (pip install --no-build-isolation) would end in "invalid
  command 'bdist_wheel'"; this backend says first what is missing and how to
  get it.
- The wheel of the package step carries the library inside the package
  (quelto/libQueltoDll.so, quelto/x86/QueltoDll.dll, quelto/x64/QueltoDll.dll):
  it is then tagged for the systems those run on rather than as pure Python.
"""
import os
import sys
import sysconfig

import setuptools
from setuptools import build_meta as _meta
from setuptools.build_meta import *  # noqa: F401,F403  the hooks passed on as they are

try:
    from setuptools.command.bdist_wheel import bdist_wheel as _bdist_wheel  # setuptools 70.1 and later
except ImportError:
    try:
        from wheel.bdist_wheel import bdist_wheel as _bdist_wheel
    except ImportError:
        _bdist_wheel = None

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The libraries a wheel may carry, and the platform tag each one runs on.
CARRIED = [("libQueltoDll.so", sysconfig.get_platform().replace("-", "_").replace(".", "_")),
           (os.path.join("x86", "QueltoDll.dll"), "win32"),
           (os.path.join("x64", "QueltoDll.dll"), "win_amd64")]

MISSING = """\
Building the quelto wheel needs setuptools 70.1 or later, or the `wheel` package
beside an older setuptools; this Python has setuptools {version} and no `wheel`:
    {python}
Offline, either
  - make the environment from the system's Python, whose packages have them
    (Debian: apt install python3-venv python3-setuptools python3-wheel), and
    install from there: it need not be the first python3 on PATH:
        /usr/bin/python3 -m venv --system-site-packages ENV
        ENV/bin/pip install --no-build-isolation bindings/python
  - or put `wheel` into this environment from a file you have:
        {prefix}/bin/pip install --no-index wheel-*.whl
With a package index, `pip install bindings/python` (without
--no-build-isolation) fetches what the build needs by itself."""


def _check():
    if _bdist_wheel is None:
        raise SystemExit(MISSING.format(version=setuptools.__version__, python=sys.executable, prefix=sys.prefix))


def carried():
    """The libraries inside the package, as (path under quelto/, platform tag)."""
    return [(path, tag) for path, tag in CARRIED if os.path.isfile(os.path.join(HERE, "quelto", path))]


if _bdist_wheel is not None:

    class Wheel(_bdist_wheel):
        """bdist_wheel, tagged for the systems of the libraries it carries (a tag set such as
        py3-none-linux_x86_64.win32.win_amd64); pure Python when it carries none. The library is
        loaded through ctypes, not built against Python, so any Python 3 of those systems takes it,
        and the files stay where a pure package has them."""

        def get_tag(self):
            platforms = [tag for _, tag in carried()]
            return ("py3", "none", ".".join(platforms)) if platforms else super().get_tag()
else:

    class Wheel(setuptools.Command):
        """Stands in for the missing bdist_wheel: says what is missing."""

        user_options = []

        def initialize_options(self):
            pass

        def finalize_options(self):
            pass

        def run(self):
            _check()


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    _check()
    return _meta.prepare_metadata_for_build_wheel(metadata_directory, config_settings)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    _check()
    return _meta.build_wheel(wheel_directory, config_settings, metadata_directory)


def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
    _check()
    return _meta.prepare_metadata_for_build_editable(metadata_directory, config_settings)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    _check()
    return _meta.build_editable(wheel_directory, config_settings, metadata_directory)
