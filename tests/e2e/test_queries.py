"""Read-only queries end to end (430, 1300-1600, 1700-1760) on one server shared by
the module, against a database seeded with SQL whose sessions print times in
UTC+8. A few wire-level cases per operation; the code/text matrices are unit
tests (tests/server/handlers).
"""


import pytest

from conftest import Tokens

A1, A2, B1 = 65001, 65002, 66001
P, CHILD, LEAF, DOC, SUP = 81001, 81002, 81003, 82001, 83001
TIME = "'2025-03-01 06:05:09+00'"
PART_TIME = "2025-03-01 14:05:09 +08"
WORKFLOW_TIME = "2025-03-01 14:05:09 +08:00"
HASH = bytes([7]) * 32
VISITOR = Tokens.VISITOR
REFUSED = lambda op: [100, op, 8, "incorrect token"]  # noqa: E731


def material(db, pn, version, latest, modifier="admin", name="bolt", unique="NULL"):
    db.sql("INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
           "modifier, modified_time, life_cycle, unit, name, model, product, description, key_word, "
           f"unique_attribute, is_latest) VALUES ({pn}, 'PA', {version}, 'P', 'D', 'I', '{modifier}', {TIME}, "
           f"'A', 3, '{name}', 'M8', 'prod', 'desc', 'kw', {unique}, {str(latest).lower()})")


def document(db, pn, version, latest, modifier="admin", unique="NULL"):
    db.sql("INSERT INTO tbl_document (part_number, prefix, version, template, release_status, check_status, "
           "modifier, modified_time, name, description, key_word, unique_attribute, is_latest) VALUES "
           f"({pn}, 'DA', {version}, 'B', 'D', 'I', '{modifier}', {TIME}, 'spec', 'dd', 'dk', {unique}, "
           f"{str(latest).lower()})")


def supplier(db, pn, version, latest, modifier="admin"):
    db.sql("INSERT INTO tbl_supplier (part_number, prefix, version, template, release_status, check_status, "
           "modifier, modified_time, name, official_website, address, zip_code, contact, is_latest) VALUES "
           f"({pn}, 'SA', {version}, 'T', 'D', 'I', '{modifier}', {TIME}, 'acme', 'w', 'a', 'z', '[]', "
           f"{str(latest).lower()})")


def _seed_queries(db):
    material(db, P, A1, False)
    material(db, P, A2, True, "for_test_1", "Bolt xABy", "'{\"k\": 1}'")
    material(db, CHILD, A1, True)
    material(db, LEAF, A1, True)
    document(db, DOC, B1, True, unique="'{}'")
    document(db, DOC, A2, False, "for_test_3")  # a lower number than the latest
    supplier(db, SUP, B1, True)
    supplier(db, SUP, A2, False, "for_test_3")
    db.sql(f"INSERT INTO tbl_material_log VALUES ({P}, {A2}, 'made it')")
    db.sql(f"INSERT INTO tbl_bom VALUES ({P}, {A2}, {CHILD}, 2.500000, '{{{LEAF},77}}'), "
           f"({CHILD}, {A1}, {LEAF}, 1, NULL)")
    db.sql(f"INSERT INTO tbl_material_document_link VALUES ({P}, {A2}, {DOC})")
    db.sql(f"INSERT INTO tbl_material_supplier_link VALUES ({P}, {A2}, {SUP})")
    db.sql(f"INSERT INTO tbl_file (BLAKE2b, file_size, extend_name, mount_location) "
           f"VALUES ('\\x{HASH.hex()}', 1234, 'pdf', 's')")
    db.sql(f"INSERT INTO tbl_material_file VALUES ({P}, {A2}, '\\x{HASH.hex()}', 'drawing.pdf', 'pdf')")


@pytest.fixture(scope="module")
def server_options():
    return dict(prepare=_seed_queries, timezone="Asia/Shanghai")


@pytest.fixture(scope="module")
def visitor(tokens):
    return tokens["visitor"]


