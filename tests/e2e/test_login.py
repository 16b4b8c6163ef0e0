"""Login, token checks and logoff against the real server and database.

The tests share the module's server; the one that ends the database's
connections under the server runs on a fresh one."""

import pytest

from conftest import TENANT_ID, login_token
from qv_client import CLIENT_VERSION, LOGIN, LOGOFF, PING_REPLY, Token, decode, encode

VERSION_REPLY = [4001, 26, 10, 2]
REFUSED_4000 = [100, CLIENT_VERSION, 8, "incorrect token"]
WRONG_PASSWORD = [100, LOGIN, 7, "19da0fcd_f6db_476f_94ee_f2d77500883e:user password is incorrect"]
DISABLED = [100, LOGIN, 7, "2ce6104f_03a0_4a45_94c5_9e29ac2b8d68:The account has been disabled"]


def login(client, user, password, tenant=TENANT_ID):
    return client.call([LOGIN, tenant, user, password])


def version_with(client, token):
    return client.call([CLIENT_VERSION, token])


@pytest.mark.parametrize("user,role", [("admin", 2), ("for_test_1", 8)])
def test_login_success_answers_token_name_and_role(server, user, role):
    db = server.database
    with server.client() as client:
        reply = login(client, user, db.seed_password)
        assert reply[0] == 401
        assert reply[2] == user
        assert reply[3] == [role]
        token = Token.from_reply(reply[1])
        assert len(token.random) == 32 and token.random != b"\0" * 32
        assert token.session_id >= 1
        assert token.tenant_id == TENANT_ID
        assert token.role == role
        assert version_with(client, token) == VERSION_REPLY


def test_login_reply_bytes(server):
    db = server.database
    with server.client() as client:
        frame = client.send_raw(encode([LOGIN, TENANT_ID, "for_test_2", db.seed_password]))
    token = Token.from_reply(decode(frame)[1])
    expected = (b"\x94\xcd\x01\x91" + b"\x94\xc4\x20" + token.random + encode(token.session_id) +
                encode(TENANT_ID) + b"\x08" + encode("for_test_2") + b"\x91\x08")
    assert frame == expected


@pytest.mark.parametrize("request_,expected", [
    ([LOGIN, 99, "admin", "x"], [100, LOGIN, 6, "The tenant id is not exist"]),
    ([LOGIN, 0, "admin", "x"], [100, LOGIN, 6, "The tenant id is not exist"]),
    ([LOGIN], [100, LOGIN, 6, "The tenant id is not exist"]),
    ([LOGIN, TENANT_ID, "nobody", "x"], [100, LOGIN, 5, "Username not found"]),
    ([LOGIN, TENANT_ID, "", ""], [100, LOGIN, 5, "Username not found"]),
    ([LOGIN, TENANT_ID, "admin' OR '1'='1", "x"], [100, LOGIN, 5, "Username not found"]),
    ([LOGIN, TENANT_ID, "admin", "wrong"], WRONG_PASSWORD),
    ([LOGIN, TENANT_ID, "admin", ""], WRONG_PASSWORD),
])
def test_login_refusals(server, request_, expected):
    with server.client() as client:
        assert client.call(request_) == expected
        assert client.ping() == PING_REPLY


def test_login_members_that_do_not_decode_keep_their_defaults(server):
    db = server.database
    bad = [
        # negative tenant id: tenant 0, which is not configured
        ([LOGIN, -1, "admin", db.seed_password], [100, LOGIN, 6, "The tenant id is not exist"]),
        # name of the wrong kind: the empty name
        ([LOGIN, TENANT_ID, 5, db.seed_password], [100, LOGIN, 5, "Username not found"]),
        # password of the wrong kind: the empty password
        ([LOGIN, TENANT_ID, "admin", [db.seed_password]], WRONG_PASSWORD),
    ]
    with server.client() as client:
        for request, expected in bad:
            assert client.call(request) == expected, request
            assert client.ping() == PING_REPLY
    assert db.seed_password not in server.deployment.log()


def test_disabled_account(server):
    db = server.database
    db.sql("update tbl_employee set account_status=false where user_id='for_test_3'")
    try:
        with server.client() as client:
            assert login(client, "for_test_3", db.seed_password) == DISABLED
            assert login(client, "for_test_3", "wrong") == WRONG_PASSWORD
    finally:
        db.sql("update tbl_employee set account_status=true where user_id='for_test_3'")


def test_relogin_rotates_token_and_keeps_session_id(server):
    db = server.database
    with server.client() as client:
        first = login_token(client, "for_test_1", db.seed_password)
        other = login_token(client, "for_test_2", db.seed_password)
        second = login_token(client, "for_test_1", db.seed_password)
        assert second.session_id == first.session_id
        assert other.session_id != first.session_id
        assert second.random != first.random
        assert version_with(client, first) == REFUSED_4000
        assert version_with(client, second) == VERSION_REPLY
        assert version_with(client, other) == VERSION_REPLY


def test_token_differing_in_any_part_is_refused(server):
    db = server.database
    with server.client() as client:
        token = login_token(client, "for_test_4", db.seed_password)
        flipped = bytes([token.random[0] ^ 1]) + token.random[1:]
        forged = [
            token.changed(random=flipped),
            token.changed(random=token.random[:31] + bytes([token.random[31] ^ 0x80])),
            token.changed(session_id=token.session_id + 1),
            token.changed(tenant_id=token.tenant_id + 1),
            token.changed(role=2),
            Token(),
        ]
        for t in forged:
            assert version_with(client, t) == REFUSED_4000, t
        assert client.call([CLIENT_VERSION]) == REFUSED_4000
        assert version_with(client, token) == VERSION_REPLY


def test_logoff_ends_the_session(server):
    db = server.database
    with server.client() as client:
        token = login_token(client, "for_test_5", db.seed_password)
        assert client.call([LOGOFF, token, "bye"]) == [100, LOGOFF, 1, "Password verification succeeded"]
        assert version_with(client, token) == REFUSED_4000
        assert client.call([LOGOFF, token]) == [100, LOGOFF, 8, "incorrect token"]
        assert client.call([LOGOFF]) == [100, LOGOFF, 8, "incorrect token"]
        assert client.call([LOGOFF, "not a token"]) == [100, LOGOFF, 8, "incorrect token"]
        # The account can log in again and gets a working token.
        again = login_token(client, "for_test_5", db.seed_password)
        assert version_with(client, again) == VERSION_REPLY
        assert client.ping() == PING_REPLY



def test_concurrent_logoffs_of_one_token_end_it_once(server):
    db = server.database
    deployment = server.deployment
    dealers = [deployment.dealer(), deployment.dealer()]
    try:
        with server.client() as client:
            for _ in range(20):
                token = login_token(client, "for_test_4", db.seed_password)
                for dealer in dealers:
                    dealer.send([encode([LOGOFF, token])])
                codes = sorted(decode(dealer.recv()[0])[2] for dealer in dealers)
                assert codes == [1, 8], codes
    finally:
        for dealer in dealers:
            dealer.close()


def test_every_login_succeeds_after_the_database_ended_all_connections(running_server):
    db = running_server.database
    with running_server.client() as client:
        assert login(client, "for_test_1", db.seed_password)[0] == 401
        # What a database restart does to the server's idle connections.
        db.pg.psql(f"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '{db.name}'")
        for _ in range(6):
            reply = login(client, "for_test_1", db.seed_password)
            assert reply[0] == 401, reply
