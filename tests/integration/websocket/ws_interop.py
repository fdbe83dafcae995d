#!/usr/bin/python3
"""WebSocket clients against the engine's echo server (queue-echo), on the
same port as binary clients.

The WebSocket client is python3-websockets, written by others to RFC 6455;
the raw-socket cases build frames by hand to reach what that client never
sends (a frame in the same write as the upgrade request, a split request, a
bad request line).

Usage: ws_interop.py ECHO_BINARY PORT
"""
import asyncio
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import websockets

ECHO = None
PORT = None
DEADLINE = 10.0  # seconds for any single wait

RFC_KEY = "dGhlIHNhbXBsZSBub25jZQ=="
RFC_ACCEPT = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="


def message(msg_type, body=b""):
    """A binary request: identity 5, not encoded, big-endian length and type."""
    return struct.pack(">BBHBBH", 5, 0, 8 + len(body), 3, 0, msg_type) + body


def split_messages(data):
    """Cuts a byte stream into whole messages; returns (messages, rest)."""
    out = []
    while len(data) >= 8:
        length = struct.unpack(">H", data[2:4])[0]
        if length < 8 or len(data) < length:
            break
        out.append(data[:length])
        data = data[length:]
    return out, data


def parse_echo(msg):
    identity, _encode, length, _version, _reserve, msg_type = struct.unpack(">BBHBBH", msg[:8])
    return identity, length, msg_type, msg[8:]


def client_frame(payload, opcode=2, key=b"\x11\x22\x33\x44"):
    """A masked client frame."""
    n = len(payload)
    head = bytes([0x80 | opcode])
    if n <= 125:
        head += bytes([0x80 | n])
    elif n <= 0xFFFF:
        head += bytes([0x80 | 126]) + struct.pack(">H", n)
    else:
        head += bytes([0x80 | 127]) + struct.pack(">Q", n)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def upgrade_request(key=RFC_KEY):
    return ("GET /queue HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n" % key).encode()


class RawConnection:
    """A plain TCP client with bounded reads."""

    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=DEADLINE)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def close(self):
        self.sock.close()

    def fill(self):
        """Reads more bytes; False once the server has closed."""
        try:
            data = self.sock.recv(65536)
        except ConnectionResetError:
            data = b""
        self.buf += data
        return bool(data)

    def read_until(self, marker):
        while marker not in self.buf:
            if not self.fill():
                raise AssertionError("closed before %r; got %r" % (marker, self.buf))
        at = self.buf.index(marker) + len(marker)
        head, self.buf = self.buf[:at], self.buf[at:]
        return head

    def read_frame(self):
        """One server frame: (first byte, masked, payload)."""
        def need(n):
            while len(self.buf) < n:
                if not self.fill():
                    raise AssertionError("closed inside a frame; got %r" % self.buf)
        need(2)
        b0, b1 = self.buf[0], self.buf[1]
        n, pos = b1 & 0x7F, 2
        if n == 126:
            need(4)
            n, pos = struct.unpack(">H", self.buf[2:4])[0], 4
        elif n == 127:
            need(10)
            n, pos = struct.unpack(">Q", self.buf[2:10])[0], 10
        need(pos + n)
        payload = self.buf[pos:pos + n]
        self.buf = self.buf[pos + n:]
        return b0, bool(b1 & 0x80), payload

    def read_messages(self, count):
        """count binary messages from a plain connection."""
        while True:
            msgs, _ = split_messages(self.buf)
            if len(msgs) >= count:
                break
            if not self.fill():
                raise AssertionError("closed after %d of %d messages" % (len(msgs), count))
        msgs, self.buf = split_messages(self.buf)
        return msgs

    def closed_by_server(self):
        """True when the server closes the connection before the deadline."""
        try:
            while self.fill():
                pass
            return True
        except socket.timeout:
            return False


class EchoServer:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qs-ws-")
        binary = os.path.join(self.dir, os.path.basename(ECHO))
        shutil.copy(ECHO, binary)
        self.out = open(os.path.join(self.dir, "echo.out"), "wb")
        self.proc = subprocess.Popen([binary, str(PORT)], cwd=self.dir, stdout=self.out,
                                     stderr=subprocess.STDOUT)
        end = time.monotonic() + DEADLINE
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError("queue-echo exited with %s" % self.proc.returncode)
            try:
                socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
                return
            except OSError:
                if time.monotonic() > end:
                    raise RuntimeError("queue-echo does not listen on %d" % PORT)
                time.sleep(0.02)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        shutil.rmtree(self.dir, ignore_errors=True)


