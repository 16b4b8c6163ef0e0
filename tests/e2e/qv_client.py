"""Independent test client for Quorvex_server.

Requests are encoded by the small MessagePack encoder below, written from the
MessagePack format itself, so a fault in the server's codec is not mirrored
here. Replies are decoded with the msgpack library (texts as str, binaries as
bytes) or checked as raw bytes.

Sockets: a CURVE REQ client (one request, one reply), a CURVE DEALER client
(several requests in flight) and the PAIR control socket that stops the server.
"""

import struct
import time

import msgpack
import zmq

CONTROL_ENDPOINT = "tcp://127.0.0.1:6523"

PING = 10000000
STOP_WORKER = 300
SERVER_VERSION = 4005
CLIENT_VERSION = 4000
LOGIN = 400
LOGOFF = 410
CREATE_ACCOUNT = 420

UNKNOWN_OPERATION = [100, 0, 0, "UNKNOWN OPERATION"]
PING_REPLY = [100, PING, 1, "The server is running"]


class Bin(bytes):
    """A byte string that is encoded as MessagePack bin (str is the default for text)."""


def encode(value):
    """MessagePack bytes of value: int, bool, None, str, bytes/Bin, list/tuple."""
    if value is None:
        return b"\xc0"
    if value is True:
        return b"\xc3"
    if value is False:
        return b"\xc2"
    if isinstance(value, int):
        return _encode_int(value)
    if isinstance(value, str):
        data = value.encode("utf-8")
        n = len(data)
        if n < 32:
            return bytes([0xA0 | n]) + data
        if n < 0x100:
            return b"\xd9" + bytes([n]) + data
        if n < 0x10000:
            return b"\xda" + struct.pack(">H", n) + data
        return b"\xdb" + struct.pack(">I", n) + data
    if isinstance(value, (bytes, bytearray)):
        data = bytes(value)
        n = len(data)
        if n < 0x100:
            return b"\xc4" + bytes([n]) + data
        if n < 0x10000:
            return b"\xc5" + struct.pack(">H", n) + data
        return b"\xc6" + struct.pack(">I", n) + data
    if isinstance(value, (list, tuple)):
        n = len(value)
        if n < 16:
            head = bytes([0x90 | n])
        elif n < 0x10000:
            head = b"\xdc" + struct.pack(">H", n)
        else:
            head = b"\xdd" + struct.pack(">I", n)
        return head + b"".join(encode(v) for v in value)
    if isinstance(value, Token):
        return encode(value.as_list())
    raise TypeError(f"cannot encode {type(value).__name__}")


def _encode_int(n):
    if 0 <= n < 0x80:
        return bytes([n])
    if -32 <= n < 0:
        return struct.pack(">b", n)
    if n >= 0:
        if n < 0x100:
            return b"\xcc" + bytes([n])
        if n < 0x10000:
            return b"\xcd" + struct.pack(">H", n)
        if n < 0x100000000:
            return b"\xce" + struct.pack(">I", n)
        return b"\xcf" + struct.pack(">Q", n)
    if n >= -0x80:
        return b"\xd0" + struct.pack(">b", n)
    if n >= -0x8000:
        return b"\xd1" + struct.pack(">h", n)
    if n >= -0x80000000:
        return b"\xd2" + struct.pack(">i", n)
    return b"\xd3" + struct.pack(">q", n)


def decode(frame):
    """One MessagePack object from a reply frame (texts as str, bins as bytes)."""
    return msgpack.unpackb(frame, raw=False, strict_map_key=False)


class Token:
    """A session token: 32 random bytes, session id, tenant id, role."""

    def __init__(self, random=b"\0" * 32, session_id=0, tenant_id=0, role=0):
        self.random = bytes(random)
        self.session_id = session_id
        self.tenant_id = tenant_id
        self.role = role

    @classmethod
    def from_reply(cls, decoded):
        random, session_id, tenant_id, role = decoded
        return cls(random, session_id, tenant_id, role)

    def as_list(self):
        return [Bin(self.random), self.session_id, self.tenant_id, self.role]

    def changed(self, **fields):
        values = dict(random=self.random, session_id=self.session_id, tenant_id=self.tenant_id, role=self.role)
        values.update(fields)
        return Token(**values)

    def __repr__(self):
        return f"Token(session={self.session_id}, tenant={self.tenant_id}, role={self.role})"


