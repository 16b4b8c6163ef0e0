#!/usr/bin/python3
"""Writes the seed corpus of px_msg_fuzzer from the protocol's byte tables.

Run from this directory with Debian's python3 (python3-msgpack):
    /usr/bin/python3 make_corpus.py
"""
import os

import msgpack

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "px_msg")

TOKEN = [bytes(range(32)), 5, 1, 8]
HASH = [bytes(range(32))]
BITMAP = [[1, 2] + [0] * 14]
FILE = ["a.pdf", 3, "pdf", HASH]
WFW_FILE = [HASH, "a.docx", "docx", 3]
MAT_BRIEF = [5, 65001, ord("P"), ord("D"), ord("O"), "u", "t", 1, "n", "m", "d"]
DOC_BRIEF = [6, 65001, ord("a"), ord("R"), ord("I"), "u", "t", "n", "d"]
SUP_BRIEF = [7, 65001, ord("M"), ord("D"), ord("O"), "u", "t", "n", "w", "a"]
BOM = [MAT_BRIEF, [2500000], [8, 9], True]
MAT = [5, "P", 65001, ord("P"), ord("D"), ord("O"), "u", "t", ord("D"), ord("O"), 1,
       "n", "m", "p", "d", "k", "{}", "log", [BOM], [DOC_BRIEF], [SUP_BRIEF], [FILE]]
DOC = [6, "D", 65001, ord("A"), ord("D"), ord("O"), "u", "t", "n", "d", "k", "{}", "l", [SUP_BRIEF], [FILE]]
SUP = [7, "S", 65001, ord("T"), ord("D"), ord("O"), "u", "t", "n", "w", "a", "z", "[]", "{}", "l", [FILE]]

SEEDS = {
    "ping": [10000000],
    "stop_worker": [300],
    "server_version": [4005],
    "login": [400, 1, "abc", "secret"],
    "logoff": [410, TOKEN, "bye"],
    "create_account": [420, TOKEN, "new", "pw"],
    "client_version": [4000, TOKEN],
    "query_newest": [1300, TOKEN, [5, 1298743594336]],
    "query_brief": [1320, TOKEN, [[5, 65001], [6, 0]], True],
    "query_bom": [1330, TOKEN, 5, 0],
    "query_all_version": [1350, TOKEN, 5],
    "query_sp_version": [1360, TOKEN, [[5, 65001]]],
    "query_modifier": [1370, TOKEN, "alice"],
    "query_mat_fuzzy": [1480, TOKEN, "P", "n", "m", "k"],
    "query_doc_fuzzy": [1540, TOKEN, "D", "n", "k"],
    "query_sup_fuzzy": [1600, TOKEN, "S", "n"],
    "query_wfw_fuzzy": [1740, TOKEN, "", 0, ord("P")],
    "todo": [1760, TOKEN],
    "new_mat": [500, TOKEN, "P", MAT],
    "new_doc": [520, TOKEN, "D", DOC],
    "new_sup": [540, TOKEN, "S", SUP],
    "new_mat_version": [510, TOKEN, MAT],
    "new_workflow": [560, TOKEN, "n", '{"workflow_template_id": -1}', "c", [5], [WFW_FILE]],
    "resubmit_workflow": [570, TOKEN, 1298743594336, "{}", "n", "c", [5], [WFW_FILE]],
    "checkout": [900, TOKEN, 5, 65001],
    "delete_all": [710, TOKEN, 5],
    "checkin_sup": [1020, TOKEN, SUP],
    "audit": [960, TOKEN, "ok", 18, 2001, ord("P")],
    "abandon": [970, TOKEN, "why", 18],
    "read_notification": [1130, TOKEN, 77],
    "upload_prepare": [3020, TOKEN, HASH, 300000],
    "upload_chunk": [3040, TOKEN, HASH, HASH, "pdf", 0],
    "download_prepare": [3500, TOKEN, HASH],
    "download_chunk": [3510, TOKEN, HASH, BITMAP, 262144],
    # Empty arrays that would each become a bill-of-material line: just past
    # the decode budget of so small a frame.
    "bom_of_empty_arrays": [500, TOKEN, "P", MAT[:18] + [[[]] * 6000, [], [], []]],
}

RAW = {
    "empty": b"",
    "never_used": bytes.fromhex("C1"),
    "empty_array": bytes.fromhex("90"),
    "map": bytes.fromhex("81 01 02"),
    "number": bytes.fromhex("CD 05 14"),
    "negative_code": bytes.fromhex("91 FF"),
    "code_uint64_form": bytes.fromhex("91 CF 00 00 00 00 00 00 05 14"),
    "huge_array": bytes.fromhex("DD FF FF FF FF"),
    "deep": bytes.fromhex("91" * 40 + "01"),
    "short_token_str": bytes.fromhex("92 CD 0F A0 91 A5 01 02 03 04 05"),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, value in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(msgpack.packb(value, use_bin_type=True))
    for name, data in RAW.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
