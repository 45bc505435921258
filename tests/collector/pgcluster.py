"""A PostgreSQL cluster of a test's own: made in a temporary folder, on a
free loopback port, started and stopped by the test.

The server refuses to run as root, so when the test runs as root (as CI
does) the cluster belongs to an unprivileged user: Debian's `postgres`
account when the package made one, else `nobody`.

    with Cluster() as db:
        conninfo = db.conninfo          # "host=127.0.0.1 port=N dbname=quelto user=quelto"
        db.sql("SELECT count(*) FROM records")
        db.restart()                    # stop and start on the same port
        db.terminate_backends()         # cut every other connection, as pg_terminate_backend does

`missing()` says why no cluster can be had here (no server installed), so
that a test can skip with the reason instead of passing.
"""
import glob
import os
import pwd
import shutil
import socket
import subprocess
import tempfile


def _bin_dir():
    """The newest installed server's programs; None when none is."""
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/pg_ctl"),
                   key=lambda p: int(p.split("/")[4]) if p.split("/")[4].isdigit() else 0)
    if found:
        return os.path.dirname(found[-1])
    ctl = shutil.which("pg_ctl")
    return os.path.dirname(ctl) if ctl else None


def missing():
    """Why no cluster can be made here, or None when one can."""
    d = _bin_dir()
    if d is None:
        return "no PostgreSQL server installed (Debian: apt-get install postgresql)"
    for tool in ("initdb", "pg_ctl", "psql", "postgres"):
        if not os.path.exists(os.path.join(d, tool)):
            return f"PostgreSQL's {tool} is missing from {d}"
    if os.geteuid() == 0 and shutil.which("runuser") is None:
        return "running as root without runuser (util-linux) to start the server as another user"
    return None


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cluster:
    """password: clients over TCP must give it (scram-sha-256); the test's own
    psql goes through the cluster's Unix socket, which trusts."""

    def __init__(self, user="quelto", dbname="quelto", password=None):
        why = missing()
        if why:
            raise RuntimeError(why)
        self.bin = _bin_dir()
        self.user = user
        self.dbname = dbname
        self.password = password
        self.port = None
        self.folder = None
        self.owner = None
        if os.geteuid() == 0:
            for name in ("postgres", "nobody"):
                try:
                    self.owner = pwd.getpwnam(name)
                    break
                except KeyError:
                    continue

    # ---- running the server's programs as the cluster's owner
    def _run(self, *args, check=True, capture=False, timeout=60):
        cmd = [os.path.join(self.bin, args[0]), *args[1:]]
        if self.owner is not None:
            cmd = ["runuser", "-u", self.owner.pw_name, "--", *cmd]
        return subprocess.run(cmd, check=check, timeout=timeout, text=True,
                              stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                              stderr=subprocess.PIPE if capture else subprocess.DEVNULL,
                              cwd=self.folder)

    @property
    def data(self):
        return os.path.join(self.folder, "data")

    @property
    def conninfo(self):
        """Over TCP, without the password."""
        return f"host=127.0.0.1 port={self.port} dbname={self.dbname} user={self.user} connect_timeout=5"

    def running(self):
        return self.folder is not None and os.path.exists(os.path.join(self.data, "postmaster.pid"))

    def start(self):
        if self.running():
            return self
        if self.folder is None:
            self.folder = tempfile.mkdtemp(prefix="quelto-pg-")
            os.chmod(self.folder, 0o755)
            if self.owner is not None:
                os.chown(self.folder, self.owner.pw_uid, self.owner.pw_gid)
            auth = ["-A", "trust"]
            if self.password is not None:
                pwfile = os.path.join(self.folder, "pwfile")
                with open(pwfile, "w") as f:
                    f.write(self.password + "\n")
                if self.owner is not None:
                    os.chown(pwfile, self.owner.pw_uid, self.owner.pw_gid)
                auth = ["--auth-local=trust", "--auth-host=scram-sha-256", "--pwfile=" + pwfile]
            self._run("initdb", "-D", self.data, "-U", self.user, *auth, "-E", "UTF8",
                      "--no-instructions", timeout=120)
            if self.password is not None:
                os.unlink(pwfile)
            self.port = _free_port()
        log = os.path.join(self.folder, "server.log")
        for attempt in range(3):
            r = self._run("pg_ctl", "-D", self.data, "-l", log, "-w", "-t", "30", "-o",
                          f"-p {self.port} -k {self.folder} -c listen_addresses=127.0.0.1 "
                          "-c fsync=on -c synchronous_commit=on -c max_connections=200",
                          "start", check=False)
            if r.returncode == 0:
                break
            self.port = _free_port()  # taken meanwhile by somebody else
        else:
            raise RuntimeError("the test cluster did not start: " + self.log_tail())
        if not getattr(self, "_made", False):
            self._run("createdb", "-h", self.folder, "-p", str(self.port), "-U", self.user, self.dbname)
            self._made = True
        return self

    def stop(self, mode="fast"):
        if self.folder and os.path.exists(os.path.join(self.data, "postmaster.pid")):
            self._run("pg_ctl", "-D", self.data, "-m", mode, "-w", "stop", check=False)

    def restart(self):
        self.stop()
        self.start()

    def sql(self, statement):
        """Runs one statement with psql; its rows as lists of strings."""
        r = self._run("psql", "-X", "-q", "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1",
                      "-h", self.folder, "-p", str(self.port), "-U", self.user, "-d", self.dbname,
                      "-c", statement, capture=True, check=False)
        if r.returncode != 0:
            raise RuntimeError("psql: %s: %s" % (statement[:200], r.stderr.strip()))
        return [line.split("\t") for line in r.stdout.splitlines() if line]

    def terminate_backends(self):
        """Cuts every client connection but psql's own."""
        return self.sql("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                        "WHERE pid <> pg_backend_pid() AND backend_type = 'client backend'")

    def log_tail(self, lines=20):
        try:
            with open(os.path.join(self.folder, "server.log")) as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return "(no server log)"

    def close(self):
        self.stop("immediate")
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()
