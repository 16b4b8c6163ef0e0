"""A client that asks for download chunks and never reads the replies holds
only its own share of the file send blocks: another user's download goes
through while it stays connected."""

import time

import pytest
import zmq

import conftest
import qv_client
from conftest import login_token, tenant_settings
from file_transfer_client import (DOWNLOAD_CHUNK, FileClient, bitmap, digest, payload, wire_hash)
from qv_client import encode

BIG_CHUNK_KIB = 2048
BIG_CHUNK = BIG_CHUNK_KIB * 1024


@pytest.fixture
def big_chunk_server(deployment, initialised_database):
    deployment.write_settings(tenants=[tenant_settings(
        initialised_database, file_path=str(deployment.store), chunk_size=BIG_CHUNK_KIB,
        max_single_upload_size=BIG_CHUNK_KIB, max_upload_file_size=16384)])
    server = deployment.start_ready()
    yield server
    if server.alive():
        assert server.stop() == 0, deployment.log()


def session(server, user):
    client = server.client(timeout_ms=20000)
    return FileClient(client, login_token(client, user, conftest.SEED_PASSWORD))


def test_a_reader_that_never_reads_does_not_starve_other_downloads(big_chunk_server, deployment):
    data = payload(4 * BIG_CHUNK, seed=21)
    h = digest(data)
    owner = session(big_chunk_server, "for_test_1")
    assert owner.upload(data)[-2:] == [True, True]

    slow_token = login_token(owner.client, "for_test_3", conftest.SEED_PASSWORD)
    slow = qv_client.QvDealer(deployment.work_port, deployment.public_key,
                              options=[(zmq.RCVHWM, 1), (zmq.RCVBUF, 4096)])
    try:
        for i in range(24):
            slow.send([encode([DOWNLOAD_CHUNK, slow_token, wire_hash(h), bitmap(range(i % 4)), BIG_CHUNK])])
        time.sleep(2)  # every request taken and answered into the unread queue
        # Meanwhile another user downloads the whole file, twice.
        other = session(big_chunk_server, "for_test_2")
        for _ in range(2):
            assert other.download(h) == data
    finally:
        slow.close()
    # Once the slow reader is gone its blocks are free again.
    assert owner.download(h) == data
