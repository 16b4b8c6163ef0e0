"""Approval workflows end to end: creation (560), resubmission (570), audit and
completion (960), abandon (970) and reading notifications (1130), for
materials, documents and suppliers, against one server shared by the module.

Parts are seeded with SQL; every test uses part numbers of its own.
"""

import itertools
import json

import pytest

from conftest import Tokens
from qv_client import CREATE_ACCOUNT, PING_REPLY, Bin, decode, encode

CREATE, CREATE_REPLY = 560, 561
RESUBMIT, RESUBMIT_REPLY = 570, 571
AUDIT, AUDIT_REPLY = 960, 961
ABANDON, ABANDON_REPLY = 970, 971
READ, READ_REPLY = 1130, 1131
P, R, A, N = ord("P"), ord("R"), ord("A"), ord("N")
FIRST_BUSINESS_NUMBER = 1298743594336  # "WFLW0001"
A3, A4, B1 = 65003, 65004, 66001
NO_RIGHT = "You have no right to perform this operation"

KINDS = {
    "material": dict(table="tbl_material", letter=ord("M"), release=-1, prototype=-2, revise=-3),
    "document": dict(table="tbl_document", letter=ord("D"), release=-100, prototype=-101, revise=-102),
    "supplier": dict(table="tbl_supplier", letter=ord("S"), release=-200, prototype=-201, revise=-202),
}
_numbers = itertools.count(7000000)


@pytest.fixture(scope="module")
def server_options():
    return dict(thread_count=4)


@pytest.fixture(scope="module", autouse=True)
def nothing_left_stuck(server):
    """After the module: every pending workflow has an open node that an
    enabled account can decide, and every part has exactly one latest row."""
    yield
    db = server.database
    assert db.sql("SELECT r.workflow_id FROM tbl_workflow_record r WHERE r.audit_result = 'N' AND NOT EXISTS ("
                  "SELECT 1 FROM tbl_node_audit n JOIN tbl_employee e ON e.user_id = n.node_executor "
                  "WHERE n.workflow_id = r.workflow_id AND n.audit_result = 'N' AND e.account_status)") == []
    for k in KINDS.values():
        assert db.sql(f"SELECT part_number FROM {k['table']} GROUP BY part_number "
                      "HAVING count(*) FILTER (WHERE is_latest) <> 1") == [], k["table"]


def seed_part(db, kind, release="D", version=A3, bom_child=None):
    pn = next(_numbers)
    key = f"{pn}, 'AB', {version}, '{release}', 'I', 'admin'"
    if kind == "material":
        db.sql("INSERT INTO tbl_material (part_number, prefix, version, release_status, check_status, modifier, "
               "template, life_cycle, unit, name, model, product, description, key_word) "
               f"VALUES ({key}, 'P', 'A', 1, 'n', 'm', 'p', 'd', 'k')")
        if bom_child is not None:
            db.sql(f"INSERT INTO tbl_bom (parent_pn, parent_version, child_pn, quantity) "
                   f"VALUES ({pn}, {version}, {bom_child}, 2)")
    elif kind == "document":
        db.sql("INSERT INTO tbl_document (part_number, prefix, version, release_status, check_status, modifier, "
               f"template, name, description, key_word) VALUES ({key}, 'A', 'n', 'd', 'k')")
    else:
        db.sql("INSERT INTO tbl_supplier (part_number, prefix, version, release_status, check_status, modifier, "
               f"template, name, official_website, address, zip_code, contact) "
               f"VALUES ({key}, 'T', 'n', 'w', 'a', 'z', '[]')")
    return pn


def versions(db, kind, pn):
    """(version, release status, latest, released latest) of every row, by version."""
    rows = db.sql(f"SELECT version, release_status, is_latest, is_released_latest FROM {KINDS[kind]['table']} "
                  f"WHERE part_number = {pn} ORDER BY version")
    return [(int(v), s, l == "t", rl == "t") for v, s, l, rl in rows]


def template(template_id, nodes):
    return json.dumps({
        "workflow_template_id": template_id,
        "workflow_template_name": f"template {template_id}",
        "workflow_nodes": [{"node_id": i, "node_name": f"step {i}", "node_description": f"check {i}",
                            "node_executor": e} for i, e in nodes],
    })


