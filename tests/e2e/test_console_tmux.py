"""The manager console Quorvex_Dravo driven under tmux in a temporary
deployment with the real Quorvex_server and a real PostgreSQL database.

The console finds its folder from /proc/self/exe, so its binary is copied
(not linked) into the deployment; the server binary lies beside it.
"""

import json
import os
import re
import shutil
import socket
import stat
import subprocess
import time
import types
import uuid

import pytest

from conftest import BIN_DIR, SEED_PASSWORD, Deployment, _require_binary, hash_password, tenant_settings
import qv_client

CONSOLE = BIN_DIR / "Quorvex_Dravo"
SERVER_VERSION = "26.10.2"


class Console:
    """Quorvex_Dravo in a private tmux server of its own."""

    def __init__(self, program, working_directory, env, columns=170, rows=60):
        self.socket = f"qvdv_{uuid.uuid4().hex[:8]}"
        command = ["env"] + [f"{k}={v}" for k, v in env.items()] + [str(program)]
        self._tmux("new-session", "-d", "-s", "dv", "-x", str(columns), "-y", str(rows), "-c",
                   str(working_directory),
                   " ".join(_shell_quote(part) for part in command))
        self.screens = []

    def _tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, *args], capture_output=True, text=True)

    def running(self):
        return self._tmux("has-session", "-t", "dv").returncode == 0

    def keys(self, *keys):
        for key in keys:
            self._tmux("send-keys", "-t", "dv", key)
            time.sleep(0.05)

    def type(self, text):
        self._tmux("send-keys", "-t", "dv", "-l", text)
        time.sleep(0.1)

    def screen(self):
        text = self._tmux("capture-pane", "-p", "-t", "dv").stdout
        self.screens.append(text)
        return text

    def wait_for(self, *needles, timeout=20.0, absent=()):
        deadline = time.monotonic() + timeout
        while True:
            text = self.screen()
            if all(n in text for n in needles) and not any(a in text for a in absent):
                return text
            if time.monotonic() > deadline:
                raise AssertionError(f"waited for {needles} (absent {absent}); screen:\n{text}")
            time.sleep(0.2)

    def close(self):
        self._tmux("kill-server")


def _shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


@pytest.fixture
def console_deployment(tmp_path, pg_server):
    _require_binary(CONSOLE)
    if shutil.which("tmux") is None:
        pytest.skip("tmux is not installed")
    (tmp_path / "server").mkdir()
    deployment = Deployment(tmp_path / "server")
    _require_binary(deployment.server)
    shutil.copy2(CONSOLE, deployment.root / "Quorvex_Dravo")
    name = f"qv_e2e_dv_{uuid.uuid4().hex[:12]}"
    pg_server.psql(f'CREATE DATABASE "{name}"')
    try:
        yield deployment, name
    finally:
        pg_server.psql(f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)')


def _control_port_in_use():
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", 6523)) == 0


def test_console_checks_initialises_starts_and_stops_the_server(console_deployment, pg_server):
    deployment, database = console_deployment
    # The console stops whatever server listens on the fixed control port.
    assert not _control_port_in_use(), "another server holds the control port 6523"
    password = pg_server.password
    assert len(password) >= 8
    # A settings file whose password has the wrong JSON type: the console
    # reads the fields before it and keeps its own texts for the rest.
    deployment.write_settings(raw=json.dumps({
        "tenant": [{
            "database_host": pg_server.host,
            "database_name": database,
            "database_port": str(pg_server.port),
            "database_ssl_mode": "disable",
            "database_user_name": pg_server.user,
            "database_user_password": 0,
        }],
        "thread_count": 2,
        "work_port": deployment.work_port,
    }))
    # A log from earlier runs, longer than the log window.
    deployment.log_file.write_text("".join(f"earlier run line {i:03d}\n" for i in range(300)))
    env = {"TERM": "xterm-256color", "QUORVEX_SEED_PASSWORD_HASH": hash_password(SEED_PASSWORD),
           "QUORVEX_DB_PASSWORD": ""}
    # Started from another folder: settings, log and server are still found
    # beside the console.
    elsewhere = deployment.root.parent / "elsewhere"
    elsewhere.mkdir()
    console = Console(deployment.root / "Quorvex_Dravo", elsewhere, env)
    try:
        _drive(console, deployment, pg_server, database, password)
    finally:
        console.close()
        if _server_answers(deployment):
            qv_client.send_terminate()
        for text in console.screens:
            assert password not in text


