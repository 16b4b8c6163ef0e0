"""Part changes end to end: creation (500/520/540), new versions (510/530/550),
check-out (900-920), undo (930-950), check-in (1000-1020), update
(1100-1120) and deletion (700-750), for materials, documents and suppliers,
against one server shared by the module.

Every test uses prefixes or part numbers of its own.
"""

import concurrent.futures
import itertools

import pytest

from qv_client import Bin

A1, A2 = 65001, 65002
D, O, I, R = ord("D"), ord("O"), ord("I"), ord("R")
NO_RIGHT = "You have no right to perform this operation"
NOT_HOLDER = ":Only the part number that one has checked out by themselves can be edited"
ALPHABET = "0123456789ABCDEFGHJKLMNPQRSTUVWXY"
DIGEST = bytes(range(32))
FILE = ["drawing", 1234, "pdf", [Bin(DIGEST)]]


def number_of(text):
    value = 0
    for c in text:
        value = value * 33 + ALPHABET.index(c)
    return value


def material(prefix, log="first"):
    return [0, prefix, 0, ord("P"), R, I, "someone", "", ord("A"), ord("S"), 3, "bolt", "M6", "prod", "desc",
            "kw", "{}", log, [], [], [], [FILE]]


def document(prefix, log="first"):
    return [0, prefix, 0, ord("B"), R, I, "someone", "", "manual", "desc", "kw", "{}", log, [], [FILE]]


def supplier(prefix, log="first"):
    return [0, prefix, 0, ord("T"), R, I, "someone", "", "acme", "www", "addr", "zip", '[{"name": "x"}]', "{}",
            log, [FILE]]


# Index of the version, release, check, modifier and log members of each record.
KINDS = {
    "material": dict(record=material, table="tbl_material", new=500, new_version=510, checkout=900, undo=930,
                     checkin=1000, update=1100, delete_one=700, delete_all=710, log=17,
                     undo_success="success to undo check out mat"),
    "document": dict(record=document, table="tbl_document", new=520, new_version=530, checkout=910, undo=940,
                     checkin=1010, update=1110, delete_one=720, delete_all=730, log=12,
                     undo_success="success to undo check out doc"),
    "supplier": dict(record=supplier, table="tbl_supplier", new=540, new_version=550, checkout=920, undo=950,
                     checkin=1020, update=1120, delete_one=740, delete_all=750, log=14,
                     undo_success="success to undo check out sup"),
}
_prefixes = (f"E{a}{b}" for a, b in itertools.product("ABCDEFGH", repeat=2))


def _seed_parts(db):
    db.sql(f"INSERT INTO tbl_file (BLAKE2b, file_size, extend_name, mount_location) "
           f"VALUES ('\\x{DIGEST.hex()}', 1234, 'pdf', 'store')")


@pytest.fixture(scope="module")
def server_options():
    """Eight workers on a database holding the file every record names."""
    return dict(prepare=_seed_parts, thread_count=8)


def rows(db, table, pn):
    return [(int(v), r, c, m, latest == "t") for v, r, c, m, latest in db.sql(
        f"SELECT version, release_status, check_status, modifier, is_latest FROM {table} "
        f"WHERE part_number = {pn} ORDER BY version")]


@pytest.mark.parametrize("kind", KINDS)
def test_the_editing_walk_of_a_part(server, client, tokens, kind):
    k = KINDS[kind]
    db = server.database
    engineer, other, admin = tokens["for_test_1"], tokens["for_test_2"], tokens["admin"]
    prefix = next(_prefixes)

    reply = client.call([k["new"], engineer, "", k["record"](prefix)])
    assert reply[0] == k["new"] + 1, reply
    created = reply[1]
    pn = created[0]
    assert pn == number_of(prefix + "0001")
    assert created[1:7] == [prefix, A1, created[3], D, O, "for_test_1"]
    assert created[k["log"]] == "first"
    assert client.call([k["new"], tokens["visitor"], "", k["record"](prefix)]) == [100, k["new"], 2, NO_RIGHT]

    checked_in = client.call([k["checkin"], engineer, created])
    assert checked_in[0] == k["checkin"] + 1, checked_in
    assert checked_in[1][2:6] == [A1, created[3], D, I]

    assert client.call([k["checkout"], other, pn, A1])[2] == 1
    assert rows(db, k["table"], pn) == [(A1, "D", "I", "for_test_1", False), (A2, "D", "O", "for_test_2", True)]
    files = k["table"] + "_file"
    assert db.sql(f"SELECT parent_version, original_name FROM {files} WHERE parent_pn = {pn} "
                  "ORDER BY parent_version") == [[str(A1), "drawing"], [str(A2), "drawing"]]
    a2 = list(checked_in[1])
    a2[2] = A2
    assert client.call([k["update"], engineer, a2]) == [100, k["update"], 2, KINDS_UPDATE_IDS[kind] + NOT_HOLDER]
    updated = client.call([k["update"], other, a2])
    assert updated[0] == k["update"] + 1, updated
    assert updated[1][2:7] == [A2, created[3], D, O, "for_test_2"]

    assert client.call([k["undo"], engineer, pn, A2]) == [100, k["undo"], 2, NO_RIGHT]
    assert client.call([k["undo"], admin, pn, A2]) == [100, k["undo"], 1, k["undo_success"]]
    assert rows(db, k["table"], pn) == [(A1, "D", "I", "for_test_1", True)]

    # Undoing the check-out of a just-created part removes the part.
    fresh = client.call([k["new"], engineer, "", k["record"](prefix)])[1]
    assert fresh[0] == pn + 1
    assert client.call([k["undo"], engineer, fresh[0], A1])[2] == 1
    assert rows(db, k["table"], fresh[0]) == []

    # Deleting all versions: administrators only.
    assert client.call([k["delete_all"], engineer, pn])[2] == 2
    assert client.call([k["delete_all"], admin, pn])[2] == 1
    assert rows(db, k["table"], pn) == []