# Two approvers at step 2, one at step 3; node 1.1 is never recorded.
STEPS = [("1", "for_test_1"), ("2", "for_test_2"), ("2.1", "for_test_3"), ("3", "for_test_4"),
         ("1.1", "for_test_2")]


def create(client, token, template_id, parts, nodes=STEPS, name="wf", comment="please", files=()):
    return client.call([CREATE, token, name, template(template_id, nodes), comment, parts, list(files)])


def audit(client, token, workflow_id, node, decision, comment="ok"):
    return client.call([AUDIT, token, comment, workflow_id, node, decision])


def record(db, workflow_id):
    return db.sql("SELECT audit_result, completion_time IS NOT NULL FROM tbl_workflow_record "
                  f"WHERE workflow_id = {workflow_id}")[0]


def nodes(db, workflow_id):
    return [(int(n), r) for n, r in db.sql(
        f"SELECT node_id, audit_result FROM tbl_node_audit WHERE workflow_id = {workflow_id} ORDER BY node_id")]


def test_release_walk_for_each_kind(server, client, tokens):
    db = server.database
    child = seed_part(db, "material")
    digest = bytes(range(32))
    db.sql(f"INSERT INTO tbl_file (BLAKE2b, file_size, extend_name, mount_location) "
           f"VALUES ('\\x{digest.hex()}', 1234, 'pdf', 'store')")
    attached = [[[Bin(digest)], "minutes.pdf", "pdf", 0]]
    first = True
    for kind, k in KINDS.items():
        pn = seed_part(db, kind, bom_child=child if kind == "material" else None)
        with_files = attached if kind == "material" else []
        reply = create(client, tokens["for_test_1"], k["release"], [pn], files=with_files)
        assert reply[0] == CREATE_REPLY, reply
        _, business, workflow_id, name, stored_template, wf_nodes, affected, files = reply
        if first:
            assert business == FIRST_BUSINESS_NUMBER
            first = False
        assert name == "wf"
        assert json.loads(stored_template)["workflow_template_id"] == k["release"]
        assert [(n[7], n[8], n[2], n[5]) for n in wf_nodes] == [
            (1000, P, "for_test_1", "please"), (2000, N, "for_test_2", ""), (2001, N, "for_test_3", "")]
        assert wf_nodes[0][4] != "" and wf_nodes[1][4] == ""
        assert affected == [[pn, A3, k["letter"]]]
        # The stored file's size comes from the file store's record.
        assert files == ([[[digest], "minutes.pdf", "pdf", 1234]] if with_files else [])
        assert versions(db, kind, pn) == [(A3, "D", False, False), (A4, "U", True, False)]

        assert audit(client, tokens["for_test_2"], workflow_id, 2000, P) == [AUDIT_REPLY, business, 2000, P, True]
        assert nodes(db, workflow_id) == [(1000, "P"), (2000, "P"), (2001, "N")]
        assert audit(client, tokens["for_test_3"], workflow_id, 2001, P) == [AUDIT_REPLY, business, 2001, P, True]
        assert nodes(db, workflow_id) == [(1000, "P"), (2000, "P"), (2001, "P"), (3000, "N")]
        assert record(db, workflow_id) == ["N", "f"]
        assert audit(client, tokens["for_test_4"], workflow_id, 3000, P) == [AUDIT_REPLY, business, 3000, P, True]

        assert record(db, workflow_id) == ["P", "t"]
        assert versions(db, kind, pn) == [(A3, "D", False, False), (A4, "R", True, True)]
        assert db.sql(f"SELECT user_id FROM tbl_notification WHERE workflow_id = {workflow_id} "
                      "ORDER BY notification_id") == [["for_test_1"], ["for_test_2"], ["for_test_3"],
                                                      ["for_test_4"], ["for_test_2"]]
        if kind == "material":
            # The release trigger records the released BOM as a baseline.
            assert db.sql(f"SELECT version FROM tbl_baseline_item WHERE part_number = {pn}") == [[str(A4)]]