def _server_answers(deployment):
    try:
        with deployment.client(timeout_ms=300) as client:
            client.ping()
        return True
    except Exception:
        return False


def _drive(console, deployment, pg_server, database, password):
    # Initial screen: Chinese, status unknown, both checks waiting.
    text = console.wait_for("Quorvex_Dravo 26.10.1", "服务器", "未知", "检测中", "配置检查", "初始化数据库",
                            "用户信息配置", "日志")
    assert text.count("待检查") == 2
    assert database in text and str(deployment.work_port) in text
    assert "user_id" in text  # read stopped at the password
    # The log window shows the log's last line, selected, although the focus
    # is on the language button; one line carries the mark.
    text = console.wait_for("> earlier run line 299")
    assert "earlier run line 000" not in text
    assert text.count("> ") == 1, text

    # English.
    console.keys("Right", "Enter")
    console.wait_for("Exit", "Check Config", "initialized database", "User Info Config", "Server ",
                     absent=("退出",))

    # A failing check: the user ID is still the placeholder.
    console.keys("Down", "Enter")
    console.wait_for("The user ID must be a positive integer")

    # Fill in the user ID, the user name, the password and the file path. In
    # a one-line input, Down first moves the cursor to the end of the text and
    # only then leaves; Right leaves at the end of the text.
    console.keys("Down", *["DC"] * len("user_id"))
    console.type("1")
    console.keys("Right", *["DC"] * len("user_name"))
    console.type("acme")
    console.keys("Down", "Down", "Down", "Down", "Down", "Tab")  # to the password
    console.type(password)
    console.keys("Down", "Down", "Down", *["DC"] * len("/srv/Quorvex_file_store"))
    console.type(str(deployment.store))
    console.wait_for(str(deployment.store), "acme", "\u2022" * len(password))
    # Up to the header row, then down to the Check Config button.
    console.keys(*["Up"] * 15, "Down", "Enter")
    console.wait_for("Pass")

    written = json.loads(deployment.settings_file.read_text())
    tenant = written["tenant"][0]
    assert (tenant["tenant_id"], tenant["tenant_name"], tenant["database_user_password"]) == (1, "acme", password)
    assert tenant["file_path"] == str(deployment.store)
    assert isinstance(tenant["database_port"], str)
    assert written["work_port"] == deployment.work_port
    assert stat.S_IMODE(os.stat(deployment.settings_file).st_mode) == 0o600

    # Database initialisation.
    console.keys("Right", "Enter")
    console.wait_for("Database initialized successfully.", timeout=120)
    assert pg_server.psql("SELECT count(*) FROM tbl_employee", database=database) == [["7"]]

    # Start and stop three times from the same console session: every stop
    # ends the server it is sent to.
    console.keys("Right")
    console.wait_for("Start Server", "DEAD", timeout=20)
    for run in range(1, 4):
        console.keys("Enter")
        console.wait_for("Checking", "UNKNOWN", timeout=10)
        console.wait_for("Stop Server", "RUNNING", f"Server {SERVER_VERSION}", timeout=30)
        assert _server_answers(deployment)

        if run == 1:
            # The log view follows the server's log: a new line appears
            # selected, the focus still on the start/stop button.
            marker = f"console e2e marker {uuid.uuid4().hex[:8]}"
            with open(deployment.log_file, "a", encoding="utf-8") as log:
                log.write(marker + "\n")
            console.wait_for("> " + marker, timeout=30)

        console.keys("Enter")
        console.wait_for("Checking", timeout=10)
        console.wait_for("Start Server", "DEAD", f"Server {SERVER_VERSION}", timeout=30)
        assert not _server_answers(deployment), f"stop {run} left the server running"
        assert deployment.log().count("Quorvex Server exited") == run
        # The server's last line is in view, marked.
        console.wait_for("> " + deployment.log_lines()[-1][:60], timeout=30)

    # Exit: the header row keeps the English button selected.
    console.keys(*["Up"] * 3, "Right", "Enter")
    deadline = time.monotonic() + 15
    while console.running() and time.monotonic() < deadline:
        time.sleep(0.2)
    assert not console.running(), console.screen()


