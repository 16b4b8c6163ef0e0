"""scripts/run on the embedded default: --server (first run, Ctrl-C, second
run) and the console mode with a stand-in console."""

import json
import os
import re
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


def _start(var, *args, build_dir=BIN_DIR.parent, psql_log=None):
    """scripts/run with the caller's PG* variables (the test cluster's) left
    in its environment: none of them may reach the console or the server.
    With psql_log, every psql command line the script runs is logged there."""
    if not SERVER.exists():
        pytest.skip("Quorvex_server is not built")
    wait_for_control_port()
    env = dict(os.environ, QUORVEX_VAR=str(var), QUORVEX_BUILD_DIR=str(build_dir), QUORVEX_SKIP_BUILD="1")
    if psql_log is not None:
        shim = psql_log.parent / "shim"
        shim.mkdir(exist_ok=True)
        (shim / "psql").write_text('#!/bin/sh\nprintf \'%s\\n\' "$*" >> "$QV_PSQL_LOG"\nexec /usr/bin/psql "$@"\n')
        (shim / "psql").chmod(0o755)
        env.update(PATH=f"{shim}:{env['PATH']}", QV_PSQL_LOG=str(psql_log))

    def own_group_with_default_interrupt():
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.setpgrp()

    return subprocess.Popen([str(SCRIPT), *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            preexec_fn=own_group_with_default_interrupt)


def _environment_of(program):
    """The environment of the running process started as program."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if os.readlink(entry / "exe") == str(program):
                raw = (entry / "environ").read_bytes()
                return dict(item.split("=", 1) for item in raw.decode().split("\0") if "=" in item)
        except OSError:
            continue
    raise AssertionError(f"no running process of {program}")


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
    with QvClient(settings["work_port"], key, timeout_ms=60000) as client:
        assert client.ping() == PING_REPLY
        reply = client.call([LOGIN, 1, "admin", password])
        assert reply[0] == 401, reply
        assert reply[3] == [2]
    return settings, key


def _readme_client_example(var):
    """Runs the README's client example, as written, from the repository root."""
    readme = (REPO / "README.md").read_text()
    block = re.search(r"<!-- client-example -->\n```sh\n(.*?)```\n<!-- /client-example -->", readme, re.S)
    assert block, "the README has no client example"
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env["QUORVEX_VAR"] = str(var)
    done = subprocess.run(["bash", "-c", block.group(1)], cwd=REPO, env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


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
    psql_log = var.parent / "psql.log"
    proc = _start(var, "--server", psql_log=psql_log)
    _wait_started(var, proc, 1)
    try:
        settings, key = _login_admin(var)
        server_env = _environment_of(var / "server" / "Quorvex_server")
        example = _readme_client_example(var)
        assert re.fullmatch(r"part \d+ prefix EX version 65001 name hex bolt release D check O modifier for_test_1\n",
                            example), example
    finally:
        code, out = _interrupt(proc)
    assert code == 0, out
    # The server's only credentials are those of its settings file.
    assert not [k for k in server_env if k.startswith("PG")], server_env.keys()
    database_password = (var / "database_password").read_text().strip()
    superuser_password = (var / "pg" / "superuser_password").read_text().strip()
    assert database_password not in "\n".join(server_env.values())
    assert superuser_password not in "\n".join(server_env.values())
    # No password on a psql command line, where the process list shows it.
    commands = psql_log.read_text()
    assert database_password not in commands and superuser_password not in commands, commands
    for secret in ("admin_password", "database_password"):
        assert (var / secret).stat().st_mode & 0o777 == 0o600
    assert (var / "server" / "settings" / "curve_server_secret.key").stat().st_mode & 0o777 == 0o600
    assert (var / "server" / "Quorvex_server").exists()
    password = (var / "admin_password").read_text().strip()
    assert out.count(password) == 1, "the generated password is shown exactly once"
    assert "Quorvex Server exited" in (var / "server" / "quorvex_server.log").read_text()
    assert not _cluster_running(var)

    proc = _start(var, "--server")
    _wait_started(var, proc, 2)
    settings_again, key_again = _login_admin(var)
    assert settings_again["work_port"] == settings["work_port"]
    assert key_again == key
    code, out = _interrupt(proc)
    assert code == 0, out
    assert password not in out
    assert "already initialized" in out.lower() or "already initialised" in out.lower()
    assert not _cluster_running(var)


def test_console_mode_gives_the_console_no_pg_variables_and_names_the_password_file(var_dir, tmp_path):
    """A stand-in console records its environment; after it exits the script
    says where the seed accounts' password is kept."""
    build = tmp_path / "build"
    (build / "bin").mkdir(parents=True)
    for program in ("Quorvex_server", "quorvex_initdb"):
        (build / "bin" / program).symlink_to(BIN_DIR / program)
    console = build / "bin" / "Quorvex_Dravo"
    console.write_text("#!/bin/sh\nenv > console_environment\necho 'stand-in console ran'\n")
    console.chmod(0o755)

    proc = _start(var_dir, build_dir=build)
    out, _ = proc.communicate(timeout=180)
    out = out.decode()
    assert proc.returncode == 0, out
    environment = (var_dir / "server" / "console_environment").read_text().splitlines()
    assert not [line for line in environment if line.startswith("PG")], environment
    after_console = out.split("stand-in console ran", 1)[1]
    assert f"kept in\n  {var_dir}/admin_password" in after_console, out
    password = (var_dir / "admin_password").read_text().strip()
    assert password not in after_console