def test_prototype_in_place_and_revise_to_the_next_major(server, client, tokens):
    db = server.database
    for kind, k in KINDS.items():
        proto = seed_part(db, kind)
        reply = create(client, tokens["for_test_1"], k["prototype"], [proto], nodes=[("1", "for_test_1"),
                                                                                    ("2", "for_test_2")])
        assert reply[0] == CREATE_REPLY, reply
        assert audit(client, tokens["for_test_2"], reply[2], 2000, P)[0] == AUDIT_REPLY
        assert versions(db, kind, proto) == [(A3, "D", False, False), (A4, "P", True, True)]

        released = seed_part(db, kind, release="R")
        reply = create(client, tokens["for_test_1"], k["revise"], [released], nodes=[("2", "for_test_2")])
        assert reply[0] == CREATE_REPLY, reply
        assert versions(db, kind, released) == [(A3, "R", True, False)]  # nothing under review
        assert audit(client, tokens["for_test_2"], reply[2], 2000, P)[0] == AUDIT_REPLY
        assert versions(db, kind, released) == [(A3, "R", False, False), (B1, "D", True, False)]
        assert db.sql(f"SELECT modifier FROM {k['table']} WHERE part_number = {released} AND version = {B1}") == [
            ["for_test_1"]]


def test_rejection_resubmission_and_abandon(server, client, tokens):
    db = server.database
    pn = seed_part(db, "document")
    first = create(client, tokens["for_test_1"], -100, [pn])
    business, first_id = first[1], first[2]
    assert audit(client, tokens["for_test_3"], first_id, 2001, R, "no") == [AUDIT_REPLY, business, 2001, R, True]
    assert record(db, first_id) == ["R", "t"]
    assert nodes(db, first_id) == [(1000, "P"), (2001, "R")]
    assert versions(db, "document", pn) == [(A3, "D", True, False)]

    resubmit = [RESUBMIT, tokens["for_test_1"], business, template(-100, STEPS), "again", "second try", [pn], []]
    other = list(resubmit)
    other[1] = tokens["for_test_2"]
    assert client.call(other) == [100, RESUBMIT, 2, NO_RIGHT]
    reply = client.call(resubmit)
    assert reply[0] == RESUBMIT_REPLY, reply
    assert reply[1] == business and reply[2] != first_id and reply[3] == "again"
    assert [(n[6], n[7]) for n in reply[5]] == [(first_id, 1000), (first_id, 2001), (reply[2], 1000),
                                                (reply[2], 2000), (reply[2], 2001)]
    assert versions(db, "document", pn) == [(A3, "D", False, False), (A4, "U", True, False)]
    second_id = reply[2]
    # The newest record is pending now: no second resubmission.
    assert client.call(resubmit)[:3] == [100, RESUBMIT, 0]

    assert audit(client, tokens["for_test_2"], second_id, 2000, R)[0] == AUDIT_REPLY
    abandon = [ABANDON, tokens["for_test_1"], "give up", second_id]
    assert client.call([ABANDON, tokens["for_test_2"], "x", second_id]) == [100, ABANDON, 2, NO_RIGHT]
    assert client.call([ABANDON, tokens["for_test_1"], "x", first_id]) == [
        100, ABANDON, 0, "d10c6c6a_85d7_4224_aded_a1a01e0438cd:Only the newest workflow of a business number can be "
                         "abandoned"]
    assert client.call(abandon) == [ABANDON_REPLY, business, A, True]
    assert [r[0] for r in db.sql(f"SELECT audit_result FROM tbl_workflow_record WHERE part_number = {business}")] \
        == ["A", "A"]
    assert db.sql(f"SELECT node_executor, audit_comment FROM tbl_node_audit WHERE workflow_id = {second_id} "
                  "AND node_id = 999999") == [["for_test_1", "give up"]]
    assert client.call(abandon) == [
        100, ABANDON, 54, "ecca4188_72ac_40f3_9718_b4be217da9a7:Abandon a process that is not in the rejected state"]


