"""Chunked upload and download from the independent client.

Requests are encoded with qv_client's own encoder: a digest travels as the
one-element array [bin 32], a chunk map as [[16 unsigned words]], chunk i
being bit i % 64 of word i / 64.
"""

import hashlib
import os
from pathlib import Path

import qv_client
from qv_client import Bin, encode

UPLOAD_PREPARE = 3020
UPLOAD_CHUNK = 3040
DOWNLOAD_PREPARE = 3500
DOWNLOAD_CHUNK = 3510

NO_RIGHT = [2, "You have no right to perform this operation"]
READ_FAILED = "10271db5_0adf_4ea4_8ab7_f50b8414ea54:Failed to read file chunk from disk"
INSERT_FAILED = "Failed to insert data into tbl_file"
RENAME_FAILED = "c8f1ed11_127b_4d67_be38_aeafe394b2b2:Failed to rename file into bucket dir"

# Sizes of the test tenant, in KiB as the settings file holds them.
CHUNK_KIB = 4
SINGLE_KIB = 8
MAX_UPLOAD_KIB = 4096
CHUNK = CHUNK_KIB * 1024
SINGLE = SINGLE_KIB * 1024


def digest(data):
    return hashlib.blake2b(data, digest_size=32).digest()


def wire_hash(h):
    return [Bin(h)]


def bitmap(indexes=()):
    words = [0] * 16
    for i in indexes:
        words[i // 64] |= 1 << (i % 64)
    return [words]


def payload(size, seed=0):
    """Deterministic bytes that differ between seeds."""
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.blake2b(f"{seed}:{counter}".encode(), digest_size=64).digest()
        counter += 1
    return bytes(out[:size])


def chunks_of(data, chunk_size):
    return [data[i:i + chunk_size] for i in range(0, len(data), chunk_size)]


def store_paths(root, h):
    hexd = h.hex()
    root = Path(root)
    return root / "tmp" / hexd, root / hexd[:2] / hexd[2:4] / hexd


def prepare_reply(h, received=(), count=0, size=0, result=0, exists=False):
    return [3030, wire_hash(h), bitmap(received), count, size, result, exists]


def chunk_reply(h, received=(), count=0, size=0, finished=False, stored=False):
    return [3050, wire_hash(h), bitmap(received), count, size, finished, stored]


def status(op, code, text):
    return [100, op, code, text]


class FileClient:
    """One user's session against the server."""

    def __init__(self, client, token):
        self.client = client
        self.token = token

    def prepare_raw(self, h, size):
        return self.client.send_raw(encode([UPLOAD_PREPARE, self.token, wire_hash(h), size]))

    def prepare(self, h, size):
        return qv_client.decode(self.prepare_raw(h, size))

    def chunk_raw(self, h, index, body, chunk_hash=None, ext="bin"):
        header = encode([UPLOAD_CHUNK, self.token, wire_hash(h), wire_hash(chunk_hash or digest(body)), ext, index])
        frames = self.client.send_frames([header, body])
        assert len(frames) == 1, frames
        return frames[0]

    def chunk(self, h, index, body, chunk_hash=None, ext="bin"):
        return qv_client.decode(self.chunk_raw(h, index, body, chunk_hash, ext))

    def upload(self, data, ext="bin"):
        """Announces and sends every missing chunk in order; returns the last reply."""
        h = digest(data)
        reply = self.prepare(h, len(data))
        if reply[0] != 3030 or reply[6] or reply[5] != 1:
            return reply
        size = reply[4]
        have = received(reply[2])
        for i, body in enumerate(chunks_of(data, size)):
            if i in have:
                continue
            reply = self.chunk(h, i, body, ext=ext)
        return reply

    def download_prepare(self, h):
        return self.client.call([DOWNLOAD_PREPARE, self.token, wire_hash(h)])

    def download_chunk(self, h, received_bits, chunk_size):
        """Returns the decoded frames: (record, data) or (status,)."""
        frames = self.client.send_frames(
            [encode([DOWNLOAD_CHUNK, self.token, wire_hash(h), bitmap(received_bits), chunk_size])])
        return [qv_client.decode(frames[0])] + frames[1:]

    def download(self, h):
        plan = self.download_prepare(h)
        assert plan[0] == 3501 and plan[5], plan
        data = b""
        bits = []
        while True:
            frames = self.download_chunk(h, bits, plan[3])
            assert len(frames) == 2, frames
            record, body = frames
            assert record[2] == wire_hash(digest(body))
            data += body
            bits.append(len(bits))
            if record[4]:
                return data


def received(wire_map):
    words = wire_map[0]
    return {w * 64 + b for w, word in enumerate(words) for b in range(64) if word >> b & 1}


def tenant_overrides():
    return dict(chunk_size=CHUNK_KIB, max_single_upload_size=SINGLE_KIB, max_upload_file_size=MAX_UPLOAD_KIB)


def files_below(folder):
    return sorted(p for p in Path(folder).rglob("*") if p.is_file()) if os.path.isdir(folder) else []
