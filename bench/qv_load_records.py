"""The part records qv_load sends, as MessagePack-ready lists, and what an
acknowledged check-in of one is expected to have stored.

Member order follows the full records of materials (22 members), documents
(15) and suppliers (16); a BOM line is [child brief record, [millionths],
substitutes, has_bom]; a file is [original name, size, extension, [digest]].
Names end in a word of their own (word_of), and a material's model and key
word carry words made from its name, so that each part can be found by a
fragment of any of the three (SEARCHED) as a user types one: a few letters
of a distinctive word, not of what every part shares. Plain functions; no
state of their own.
"""

import hashlib
import re

from qv_client import Bin
from qv_load_invariants import CheckIn

D, O, I = ord("D"), ord("O"), ord("I")


class KindOps:
    def __init__(self, create, checkin, name_at, links_at, files_at):
        self.create, self.checkin = create, checkin
        self.name_at, self.links_at, self.files_at = name_at, links_at, files_at


# links_at: link name -> member index of the list in the full record
KIND_OPS = {
    "material": KindOps(500, 1000, 11, {"bom": 18, "docs": 19, "sups": 20}, 21),
    "document": KindOps(520, 1010, 8, {"sups": 13}, 14),
    "supplier": KindOps(540, 1020, 8, {}, 15),
}


def new_record(kind, prefix, name, part_number=0, version=0):
    if kind == "material":
        # Life cycle 'M': a released material must not be in life cycle 'D'.
        return [part_number, prefix, version, ord("P"), D, O, "", "", ord("M"), ord("O"), 1,
                name, f"QM-{word_of('model ' + name)}", "product", "load test part",
                f"load, {word_of('key word ' + name)}", "{}", f"log of {name}", [], [], [], []]
    if kind == "document":
        return [part_number, prefix, version, ord("B"), D, O, "", "", name, "load test document", "load", "{}",
                f"log of {name}", [], []]
    return [part_number, prefix, version, ord("M"), D, O, "", "", name, "www.example.com", "street", "12345",
            '[{"name": "load"}]', "{}", f"log of {name}", []]


def bom_line(child_part_number, child_version):
    child = [child_part_number, child_version, ord("P"), D, I, "", "", 1, "", "", ""]
    return [child, [1500000], [], False]


def document_link(part_number, version):
    return [part_number, version, ord("B"), D, I, "", "", "", ""]


def supplier_link(part_number, version):
    return [part_number, version, ord("M"), D, I, "", "", "", "", ""]


LINK_ENTRY = {"bom": bom_line, "docs": document_link, "sups": supplier_link}


def file_entry(digest, size):
    return [f"attachment {digest.hex()[:8]}", size, "bin", [Bin(digest)]]


def fill(kind, record, name, links, files):
    """Sets the record's name, links ({link name: [[pn, version], ...]}) and
    files ([(digest, size), ...]); returns the check-in that storing it means."""
    ops = KIND_OPS[kind]
    record[ops.name_at] = name
    for link, at in ops.links_at.items():
        record[at] = [LINK_ENTRY[link](pn, v) for pn, v in links.get(link, [])]
    record[ops.files_at] = [file_entry(d, size) for d, size in files]
    return CheckIn(kind, record[0], record[2], name, frozenset(d.hex() for d, _ in files),
                   tuple((link, frozenset(pn for pn, _ in links.get(link, []))) for link in ops.links_at))


# The searched columns of a material: filter position in the fuzzy search
# request [1480, token, prefix, name, model, key_word], member index in the
# full record, member index in the brief rows of its reply (None: not there).
SEARCHED = {"name": (3, 11, 8), "model": (4, 12, 9), "key_word": (5, 15, None)}


def searched_texts(record):
    """The searched texts of a material record: {column: text}."""
    return {column: record[at] for column, (_, at, _) in SEARCHED.items()}


WORD_LETTERS = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"
WORD_LENGTH = 6


def word_of(text):
    """A word of WORD_LENGTH letters made from text, the same each time."""
    digest = hashlib.blake2b(text.encode(), digest_size=WORD_LENGTH).digest()
    return "".join(WORD_LETTERS[b % len(WORD_LETTERS)] for b in digest)


def fragment(text, rng):
    """What a user types to find text: four to six letters of the word it
    ends in, in any case."""
    word = text[-WORD_LENGTH:]
    start = rng.randint(0, WORD_LENGTH - 4)
    typed = word[start:start + rng.randint(4, WORD_LENGTH - start)]
    return rng.choice((typed, typed.upper(), typed.lower()))


def ilike_anywhere(pattern, text):
    """Whether text ILIKE '%pattern%': "%" and "_" in pattern are wildcards."""
    regex = "".join(".*" if c == "%" else "." if c == "_" else re.escape(c) for c in pattern)
    return re.search(regex, text, re.IGNORECASE | re.DOTALL) is not None
