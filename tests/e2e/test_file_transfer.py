"""Chunked upload and download through the real server (one server for the
module; every test uploads contents of its own)."""

import threading

import pytest

import conftest
from conftest import login_token, tenant_settings
from file_transfer_client import (CHUNK, DOWNLOAD_CHUNK, MAX_UPLOAD_KIB, NO_RIGHT, READ_FAILED,
                                  SINGLE, UPLOAD_CHUNK, UPLOAD_PREPARE, FileClient, bitmap, chunk_reply, chunks_of,
                                  digest, payload, prepare_reply, status, store_paths, tenant_overrides,
                                  wire_hash)
from qv_client import Bin, decode, encode


@pytest.fixture(scope="module")
def server_options():
    """The tenant's store in the deployment, with the small chunk and upload sizes of the file tests."""
    return dict(settings=lambda deployment, db: {
        "tenants": [tenant_settings(db, file_path=str(deployment.store), **tenant_overrides())]})


@pytest.fixture(scope="module")
def session(server, tokens):
    """session(user): a FileClient of user's on a connection of its own, with the module's token."""
    return lambda user="for_test_1": FileClient(server.client(timeout_ms=60000), tokens[user])


def row_of(server, h):
    return server.database.sql(
        f"SELECT file_size, extend_name, mount_location FROM tbl_file WHERE BLAKE2b = '\\x{h.hex()}'::bytea")


def test_one_chunk_upload_is_stored_and_downloaded(server, session):
    user = session()
    data = payload(5000, seed=1)
    h = digest(data)
    tmp, stored = store_paths(server.deployment.store, h)

    raw = user.prepare_raw(h, len(data))
    assert raw == encode([3030, wire_hash(h), bitmap(), 1, 5000, 1, False])
    assert tmp.is_file() and tmp.stat().st_size == 0

    raw = user.chunk_raw(h, 0, data, ext="txt")
    assert raw == encode([3050, wire_hash(h), bitmap([0]), 1, 5000, True, True])
    assert stored.read_bytes() == data
    assert not tmp.exists()
    assert row_of(server, h) == [["5000", "txt", str(server.deployment.store)]]

    # Announced again: stored already, no lease and no temporary file.
    assert user.prepare_raw(h, len(data)) == encode([3030, wire_hash(h), bitmap(), 0, 0, 0, True])
    assert not tmp.exists()

    # A file up to the single-upload size comes in one chunk of that size.
    assert user.download_prepare(h) == [3501, wire_hash(h), 5000, SINGLE, 1, True]
    record, body = user.download_chunk(h, [], SINGLE)
    assert record == [3511, wire_hash(h), wire_hash(digest(data)), bitmap(), True]
    assert body == data


def test_many_chunks_resent_reordered_and_a_bad_digest(server, session):
    user = session()
    data = payload(4 * CHUNK + 1234, seed=2)
    h = digest(data)
    parts = chunks_of(data, CHUNK)
    tmp, stored = store_paths(server.deployment.store, h)

    assert user.prepare(h, len(data)) == prepare_reply(h, (), 5, CHUNK, 1)
    assert user.chunk(h, 4, parts[4], ext="a") == chunk_reply(h, [4], 5, CHUNK)
    assert user.chunk(h, 2, parts[2], ext="a") == chunk_reply(h, [2, 4], 5, CHUNK)
    # A wrong chunk digest: dropped, its bit stays clear; the resend counts.
    assert user.chunk(h, 0, parts[0], chunk_hash=digest(b"other"), ext="a") == chunk_reply(h, [2, 4], 5, CHUNK)
    assert user.chunk(h, 0, parts[0], ext="a") == chunk_reply(h, [0, 2, 4], 5, CHUNK)
    # The same chunk twice is harmless.
    assert user.chunk(h, 2, parts[2], ext="a") == chunk_reply(h, [0, 2, 4], 5, CHUNK)
    assert user.chunk(h, 1, parts[1], ext="a") == chunk_reply(h, [0, 1, 2, 4], 5, CHUNK)
    assert user.chunk(h, 3, parts[3], ext="step") == chunk_reply(h, [0, 1, 2, 3, 4], 5, CHUNK, True, True)

    assert stored.read_bytes() == data and not tmp.exists()
    assert row_of(server, h) == [[str(len(data)), "step", str(server.deployment.store)]]
    # A chunk sent again after the completion (a lost reply) only asks for the outcome.
    assert user.chunk(h, 1, parts[1], ext="x") == chunk_reply(h, [0, 1, 2, 3, 4], 5, CHUNK, True, True)
    assert not tmp.exists() and row_of(server, h)[0][1] == "step"

    assert user.download_prepare(h) == [3501, wire_hash(h), len(data), CHUNK, 5, True]
    assert user.download(h) == data
    # Which bits are set does not matter, only how many.
    record, body = user.download_chunk(h, [5, 9, 700], CHUNK)
    assert record[4] is False and body == parts[3]
    assert user.download_chunk(h, range(5), CHUNK) == [status(DOWNLOAD_CHUNK, 53, READ_FAILED)]


