"""Uploads that break: a server killed mid-upload, and failures injected at
the tbl_file row, the rename into the bucket and the commit. Afterwards no
bucket file lacks its row, no row lacks its file, and the same upload starts
again at once."""

import os
import signal
import time

import pytest

import conftest
from conftest import login_token, tenant_settings
import qv_client
from file_transfer_client import (CHUNK, INSERT_FAILED, RENAME_FAILED, UPLOAD_CHUNK, UPLOAD_PREPARE, FileClient, chunk_reply,
                                  chunks_of, digest, files_below, payload, prepare_reply, status, store_paths,
                                  tenant_overrides, wire_hash)


@pytest.fixture
def store_server(deployment, initialised_database):
    deployment.write_settings(
        tenants=[tenant_settings(initialised_database, file_path=str(deployment.store), **tenant_overrides())])
    server = deployment.start_ready()
    server.database = initialised_database
    yield server
    if server.alive():
        assert server.stop() == 0, deployment.log()


def session(server, user="for_test_1"):
    client = server.client()
    return FileClient(client, login_token(client, user, conftest.SEED_PASSWORD))


def rows(db):
    return {bytes.fromhex(r[0][2:]) for r in db.sql("SELECT BLAKE2b FROM tbl_file")}


def assert_store_matches_table(deployment, db):
    """Every bucket file has its row and every row its bucket file."""
    store = deployment.store
    bucket_files = {p for p in files_below(store) if p.parent.parent.parent == store}
    listed = {store_paths(store, h)[1] for h in rows(db)}
    assert bucket_files == listed


def test_server_killed_mid_upload_starts_over(store_server, deployment):
    db = store_server.database
    data = payload(5 * CHUNK - 3, seed=11)
    h = digest(data)
    parts = chunks_of(data, CHUNK)
    tmp, stored = store_paths(deployment.store, h)
    left = payload(3 * CHUNK, seed=13)  # a second upload, never taken up again
    left_h = digest(left)
    left_tmp, _ = store_paths(deployment.store, left_h)
    user = session(store_server)
    assert user.prepare(h, len(data)) == prepare_reply(h, (), 5, CHUNK, 1)
    assert user.chunk(h, 0, parts[0]) == chunk_reply(h, [0], 5, CHUNK)
    assert user.chunk(h, 3, parts[3]) == chunk_reply(h, [0, 3], 5, CHUNK)
    assert user.prepare(left_h, len(left)) == prepare_reply(left_h, (), 3, CHUNK, 1)
    assert user.chunk(left_h, 0, left[:CHUNK]) == chunk_reply(left_h, [0], 3, CHUNK)
    user.client.close()
    os.kill(store_server.proc.pid, signal.SIGKILL)
    store_server.proc.wait()
    store_server.output.close()

    assert_store_matches_table(deployment, db)
    assert not stored.exists()
    assert tmp.stat().st_size == 4 * CHUNK
    restarted = deployment.start_ready()
    try:
        # The leases died with the server; the start-up removed the files
        # they covered.
        assert not tmp.exists() and not left_tmp.exists()
        assert "removed 2 temporary files of interrupted uploads" in deployment.log()
        user = session(restarted)
        # A fresh lease starts from an empty file, and the same upload completes.
        assert user.prepare(h, len(data)) == prepare_reply(h, (), 5, CHUNK, 1)
        assert tmp.stat().st_size == 0
        assert user.upload(data) == chunk_reply(h, range(5), 5, CHUNK, True, True)
        assert stored.read_bytes() == data
        assert_store_matches_table(deployment, db)
        # A chunk of the other upload finds no lease; the file no lease
        # covers is removed.
        assert user.chunk(left_h, 1, left[CHUNK:2 * CHUNK]) == chunk_reply(left_h, (), 0, 0, True, False)
        assert not left_tmp.exists()
    finally:
        assert restarted.stop() == 0, deployment.log()


def upload_to_last_chunk(user, data):
    h = digest(data)
    parts = chunks_of(data, CHUNK)
    assert user.prepare(h, len(data)) == prepare_reply(h, (), len(parts), CHUNK, 1)
    for i, body in enumerate(parts[:-1]):
        assert user.chunk(h, i, body) == chunk_reply(h, range(i + 1), len(parts), CHUNK)
    return h, parts