def brief(pn, version, modifier="admin", name="bolt"):
    return [pn, version, ord("P"), ord("D"), ord("I"), modifier, PART_TIME, 3, name, "M8", "desc"]


def test_full_material_record_on_the_wire(client, visitor):
    reply = client.call([1300, visitor, [P]])
    assert reply[0] == 1301 and len(reply[1]) == 1
    record = reply[1][0]
    assert record[:18] == [P, "PA", A2, ord("P"), ord("D"), ord("I"), "for_test_1", PART_TIME, ord("A"), ord("O"),
                           3, "Bolt xABy", "M8", "prod", "desc", "kw", '{"k": 1}', "made it"]
    assert record[18] == [[brief(CHILD, A1), [2500000], [LEAF, 77], True]]
    assert record[19] == [[DOC, B1, ord("B"), ord("D"), ord("I"), "admin", PART_TIME, "spec", "dd"]]
    assert record[20] == [[SUP, B1, ord("T"), ord("D"), ord("I"), "admin", PART_TIME, "acme", "w", "a"]]
    assert record[21] == [["drawing.pdf", 1234, "pdf", [HASH]]]
    assert client.call([1300, visitor, []]) == [
        100, 1300, 33, "1fdb2f40_c809_4693_b800_4da0e57a2eed:No records were found when query data from tbl_material"]
    assert client.call([1300, visitor.changed(session_id=visitor.session_id + 1), [P]]) == REFUSED(1300)
    assert client.call([1300]) == REFUSED(1300)


def test_brief_records_versions_and_searches(client, visitor):
    # Without `newest` the request is served as newest.
    assert client.call([1320, visitor, [[P, 1]]]) == [1321, [brief(P, A2, "for_test_1", "Bolt xABy")]]
    assert client.call([1320, visitor, [[P, A1], [P, A1]], False]) == [1321, [brief(P, A1)] * 2]
    assert client.call([1320, visitor, [[4242, 0]]]) == [1321, []]
    assert client.call([1330, visitor, P, 7]) == [100, 1330, 33, "No item found for the specified version"]
    assert client.call([1330, visitor, 4242, 0]) == [1331, [0, 0, 0, 0, 0, "", "", 0, "", "", ""], []]
    assert client.call([1330, visitor, CHILD, 0]) == [1331, brief(CHILD, A1), [[brief(LEAF, A1), [1000000], [],
                                                                                 False]]]
    versions = client.call([1350, visitor, P])
    assert versions[:2] == [1351, P] and sorted(r[1] for r in versions[2]) == [A1, A2]
    assert client.call([1370, visitor, "for_test_1"]) == [1371, [brief(P, A2, "for_test_1", "Bolt xABy")]]
    assert len(client.call([1480, visitor, "", "", "", ""])[1]) == 3
    assert [r[0] for r in client.call([1480, visitor, "", "x_b", "", ""])[1]] == [P]  # "_" is a wildcard
    assert [r[0] for r in client.call([1480, visitor, "", "AB", "", ""])[1]] == [P]  # case-insensitive
    assert client.call([1480, visitor, "", "nothing", "", ""])[2] == 33


def test_documents_and_suppliers(client, visitor):
    # 1490/1550 take the highest version; is_latest stays on B.1 here, which is also the highest.
    docs = client.call([1490, visitor, [DOC, DOC]])
    assert docs[0] == 1491 and len(docs[1]) == 1
    assert docs[1][0][:12] == [DOC, "DA", B1, ord("B"), ord("D"), ord("I"), "admin", PART_TIME, "spec", "dd", "dk",
                               "{}"]
    sups = client.call([1550, visitor, [SUP]])
    assert sups[1][0][12:16] == ["[]", "", "", []]
    # 1530 only lists latest rows carrying the name; 1590 lists the highest version carrying it.
    assert client.call([1530, visitor, "for_test_3"])[2] == 33
    assert [r[1] for r in client.call([1590, visitor, "for_test_3"])[1]] == [A2]
    assert client.call([1560, visitor, [[SUP, 1]]])[1][0][1] == B1
    assert client.call([1510, visitor, 4242]) == [
        100, 1510, 33, "ca7dd94c_e95c_4387_90d6_2192ed27bdb9:No records were found when query data from tbl_document"]
    assert len(client.call([1540, visitor, "", "", ""])[1]) == 1
    assert len(client.call([1600, visitor, "s", ""])[1]) == 1


