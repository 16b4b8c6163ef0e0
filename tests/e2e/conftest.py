"""Fixtures for end-to-end tests that drive the real binaries.

- initialised_database: a fresh database on the PG* test server, initialised by
  quorvex_initdb with the seed accounts' hash made from SEED_PASSWORD.
- deployment: a temporary working directory holding the server binary, a fresh
  CURVE key pair under settings/ and (via write_settings) server_setting.json.
- running_server: Quorvex_server started in a deployment, answering ping; at
  the end it is stopped with "TERMINATE" and must exit with code 0.
- server, client, tokens: one running server per module (module_server, made as
  the module's server_options say), one client of it and its accounts' tokens,
  shared by the module's tests.

The binaries are taken from QUORVEX_BIN_DIR (set by CTest), else build/bin.
The server's control endpoint is the fixed port 6523: CTest runs each module
through run_isolated, in a network namespace of its own with its own PG*
server, so modules run side by side but the tests of one module one by one.
"""

import atexit
import contextlib
import ctypes
import json
import os
import signal
import socket
import subprocess
import sys
import time
import uuid
from pathlib import Path

import pytest
import zmq

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qv_client  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
BIN_DIR = Path(os.environ.get("QUORVEX_BIN_DIR", REPO / "build" / "bin"))
SERVER = BIN_DIR / "Quorvex_server"
INITDB = BIN_DIR / "quorvex_initdb"

# The password of every seed account of an initialised database.
SEED_PASSWORD = "e2e Seed-Pass'42\\"
# Seed accounts: (user_id, role bits).
SEED_ACCOUNTS = [
    ("admin", 2),
    ("for_test_1", 8),
    ("for_test_2", 8),
    ("for_test_3", 8),
    ("for_test_4", 8),
    ("for_test_5", 8),
    ("for_test_mgr", 8),
]
TENANT_ID = 1

# "[%Y-%m-%d %H:%M:%S %z] [%L] [%s:%#] " (spdlog writes %z as +HH:MM).
LOG_LINE_PATTERN = r"^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} [+-]\d{2}:\d{2}\] \[[TDIWEC]\] \[[\w.]+:\d+\] "


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_until(condition, what, timeout_s=60.0, interval_s=0.05):
    """Polls condition() until it returns a true value and returns that value; fails the test
    with `what` after timeout_s. For waiting on an event of the server (a log line, a row, a
    lock), with a deadline a loaded machine keeps: a passing test never waits it out."""
    end = time.monotonic() + timeout_s
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            pytest.fail(f"{what}: not seen within {timeout_s} s")
        time.sleep(interval_s)


def wait_for_control_port(deadline_s=180.0):
    """Waits until the fixed control port 6523 is free (another test run's
    server may still hold it)."""
    end = time.monotonic() + deadline_s
    while True:
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", 6523))
            return
        except OSError:
            if time.monotonic() > end:
                pytest.fail("port 6523 stays in use")
            time.sleep(0.5)
        finally:
            s.close()


def _require_pg():
    if not os.environ.get("PGHOST") or not os.environ.get("PGPORT"):
        if os.environ.get("QUORVEX_REQUIRE_PG") == "1":
            pytest.fail("QUORVEX_REQUIRE_PG=1 but no PostgreSQL configured")
        pytest.skip("no PostgreSQL test server (PGHOST/PGPORT)")


def _require_binary(path):
    if not path.exists():
        pytest.skip(f"{path.name} is not built")


class PgServer:
    """The PG* test server, reached with psql."""

    def __init__(self):
        self.host = os.environ["PGHOST"]
        self.port = os.environ["PGPORT"]
        self.user = os.environ.get("PGUSER", "postgres")
        self.password = os.environ.get("PGPASSWORD", "")

    def env(self):
        env = dict(os.environ)
        env.update(PGHOST=self.host, PGPORT=self.port, PGUSER=self.user, PGPASSWORD=self.password)
        return env

    def psql(self, sql, database="postgres"):
        """Runs sql; returns the rows as lists of texts (unaligned, '|' separated)."""
        out = subprocess.run(
            ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-A", "-t", "-F", "\x1f", "-d", database, "-c", sql],
            env=self.env(), capture_output=True, text=True, check=True)
        return [line.split("\x1f") for line in out.stdout.splitlines() if line]


def hash_password(password):
    """Argon2id hash of password, made by quorvex_initdb --hash-password."""
    out = subprocess.run([str(INITDB), "--hash-password"], input=password + "\n", capture_output=True,
                         text=True, check=True, timeout=60)
    return out.stdout.strip()


