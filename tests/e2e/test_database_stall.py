"""A database that stops answering (its processes stopped with SIGSTOP): pings
are still answered at once, every request gets its answer within the database
time-out plus a second, and service resumes as soon as the database does."""

import os
import signal
import threading
import time
from pathlib import Path

import pytest

from qv_client import PING_REPLY
from test_part_changes import material

# Short by default; QUORVEX_STALL_TIMEOUT_S=30 QUORVEX_STALL_S=45 runs the full-length case.
TIMEOUT_S = int(os.environ.get("QUORVEX_STALL_TIMEOUT_S", "3"))
STALL_S = int(os.environ.get("QUORVEX_STALL_S", "8"))
BRIEF = 1320


def _parent_of(pid):
    # /proc/<pid>/stat: "pid (name) state ppid ..."; the name may hold blanks.
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return int(fields[1])


def _database_processes(db):
    """The postmaster of db's cluster and all its children."""
    data_directory = db.sql("SHOW data_directory")[0][0]
    postmaster = int((Path(data_directory) / "postmaster.pid").read_text().split()[0])
    children = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if _parent_of(int(entry.name)) == postmaster:
                    children.append(int(entry.name))
            except (OSError, IndexError, ValueError):
                pass
    return [postmaster] + children


class Stall:
    """Stops the database's processes; resume() (or leaving) lets them go on."""

    def __init__(self, db):
        self.pids = _database_processes(db)
        self.resumed_at = None

    def __enter__(self):
        for pid in self.pids:
            os.kill(pid, signal.SIGSTOP)
        self.stopped_at = time.monotonic()
        return self

    def resume(self):
        if self.resumed_at is None:
            for pid in self.pids:
                try:
                    os.kill(pid, signal.SIGCONT)
                except ProcessLookupError:
                    pass
            self.resumed_at = time.monotonic()

    def __exit__(self, *exc):
        self.resume()


@pytest.fixture(scope="module")
def server_options():
    if os.environ.get("QUORVEX_E2E_SHARED") == "1":
        pytest.skip("stopping the database would stop a cluster other tests share")
    return dict(settings=lambda deployment, db: {"db": db, "thread_count": 2, "database_timeout": TIMEOUT_S})


@pytest.fixture(scope="module")
def token(tokens):
    return tokens["for_test_1"]


def _brief(token):
    return [BRIEF, token, [[1, 1]]]


def test_a_stalled_database_costs_each_request_its_time_out_and_never_a_ping(server, token):
    with server.client() as c:
        assert c.call(_brief(token))[:3] != [100, BRIEF, 11]  # the connections are up
    pings = []  # (sent, seconds to the answer or None)
    answers = []  # (sent, answered, reply)
    done = threading.Event()

    def ping_loop():
        while not done.is_set():
            with server.client(timeout_ms=1000) as c:
                sent = time.monotonic()
                try:
                    reply = c.ping()
                    pings.append((sent, time.monotonic() - sent if reply == PING_REPLY else None))
                except TimeoutError:
                    pings.append((sent, None))
            time.sleep(0.25)

    def request_loop(until):
        # More clients than workers, each sending again as soon as it has its answer.
        with server.client(timeout_ms=(TIMEOUT_S + 5) * 1000) as c:
            while time.monotonic() < until:
                sent = time.monotonic()
                try:
                    reply = c.call(_brief(token))
                except TimeoutError:
                    reply = None
                answers.append((sent, time.monotonic(), reply))

    creations = []  # (seconds to the answer, reply)

    def create():
        # A change the client is told failed must not be stored once the database resumes.
        with server.client(timeout_ms=(TIMEOUT_S + 5) * 1000) as c:
            sent = time.monotonic()
            reply = c.call([500, token, "", material("STAL")])
            creations.append((time.monotonic() - sent, reply))

    with Stall(server.database) as stall:
        senders_until = stall.stopped_at + STALL_S - TIMEOUT_S - 0.5
        threads = [threading.Thread(target=ping_loop), threading.Thread(target=create)]
        threads += [threading.Thread(target=request_loop, args=(senders_until,)) for _ in range(5)]
        for t in threads:
            t.start()
        time.sleep(STALL_S)
        stall.resume()
        # Service is back within 2 s of the database.
        with server.client(timeout_ms=2000) as c:
            while True:
                reply = c.call(_brief(token))
                if reply[:3] != [100, BRIEF, 11]:
                    break
                assert time.monotonic() - stall.resumed_at < 2, reply
            resumed_after = time.monotonic() - stall.resumed_at
        done.set()
        for t in threads:
            t.join()

    assert resumed_after < 2
    stalled_pings = [p for p in pings if p[0] < stall.resumed_at]
    assert len(stalled_pings) >= STALL_S * 2, pings
    assert all(latency is not None and latency < 1 for _, latency in stalled_pings), pings
    assert len(answers) >= 5, answers  # every client had its requests answered
    for sent, answered, reply in answers:
        assert reply is not None, f"no answer to the request sent at {sent - stall.stopped_at:.1f} s"
        assert answered - sent < TIMEOUT_S + 1, (sent - stall.stopped_at, answered - sent, reply)
        if answered < stall.resumed_at:
            assert reply[:3] == [100, BRIEF, 11], reply
    assert len(creations) == 1 and creations[0][0] < TIMEOUT_S + 1, creations
    assert creations[0][1][:2] == [100, 500] and creations[0][1][2] != 1, creations
    time.sleep(1)  # the stopped backends see their clients gone
    assert server.database.sql("SELECT count(*) FROM tbl_material WHERE prefix = 'STAL'") == [["0"]]
    log = server.deployment.log()
    assert "timeout" in log
    assert "Handler of operation failed: timeout" in log
