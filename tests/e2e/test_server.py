"""Start-up, dispatch, version answers and shutdown of the real Quorvex_server."""

import re
import struct
import time

import pytest
import zmq

import qv_client
from conftest import LOG_LINE_PATTERN, TENANT_ID, login_token, tenant_settings
from qv_client import (CLIENT_VERSION, LOGIN, PING, PING_REPLY, SERVER_VERSION, STOP_WORKER, UNKNOWN_OPERATION,
                       Token, decode, encode)

START_LINE = ("Quorvex Server starting,designation:plexa,revision:2196,build date:2026.11.8,"
              "version:26.10.2")
MISSING_SETTINGS = ("The configuration file cannot be found. Please use the configuration tool to make "
                    "the settings")
WORKER_EXIT = "0ee59a60_d838_4916_8d59_13c6a07d2e24:The worker thread exiting"
SESSION_EXIT = "6f2b4cb8_8e84_4633_809a_3d3c6b4168a1:session thread exiting"
REFUSED_300 = [100, STOP_WORKER, 8, "incorrect token"]


LOOSE_PREFIX = r"^\[[^\]]*\] \[([A-Z])\] \[[^\]]*\] "


def message(line):
    """The message part of a log line (after the source location)."""
    return re.sub(LOOSE_PREFIX, "", line)


def level(line):
    return re.match(LOOSE_PREFIX, line).group(1)


def messages(deployment):
    return [message(line) for line in deployment.log_lines()]


def test_no_settings_file_exits_5_after_the_start_lines(deployment):
    deployment.log_file.write_text("an earlier run's line\n")
    code, log = deployment.run_to_exit()
    assert code == 5
    lines = log.splitlines()
    assert lines[0] == "an earlier run's line"
    new = lines[1:]
    for line in new:
        assert re.match(LOG_LINE_PATTERN, line), line
    assert [message(line) for line in new] == ["Succeed to init logger", START_LINE, "Release mode",
                                               MISSING_SETTINGS]
    assert level(new[-1]) == "C"
    assert [level(line) for line in new[:3]] == ["I", "I", "I"]


@pytest.mark.parametrize("change,key", [
    (lambda s: s.update(thread_count=0), "thread_count"),
    (lambda s: s.update(work_port="7000"), "work_port"),
    (lambda s: s["tenant"][0].update(database_port=5432), "tenant[0].database_port"),
    (lambda s: s["tenant"][0].update(chunk_size=4096), "tenant[0].chunk_size"),
    (lambda s: s["tenant"][0].pop("database_ssl_mode"), "tenant[0].database_ssl_mode"),
    (lambda s: s["tenant"][0].update(file_path="p" * 128), "tenant[0].file_path"),
])
def test_invalid_settings_stop_in_order_naming_the_key(deployment, change, key):
    settings = {"work_port": deployment.work_port, "thread_count": 2,
                "tenant": [tenant_settings(_NoDb(), file_path=str(deployment.store))]}
    change(settings)
    deployment.write_settings(settings)
    code, log = deployment.run_to_exit()
    assert code == 2, log
    critical = [message(line) for line in log.splitlines() if level(line) == "C"]
    assert len(critical) == 1 and f'"{key}"' in critical[0], critical


@pytest.mark.parametrize("raw", ["", "{", '{"work_port": 7000, // comment\n}', "[1, 2]"])
def test_unparsable_settings_stop_in_order(deployment, raw):
    deployment.write_settings(raw=raw)
    code, log = deployment.run_to_exit()
    assert code == 2, log
    assert "Cannot use the settings file" in log


class _NoDb:
    """Connection values that point at no database (nothing listens on the port)."""
    host = "127.0.0.1"
    port = 1
    name = "none"
    user = "nobody"
    password = "Never-Logged-77"


def test_unreachable_database_stops_start_up_without_logging_the_password(deployment):
    deployment.write_settings(tenants=[tenant_settings(_NoDb(), file_path=str(deployment.store))])
    code, log = deployment.run_to_exit()
    assert code == 4, log
    assert "Failed to create postgresql connection: connect info=host=127.0.0.1 port=1 dbname=none" in log
    assert "Never-Logged-77" not in log
    assert "password" not in log
    assert "Quorvex Server started successfully" not in log


@pytest.mark.parametrize("key_text,text", [
    (None, "Cannot read ./settings/curve_server_secret.key: No such file or directory"),
    ("short\n", "The server secret key length is not 40 bytes"),
    ("x" * 41 + "\n", "The server secret key length is not 40 bytes"),
])
def test_bad_secret_key_stops_start_up(deployment, initialised_database, key_text, text):
    deployment.write_settings(db=initialised_database)
    key_file = deployment.settings_dir / "curve_server_secret.key"
    key_file.unlink()
    if key_text is not None:
        key_file.write_text(key_text)
        key_file.chmod(0o600)
    code, log = deployment.run_to_exit()
    assert code == 3, log
    assert text in log
    assert deployment.secret_key not in log


