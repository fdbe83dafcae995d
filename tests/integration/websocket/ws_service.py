#!/usr/bin/python3
"""A python3-websockets client and a plain binary client exchanging game-server
messages with the real service (QueueServer) on one port, against the local
stack's MariaDB and Redis.

Both clients register as a server, log the same user in and read the replies
in the order the service sends them; the replies must be the same bytes apart
from each client's own routing values. A keep-alive over WebSocket gets no
reply and leaves the connection open. SIGTERM ends the service with status 0.

Usage: ws_service.py PORT   (stack environment: QS_STACK_DIR, QS_BIN_DIR,
QS_SOURCE_DIR, ODBCSYSINI, ODBCINI, as the qs_stack fixture sets them)
"""
import asyncio
import glob
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import websockets

PORT = None
DEADLINE = 15.0  # seconds for any single wait

# Users of this test: 43001 to 43009.
TOKEN = b"0123456789ABCDEF0123456789ABCDEF"
GAME_ID, SERVER_ID = 5, 7

QSERVER_REGISTER_REQ = 0x00A0
GAME_USER_LOGIN_REQ = 0x00D1
GAME_USER_LOGIN_SS_RES = 0x00D2
USER_GET_VESK_COIN_RES = 0x00EA
USER_GAME_DATA_REQ = 0xD080
USER_GAME_DATA_RES = 0xD081
CONTROL_PLAYER_RES = 0xD085
KEEP_ALIVE = 0xF0F1

# Reply layouts: size and the little-endian fields checked, by offset. The
# routing values (node, node_id) are each requester's own.
LAYOUTS = {
    USER_GET_VESK_COIN_RES: (36, {"user_id": ("<i", 8), "vesk_coin": ("<q", 12),
                                  "node": ("<Q", 20), "node_id": ("<Q", 28)}),
    GAME_USER_LOGIN_SS_RES: (604, {"err_code": ("<i", 8), "user_id": ("<i", 12),
                                   "user_name": ("32s", 16), "nick_name": ("32s", 48),
                                   "game_coin": ("<q", 104), "bank_coin": ("<q", 112),
                                   "node": ("<Q", 500), "node_id": ("<Q", 508)}),
    USER_GAME_DATA_RES: (116, {"result": ("<i", 8), "win_count": ("<i", 12),
                               "node": ("<Q", 100), "node_id": ("<Q", 108)}),
    CONTROL_PLAYER_RES: (76, {"result": ("<i", 8), "user_id": ("<i", 12), "game_id": ("<i", 16),
                              "server_id": ("<i", 20), "node": ("<Q", 60),
                              "node_id": ("<Q", 68)}),
}


def message(msg_type, body=b""):
    """A request: identity 5, not encoded, big-endian length, version 3, type."""
    return struct.pack(">BBHBBH", 5, 0, 8 + len(body), 3, 0, msg_type) + body


def register_req(server_id):
    return message(QSERVER_REGISTER_REQ, struct.pack("<i", server_id))


def login_req(user_id, token, node, node_id):
    """GameUserLoginReq: 96 bytes, 4-byte packing (3 pad bytes before node)."""
    body = struct.pack("<iiiii33s16s3xQQ", user_id, GAME_ID, SERVER_ID, 3, 1, token,
                       b"192.168.9.30", node, node_id)
    assert len(body) == 88
    return message(GAME_USER_LOGIN_REQ, body)


def game_data_req(user_id, node, node_id):
    """UserGameDataReq: 52 bytes."""
    body = struct.pack("<iii16sQQ", user_id, 1, 1, b"127.0.0.1", node, node_id)
    return message(USER_GAME_DATA_REQ, body)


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


def msg_type(msg):
    return struct.unpack(">H", msg[6:8])[0]


def fields(msg):
    size, layout = LAYOUTS[msg_type(msg)]
    if len(msg) != size:
        raise AssertionError("type 0x%04x of %d bytes, not %d" % (msg_type(msg), len(msg), size))
    out = {}
    for name, (fmt, offset) in layout.items():
        (value,) = struct.unpack_from(fmt, msg, offset)
        out[name] = value.rstrip(b"\0") if isinstance(value, bytes) else value
    return out