UNDECODED_CHUNK = status(UPLOAD_CHUNK, 0,
                         "613c3cf5_5054_48c8_be68_1f51c3335bef:The request could not be decoded; nothing was changed")


def test_chunks_outside_the_plan_are_refused_and_the_file_does_not_grow(server, session):
    user = session()
    data = payload(2 * CHUNK + 100, seed=3)
    h = digest(data)
    parts = chunks_of(data, CHUNK)
    tmp, _ = store_paths(server.deployment.store, h)
    assert user.prepare(h, len(data)) == prepare_reply(h, (), 3, CHUNK, 1)
    assert user.chunk(h, 0, parts[0]) == chunk_reply(h, [0], 3, CHUNK)
    size = tmp.stat().st_size

    for index, body in [(3, parts[2]), (-1, parts[0]), (1000, parts[0]), (1, parts[1][:-1]), (2, parts[1]),
                        (1, parts[1] + b"x")]:
        reply = user.chunk(h, index, body)
        assert reply[:3] == [100, UPLOAD_CHUNK, 0] and reply[3], (index, reply)
    assert tmp.stat().st_size == size
    # A header whose extension does not decode would leave the index at its
    # default 0: chunk 1's bytes must not be taken for chunk 0.
    header = encode([UPLOAD_CHUNK, user.token, wire_hash(h), wire_hash(digest(parts[1])), 5, 1])
    assert [decode(f) for f in user.client.send_frames([header, parts[1]])] == [UNDECODED_CHUNK]
    assert user.prepare(h, len(data)) == prepare_reply(h, [0], 3, CHUNK, 1)
    assert user.chunk(h, 1, parts[1]) == chunk_reply(h, [0, 1], 3, CHUNK)
    assert user.chunk(h, 2, parts[2]) == chunk_reply(h, [0, 1, 2], 3, CHUNK, True, True)


def test_whole_file_mismatch_fails_and_the_upload_can_start_again(server, session):
    user = session()
    data = payload(2 * CHUNK + 10, seed=4)
    h = digest(data)
    # Sent under data's digest, every chunk with its own right digest.
    wrong = chunks_of(payload(2 * CHUNK + 10, seed=5), CHUNK)
    tmp, stored = store_paths(server.deployment.store, h)
    assert user.prepare(h, len(data)) == prepare_reply(h, (), 3, CHUNK, 1)
    assert user.chunk(h, 0, wrong[0]) == chunk_reply(h, [0], 3, CHUNK)
    assert user.chunk(h, 1, wrong[1]) == chunk_reply(h, [0, 1], 3, CHUNK)
    assert user.chunk(h, 2, wrong[2]) == chunk_reply(h, [0, 1, 2], 3, CHUNK, True, False)
    assert not tmp.exists() and not stored.exists() and row_of(server, h) == []
    # The failed lease is gone: the same user starts over at once.
    assert user.prepare(h, len(data)) == prepare_reply(h, (), 3, CHUNK, 1)
    assert user.upload(data) == chunk_reply(h, [0, 1, 2], 3, CHUNK, True, True)


def test_another_users_chunk_is_refused_and_the_owner_resumes(server, session):
    owner = session("for_test_2")
    other = session("for_test_3")
    data = payload(3 * CHUNK, seed=6)
    h = digest(data)
    parts = chunks_of(data, CHUNK)
    tmp, stored = store_paths(server.deployment.store, h)

    assert owner.prepare(h, len(data)) == prepare_reply(h, (), 3, CHUNK, 1)
    assert owner.chunk(h, 0, parts[0]) == chunk_reply(h, [0], 3, CHUNK)
    assert other.prepare(h, len(data)) == prepare_reply(h, [0], 3, CHUNK, 2)
    assert other.chunk(h, 1, parts[1]) == chunk_reply(h, (), 0, 0, True, False)
    assert other.chunk(h, 1, parts[1], chunk_hash=digest(b"x")) == status(UPLOAD_CHUNK, 51, "File chunk hash mismatch")
    assert tmp.stat().st_size == CHUNK

    # The owner reconnects with a new login and resumes with the map of what arrived.
    owner.client.close()
    client = server.client(timeout_ms=60000)
    owner = FileClient(client, login_token(client, "for_test_2", conftest.SEED_PASSWORD))
    assert owner.prepare(h, len(data)) == prepare_reply(h, [0], 3, CHUNK, 1)
    assert tmp.read_bytes() == parts[0]
    assert owner.upload(data) == chunk_reply(h, [0, 1, 2], 3, CHUNK, True, True)
    assert stored.read_bytes() == data
    assert other.prepare(h, len(data)) == prepare_reply(h, exists=True)


