"""Control endpoint, stop signals, idle-worker dispatch and shutdown speed of
the real Quorvex_server."""

import re
import signal
import socket
import subprocess
import threading
import time

import pytest
import zmq

import qv_client
from conftest import TENANT_ID, login_token, wait_until
from qv_client import LOGIN, PING, PING_REPLY, STOP_WORKER, decode, encode

CONTROL_PORT = 6523
EXITED = "Quorvex Server exited"
IGNORED = "Ignored a control message of"


def control_send(frames, linger_ms=1000):
    """Sends one message of raw frames to the control endpoint from a fresh PAIR."""
    pair = zmq.Context.instance().socket(zmq.PAIR)
    pair.setsockopt(zmq.LINGER, linger_ms)
    pair.connect(qv_client.CONTROL_ENDPOINT)
    pair.send_multipart(frames)
    pair.close()


def raw_tcp(data):
    with socket.create_connection(("127.0.0.1", CONTROL_PORT), timeout=2) as s:
        s.sendall(data)
        try:
            s.recv(64)
        except OSError:
            pass


class AccountsLock:
    """Holds tbl_employee locked from a psql session until release(), so a login waits on it
    for as long as the test needs; waiting_logins() counts the logins held (only logins read
    the accounts here)."""

    def __init__(self, db):
        self.db = db
        self.proc = subprocess.Popen(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", db.name],
                                     env=db.pg.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.proc.stdin.write("BEGIN; LOCK TABLE tbl_employee IN ACCESS EXCLUSIVE MODE; SELECT 'locked';\n")
        self.proc.stdin.flush()
        if self.proc.stdout.readline().strip() != "locked":
            self.proc.kill()
            pytest.fail("could not lock tbl_employee")

    def waiting_logins(self):
        return int(self.db.sql("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                               "AND query LIKE '%tbl_employee%'")[0][0])

    def wait_for_login(self):
        wait_until(self.waiting_logins, "a login waiting on the locked accounts")

    def release(self):
        if self.proc.poll() is None:
            self.proc.communicate("COMMIT;\n", timeout=60)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()


def control_send_until_ignored(deployment, frames, ignored_before):
    """Sends frames to the control endpoint until the server logs it ignored them. The server
    drops the peer of every message it ignores and opens the port again; a message that comes
    in on a connection the port is refusing meanwhile is lost with it, and is sent again."""
    for _ in range(5):
        control_send(frames)
        end = time.monotonic() + 10
        while time.monotonic() < end:
            if deployment.log().count(IGNORED) > ignored_before:
                return
            time.sleep(0.05)
    pytest.fail(f"{frames!r} was not reported as ignored")


def test_bad_control_messages_are_ignored_and_terminate_still_stops(running_server):
    deployment = running_server.deployment
    bad = [[b"STOP"], [b"terminate"], [b""], [b"PAUSE"], [b"TERMINATE", b"x"], [b"TERMINATE "],
           [b"RESUME"], [b"\x00" * 3000]]
    with running_server.client(timeout_ms=60000) as client:
        for ignored, frames in enumerate(bad):
            control_send_until_ignored(deployment, frames, ignored)
            assert running_server.alive(), f"{frames!r} stopped the server"
            assert client.ping() == PING_REPLY, frames
        raw_tcp(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        raw_tcp(b"\xff" + b"\x00" * 8 + b"\x7f\x03\x00")
        assert client.ping() == PING_REPLY
    log = deployment.log()
    assert log.count(IGNORED) == len(bad), log
    assert "PAUSE" not in log and "STOP" not in log
    assert running_server.stop(timeout=60) == 0
    assert deployment.log_lines()[-1].endswith(EXITED)


def test_an_idle_control_peer_does_not_keep_the_stop_out(running_server):
    idle = zmq.Context.instance().socket(zmq.PAIR)
    idle.setsockopt(zmq.LINGER, 0)
    idle.setsockopt(zmq.RECONNECT_IVL, -1)
    idle.connect(qv_client.CONTROL_ENDPOINT)
    try:
        running_server.deployment.wait_for_log("Dropped a control peer that stayed idle")
        assert running_server.stop(timeout=60) == 0
    finally:
        idle.close()


@pytest.mark.parametrize("signo", [signal.SIGTERM, signal.SIGINT])
def test_stop_signal_answers_the_request_in_flight_and_exits_0(running_server, signo):
    db = running_server.database
    deployment = running_server.deployment
    dealer = deployment.dealer()
    try:
        with AccountsLock(db) as lock:
            dealer.send([encode([LOGIN, TENANT_ID, "for_test_1", db.seed_password])])
            lock.wait_for_login()
            running_server.proc.send_signal(signo)
            deployment.wait_for_log(f"Received signal {int(signo)}, stopping")
            assert running_server.alive()
        reply = decode(dealer.recv(timeout_ms=60000)[0])
        assert reply[0] == 401, reply
        assert running_server.proc.wait(timeout=60) == 0
    finally:
        dealer.close()
    assert deployment.log_lines()[-1].endswith(EXITED)


def test_ping_is_not_held_behind_a_slow_request(server):
    db = server.database
    deployment = server.deployment
    slow = deployment.dealer()
    try:
        with AccountsLock(db) as lock:
            slow.send([encode([LOGIN, TENANT_ID, "for_test_1", db.seed_password])])
            lock.wait_for_login()
            # The login cannot end before the lock is released, so a ping held behind it
            # would never come back.
            with server.client(timeout_ms=20000) as client:
                for _ in range(10):
                    assert client.ping() == PING_REPLY
            assert slow.sock.poll(0) == 0, "the slow login should still be running"
        assert decode(slow.recv(timeout_ms=60000)[0])[0] == 401
    finally:
        slow.close()


def test_stop_worker_under_load_loses_no_request(deployment, initialised_database):
    deployment.write_settings(db=initialised_database, thread_count=3)
    server = deployment.start_ready()
    try:
        with server.client() as client:
            admin = login_token(client, "admin", initialised_database.seed_password)
        loader = deployment.dealer()
        stopper = deployment.dealer()
        try:
            pings = 400
            for i in range(pings):
                loader.send([encode([PING])])
                if i == 100:
                    stopper.send([encode([STOP_WORKER, admin])])
            assert decode(stopper.recv(timeout_ms=60000)[0]) == [100, STOP_WORKER, 1, "The worker thread exiting"]
            for _ in range(pings):
                assert decode(loader.recv(timeout_ms=60000)[0]) == PING_REPLY
        finally:
            loader.close()
            stopper.close()
    finally:
        assert server.stop() == 0


def test_terminate_exits_within_a_second(deployment, initialised_database):
    deployment.write_settings(db=initialised_database, thread_count=4)
    server = deployment.start_ready()
    with server.client() as client:
        assert client.ping() == PING_REPLY
    time.sleep(0.5)
    started = time.monotonic()
    assert server.stop() == 0
    elapsed = time.monotonic() - started
    assert elapsed < 1.5, f"stopping took {elapsed:.2f} s"


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def test_a_huge_frame_before_login_does_not_swell_the_server(running_server):
    deployment = running_server.deployment
    pid = running_server.proc.pid
    with running_server.client() as client:
        assert client.ping() == PING_REPLY
    before = peak_rss_kib(pid)
    flooder = deployment.dealer()
    monitor = flooder.sock.get_monitor_socket(zmq.EVENT_DISCONNECTED)
    try:
        flooder.sock.send_multipart([b"", b"\x91" + b"\0" * (64 << 20)])
        # The server hangs up on the frame its size header announces.
        assert monitor.poll(60000), "the server kept the connection of the huge frame"
        grown = peak_rss_kib(pid) - before
    finally:
        flooder.sock.disable_monitor()
        monitor.close(linger=0)
        flooder.close()
    assert grown < 16 << 10, f"peak RSS grew by {grown} KiB"
    with running_server.client() as client:
        assert client.ping() == PING_REPLY
        # A frame beyond the worker's limit but within the margin is still answered.
        assert decode(client.send_raw(b"\x91" + b"\xcd\x0f\xa5" + b"\0" * 2999996)) == qv_client.UNKNOWN_OPERATION


def test_many_idle_clients_do_not_lock_a_new_one_out(deployment, initialised_database):
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard < 4096:
        pytest.skip("the hard descriptor limit is too low for this test")
    deployment.write_settings(db=initialised_database)
    # The server starts with the usual soft limit of 1,024 descriptors.
    resource.setrlimit(resource.RLIMIT_NOFILE, (1024, hard))
    try:
        server = deployment.start_ready()
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    context = zmq.Context()
    context.set(zmq.MAX_SOCKETS, 4096)
    idle = []
    try:
        for _ in range(1100):
            client = qv_client.QvClient(deployment.work_port, deployment.public_key, timeout_ms=10000,
                                        context=context)
            idle.append(client)
        for client in idle[::100]:
            assert client.ping() == PING_REPLY
        with qv_client.QvClient(deployment.work_port, deployment.public_key, timeout_ms=10000,
                                context=context) as newcomer:
            assert newcomer.ping() == PING_REPLY
    finally:
        for client in idle:
            client.close()
        context.term()
        assert server.stop() == 0
    assert f"Descriptor limit is {hard}" in deployment.log()


def test_database_connections_carry_tcp_keepalives(server):
    # A database host that vanishes is then noticed within about 30 seconds.
    out = subprocess.run(["ss", "-tnpoH", "state", "established"], capture_output=True, text=True,
                         check=True).stdout
    port = str(server.database.port)
    mine = [line for line in out.splitlines()
            if f"pid={server.proc.pid}," in line and line.split()[3].endswith(":" + port)]
    assert len(mine) >= 3, out  # two workers, the timer, the lease manager
    for line in mine:
        # libpq keeps the system's probes (after two hours) unless told
        # otherwise; ours start after 10 idle seconds.
        timer = re.search(r"timer:\(keepalive,([\d.]+)(ms|sec|min)", line)
        assert timer, line
        value, unit = float(timer.group(1)), timer.group(2)
        assert unit != "min" and (unit == "ms" or value <= 10.5), line


@pytest.mark.parametrize("workers,io_threads", [(2, 1), (8, 2)])
def test_one_io_thread_per_four_workers(deployment, initialised_database, workers, io_threads):
    import glob
    deployment.write_settings(db=initialised_database, thread_count=workers)
    server = deployment.start_ready()
    try:
        names = []
        for comm in glob.glob(f"/proc/{server.proc.pid}/task/*/comm"):
            with open(comm) as f:
                names.append(f.read().strip())
        assert sum(name.startswith("ZMQbg/IO/") for name in names) == io_threads, names
    finally:
        assert server.stop() == 0