def test_read_notification_once_and_only_by_its_recipient(server, client, tokens):
    db = server.database
    reply = create(client, tokens["for_test_1"], 5, [], nodes=[("2", "for_test_2")])
    assert audit(client, tokens["for_test_2"], reply[2], 2000, P)[0] == AUDIT_REPLY
    [[nid]] = db.sql(f"SELECT notification_id FROM tbl_notification WHERE workflow_id = {reply[2]}")
    nid = int(nid)
    assert client.call([READ, tokens["for_test_3"], nid]) == [100, READ, 2, NO_RIGHT]
    assert client.call([READ, tokens["for_test_2"], nid]) == [READ_REPLY, nid]
    assert client.call([READ, tokens["for_test_2"], nid]) == [
        100, READ, 33, "b4bfd75d_e1de_4692_a500_f98263f98a4c:Failed to read notification"]


def test_refusals(server, client, tokens):
    db = server.database
    pn = seed_part(db, "material")
    before = db.sql("SELECT count(*) FROM tbl_workflow_record")
    assert create(client, tokens["visitor"], -1, [pn]) == [100, CREATE, 2, NO_RIGHT]
    assert client.call([CREATE, tokens["for_test_1"].changed(role=10), "wf", template(-1, STEPS), "", [pn], []]) \
        == [100, CREATE, 8, "incorrect token"]
    bad = client.call([CREATE, tokens["for_test_1"], "wf", '{"workflow_template_id": -1}', "", [pn], []])
    assert bad == [100, CREATE, 0, "b40a3e2c_f3bc_456c_88f5_0a153c100f1e:The workflow template cannot be used: "
                                   "the template lacks the key \"workflow_template_name\""]
    assert client.call([CREATE, tokens["for_test_1"], "wf", "not json", "", [pn], []])[:3] == [100, CREATE, 0]
    assert create(client, tokens["for_test_1"], -1, [pn, pn]) == [
        100, CREATE, 11, "c32d9be7_1a04_467a_bd77_bc68cf96bc51:Failed to insert data into tbl_workflow_affected_material"]
    assert db.sql("SELECT count(*) FROM tbl_workflow_record") == before
    assert versions(db, "material", pn) == [(A3, "D", True, False)]

    held = create(client, tokens["for_test_1"], -3, [pn], nodes=[("2", "for_test_2")])
    assert held[0] == CREATE_REPLY
    assert create(client, tokens["for_test_2"], -3, [pn])[:3] == [100, CREATE, 11]

    workflow_id = held[2]
    cut_short = [AUDIT, tokens["for_test_2"], "ok", workflow_id, 2000]
    no_node = "7d29ab19_06f0_4a17_8b30_f8b6b22b7e91:No target approval node found"
    failed = "970744f0_31a5_40d5_9b0e_8347cbde33fd:Failed to audit the workflow"
    assert client.call(cut_short) == [100, AUDIT, 0, failed]
    assert audit(client, tokens["for_test_2"], workflow_id, 2000, A) == [100, AUDIT, 0, failed]
    assert audit(client, tokens["for_test_3"], workflow_id, 2000, P) == [100, AUDIT, 33, no_node]
    assert audit(client, tokens["for_test_1"], workflow_id, 1000, P) == [100, AUDIT, 33, no_node]
    assert audit(client, tokens["visitor"], workflow_id, 2000, P) == [100, AUDIT, 33, no_node]
    assert nodes(db, workflow_id) == [(2000, "N")]

    # A visitor approves the nodes it is named on, but starts nothing.
    approval = create(client, tokens["for_test_1"], 5, [], nodes=[("2", Tokens.VISITOR)])
    assert audit(client, tokens["visitor"], approval[2], 2000, P) == [AUDIT_REPLY, approval[1], 2000, P, True]
    assert client.call([RESUBMIT, tokens["visitor"], approval[1], template(5, STEPS), "v", "", [], []]) == [
        100, RESUBMIT, 2, NO_RIGHT]
    assert client.ping() == PING_REPLY


UNDECODED = "613c3cf5_5054_48c8_be68_1f51c3335bef:The request could not be decoded; nothing was changed"