def test_a_failing_nested_reader_fails_the_request(server, client, visitor):
    db = server.database
    db.sql("ALTER TABLE tbl_material_log RENAME TO tbl_material_log_away")
    try:
        assert client.call([1300, visitor, [P]]) == [
            100, 1300, 11, "f4ab9dae_ad84_4259_8e6b_999467aecd03:Failed to query data from tbl_material_log"]
    finally:
        db.sql("ALTER TABLE tbl_material_log_away RENAME TO tbl_material_log")
    assert client.call([1300, visitor, [P]])[1][0][17] == "made it"
    db.sql("ALTER TABLE tbl_bom RENAME TO tbl_bom_away")
    try:
        assert client.call([1330, visitor, P, 0]) == [
            100, 1330, 11, "be9bc9ea_638f_4614_8a78_1ceedc6da308:Failed to query bom from tbl_bom"]
    finally:
        db.sql("ALTER TABLE tbl_bom_away RENAME TO tbl_bom")


def test_workflows_todo_notifications_and_accounts(server, client, visitor):
    db = server.database
    assert client.call([1700, visitor, 1298743594999]) == [1701, [0, 0, "", "", "", "", "", [], [], [], ord("N")]]
    wid = int(db.sql("INSERT INTO tbl_workflow_record (part_number, workflow_template_id, workflow_template_name, "
                     "workflow_template, workflow_name, creator, creation_time, audit_result) VALUES "
                     f"(1298743594400, 5, 'plain', '{{}}', 'review', '{VISITOR}', {TIME}, 'R') "
                     "RETURNING workflow_id")[0][0])
    db.sql(f"INSERT INTO tbl_node_audit (workflow_id, creation_time, node_id, node_name, node_description, "
           f"node_executor) VALUES ({wid}, {TIME}, 2000, 'n', 'd', '{VISITOR}')")
    workflow = client.call([1700, visitor, 1298743594400])[1]
    assert workflow[:7] == [1298743594400, wid, "{}", "review", VISITOR, WORKFLOW_TIME, ""]
    assert workflow[7] == [["n", "d", VISITOR, WORKFLOW_TIME, "", "", wid, 2000, ord("N")]]
    short = ["review", "plain", VISITOR, WORKFLOW_TIME, "", 1298743594400, wid, 5, ord("R")]
    assert client.call([1710, visitor, 1298743594400]) == [1711, short]
    assert client.call([1720, visitor]) == [1721, [short]]
    assert client.call([1730, visitor]) == [1731, [short]]
    assert client.call([1740, visitor, "REV", 0, ord("R")]) == [1741, [short]]
    assert client.call([1740, visitor, "", 0])[2] == 33  # an omitted result searches the running ones
    assert client.call([1760, visitor]) == [1761, [["review", VISITOR, PART_TIME, wid, 1298743594400, ord("A")]],
                                            [["review", VISITOR, WORKFLOW_TIME, wid, 1298743594400, ord("R")]]]
    assert client.call([1750, visitor]) == [
        100, 1750, 33, "9f6a8082_2719_41c9_8cb2_25ed614f98ca:No data queried  from tbl_notification"]
    db.sql(f"INSERT INTO tbl_notification (workflow_id, user_id, creation_time) VALUES ({wid}, '{VISITOR}', now())")
    notes = client.call([1750, visitor])[1]
    assert len(notes) == 1 and notes[0][3] == "" and notes[0][8] is False
    accounts = client.call([430, visitor])
    assert accounts[0] == 431 and [VISITOR, VISITOR, "", True] in accounts[1]
    assert all(len(a) == 4 for a in accounts[1])  # no password hash