def test_start_lines_follow_the_log_pattern(server):
    lines = server.deployment.log_lines()
    text = [message(line) for line in lines]
    port = server.deployment.work_port
    expected = ["Succeed to init logger", START_LINE, "Release mode", f"Server port is {port},thread count is 2",
                "Succeed to initialized libsodium", "Succeed to create zeromq contex",
                f"Succeed to create router socket:tcp://*:{port}", "Quorvex Server started successfully"]
    positions = [text.index(m) for m in expected]
    assert positions == sorted(positions)
    for i in positions:
        assert re.match(LOG_LINE_PATTERN, lines[i]), lines[i]
    assert "Timer thread started" in text
    assert server.deployment.secret_key not in server.deployment.log()


# Headers the dispatcher answers as unknown operations, each followed by a ping.
UNKNOWN_HEADERS = [
    pytest.param(b"\xc1", id="C1"),
    pytest.param(b"", id="empty"),
    pytest.param(encode([]), id="empty-array"),
    pytest.param(encode("abc"), id="text"),
    pytest.param(b"\x80", id="map"),
    pytest.param(encode(5), id="number"),
    pytest.param(encode([-5]), id="negative"),
    pytest.param(encode(["x"]), id="text-code"),
    pytest.param(b"\x92\xcd", id="truncated"),
    pytest.param(encode([0]), id="0"),
    pytest.param(encode([100]), id="100"),
    pytest.param(encode([401]), id="401"),
    pytest.param(encode([505]), id="505"),
    pytest.param(encode([1301]), id="reply-code"),
    pytest.param(encode([1340]), id="1340"),
    pytest.param(encode([2000]), id="2000"),
    pytest.param(encode([50000]), id="50000"),
    pytest.param(encode([2 ** 64 - 1]), id="max-u64"),
]


@pytest.mark.parametrize("header", UNKNOWN_HEADERS)
def test_unknown_operations_are_answered_and_serving_goes_on(server, header):
    with server.client() as client:
        assert decode(client.send_raw(header)) == UNKNOWN_OPERATION
        assert client.ping() == PING_REPLY


def test_ping_reply_bytes(server):
    with server.client() as client:
        reply = client.send_raw(encode([PING]))
        assert reply == b"\x94\x64\xce\x00\x98\x96\x80\x01\xb5The server is running"
        # A 64-bit form of the code is the same operation.
        assert decode(client.send_raw(b"\x91\xcf" + struct.pack(">Q", PING))) == PING_REPLY


def test_oversized_header_is_logged_and_answered_as_unknown(server):
    with server.client() as client:
        assert decode(client.send_raw(b"\x91" + b"\xcd\x0f\xa5" + b"\0" * 2999996)) == UNKNOWN_OPERATION
        assert client.ping() == PING_REPLY
    assert "Header size 3000000 exceeds limit 2097152" in server.deployment.log()


def test_three_frames_are_drained_and_the_request_answered(server):
    with server.client() as client:
        assert client.send_frames([encode([SERVER_VERSION]), b"body", b"extra"]) == [b"version", b"26.10.2"]
        assert client.ping() == PING_REPLY
    assert "Dirty extra frames detected, draining..." in server.deployment.log()


def test_server_version_probe_needs_no_session(server):
    with server.client() as client:
        assert client.send_frames([b"\x91\xcd\x0f\xa5"]) == [b"version", b"26.10.2"]
        assert client.send_frames([encode([SERVER_VERSION, "anything"])]) == [b"version", b"26.10.2"]


def test_client_version_needs_a_valid_token(server):
    db = server.database
    with server.client() as client:
        assert client.call([CLIENT_VERSION]) == [100, CLIENT_VERSION, 8, "incorrect token"]
        assert client.call([CLIENT_VERSION, Token(b"\x01" * 32, 1, TENANT_ID, 2)]) == \
            [100, CLIENT_VERSION, 8, "incorrect token"]
        reply = client.call([LOGIN, TENANT_ID, "for_test_1", db.seed_password])
        assert reply[0] == 401, reply
        token = Token.from_reply(reply[1])
        assert client.send_raw(encode([CLIENT_VERSION, token])) == b"\x94\xcd\x0f\xa1\x1a\x0a\x02"


