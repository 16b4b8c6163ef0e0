"""Account creation (420) against the real server and database; the tests share the module's
server and count accounts relative to what they found."""

from conftest import TENANT_ID, login_token
from qv_client import CREATE_ACCOUNT, LOGIN, PING_REPLY

CREATED = [100, CREATE_ACCOUNT, 1, "Success to create an account"]
NO_RIGHT = [100, CREATE_ACCOUNT, 2, "You have no right to perform this operation"]
NAME_TAKEN = [100, CREATE_ACCOUNT, 3, "dead0b88_89ff_4ec3_8a94_14f111f85979:The user name already exists"]
REFUSED = [100, CREATE_ACCOUNT, 8, "incorrect token"]


def accounts(db):
    return len(db.sql("select 1 from tbl_employee"))


def employee(db, user):
    return db.sql("select user_id, name, position, role, account_status from tbl_employee "
                  f"where user_id = '{user.replace(chr(39), chr(39) * 2)}'")


def test_administrator_creates_a_visitor_account(server):
    db = server.database
    # Texts that would change the statement if they were spliced into it.
    name = "new.user'); delete from tbl_employee; --"
    password = "n3w pass'\"\\"
    before = accounts(db)
    with server.client(timeout_ms=60000) as client:
        admin = login_token(client, "admin", db.seed_password)
        assert client.call([CREATE_ACCOUNT, admin, name, password]) == CREATED
        assert employee(db, name) == [[name, name, "", "4", "t"]]
        assert accounts(db) == before + 1

        reply = client.call([LOGIN, TENANT_ID, name, password])
        assert reply[0] == 401
        assert reply[2] == name
        assert reply[3] == [4]
        assert client.call([LOGIN, TENANT_ID, name, "other"])[2] == 7

        assert client.call([CREATE_ACCOUNT, admin, name, "again"]) == NAME_TAKEN
        assert client.call([CREATE_ACCOUNT, admin, "for_test_1", "x"]) == NAME_TAKEN
    stored = db.sql(f"select password_hash from tbl_employee where user_id = 'for_test_1'")[0][0]
    assert stored == db.seed_hash
    assert password not in server.deployment.log()


def test_engineer_may_not_create_accounts(server):
    db = server.database
    with server.client(timeout_ms=60000) as client:
        engineer = login_token(client, "for_test_1", db.seed_password)
        assert client.call([CREATE_ACCOUNT, engineer, "by_engineer", "pw"]) == NO_RIGHT
        assert employee(db, "by_engineer") == []
        assert client.ping() == PING_REPLY


def test_creation_needs_a_valid_token(server):
    db = server.database
    before = accounts(db)
    with server.client(timeout_ms=60000) as client:
        admin = login_token(client, "admin", db.seed_password)
        assert client.call([CREATE_ACCOUNT]) == REFUSED
        assert client.call([CREATE_ACCOUNT, "not a token", "x", "y"]) == REFUSED
        assert client.call([CREATE_ACCOUNT, admin.changed(role=2 | 8, session_id=admin.session_id), "x", "y"]) \
            == REFUSED
        assert client.call([CREATE_ACCOUNT, admin.changed(tenant_id=2), "x", "y"]) == REFUSED
        # A request whose members do not decode, or that leaves the name or
        # the password empty, creates nothing.
        for members in ([42, "y"], ["x", 42], [], ["x"], ["", "y"], ["x", ""]):
            reply = client.call([CREATE_ACCOUNT, admin, *members])
            assert reply[:3] == [100, CREATE_ACCOUNT, 0], members
        assert accounts(db) == before
        assert client.ping() == PING_REPLY


CONTROL_NAME = [100, CREATE_ACCOUNT, 0,
                "a61f3c08_9d2e_4b57_8c14_e0b7d52a9f36:The account name must not contain control characters"]


def test_account_names_with_control_characters_are_refused(server):
    db = server.database
    before = accounts(db)
    names = ["line\nbreak", "nul\0byte", "tab\tname", "esc\x1b[31m", "del\x7f", "c1\u0085next", "cr\r"]
    with server.client(timeout_ms=60000) as client:
        admin = login_token(client, "admin", db.seed_password)
        for name in names:
            assert client.call([CREATE_ACCOUNT, admin, name, "pw"]) == CONTROL_NAME, repr(name)
        # Printable names beyond ASCII are still accepted.
        assert client.call([CREATE_ACCOUNT, admin, "Zoë Müller", "pw"]) == CREATED
    assert accounts(db) == before + 1


def test_new_accounts_are_hashed_with_the_interactive_limits(server):
    db = server.database
    with server.client(timeout_ms=60000) as client:
        admin = login_token(client, "admin", db.seed_password)
        assert client.call([CREATE_ACCOUNT, admin, "quick", "quick pw"]) == CREATED
        assert client.call([LOGIN, TENANT_ID, "quick", "quick pw"])[0] == 401
    stored = db.sql("select password_hash from tbl_employee where user_id = 'quick'")[0][0]
    assert stored.startswith("$argon2id$v=19$m=65536,t=2,p=1$"), stored