def test_requests_that_do_not_decode_whole_store_nothing(server, client, tokens):
    """A member of the wrong type would leave the members after it at their
    defaults: a release without its parts, a resubmission without its files."""
    db = server.database
    pn = seed_part(db, "material")
    before = db.sql("SELECT count(*) FROM tbl_workflow_record")
    engineer = tokens["for_test_1"]
    assert client.call([CREATE, engineer, "wf", template(-1, STEPS), 42, [pn], []]) == [100, CREATE, 0, UNDECODED]
    assert client.call([CREATE, engineer, "wf", template(-1, STEPS), "c", [pn, "x"], []]) == [
        100, CREATE, 0, UNDECODED]
    first = create(client, engineer, 5, [], nodes=[("2", "for_test_2")])
    assert audit(client, tokens["for_test_2"], first[2], 2000, R)[0] == AUDIT_REPLY
    assert client.call([RESUBMIT, engineer, first[1], template(5, STEPS), ["name"], "c", [], []]) == [
        100, RESUBMIT, 0, UNDECODED]
    assert db.sql("SELECT count(*) FROM tbl_workflow_record") == [[str(int(before[0][0]) + 1)]]
    assert versions(db, "material", pn) == [(A3, "D", True, False)]


def test_concurrent_last_passes_of_a_step_open_the_next_step_once(server, client, tokens):
    """Two approvers' passes of the last two open nodes of step 2 in flight at
    once, 50 times: step 3's node is created exactly once each time."""
    db = server.database
    dealer = server.deployment.dealer()
    try:
        for round_ in range(50):
            reply = create(client, tokens["for_test_1"], 9, [], name=f"race {round_}")
            assert reply[0] == CREATE_REPLY, reply
            workflow_id = reply[2]
            dealer.send([encode([AUDIT, tokens["for_test_2"], "ok", workflow_id, 2000, P])])
            dealer.send([encode([AUDIT, tokens["for_test_3"], "ok", workflow_id, 2001, P])])
            answers = sorted(decode(dealer.recv(10000)[0]) for _ in range(2))
            assert answers == [[AUDIT_REPLY, reply[1], 2000, P, True], [AUDIT_REPLY, reply[1], 2001, P, True]]
            assert nodes(db, workflow_id) == [(1000, "P"), (2000, "P"), (2001, "P"), (3000, "N")], round_
    finally:
        dealer.close()


UNUSABLE = "b40a3e2c_f3bc_456c_88f5_0a153c100f1e:The workflow template cannot be used: "
NO_STEP_2 = "it has no node in step 2, the step the first audit decides, so nobody could ever end the workflow"
NOT_APPLIED = "110f2349_82db_4c29_adc3_7245efe28619:Failed to apply the workflow's life-cycle transition to its parts"


def workflow_rows(db):
    return db.sql("SELECT (SELECT count(*) FROM tbl_workflow_record), (SELECT count(*) FROM tbl_node_audit)")


def test_templates_nobody_could_end_are_refused_and_store_nothing(server, client, tokens):
    db = server.database
    assert client.call([CREATE_ACCOUNT, tokens["admin"], "wf_gone", "gone pw"])[2] == 1
    db.sql("UPDATE tbl_employee SET account_status = FALSE WHERE user_id = 'wf_gone'")
    pn = seed_part(db, "material")
    cases = [
        ([("1", "for_test_1")], NO_STEP_2),
        ([("1", "for_test_1"), ("3", "for_test_3")], NO_STEP_2),
        ([("1.1", "for_test_2")], NO_STEP_2),
        ([("2", "for_test_2"), ("2.1", "nobody")],
         'the executor "nobody" of node 2.1 is no account, so nobody could decide that node'),
        ([("2", "for_test_2"), ("3", "wf_gone")],
         'the executor "wf_gone" of node 3 is a disabled account, so nobody could decide that node'),
    ]
    before = workflow_rows(db)
    for steps, fault in cases:
        assert create(client, tokens["for_test_1"], -1, [pn], nodes=steps) == [100, CREATE, 0, UNUSABLE + fault]
    assert workflow_rows(db) == before
    assert versions(db, "material", pn) == [(A3, "D", True, False)]