class Database:
    """One initialised tenant database."""

    def __init__(self, pg, name, seed_password, seed_hash):
        self.pg = pg
        self.name = name
        self.host = pg.host
        self.port = pg.port
        self.user = pg.user
        self.password = pg.password
        self.seed_password = seed_password
        self.seed_hash = seed_hash
        self.seed_accounts = SEED_ACCOUNTS

    def sql(self, statement):
        return self.pg.psql(statement, database=self.name)


def _initialise(pg, name, seed_hash):
    env = pg.env()
    env["QUORVEX_SEED_PASSWORD_HASH"] = seed_hash
    cmd = [str(INITDB), "--database_host", pg.host, "--database_port", pg.port, "--database_name", name,
           "--database_user_name", pg.user, "--database_ssl_mode", "disable"]
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, f"quorvex_initdb failed: {out.stdout}{out.stderr}"


@pytest.fixture(scope="session")
def pg_server():
    _require_pg()
    return PgServer()


@pytest.fixture(scope="session")
def _template_database(pg_server):
    """Initialised once per test session; every test gets a copy."""
    _require_binary(INITDB)
    seed_hash = hash_password(SEED_PASSWORD)
    name = f"qv_e2e_tpl_{uuid.uuid4().hex[:12]}"
    pg_server.psql(f'CREATE DATABASE "{name}"')
    try:
        _initialise(pg_server, name, seed_hash)
        yield name, seed_hash
    finally:
        pg_server.psql(f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)')


@pytest.fixture
def initialised_database(pg_server, _template_database):
    template, seed_hash = _template_database
    name = f"qv_e2e_{uuid.uuid4().hex[:12]}"
    pg_server.psql(f'CREATE DATABASE "{name}" TEMPLATE "{template}"')
    try:
        yield Database(pg_server, name, SEED_PASSWORD, seed_hash)
    finally:
        pg_server.psql(f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)')


@contextlib.contextmanager
def module_server(pg_server, template_database, tmp_path_factory, label, prepare=None, settings=None,
                  timezone=None, thread_count=2):
    """One running server on its own copy of the template database, shared by a test module.

    prepare(db) seeds the copy before the server starts; timezone is the copy's session time zone;
    settings(deployment, db) gives the keyword arguments of Deployment.write_settings (default: the
    copy's one tenant and thread_count workers). The server must exit with 0 when the module ends;
    the copy is dropped either way."""
    template, seed_hash = template_database
    name = f"qv_e2e_{label}_{uuid.uuid4().hex[:12]}"
    pg_server.psql(f'CREATE DATABASE "{name}" TEMPLATE "{template}"')
    try:
        if timezone:
            pg_server.psql(f"ALTER DATABASE \"{name}\" SET timezone = '{timezone}'")
        db = Database(pg_server, name, SEED_PASSWORD, seed_hash)
        if prepare:
            prepare(db)
        deployment = Deployment(tmp_path_factory.mktemp(label) / "server")
        deployment.write_settings(**(settings(deployment, db) if settings else
                                     {"db": db, "thread_count": thread_count}))
        srv = deployment.start_ready()
        srv.database = db
        try:
            yield srv
        finally:
            if srv.alive():
                code = srv.stop()
                assert code == 0, f"server exited with {code}; log:\n{deployment.log()}"
    finally:
        pg_server.psql(f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)')


# The shared server of each module that uses the `server` fixture below, by module name.
_shared_servers = {}


@pytest.fixture(scope="module")
def server_options():
    """How the module's shared server is made: keyword arguments of module_server (prepare,
    timezone, thread_count, settings). None here: two workers on an unchanged copy of the
    template database. A module whose server needs seed rows or other settings overrides this
    fixture, never `server` itself."""
    return {}


@pytest.fixture(scope="module")
def server(pg_server, _template_database, tmp_path_factory, request, server_options):
    """One running server shared by the tests of a module, made as server_options says, on its
    own copy of the template database. A test that stops, disturbs or reconfigures its server
    takes running_server (a fresh one) instead.

    Only one server at a time can hold the fixed control port, so in a module that has both
    kinds of test the shared server's tests run first and the server stops after the last of
    them (see pytest_collection_modifyitems)."""
    label = request.module.__name__.rpartition(".")[2].removeprefix("test_")
    stack = contextlib.ExitStack()
    request.addfinalizer(stack.close)
    srv = stack.enter_context(module_server(pg_server, _template_database, tmp_path_factory, label,
                                            **server_options))
    _shared_servers[request.module.__name__] = stack
    return srv


_LAST_SHARED_SERVER_USER = pytest.StashKey[bool]()