FAILING_INSERT = """
CREATE FUNCTION tf_test_refuse() RETURNS trigger LANGUAGE plpgsql AS
$$ BEGIN RAISE EXCEPTION 'injected failure'; END $$;
CREATE TRIGGER trg_test_refuse BEFORE INSERT ON tbl_file FOR EACH ROW EXECUTE FUNCTION tf_test_refuse();
"""
FAILING_COMMIT = """
CREATE FUNCTION tf_test_refuse() RETURNS trigger LANGUAGE plpgsql AS
$$ BEGIN RAISE EXCEPTION 'injected failure at commit'; END $$;
CREATE CONSTRAINT TRIGGER trg_test_refuse AFTER INSERT ON tbl_file DEFERRABLE INITIALLY DEFERRED
  FOR EACH ROW EXECUTE FUNCTION tf_test_refuse();
"""
REPAIR = "DROP TRIGGER trg_test_refuse ON tbl_file; DROP FUNCTION tf_test_refuse();"


@pytest.mark.parametrize("fault", ["insert", "rename", "commit"])
def test_failed_completion_leaves_nothing_and_starts_again(store_server, deployment, fault):
    db = store_server.database
    user = session(store_server)
    data = payload(3 * CHUNK + 5, seed=12)
    h, parts = upload_to_last_chunk(user, data)
    tmp, stored = store_paths(deployment.store, h)
    blocker = deployment.store / h.hex()[:2]
    if fault == "rename":
        blocker.write_bytes(b"a plain file where the bucket folder belongs")
    else:
        db.sql(FAILING_INSERT if fault == "insert" else FAILING_COMMIT)

    expected = RENAME_FAILED if fault == "rename" else INSERT_FAILED
    assert user.chunk(h, 3, parts[3]) == status(UPLOAD_CHUNK, 11, expected)
    assert rows(db) == set()
    assert not stored.exists() and not tmp.exists()
    assert_store_matches_table(deployment, db)
    if fault == "rename":
        assert "1e48e655_1f8d_467c_88d5_872da85366ef:Failed to rename file into bucket dir" in deployment.log()

    if fault == "rename":
        blocker.unlink()
    else:
        db.sql(REPAIR)
    assert user.upload(data) == chunk_reply(h, range(4), 4, CHUNK, True, True)
    assert stored.read_bytes() == data
    assert rows(db) == {h}


def test_clean_stop_leaves_no_temporary_file_for_the_next_start(store_server, deployment):
    user = session(store_server)
    data = payload(3 * CHUNK, seed=15)
    h = digest(data)
    tmp, _ = store_paths(deployment.store, h)
    assert user.prepare(h, len(data)) == prepare_reply(h, (), 3, CHUNK, 1)
    assert user.chunk(h, 0, data[:CHUNK]) == chunk_reply(h, [0], 3, CHUNK)
    user.client.close()
    assert store_server.stop() == 0
    assert tmp.exists()
    restarted = deployment.start_ready()
    try:
        assert not tmp.exists()
        assert "removed 1 temporary files of interrupted uploads" in deployment.log()
    finally:
        assert restarted.stop() == 0, deployment.log()


# A commit that takes its time and then either fails or succeeds, so that the
# server can be killed between the rename into the bucket and the commit.
SLOW_COMMIT = """
CREATE FUNCTION tf_test_slow() RETURNS trigger LANGUAGE plpgsql AS
$$ BEGIN PERFORM pg_sleep(3); {outcome} RETURN NULL; END $$;
CREATE CONSTRAINT TRIGGER trg_test_slow AFTER INSERT ON tbl_file DEFERRABLE INITIALLY DEFERRED
  FOR EACH ROW EXECUTE FUNCTION tf_test_slow();
"""
REPAIR_SLOW = "DROP TRIGGER trg_test_slow ON tbl_file; DROP FUNCTION tf_test_slow();"