SERVER = None


def setUpModule():
    global SERVER
    SERVER = EchoServer()


def tearDownModule():
    SERVER.stop()


class WebsocketsClient(unittest.TestCase):
    """python3-websockets exchanging messages with the engine."""

    def run_client(self, coro):
        asyncio.run(asyncio.wait_for(coro, DEADLINE * 2))

    def test_messages_echoed(self):
        cases = [
            ("header only", [message(0x1001)], [(0x1001, b"")]),
            ("short body", [message(0x1002, b"hello")], [(0x1002, b"hello")]),
            ("16-bit frame lengths", [message(0x1003, bytes(range(256)) * 4)],
             [(0x1003, bytes(range(256)) * 4)]),
            ("largest message one frame carries", [message(0x1004, b"m" * 4080)],
             [(0x1004, b"m" * 4080)]),
            ("two messages in one frame",
             [message(0x1005, b"one") + message(0x1006, b"two")],
             [(0x1005, b"one"), (0x1006, b"two")]),
            ("one message over two frames",
             [message(0x1007, b"split-body")[:5], message(0x1007, b"split-body")[5:]],
             [(0x1007, b"split-body")]),
            ("body naming Connection", [message(0x1008, b"Connection: Upgrade")],
             [(0x1008, b"Connection: Upgrade")]),
        ]

        async def exchange(sends, expected):
            async with websockets.connect("ws://127.0.0.1:%d/" % PORT, close_timeout=2,
                                          max_size=2 ** 20) as ws:
                for payload in sends:
                    await ws.send(payload)
                stream = b""
                got = []
                while len(got) < len(expected):
                    reply = await ws.recv()
                    self.assertIsInstance(reply, bytes)
                    msgs, stream = split_messages(stream + reply)
                    got += msgs
                return [parse_echo(m) for m in got]

        for name, sends, expected in cases:
            with self.subTest(name):
                got = []
                self.run_client(self._collect(exchange(sends, expected), got))
                self.assertEqual([(t, b) for _, _, t, b in got], expected)
                self.assertTrue(all(identity == 5 for identity, _, _, _ in got))

    async def _collect(self, coro, into):
        into.extend(await coro)

    def test_close_from_client(self):
        async def run():
            async with websockets.connect("ws://127.0.0.1:%d/" % PORT, close_timeout=2) as ws:
                await ws.send(message(0x2001, b"x"))
                await ws.recv()
                await ws.close()
                self.assertTrue(ws.closed)

        self.run_client(run())

    def test_ping_answered(self):
        async def run():
            async with websockets.connect("ws://127.0.0.1:%d/" % PORT, close_timeout=2) as ws:
                for data in (b"", b"keepalive"):
                    pong = await ws.ping(data)
                    await asyncio.wait_for(pong, DEADLINE)
                await ws.send(message(0x2002, b"after pings"))
                self.assertEqual(parse_echo(await ws.recv())[2:], (0x2002, b"after pings"))

        self.run_client(run())

    def test_many_clients_beside_binary_clients(self):
        async def ws_client(i):
            async with websockets.connect("ws://127.0.0.1:%d/" % PORT, close_timeout=2) as ws:
                for j in range(20):
                    body = b"ws-%d-%d" % (i, j)
                    await ws.send(message(0x3000 + j, body))
                    _, _, t, b = parse_echo(await ws.recv())
                    self.assertEqual((t, b), (0x3000 + j, body))

        binary = [RawConnection() for _ in range(3)]
        try:
            for i, conn in enumerate(binary):
                conn.sock.sendall(message(0x4000 + i, b"Connection %d" % i))

            async def all_ws():
                await asyncio.gather(*(ws_client(i) for i in range(5)))

            self.run_client(all_ws())
            for i, conn in enumerate(binary):
                (msg,) = conn.read_messages(1)
                self.assertEqual(parse_echo(msg)[2:], (0x4000 + i, b"Connection %d" % i))
        finally:
            for conn in binary:
                conn.close()