def without_routing(msg):
    """The message with its routing values zeroed, for comparing requesters."""
    _, layout = LAYOUTS[msg_type(msg)]
    out = bytearray(msg)
    for name in ("node", "node_id"):
        offset = layout[name][1]
        out[offset:offset + 8] = bytes(8)
    return bytes(out)


def stack_env():
    env = {}
    with open(os.path.join(os.environ["QS_STACK_DIR"], "stack.env")) as f:
        for line in f:
            key, sep, value = line.rstrip("\n").partition("=")
            if sep:
                env[key] = value
    return env


def run_sql(sql):
    out = subprocess.run(["mariadb", "--no-defaults", "-uroot",
                          "--socket=" + stack_env()["QS_MARIADB_SOCKET"], "--batch",
                          "--skip-column-names"], input=sql.encode(), capture_output=True,
                         timeout=DEADLINE)
    if out.returncode != 0:
        raise AssertionError("SQL failed: %s\n%s" % (sql, out.stderr.decode(errors="replace")))
    return out.stdout.decode()


def seed_user(user_id, token, web_coin):
    """A user who may sit down at game 5: account, coins, platform row, token,
    web coin, statistics of game 5 and an active control at server 7."""
    i = str(user_id)
    sql = ""
    for table in ("qp_game_user_db.user_account", "qp_game_user_db.user_login_token",
                  "qp_game_user_db.user_online", "qp_game_coin_db.user_coin",
                  "plat_user_db.plat_account", "web_game_kq.web_game_coin",
                  "qp_game_data_db.user_game_data", "qp_game_data_db.user_control"):
        sql += "DELETE FROM %s WHERE user_id=%s;" % (table, i)
    sql += ("INSERT INTO qp_game_user_db.user_account (user_id, account, nick_name, sex, face_id, "
            "status, register_time) VALUES (%s, 'acc%s', 'Nick %s', 2, 17, 0, "
            "'2024-03-05 06:07:08');" % (i, i, i))
    sql += ("INSERT INTO qp_game_coin_db.user_coin (user_id, game_coin, bank_coin, total_recharge) "
            "VALUES (%s, 123456789012, 5678, 650);" % i)
    sql += ("INSERT INTO plat_user_db.plat_account (user_id, account, mobile, channel_id) VALUES "
            "(%s, 'acc%s', '13800000000', 88);" % (i, i))
    sql += ("INSERT INTO qp_game_user_db.user_login_token (user_id, token) VALUES (%s, '%s');"
            % (i, token.decode()))
    sql += "INSERT INTO web_game_kq.web_game_coin (user_id, coin) VALUES (%s, %d);" % (i, web_coin)
    sql += ("INSERT INTO qp_game_data_db.user_game_data (user_id, game_id, win_count) VALUES "
            "(%s, %d, 11);" % (i, GAME_ID))
    sql += ("INSERT INTO qp_game_data_db.user_control VALUES "
            "(%s, %d, %d, 9, 1, 20, 4, 0, 0, -10, 10, 60);" % (i, GAME_ID, SERVER_ID))
    run_sql(sql)