def _uses_shared_server(item):
    """The test takes the `server` fixture of this file (not a module's own)."""
    info = getattr(item, "_fixtureinfo", None)
    defs = info.name2fixturedefs.get("server") if info else None
    return bool(defs) and defs[-1].func is getattr(server, "__wrapped__", server)


@pytest.hookimpl(trylast=True)
def pytest_collection_modifyitems(items):
    """Within each module, the tests on the shared server first (in their order), then the rest;
    where there are others, the last test on the shared server is marked to stop it when it ends
    (else it stops with the module, after the module's fixtures that use it)."""
    start = 0
    while start < len(items):
        end = start
        while end < len(items) and items[end].module is items[start].module:
            end += 1
        group = items[start:end]
        sharing = [item for item in group if _uses_shared_server(item)]
        others = [item for item in group if not _uses_shared_server(item)]
        if sharing and others:
            items[start:end] = sharing + others
            sharing[-1].stash[_LAST_SHARED_SERVER_USER] = True
        start = end


@pytest.fixture(autouse=True)
def _stop_shared_server_after_its_last_test(request):
    yield
    if request.node.stash.get(_LAST_SHARED_SERVER_USER, False):
        stack = _shared_servers.pop(request.module.__name__, None)
        if stack is not None:
            stack.close()


@pytest.fixture(scope="module")
def client(server):
    """One client of the module's server (60-s receive time-out), shared by its tests."""
    with server.client(timeout_ms=60000) as c:
        yield c


class Tokens(dict):
    """Session tokens of the module's server by account name, logged in on first use (a login
    costs a password hash). "visitor" is an account with the visitor role (4), made on first use."""

    VISITOR = "e2e_visitor"
    VISITOR_PASSWORD = "visitor pw"

    def __init__(self, server, client):
        super().__init__()
        self.server = server
        self.client = client

    def __missing__(self, user):
        db = self.server.database
        if user == "visitor":
            reply = self.client.call([qv_client.CREATE_ACCOUNT, self["admin"], self.VISITOR, self.VISITOR_PASSWORD])
            assert reply[2] == 1, reply
            db.sql(f"UPDATE tbl_employee SET role = 4 WHERE user_id = '{self.VISITOR}'")
            token = login_token(self.client, self.VISITOR, self.VISITOR_PASSWORD)
        else:
            token = login_token(self.client, user, db.seed_password)
        self[user] = token
        return token


@pytest.fixture(scope="module")
def tokens(server, client):
    """Tokens of the module's server (see Tokens): tokens["admin"], tokens["for_test_1"],
    tokens["visitor"]."""
    return Tokens(server, client)


def login_token(client, user, password):
    """Logs user in to the tenant TENANT_ID; returns the session token."""
    reply = client.call([qv_client.LOGIN, TENANT_ID, user, password])
    assert reply[0] == 401, reply
    return qv_client.Token.from_reply(reply[1])


def tenant_settings(db, tenant_id=TENANT_ID, file_path=None, **overrides):
    """One tenant object of the settings file for database db."""
    tenant = {
        "tenant_name": f"tenant {tenant_id}",
        "tenant_id": tenant_id,
        "file_path": file_path or "/tmp/quorvex-e2e-store",
        "max_upload_file_size": 1048576,
        "max_single_upload_size": 2048,
        "chunk_size": 256,
        "database_host": db.host,
        "database_port": str(db.port),
        "database_name": db.name,
        "database_user_name": db.user,
        "database_user_password": db.password,
        "database_ssl_mode": "disable",
    }
    tenant.update(overrides)
    return tenant