def test_two_users_uploading_the_same_content_at_once(server, session):
    data = payload(6 * CHUNK + 7, seed=7)
    h = digest(data)
    users = [session("for_test_4"), session("for_test_5")]
    outcomes = [None, None]

    def upload(slot):
        user = users[slot]
        for _ in range(400):
            reply = user.upload(data)
            if reply == prepare_reply(h, exists=True) or reply == chunk_reply(h, range(7), 7, CHUNK, True, True):
                outcomes[slot] = "stored"
                return
            threading.Event().wait(0.02)

    threads = [threading.Thread(target=upload, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert outcomes == ["stored", "stored"]
    for user in users:
        assert user.prepare(h, len(data)) == prepare_reply(h, exists=True)
    assert len(row_of(server, h)) == 1
    _, stored = store_paths(server.deployment.store, h)
    assert stored.read_bytes() == data
    assert list(stored.parent.iterdir()) == [stored]


def test_refusals_of_announcements(server, session):
    user = session()
    h = digest(b"refused")
    tmp, _ = store_paths(server.deployment.store, h)
    for size in (0, -5):
        reply = user.prepare(h, size)
        assert reply[:3] == [100, UPLOAD_PREPARE, 0] and reply[3], reply
    reply = user.prepare(h, MAX_UPLOAD_KIB * 1024 + 1)
    assert reply[:3] == [100, UPLOAD_PREPARE, 0] and reply[3], reply
    assert not tmp.exists()

    visitor = session("visitor")
    assert visitor.prepare(h, 10) == status(UPLOAD_PREPARE, *NO_RIGHT)
    assert visitor.chunk(h, 0, b"0123456789") == status(UPLOAD_CHUNK, *NO_RIGHT)
    assert not tmp.exists()

    forged = FileClient(user.client, user.token.changed(random=b"\x01" * 32))
    for reply in (forged.prepare(h, 10), forged.chunk(h, 0, b"x"), forged.download_prepare(h),
                  forged.download_chunk(h, [], CHUNK)[0]):
        assert reply[0] == 100 and reply[2:] == [8, "incorrect token"], reply

    # Chunks without any lease: a bad digest is code 51, a good one the vanished-lease reply.
    assert user.chunk(h, 0, b"abc", chunk_hash=digest(b"abd")) == status(UPLOAD_CHUNK, 51, "File chunk hash mismatch")
    assert user.chunk(h, 0, b"abc") == chunk_reply(h, (), 0, 0, True, False)
    assert not tmp.exists()


def test_downloads_of_unknown_content_and_bad_requests(server, session):
    user = session("for_test_mgr")
    h = digest(b"never stored")
    assert user.download_prepare(h) == [3501, wire_hash(h), 0, 262144, 0, False]
    assert user.download_chunk(h, [], CHUNK) == [status(DOWNLOAD_CHUNK, 53, READ_FAILED)]

    data = payload(3 * CHUNK, seed=8)
    assert session().upload(data)[-1] is True
    stored_h = digest(data)
    for chunk_size in (0, 2097153, -1):
        assert user.download_chunk(stored_h, [], chunk_size) == [status(DOWNLOAD_CHUNK, 53, READ_FAILED)]
    # Exactly three chunks: the third is the last, a fourth is past the end.
    assert user.download_chunk(stored_h, [0, 1], CHUNK)[0][4] is True
    assert user.download_chunk(stored_h, [0, 1, 2], CHUNK) == [status(DOWNLOAD_CHUNK, 53, READ_FAILED)]
    # A visitor downloads.
    assert session("visitor").download(stored_h) == data


def test_visitor_download_and_raw_bytes_of_a_chunk_reply(server, session):
    data = payload(100, seed=9)
    h = digest(data)
    assert session().upload(data)[-1] is True
    visitor = session("visitor")
    frames = visitor.client.send_frames([encode([DOWNLOAD_CHUNK, visitor.token, wire_hash(h), bitmap(), SINGLE])])
    assert frames == [encode([3511, [Bin(h)], [Bin(digest(data))], bitmap(), True]), data]
