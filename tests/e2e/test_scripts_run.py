"""scripts/run --server on the embedded default: first run, Ctrl-C, second run."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from conftest import BIN_DIR, REPO, SERVER, wait_for_control_port
from qv_client import LOGIN, PING_REPLY, QvClient, read_key

SCRIPT = REPO / "scripts" / "run"


def _start(var):
    if not SERVER.exists():
        pytest.skip("Quorvex_server is not built")
    wait_for_control_port()
    env = dict(os.environ, QUORVEX_VAR=str(var), QUORVEX_BUILD_DIR=str(BIN_DIR.parent), QUORVEX_SKIP_BUILD="1")
    for key in ("PGHOST", "PGPORT", "PGUSER", "PGPASSWORD", "PGDATABASE"):
        env.pop(key, None)

    def own_group_with_default_interrupt():
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.setpgrp()

    return subprocess.Popen([str(SCRIPT), "--server"], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            preexec_fn=own_group_with_default_interrupt)


def _wait_started(var, proc, starts, deadline_s=120):
    """Waits until the server log holds `starts` start lines."""
    log = var / "server" / "quorvex_server.log"
    end = time.monotonic() + deadline_s
    while time.monotonic() < end and proc.poll() is None:
        if log.exists() and log.read_text().count("Quorvex Server started successfully") >= starts:
            return
        time.sleep(0.3)
    out = proc.stdout.read().decode() if proc.poll() is not None else ""
    raise AssertionError(f"server did not start: {out}")


def _interrupt(proc):
    """Ctrl-C as a terminal sends it: to the whole foreground process group."""
    os.killpg(proc.pid, signal.SIGINT)
    out, _ = proc.communicate(timeout=90)
    return proc.returncode, out.decode()


def _cluster_running(var):
    return (var / "pg" / "data" / "postmaster.pid").exists()


def _login_admin(var):
    settings = json.loads((var / "server" / "settings" / "server_setting.json").read_text())
    key = read_key(var / "server" / "settings" / "curve_server_public.key")
    password = (var / "admin_password").read_text().strip()
    with QvClient(settings["work_port"], key) as client:
        assert client.ping() == PING_REPLY
        reply = client.call([LOGIN, 1, "admin", password])
        assert reply[0] == 401, reply
        assert reply[3] == [2]
    return settings, key


@pytest.fixture
def var_dir():
    """A var/ directory the postgres user can reach (pytest's tmp_path is 0700)."""
    base = Path(tempfile.mkdtemp(prefix="qv-run-"))
    base.chmod(0o755)
    yield base / "var"
    pid_file = base / "var" / "pg" / "data" / "postmaster.pid"
    if pid_file.exists():  # a cluster a failed run left behind
        os.kill(int(pid_file.read_text().split()[0]), signal.SIGTERM)
        time.sleep(2)
    shutil.rmtree(base, ignore_errors=True)


def test_first_run_sets_up_everything_and_second_run_reuses_it(var_dir):
    var = var_dir
    proc = _start(var)
    _wait_started(var, proc, 1)
    settings, key = _login_admin(var)
    for secret in ("admin_password", "database_password"):
        assert (var / secret).stat().st_mode & 0o777 == 0o600
    assert (var / "server" / "settings" / "curve_server_secret.key").stat().st_mode & 0o777 == 0o600
    assert (var / "server" / "Quorvex_server").exists()
    code, out = _interrupt(proc)
    assert code == 0, out
    password = (var / "admin_password").read_text().strip()
    assert out.count(password) == 1, "the generated password is shown exactly once"
    assert "Quorvex Server exited" in (var / "server" / "quorvex_server.log").read_text()
    assert not _cluster_running(var)

    proc = _start(var)
    _wait_started(var, proc, 2)
    settings_again, key_again = _login_admin(var)
    assert settings_again["work_port"] == settings["work_port"]
    assert key_again == key
    code, out = _interrupt(proc)
    assert code == 0, out
    assert password not in out
    assert "already initialized" in out.lower() or "already initialised" in out.lower()
    assert not _cluster_running(var)