def test_stop_worker_needs_an_administrator_and_keeps_the_last_worker(running_server):
    db = running_server.database
    with running_server.client() as client:
        assert client.call([STOP_WORKER]) == REFUSED_300
        assert client.ping() == PING_REPLY
        engineer = login_token(client, "for_test_1", db.seed_password)
        assert client.call([STOP_WORKER, engineer]) == REFUSED_300
        admin = login_token(client, "admin", db.seed_password)
        assert client.call([STOP_WORKER, admin.changed(role=2 | 8)]) == REFUSED_300
        # Two workers: the first stop is honoured, the second would leave none.
        assert client.call([STOP_WORKER, admin]) == [100, STOP_WORKER, 1, "The worker thread exiting"]
        assert client.call([STOP_WORKER, admin]) == [100, STOP_WORKER, 2, "The last worker thread keeps serving"]
        for _ in range(5):
            assert client.ping() == PING_REPLY
    # The stopped worker logs its exit once its 200 ms have passed.
    running_server.deployment.wait_for_log(WORKER_EXIT)
    assert messages(running_server.deployment).count(WORKER_EXIT) == 1


def test_terminate_stops_every_thread_and_exits_0(deployment, initialised_database):
    deployment.write_settings(db=initialised_database, thread_count=4)
    server = deployment.start_ready()
    with server.client() as client:
        assert client.ping() == PING_REPLY
    assert server.stop() == 0
    text = messages(deployment)
    assert text.count(WORKER_EXIT) == 4
    assert text.count(SESSION_EXIT) == 1
    assert text[-1] == "Quorvex Server exited"
    # Every worker had ended before the session thread did.
    last_worker = max(i for i, m in enumerate(text) if m == WORKER_EXIT)
    assert last_worker < text.index(SESSION_EXIT)


def test_terminate_while_replies_are_in_flight_exits_0(deployment, initialised_database):
    # Logins are slow (password hashing), so the workers finish their replies
    # after the proxy has stopped; those replies still hold the workers' send
    # buffers, which must be handed back before the workers free them (a fault
    # here shows as a use-after-free in the sanitizer build).
    deployment.write_settings(db=initialised_database, thread_count=2)
    server = deployment.start_ready()
    dealer = deployment.dealer()
    try:
        for _ in range(6):
            dealer.send([encode([LOGIN, TENANT_ID, "admin", initialised_database.seed_password])])
        time.sleep(0.05)
        assert server.stop() == 0, deployment.log()
    finally:
        dealer.close()
    text = messages(deployment)
    assert text.count(WORKER_EXIT) == 2
    assert text[-1] == "Quorvex Server exited"


def test_second_server_fails_to_bind_and_stops_in_order(server, tmp_path):
    from conftest import Deployment
    other = Deployment(tmp_path / "second")
    other.work_port = server.deployment.work_port
    other.write_settings(db=server.database)
    code, log = other.run_to_exit()
    assert code == 4, log
    assert "Failed to bind ZMQ Router socket:" in log
    with server.client() as client:
        assert client.ping() == PING_REPLY


def test_a_client_that_never_reads_its_replies_does_not_stall_the_others(running_server):
    # A peer that floods pings and reads nothing keeps its replies queued in
    # the server; other clients must still be served, and TERMINATE must
    # still stop the server.
    deployment = running_server.deployment
    flooder = qv_client.QvDealer(deployment.work_port, deployment.public_key,
                                 options=[(zmq.RCVHWM, 1), (zmq.RCVBUF, 4096), (zmq.SNDHWM, 0)])
    try:
        for _ in range(100000):
            flooder.send([encode([PING])])
        time.sleep(2)
        with running_server.client(timeout_ms=30000) as client:
            assert client.ping() == PING_REPLY
        # TERMINATE while the flooder is still connected with replies queued.
        assert running_server.stop() == 0
    finally:
        flooder.close()


def test_start_up_files_that_are_fifos_are_refused_without_hanging(deployment, initialised_database):
    import os
    deployment.write_settings(db=initialised_database)
    settings = deployment.settings_file
    settings.unlink()
    os.mkfifo(settings)
    code, log = deployment.run_to_exit(timeout=20)
    assert code == 2, log
    assert "./settings/server_setting.json is not a regular file" in log
    settings.unlink()
    deployment.write_settings(db=initialised_database)
    secret = deployment.settings_dir / "curve_server_secret.key"
    secret.unlink()
    os.mkfifo(secret, 0o600)
    code, log = deployment.run_to_exit(timeout=20)
    assert code == 3, log
    assert "./settings/curve_server_secret.key is not a regular file" in log


def test_a_public_key_of_another_pair_is_refused(deployment, initialised_database):
    deployment.write_settings(db=initialised_database)
    other_public, _ = zmq.curve_keypair()
    (deployment.settings_dir / "curve_server_public.key").write_text(other_public.decode() + "\n")
    code, log = deployment.run_to_exit()
    assert code == 3, log
    assert ("The server public key in ./settings/curve_server_public.key does not belong to the secret key "
            "in ./settings/curve_server_secret.key") in log


def test_a_settings_file_readable_by_others_is_warned_about(server):
    # The fixture writes the settings with mode 0644.
    warned = [line for line in server.deployment.log_lines()
              if "is readable by other users; it holds the database credentials" in line]
    assert len(warned) == 1 and level(warned[0]) == "W", warned