class Service:
    """A copy of the built service in a temporary directory of its own."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qs-ws-service-")
        self.binary = os.path.join(self.dir, "QueueServer")
        shutil.copy(os.path.join(os.environ["QS_BIN_DIR"], "QueueServer"), self.binary)
        subprocess.run([os.path.join(os.environ["QS_SOURCE_DIR"], "scripts", "make-config.sh"),
                        os.path.join(self.dir, "QueueServer.cfg"), "127.0.0.1:%d" % PORT],
                       check=True, timeout=DEADLINE)
        self.out = open(os.path.join(self.dir, "stdout.txt"), "wb")
        self.proc = subprocess.Popen([self.binary], cwd=self.dir, stdout=self.out,
                                     stderr=subprocess.STDOUT)

    def wait_listening(self):
        end = time.monotonic() + DEADLINE
        while True:
            if self.proc.poll() is not None:
                raise AssertionError("QueueServer exited with %s; log:\n%s"
                                     % (self.proc.returncode, self.log()))
            try:
                socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
                return
            except OSError:
                if time.monotonic() > end:
                    raise AssertionError("QueueServer does not listen on %d; log:\n%s"
                                         % (PORT, self.log()))
                time.sleep(0.05)

    def log(self):
        text = ""
        for path in sorted(glob.glob(os.path.join(self.dir, "log", "*"))):
            with open(path, "rb") as f:
                text += f.read().decode(errors="replace")
        return text

    def wait_for_log(self, text):
        end = time.monotonic() + DEADLINE
        while text not in self.log():
            if time.monotonic() > end:
                return False
            time.sleep(0.05)
        return True

    def stop(self):
        """SIGTERM to our own process; its exit status (None: still running)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            return None

    def cleanup(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        self.keep_logs()
        if not os.environ.get("QS_KEEP_SERVICE_DIRS"):
            shutil.rmtree(self.dir, ignore_errors=True)

    def keep_logs(self):
        """The logs, output and configuration go to QS_TEST_LOG_DIR for the
        log check of the test command (as KeptLogs.h of the C++ tests)."""
        keep = os.environ.get("QS_TEST_LOG_DIR")
        if not keep:
            return
        dest = os.path.join(keep, os.path.basename(self.dir))
        os.makedirs(dest, exist_ok=True)
        for name in ("stdout.txt", "QueueServer.cfg"):
            if os.path.exists(os.path.join(self.dir, name)):
                shutil.copy(os.path.join(self.dir, name), dest)
        if os.path.isdir(os.path.join(self.dir, "log")):
            shutil.copytree(os.path.join(self.dir, "log"), os.path.join(dest, "log"),
                            dirs_exist_ok=True)


class WsClient:
    """python3-websockets; replies are cut from the frames' payloads."""

    async def open(self):
        self.ws = await websockets.connect("ws://127.0.0.1:%d/" % PORT, close_timeout=2)
        self.rest = b""
        self.pending = []

    async def send(self, data):
        await self.ws.send(data)

    async def recv(self, count):
        while len(self.pending) < count:
            payload = await asyncio.wait_for(self.ws.recv(), DEADLINE)
            if not isinstance(payload, bytes):
                raise AssertionError("text frame from the service: %r" % payload)
            msgs, self.rest = split_messages(self.rest + payload)
            self.pending += msgs
        got, self.pending = self.pending[:count], self.pending[count:]
        return got

    def is_open(self):
        return self.ws.open

    async def close(self):
        try:
            await self.ws.close()
        except (OSError, websockets.ConnectionClosed):
            pass  # already closed by the service: the test says why


class TcpClient:
    """A plain binary connection on the same port."""

    async def open(self):
        self.reader, self.writer = await asyncio.open_connection("127.0.0.1", PORT)
        self.rest = b""
        self.pending = []

    async def send(self, data):
        self.writer.write(data)
        await self.writer.drain()

    async def recv(self, count):
        while len(self.pending) < count:
            data = await asyncio.wait_for(self.reader.read(65536), DEADLINE)
            if not data:
                raise AssertionError("closed after %d of %d messages" % (len(self.pending), count))
            msgs, self.rest = split_messages(self.rest + data)
            self.pending += msgs
        got, self.pending = self.pending[:count], self.pending[count:]
        return got

    def is_open(self):
        return not self.reader.at_eof()

    async def close(self):
        self.writer.close()
        try:
            await self.writer.wait_closed()
        except OSError:
            pass  # already reset by the service: the test says why


# Logins, each made by both clients at the same time: the user, the token
# presented, and the replies in order with the fields that must hold.
ACCEPTED = [
    (USER_GET_VESK_COIN_RES, {"user_id": 43001, "vesk_coin": 777}),
    (GAME_USER_LOGIN_SS_RES, {"err_code": 0, "user_id": 43001, "user_name": b"acc43001",
                              "nick_name": b"Nick 43001", "game_coin": 123456789012,
                              "bank_coin": 5678}),
    (USER_GAME_DATA_RES, {"result": 0, "win_count": 11}),
    (CONTROL_PLAYER_RES, {"result": 0, "user_id": 43001, "game_id": GAME_ID,
                          "server_id": SERVER_ID}),
]
LOGINS = [
    ("accepted login", 43001, TOKEN, ACCEPTED),
    ("wrong token", 43002, b"F" * 32,
     [(USER_GET_VESK_COIN_RES, {"user_id": 43002, "vesk_coin": 5}),
      (GAME_USER_LOGIN_SS_RES, {"err_code": 1, "user_id": 43002})]),
]


class ServiceOverWebSocket(unittest.TestCase):

    def setUp(self):
        seed_user(43001, TOKEN, 777)
        seed_user(43002, TOKEN, 5)
        self.svc = Service()
        self.addCleanup(self.svc.cleanup)
        self.svc.wait_listening()

    def test_websocket_and_binary_clients_get_the_same_replies(self):
        clients = {"websocket": WsClient(), "binary": TcpClient()}
        # Each client's own routing values, so that a reply shows whose it is.
        base = {"websocket": 0x1122334455660000, "binary": 0x99AABBCCDD000000}

        async def login(name, client, case, case_no, user_id, token, expected):
            node, node_id = base[name] + case_no, base[name] + 0x100 + case_no
            where = "%s, %s client" % (case, name)
            await client.send(login_req(user_id, token, node, node_id))
            got = await client.recv(len(expected))
            self.assertEqual([msg_type(m) for m in got], [t for t, _ in expected],
                             "%s: reply types" % where)
            for msg, (_, want) in zip(got, expected):
                have = fields(msg)
                self.assertEqual({k: have[k] for k in want}, want,
                                 "%s: 0x%04x" % (where, msg_type(msg)))
                self.assertEqual((have["node"], have["node_id"]), (node, node_id),
                                 "%s: routing values of 0x%04x" % (where, msg_type(msg)))
            return got

        async def probe(where, client, node):
            """A game-data request for user 0 (no control row): one reply."""
            await client.send(game_data_req(0, node, node + 1))
            (msg,) = await client.recv(1)
            self.assertEqual(msg_type(msg), USER_GAME_DATA_RES, where)
            have = fields(msg)
            self.assertEqual((have["node"], have["node_id"]), (node, node + 1), where)

        async def run():
            for client in clients.values():
                await client.open()
            try:
                for i, client in enumerate(clients.values()):
                    await client.send(register_req(70 + i))
                # A failed case leaves the streams out of step: the first
                # failure ends the run.
                for case_no, (case, user_id, token, expected) in enumerate(LOGINS):
                    replies = await asyncio.gather(
                        *(login(name, client, case, case_no, user_id, token, expected)
                          for name, client in clients.items()),
                        return_exceptions=True)
                    for r in replies:
                        if isinstance(r, BaseException):
                            raise r
                    ws_replies, tcp_replies = replies
                    self.assertEqual([without_routing(m) for m in ws_replies],
                                     [without_routing(m) for m in tcp_replies], case)

                # Keep-alives, header only and with a body: no reply, still open;
                # the next reply answers the probe sent behind them.
                ws = clients["websocket"]
                for n, body in enumerate((b"", b"ping")):
                    await ws.send(message(KEEP_ALIVE, body))
                    await probe("keep-alive %r, websocket client" % body, ws, 0xE000 + n * 2)
                    self.assertTrue(ws.is_open(), "keep-alive %r" % body)
                await probe("binary client", clients["binary"], 0xF000)
            finally:
                for client in clients.values():
                    await client.close()

        asyncio.run(asyncio.wait_for(run(), DEADLINE * 4))
        for server_id in (70, 71):
            self.assertTrue(self.svc.wait_for_log("register serverid[%d]..." % server_id))
        self.assertEqual(run_sql("SELECT CONCAT(game_id, '/', server_id) FROM "
                                 "qp_game_user_db.user_online WHERE user_id=43001").strip(),
                         "%d/%d" % (GAME_ID, SERVER_ID))
        self.assertEqual(self.svc.stop(), 0, self.svc.log()[-4000:])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    PORT = int(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