@pytest.mark.parametrize("outcome", ["rolled back", "committed"])
def test_killed_between_rename_and_commit(store_server, deployment, outcome):
    db = store_server.database
    user = session(store_server)
    data = payload(3 * CHUNK + 7, seed=16)
    h, parts = upload_to_last_chunk(user, data)
    tmp, stored = store_paths(deployment.store, h)
    marker = tmp.with_name(tmp.name + ".moving")
    db.sql(SLOW_COMMIT.format(outcome="RAISE EXCEPTION 'refused at commit';" if outcome == "rolled back" else ""))

    header = qv_client.encode([UPLOAD_CHUNK, user.token, wire_hash(h), wire_hash(digest(parts[3])), "bin", 3])
    user.client.sock.send_multipart([header, parts[3]])
    # Killed once the file is in its bucket and the commit is under way.
    deadline = time.monotonic() + 10
    while db.sql("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'") != [["1"]] \
            and time.monotonic() < deadline:
        time.sleep(0.01)
    os.kill(store_server.proc.pid, signal.SIGKILL)
    store_server.proc.wait()
    store_server.output.close()
    user.client.close()
    assert stored.exists() and marker.exists()

    # The start-up waits for the killed server's commit to end, then settles.
    restarted = deployment.start_ready()
    try:
        assert not marker.exists() and not tmp.exists()
        assert_store_matches_table(deployment, db)
        user = session(restarted)
        if outcome == "committed":
            assert rows(db) == {h}
            assert stored.read_bytes() == data
            assert "kept 1 committed" in deployment.log()
            assert user.download(h) == data
        else:
            assert rows(db) == set() and not stored.exists()
            assert "and 1 bucket files without a committed row" in deployment.log()
            assert user.download_prepare(h) == [3501, wire_hash(h), 0, 262144, 0, False]
            db.sql(REPAIR_SLOW)
            assert user.upload(data) == chunk_reply(h, range(4), 4, CHUNK, True, True)
            assert stored.read_bytes() == data
    finally:
        assert restarted.stop() == 0, deployment.log()


LEASE_CAP_REFUSED = ("3b9e6d21_7a45_4c8f_b0d2_5e1f9a3c7d86:This account already has as many uploads open as it "
                     "may; finish or abandon one first")


def test_open_uploads_per_account_are_capped(deployment, initialised_database):
    deployment.write_settings(
        tenants=[tenant_settings(initialised_database, file_path=str(deployment.store), **tenant_overrides())],
        max_open_uploads_per_account=3)
    server = deployment.start_ready()
    try:
        user = session(server)
        files = [payload(3 * CHUNK, seed=30 + i) for i in range(5)]
        hashes = [digest(f) for f in files]
        for h in hashes[:3]:
            assert user.prepare(h, 3 * CHUNK) == prepare_reply(h, (), 3, CHUNK, 1)
        # The fourth open upload is refused and leaves no temporary file.
        assert user.prepare(hashes[3], 3 * CHUNK) == status(UPLOAD_PREPARE, 0, LEASE_CAP_REFUSED)
        assert not store_paths(deployment.store, hashes[3])[0].exists()
        # Resuming an open one still works; another account has places of its own.
        assert user.chunk(hashes[0], 0, files[0][:CHUNK]) == chunk_reply(hashes[0], [0], 3, CHUNK)
        assert user.prepare(hashes[0], 3 * CHUNK) == prepare_reply(hashes[0], [0], 3, CHUNK, 1)
        other = session(server, "for_test_2")
        assert other.prepare(hashes[3], 3 * CHUNK) == prepare_reply(hashes[3], (), 3, CHUNK, 1)
        # A finished upload frees its place.
        assert user.upload(files[1]) == chunk_reply(hashes[1], range(3), 3, CHUNK, True, True)
        assert user.prepare(hashes[4], 3 * CHUNK) == prepare_reply(hashes[4], (), 3, CHUNK, 1)
        sixth = digest(payload(3 * CHUNK, seed=40))
        assert user.prepare(sixth, 3 * CHUNK) == status(UPLOAD_PREPARE, 0, LEASE_CAP_REFUSED)
    finally:
        assert server.stop() == 0, deployment.log()


CHUNK_WRITE_FAILED = "dd8e148b_4b24_48cf_9843_11b2d747df9d:Failed to write the file chunk"


def test_temporary_file_gone_under_an_upload(store_server, deployment):
    """A chunk is never written into a temporary file that has gone (it would
    come back with a hole); when that was the last chunk the upload is given
    up at once and starts again."""
    user = session(store_server)
    data = payload(3 * CHUNK + 9, seed=17)
    h, parts = upload_to_last_chunk(user, data)
    tmp, stored = store_paths(deployment.store, h)
    tmp.unlink()
    started = time.monotonic()
    assert user.chunk(h, 3, parts[3]) == status(UPLOAD_CHUNK, 11, CHUNK_WRITE_FAILED)
    assert time.monotonic() - started < 1.5
    assert not tmp.exists() and not stored.exists()
    assert user.upload(data) == chunk_reply(h, range(4), 4, CHUNK, True, True)
    assert stored.read_bytes() == data