class Deployment:
    """A server working directory: binary, settings/, keys, log."""

    def __init__(self, root):
        self.root = Path(root)
        self.settings_dir = self.root / "settings"
        self.settings_dir.mkdir(parents=True)
        self.settings_file = self.settings_dir / "server_setting.json"
        self.log_file = self.root / "quorvex_server.log"
        self.store = self.root / "store"
        self.store.mkdir()
        self.work_port = free_port()
        self.server = self.root / "Quorvex_server"
        if SERVER.exists():
            os.symlink(SERVER, self.server)
        self.public_key, self.secret_key = self.write_keys()

    def write_keys(self):
        public, secret = (k.decode("ascii") for k in zmq.curve_keypair())
        secret_file = self.settings_dir / "curve_server_secret.key"
        public_file = self.settings_dir / "curve_server_public.key"
        fd = os.open(secret_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(secret + "\n")
        public_file.write_text(public + "\n")
        os.chmod(public_file, 0o644)
        return public, secret

    def write_settings(self, settings=None, *, db=None, thread_count=2, tenants=None, raw=None, **root):
        """Writes settings/server_setting.json.

        raw: exact file text. settings: the whole JSON value. Otherwise built from
        db (one tenant) or tenants, thread_count and further root keys.
        """
        if raw is not None:
            self.settings_file.write_text(raw)
            return
        if settings is None:
            if tenants is None:
                tenants = [tenant_settings(db, file_path=str(self.store))] if db is not None else []
            settings = {"work_port": self.work_port, "thread_count": thread_count, "tenant": tenants}
            settings.update(root)
        self.settings_file.write_text(json.dumps(settings, indent=4, ensure_ascii=False))

    def log(self):
        return self.log_file.read_text(encoding="utf-8", errors="replace") if self.log_file.exists() else ""

    def log_lines(self):
        return self.log().splitlines()

    def wait_for_log(self, text, count=1, timeout_s=60.0):
        """Waits until the log holds text at least count times (the server flushes every line)."""
        wait_until(lambda: self.log().count(text) >= count, f"{count} x {text!r} in the log", timeout_s)

    def start(self):
        _require_binary(SERVER)
        wait_for_control_port()
        return ServerProcess(self)

    def start_ready(self, attempts=3):
        """Starts the server and waits for its ping; retries when another
        server (of a concurrent test run) held the control port."""
        for attempt in range(attempts):
            server = self.start()
            try:
                return server.wait_ready()
            except AssertionError:
                if attempt + 1 == attempts or "Failed to bind ZMQ PAIR socket" not in self.log():
                    raise

    def run_to_exit(self, timeout=60):
        """Runs the server until it exits by itself; returns (exit code, log text)."""
        _require_binary(SERVER)
        proc = subprocess.run([str(self.server)], cwd=self.root, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout, preexec_fn=_die_with_parent)
        return proc.returncode, self.log()

    def client(self, timeout_ms=5000):
        return qv_client.QvClient(self.work_port, self.public_key, timeout_ms=timeout_ms)

    def dealer(self):
        return qv_client.QvDealer(self.work_port, self.public_key)


def _die_with_parent():
    """Child side: the server gets SIGTERM when the test process dies, so no
    stray server keeps the fixed control port."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


_started = []


@atexit.register
def _kill_leftovers():
    for proc in _started:
        if proc.poll() is None:
            proc.kill()


class ServerProcess:
    """A started Quorvex_server; stop() sends TERMINATE and returns the exit code."""

    def __init__(self, deployment):
        self.deployment = deployment
        self.output = open(deployment.root / "stdout.txt", "wb")
        self.proc = subprocess.Popen([str(deployment.server)], cwd=deployment.root, stdout=self.output,
                                     stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)
        _started.append(self.proc)

    def alive(self):
        return self.proc.poll() is None

    def wait_ready(self, deadline_s=30.0):
        ok = qv_client.wait_for_ping(self.deployment.work_port, self.deployment.public_key, deadline_s,
                                     is_alive=self.alive)
        if not ok:
            self.kill()
            raise AssertionError(f"server did not answer ping; log:\n{self.deployment.log()}")
        return self

    def client(self, timeout_ms=5000):
        return self.deployment.client(timeout_ms)

    # How long one TERMINATE is given before it is sent again.
    TERMINATE_RESEND_S = 10

    def stop(self, timeout=60):
        """Sends TERMINATE and waits for the exit code. The control port drops the peer of a
        message it ignores and opens again; a command that meets the port while it reopens
        is lost with that connection, so it is sent again while the server runs."""
        end = time.monotonic() + timeout
        try:
            while True:
                if self.alive():
                    qv_client.send_terminate()
                try:
                    return self.proc.wait(timeout=max(0.1, min(self.TERMINATE_RESEND_S, end - time.monotonic())))
                except subprocess.TimeoutExpired:
                    if time.monotonic() >= end:
                        self.proc.kill()
                        self.proc.wait()
                        raise AssertionError(
                            f"server did not stop on TERMINATE; log:\n{self.deployment.log()}") from None
        finally:
            self.output.close()

    def kill(self):
        if self.alive():
            self.proc.kill()
            self.proc.wait()
        self.output.close()


@pytest.fixture
def deployment(tmp_path):
    return Deployment(tmp_path / "server")


@pytest.fixture
def running_server(deployment, initialised_database):
    """The server on a fresh initialised database, two workers, answering ping."""
    deployment.write_settings(db=initialised_database)
    server = deployment.start_ready()
    server.database = initialised_database
    yield server
    if server.alive():
        code = server.stop()
        assert code == 0, f"server exited with {code}; log:\n{deployment.log()}"