class RawUpgrade(unittest.TestCase):
    """Upgrade requests and frames written by hand."""

    def setUp(self):
        self.conn = RawConnection()

    def tearDown(self):
        self.conn.close()

    def handshake(self, writes):
        for i, data in enumerate(writes):
            if i:
                time.sleep(0.05)  # let the first part arrive as a read of its own
            self.conn.sock.sendall(data)
        return self.conn.read_until(b"\r\n\r\n").decode()

    def test_rfc_key_accept_value(self):
        reply = self.handshake([upgrade_request()])
        self.assertTrue(reply.startswith("HTTP/1.1 101 Switching Protocols\r\n"), reply)
        self.assertIn("\r\nSec-WebSocket-Accept: %s\r\n" % RFC_ACCEPT, reply)
        self.assertIn("\r\nUpgrade: websocket\r\n", reply)

    def test_frames_behind_the_request(self):
        request = upgrade_request()
        msg = message(0x5001, b"behind")
        cases = [
            ("frame in the same write", [request + client_frame(msg)]),
            ("request split over two writes", [request[:30], request[30:] + client_frame(msg)]),
        ]
        for name, writes in cases:
            with self.subTest(name):
                conn = RawConnection()
                try:
                    self.conn, old = conn, self.conn
                    self.assertIn(RFC_ACCEPT, self.handshake(writes))
                    b0, masked, payload = conn.read_frame()
                    self.assertEqual(b0, 0x82)
                    self.assertFalse(masked)
                    self.assertEqual(parse_echo(payload)[2:], (0x5001, b"behind"))
                finally:
                    self.conn = old
                    conn.close()

    def test_reply_frame_lengths(self):
        self.handshake([upgrade_request()])
        for body_len in (117, 118, 4000):  # payloads of 125, 126 and 4008 bytes
            with self.subTest(body_len=body_len):
                self.conn.sock.sendall(client_frame(message(0x5002, b"r" * body_len)))
                b0, masked, payload = self.conn.read_frame()
                self.assertEqual((b0, masked, len(payload)), (0x82, False, body_len + 8))

    def test_ping_gets_pong(self):
        self.handshake([upgrade_request()])
        self.conn.sock.sendall(client_frame(b"abc", opcode=9) +
                               client_frame(message(0x5004, b"after ping")))
        frames = [self.conn.read_frame(), self.conn.read_frame()]
        self.assertIn((0x8A, False, b"abc"), frames)
        self.assertIn(0x82, [b0 for b0, _, _ in frames])

    def test_refused_requests_are_closed_unanswered(self):
        cases = [
            ("request line without CR", b"GET / HTTP/1.1\nSec-WebSocket-Key: %s\r\n\r\n"
             % RFC_KEY.encode()),
            ("request without end", b"GET / HTTP/1.1\r\n" + b"X-Pad: " + b"p" * 5000),
        ]
        for name, data in cases:
            with self.subTest(name):
                conn = RawConnection()
                try:
                    conn.sock.sendall(data)
                    self.assertTrue(conn.closed_by_server())
                    self.assertNotIn(b"HTTP/1.1 101", conn.buf)
                finally:
                    conn.close()

    def test_close_frames(self):
        msg = message(0x5003, b"before close")
        cases = [
            ("close first", client_frame(b"\x03\xe8", opcode=8) + client_frame(msg), 0),
            ("close behind a frame", client_frame(msg) + client_frame(b"", opcode=8), 1),
            ("frame above 4095 bytes", client_frame(b"\x05" + b"z" * 4200), 0),
        ]
        for name, frames, replies in cases:
            with self.subTest(name):
                conn = RawConnection()
                try:
                    self.conn, old = conn, self.conn
                    self.handshake([upgrade_request()])
                    conn.sock.sendall(frames)
                    for _ in range(replies):
                        self.assertEqual(parse_echo(conn.read_frame()[2])[3], b"before close")
                    self.assertTrue(conn.closed_by_server())
                    self.assertEqual(conn.buf, b"")
                finally:
                    self.conn = old
                    conn.close()


class BinaryClients(unittest.TestCase):
    """Binary peers are never taken for WebSocket ones."""

    def test_connection_text_stays_binary(self):
        cases = [
            ("first message", [message(0x6001, b"Connection: Upgrade\r\n\r\n")]),
            ("later message", [message(0x6002, b"nick"), message(0x6003, b"GET / Connection")]),
            ("HTTP text inside", [message(0x6004, upgrade_request()[:200])]),
        ]
        for name, msgs in cases:
            with self.subTest(name):
                conn = RawConnection()
                try:
                    for m in msgs:
                        conn.sock.sendall(m)
                        time.sleep(0.01)
                    got = conn.read_messages(len(msgs))
                    self.assertEqual([g[8:] for g in got], [m[8:] for m in msgs])
                    self.assertEqual([g[0] for g in got], [5] * len(msgs))
                finally:
                    conn.close()


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    ECHO, PORT = os.path.abspath(sys.argv[1]), int(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