# The update handlers' identifiers of the "checked out by themselves" text.
KINDS_UPDATE_IDS = {
    "material": "9b67d370_9217_4995_94cf_571eec1e6844",
    "document": "ab3c84c3_a26b_4017_83a0_a620af299fed",
    "supplier": "56f3d988_e1a5_4d63_8969_dadbd0e33909",
}


def test_new_version_and_bad_requests(server, client, tokens):
    db = server.database
    engineer = tokens["for_test_1"]
    record = material("NVX")
    record[0], record[2] = 424242, 66001  # B.1, sent as released and checked in
    assert client.call([510, engineer, record]) == [100, 510, 1, "Success to create new mat version"]
    assert rows(db, "tbl_material", 424242) == [(66001, "R", "I", "for_test_1", True)]
    assert client.call([510, engineer, record]) == [100, 510, 11, "Unknown error"]
    # A prefix the part-number type refuses; a request that does not decode whole.
    reply = client.call([500, engineer, "", material("mat")])
    assert reply[:3] == [100, 500, 0] and "prefix" in reply[3], reply
    reply = client.call([1000, engineer, "not a record"])
    assert reply[:3] == [100, 1000, 0], reply
    assert db.sql("SELECT count(*) FROM tbl_material WHERE prefix = 'mat'") == [["0"]]


UNDECODED = "613c3cf5_5054_48c8_be68_1f51c3335bef:The request could not be decoded; nothing was changed"
DELETE_NO_RIGHT = {700: "b719407f_408a_44ea_842b_b4eea134bd0f:Permission denied for this operation",
                   710: "abbe60fe_b86f_4928_9c73_dfa1843e2a55:Insufficient permissions to perform the intended "
                        "operation"}


@pytest.mark.parametrize("kind", KINDS)
def test_every_change_refuses_a_request_that_does_not_decode_whole(server, client, tokens, kind):
    """The token decodes, the member after it does not: refused with code 0 after the token and the
    right, and nothing is stored."""
    k = KINDS[kind]
    db = server.database
    engineer, visitor, admin = tokens["for_test_1"], tokens["visitor"], tokens["admin"]
    half = [["not a member"]]
    before = db.sql(f"SELECT count(*) FROM {k['table']}")
    for op in [k["new"], k["new_version"], k["checkout"], k["undo"], k["checkin"], k["update"]]:
        assert client.call([op, engineer, half]) == [100, op, 0, UNDECODED], op
        assert client.call([op, visitor, half]) == [100, op, 2, NO_RIGHT], op
        assert client.call([op, "not a token", half])[:3] == [100, op, 8], op
    for op in [k["delete_one"], k["delete_all"]]:
        assert client.call([op, admin, half]) == [100, op, 0, UNDECODED], op
        reply = client.call([op, engineer, half])
        assert reply[:2] == [100, op] and reply[2] == 2 and reply[3] != NO_RIGHT, reply
        if kind == "material":
            assert reply[3] == DELETE_NO_RIGHT[op]
    assert db.sql(f"SELECT count(*) FROM {k['table']}") == before


def test_creators_of_one_prefix_at_once_get_consecutive_numbers(server, tokens):
    def create(_):
        with server.client(timeout_ms=60000) as c:
            return c.call([500, tokens["for_test_1"], "", material("RUSH")])

    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        replies = list(pool.map(create, range(16)))
    assert all(r[0] == 501 for r in replies), replies
    numbers = sorted(r[1][0] for r in replies)
    first = number_of("RUSH0001")
    assert numbers == list(range(first, first + 16))


TOO_LARGE = [11, "0b7d4e2a_63c5_4f18_9a0e_d5c27f81b946:Reply too large for the send buffer; nothing was stored"]


def test_a_reply_too_large_for_the_send_buffer_stores_nothing(server, client, tokens):
    # A BOM naming two parts with 1.1 MB descriptions: the record that would
    # answer does not fit the 2 MiB send buffer.
    db = server.database
    engineer = tokens["for_test_1"]
    db.sql("INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
           "modifier, life_cycle, unit, name, model, product, description, key_word) SELECT 909000 + g, 'BIG', "
           "65001, 'P', 'D', 'I', 'admin', 'D', 1, 'n', 'm', 'p', repeat('x', 1100000), 'k' "
           "FROM generate_series(1, 2) g")
    big_bom = [[[909000 + g, A1, ord("P"), D, I, "", "", 1, "", "", ""], [1_000_000], [], False] for g in (1, 2)]
    record = material("HUGE")
    record[18] = big_bom
    assert client.call([500, engineer, "", record]) == [100, 500] + TOO_LARGE
    assert db.sql("SELECT count(*) FROM tbl_material WHERE prefix = 'HUGE'") == [["0"]]

    created = client.call([500, engineer, "", material("HUGE")])[1]
    edit = list(created)
    edit[18] = big_bom
    for op in (1000, 1100):
        assert client.call([op, engineer, edit]) == [100, op] + TOO_LARGE
        assert rows(db, "tbl_material", created[0]) == [(A1, "D", "O", "for_test_1", True)]
        assert db.sql(f"SELECT count(*) FROM tbl_bom WHERE parent_pn = {created[0]}") == [["0"]]