def _status_boxes(text):
    """The texts inside the two status boxes of the action row (between the
    buttons, whose light borders look the same)."""
    row = next((line for line in text.splitlines() if "│" in line and ("Config" in line or "配置检查" in line)), "")
    parts = [part.strip() for part in re.findall(r"│([^│]*)│", row)]
    return [parts[1], parts[3]] if len(parts) >= 4 else parts


def _wait_for_boxes(console, expected, timeout=20.0):
    """Waits until the two status boxes hold expected (a pair of allowed-text tuples)."""
    deadline = time.monotonic() + timeout
    while True:
        text = console.screen()
        boxes = _status_boxes(text)
        if len(boxes) == 2 and all(box in allowed for box, allowed in zip(boxes, expected)):
            return text
        if time.monotonic() > deadline:
            raise AssertionError(f"waited for the status boxes {expected}; screen:\n{text}")
        time.sleep(0.2)


def test_console_at_80_by_24_keeps_results_legible_and_the_log_lets_go(console_deployment, pg_server):
    deployment, database = console_deployment
    assert not _control_port_in_use(), "another server holds the control port 6523"
    db = types.SimpleNamespace(host=pg_server.host, port=pg_server.port, name=database, user=pg_server.user,
                               password=pg_server.password)
    deployment.write_settings(tenants=[tenant_settings(db, file_path=str(deployment.store), tenant_name="acme")])
    deployment.log_file.write_text("".join(f"earlier run line {i:03d}\n" for i in range(138)))
    env = {"TERM": "xterm-256color", "QUORVEX_SEED_PASSWORD_HASH": hash_password(SEED_PASSWORD),
           "QUORVEX_DB_PASSWORD": ""}
    console = Console(deployment.root / "Quorvex_Dravo", deployment.root, env, columns=80, rows=24)
    try:
        console.wait_for("> earlier run line 137")
        console.keys("Right", "Enter")  # English
        console.wait_for("Check Config", absent=("退出",))

        # Into the log view at the bottom (an input takes a first Down to
        # its text's end), up a few lines: the reader's line.
        console.keys(*["Down"] * 20, "Up", "Up", "Up")
        console.wait_for("> earlier run line 134")
        console.keys("PPage")
        text = console.wait_for("> earlier run line 1", absent=("> earlier run line 134",))
        # Tab leaves the log for the Check Config button (one key, whatever
        # the line) and the view follows the log again: Enter runs the check.
        console.keys("Tab")
        console.wait_for("> earlier run line 137")
        console.keys("Enter")
        _wait_for_boxes(console, (("Pass",), ("Wait",)))

        console.keys("Right", "Enter")
        _wait_for_boxes(console, (("Pass",), ("Done",)), timeout=120)
        assert pg_server.psql("SELECT count(*) FROM tbl_employee", database=database) == [["7"]]

        # The same results in Chinese.
        console.keys("Up", "Left", "Left", "Enter")
        _wait_for_boxes(console, (("通过",), ("成功", "初始化数据库成功")))

        # Esc leaves the log view too.
        console.keys(*["Down"] * 20, "Up", "Up")
        console.wait_for("> earlier run line 135")
        console.keys("Escape")
        console.wait_for("> earlier run line 137")
    finally:
        console.close()
        if _server_answers(deployment):
            qv_client.send_terminate()
