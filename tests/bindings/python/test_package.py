"""The package as a user gets it: pip installs it offline into a fresh virtual environment, where it
imports and polls the simulator; it finds the library by $QUELTO_LIB, next to the package, in the install
prefix or by the system's search, and says where it looked when it does not; the example runs."""
import os
import re
import shutil
import subprocess
import sys

from conftest import LIB, ROOT

PACKAGE = os.path.join(ROOT, "bindings", "python")


def run(python, code, env, cwd):
    return subprocess.run([python, "-c", code], env=env, cwd=cwd, capture_output=True, text=True, timeout=120)


def clean_env(**more):
    """The environment without the library's whereabouts."""
    env = {k: v for k, v in os.environ.items() if k not in ("QUELTO_LIB", "LD_LIBRARY_PATH", "PYTHONPATH")}
    env.update(more)
    return env


def copy_package(where):
    # A copy, so that the build leaves nothing in the source tree.
    shutil.copytree(PACKAGE, where, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    return where


def cmake_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(QueltoDll VERSION ([0-9.]+)", f.read()).group(1)


POLL = ("import quelto, sys\n"
        "with quelto.Line.tcp('127.0.0.1', %s) as line:\n"
        "    print(line.poll(1))\n"
        "    line.ack(1)\n"
        "    print(line.poll(1))\n"
        "print(quelto.__file__)\n")


def test_pip_installs_it_into_a_fresh_environment_where_it_polls_the_simulator(tmp_path, tcp):
    venv = tmp_path / "venv"
    # Debian's setuptools and wheel build it: no package index is reached.
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=120)
    python = str(venv / "bin" / "python")
    source = copy_package(str(tmp_path / "src"))
    install = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", source],
                             capture_output=True, text=True, timeout=300)
    assert install.returncode == 0, install.stdout + install.stderr
    tcp.sim.command("queue 1 " + b"installed".hex())
    result = run(python, POLL % tcp.sim.ready["line"], clean_env(QUELTO_LIB=LIB), str(tmp_path))
    assert result.returncode == 0, result.stderr
    record, nothing, where = result.stdout.splitlines()
    assert (record, nothing) == ("b'installed'", "None")
    assert where.startswith(str(venv)), where
    assert tcp.sim.kinds() == ["poll", "ack", "poll"]
    # Typed, and of the project's version.
    found = run(python, "import quelto, os; print(quelto.__version__, os.path.exists(os.path.join("
                "os.path.dirname(quelto.__file__), 'py.typed')))", clean_env(), str(tmp_path))
    assert found.stdout.split() == [cmake_version(), "True"], found.stderr
    # The library in the environment's prefix is found without $QUELTO_LIB.
    shutil.copy(LIB, str(venv / "lib" / "libQueltoDll.so"))
    prefix = run(python, "import quelto; print(quelto.load().path)", clean_env(), str(tmp_path))
    assert prefix.stdout.strip() == str(venv / "lib" / "libQueltoDll.so"), prefix.stderr


def test_without_the_library_it_says_where_it_looked(tmp_path):
    package = copy_package(str(tmp_path / "pkg"))
    env = clean_env(PYTHONPATH=package)
    result = run(sys.executable, "import quelto\nquelto.Line.tcp('127.0.0.1', 1)", env, str(tmp_path))
    assert result.returncode != 0
    message = result.stderr[result.stderr.index("quelto._flat.LibraryNotFound"):]
    for words in ("cannot load the QueltoDll library; looked for it:", "$QUELTO_LIB: not set",
                  "next to the package: %s/quelto/libQueltoDll.so: no such file" % package,
                  "in the install prefix: %s/lib/libQueltoDll.so" % sys.prefix,
                  "by the system's search: libQueltoDll.so: cannot open shared object file",
                  "Set QUELTO_LIB to the library's path"):
        assert words in message, message
    # An OSError, as a failed load has always been.
    assert run(sys.executable, "import quelto\ntry: quelto.load()\nexcept OSError: print('OSError')", env,
               str(tmp_path)).stdout == "OSError\n"
    # $QUELTO_LIB is the only place tried when it is set.
    wrong = run(sys.executable, "import quelto; quelto.load()", dict(env, QUELTO_LIB="/nowhere/lib.so"), str(tmp_path))
    assert "$QUELTO_LIB: /nowhere/lib.so: cannot open shared object file" in wrong.stderr
    assert "next to the package" not in wrong.stderr
    # Next to the package, it is found.
    shutil.copy(LIB, os.path.join(package, "quelto", "libQueltoDll.so"))
    beside = run(sys.executable, "import quelto; print(quelto.load().path)", env, str(tmp_path))
    assert beside.stdout.strip() == os.path.join(package, "quelto", "libQueltoDll.so"), beside.stderr


def test_the_example_poll_loop(tcp):
    records = [b"first record", b"second\r\n\xe9"]
    for r in records:
        tcp.sim.command("queue 1 " + r.hex())
    env = dict(os.environ, PYTHONPATH=PACKAGE)
    example = os.path.join(ROOT, "examples", "poll_loop.py")
    line = "127.0.0.1:" + tcp.sim.ready["line"]
    result = subprocess.run([sys.executable, example, line, "1"], env=env, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        'record 1 (12 bytes): 66 69 72 73 74 20 72 65 63 6f 72 64  "first record"',
        'record 2 (9 bytes): 73 65 63 6f 6e 64 0d 0a e9  "second..."',
        "terminal 1 has nothing more to send (2 records)"]
    assert tcp.sim.kinds() == ["poll", "ack", "poll", "ack", "poll"]
    refused = subprocess.run([sys.executable, example, "127.0.0.1:1", "1"], env=env, capture_output=True,
                             text=True, timeout=60)
    assert refused.returncode == 2
    assert "cannot open 127.0.0.1:1: open tcp 127.0.0.1:1: connect to 127.0.0.1:1: Connection refused" \
        in refused.stderr


def test_every_public_name_has_a_docstring():
    import inspect
    import quelto
    missing = []
    for name in quelto.__all__:
        thing = getattr(quelto, name)
        if not (inspect.isclass(thing) or inspect.isfunction(thing)):
            continue  # constants
        if not (thing.__doc__ or "").strip():
            missing.append(name)
        if inspect.isclass(thing) and thing.__module__.startswith("quelto"):
            for attribute, value in vars(thing).items():
                if isinstance(value, (classmethod, staticmethod)):
                    value = value.__func__
                if not attribute.startswith("_") and (inspect.isfunction(value) or isinstance(value, property)):
                    if not (value.__doc__ or "").strip():
                        missing.append("%s.%s" % (name, attribute))
    assert missing == []