def read_key(path):
    with open(path, "r", encoding="ascii") as f:
        return f.readline().strip()


def _curve_client(sock, server_public_key):
    public, secret = zmq.curve_keypair()
    sock.curve_serverkey = server_public_key.encode("ascii")
    sock.curve_publickey = public
    sock.curve_secretkey = secret


class QvClient:
    """CURVE REQ client: each call sends one request and waits for its reply frames.

    After a receive time-out the REQ socket is replaced, as a REQ socket cannot
    send again before its reply has come.
    """

    def __init__(self, port, server_public_key, timeout_ms=5000, context=None):
        self.endpoint = f"tcp://127.0.0.1:{port}"
        self.server_public_key = server_public_key
        self.timeout_ms = timeout_ms
        self.context = context or zmq.Context.instance()
        self.sock = None
        self._open()

    def _open(self):
        if self.sock is not None:
            self.sock.close(linger=0)
        self.sock = self.context.socket(zmq.REQ)
        _curve_client(self.sock, self.server_public_key)
        self.sock.setsockopt(zmq.LINGER, 0)
        self.sock.setsockopt(zmq.RCVTIMEO, self.timeout_ms)
        self.sock.connect(self.endpoint)

    def close(self):
        if self.sock is not None:
            self.sock.close(linger=0)
            self.sock = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send_frames(self, frames):
        """Sends raw frames as one request; returns the reply frames (bytes)."""
        try:
            self.sock.send_multipart([bytes(f) for f in frames])
            return self.sock.recv_multipart()
        except zmq.Again:
            self._open()
            raise TimeoutError(f"no reply within {self.timeout_ms} ms")

    def send_raw(self, frame):
        """Sends one raw header frame; returns the single reply frame."""
        frames = self.send_frames([frame])
        assert len(frames) == 1, f"expected one reply frame, got {len(frames)}"
        return frames[0]

    def call(self, request):
        """Encodes request with the own encoder and decodes the one reply frame."""
        return decode(self.send_raw(encode(request)))

    def ping(self):
        return self.call([PING])


class QvDealer:
    """CURVE DEALER client for several requests in flight (REQ framing by hand)."""

    def __init__(self, port, server_public_key, context=None, options=()):
        """options: (zmq option, value) pairs set before connecting."""
        self.context = context or zmq.Context.instance()
        self.sock = self.context.socket(zmq.DEALER)
        _curve_client(self.sock, server_public_key)
        self.sock.setsockopt(zmq.LINGER, 0)
        for option, value in options:
            self.sock.setsockopt(option, value)
        self.sock.connect(f"tcp://127.0.0.1:{port}")

    def send(self, frames):
        self.sock.send_multipart([b""] + [bytes(f) for f in frames])

    def recv(self, timeout_ms=5000):
        if not self.sock.poll(timeout_ms):
            raise TimeoutError("no reply")
        frames = self.sock.recv_multipart()
        assert frames[0] == b"", "missing empty delimiter"
        return frames[1:]

    def close(self):
        self.sock.close(linger=0)


def send_terminate(context=None):
    """Sends the 9-byte stop command to the server's control endpoint."""
    context = context or zmq.Context.instance()
    pair = context.socket(zmq.PAIR)
    pair.setsockopt(zmq.LINGER, 2000)
    pair.connect(CONTROL_ENDPOINT)
    pair.send(b"TERMINATE")
    pair.close()


def wait_for_ping(port, server_public_key, deadline_s=20.0, is_alive=lambda: True):
    """Pings until the server answers or the deadline passes; True when it answered."""
    end = time.monotonic() + deadline_s
    while time.monotonic() < end and is_alive():
        with QvClient(port, server_public_key, timeout_ms=300) as c:
            try:
                if c.ping() == PING_REPLY:
                    return True
            except TimeoutError:
                pass
    return False