def test_a_reply_too_large_for_the_send_buffer_stores_nothing(server, client, tokens):
    """The template (about 1 MB) comes back twice in the reply, as the template
    and as its node's description: the reply does not fit, so nothing is
    stored, and the same request with a short description then goes through."""
    db = server.database
    pn = seed_part(db, "material")
    before = workflow_rows(db)
    steps = [{"node_id": "1", "node_name": "submit", "node_description": "", "node_executor": "for_test_1"},
             {"node_id": "2", "node_name": "check", "node_description": "x" * 1050000, "node_executor": "for_test_2"}]
    big = json.dumps({"workflow_template_id": -1, "workflow_template_name": "big", "workflow_nodes": steps})
    assert client.call([CREATE, tokens["for_test_1"], "wf", big, "", [pn], []]) == [
        100, CREATE, 11, "0b7d4e2a_63c5_4f18_9a0e_d5c27f81b946:Reply too large for the send buffer; nothing was stored"]
    assert workflow_rows(db) == before
    assert versions(db, "material", pn) == [(A3, "D", True, False)]
    assert create(client, tokens["for_test_1"], -1, [pn])[0] == CREATE_REPLY


def test_part_numbers_outside_their_type_are_refused(server, client, tokens):
    before = workflow_rows(server.database)
    assert create(client, tokens["for_test_1"], -1, [-5]) == [
        100, CREATE, 0, "7874a1e5_8d22_42c3_a70c_1fbf9e791846:The member part_numbers[0] holds -5, outside the part "
                        "numbers 0 to 1667889514952984960; nothing was stored"]
    assert workflow_rows(server.database) == before


def new_material_version(pn, version, release):
    return [pn, "AB", version, ord("P"), ord(release), ord("I"), "someone", "", ord("A"), ord("S"), 1, "n", "m",
            "p", "d", "k", "{}", "", [], [], [], []]


def test_a_release_whose_part_got_a_lower_latest_version_can_be_rejected_and_abandoned(server, client, tokens):
    """A new version stores any version number, also one below the version
    under review: the release can then not pass (its latest row is not under
    review), but it can be rejected, leaving one latest row, and abandoned."""
    db = server.database
    pn = seed_part(db, "material")
    engineer, approver = tokens["for_test_1"], tokens["for_test_2"]
    wf = create(client, engineer, -1, [pn], nodes=[("1", "for_test_1"), ("2", "for_test_2")])
    assert wf[0] == CREATE_REPLY, wf
    business, workflow_id = wf[1], wf[2]
    assert client.call([510, engineer, new_material_version(pn, 65001, "D")]) == [
        100, 510, 1, "Success to create new mat version"]
    pending = [(65001, "D", True, False), (A3, "D", False, False), (A4, "U", False, False)]
    assert versions(db, "material", pn) == pending
    assert audit(client, approver, workflow_id, 2000, P) == [
        100, AUDIT, 11, f"{NOT_APPLIED}: part {pn} is in release state D; only a part under review (U) can be released"]
    assert versions(db, "material", pn) == pending
    assert audit(client, approver, workflow_id, 2000, R) == [AUDIT_REPLY, business, 2000, R, True]
    assert versions(db, "material", pn) == [(65001, "D", True, False), (A3, "D", False, False)]
    assert client.call([ABANDON, engineer, "bye", workflow_id]) == [ABANDON_REPLY, business, A, True]


def test_a_release_refused_by_the_life_cycle_names_the_part(server, client, tokens):
    db = server.database
    pn = seed_part(db, "material")
    db.sql(f"UPDATE tbl_material SET life_cycle = 'D' WHERE part_number = {pn}")
    wf = create(client, tokens["for_test_1"], -1, [pn], nodes=[("1", "for_test_1"), ("2", "for_test_2")])
    assert audit(client, tokens["for_test_2"], wf[2], 2000, P) == [
        100, AUDIT, 11, f"{NOT_APPLIED}: part {pn} is in life cycle D, which cannot be released"]
    assert nodes(db, wf[2]) == [(1000, "P"), (2000, "N")]
    assert versions(db, "material", pn) == [(A3, "D", False, False), (A4, "U", True, False)]
