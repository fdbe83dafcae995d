#!/usr/bin/python3
"""An account login (0x9000) over WebSocket against the real service on the
local stack: the 2392-byte reply must arrive as one binary frame whose
payload length is given in the 16-bit extended form (126), to a raw client
that reads the frame header itself and to python3-websockets.

Usage: ws_login.py PORT   (stack environment as for ws_service.py)
"""
import asyncio
import base64
import os
import socket
import struct
import sys
import time
import unittest

import websockets

import ws_service
from ws_service import DEADLINE, Service, message, msg_type, run_sql

# Users of this test: 47090 to 47099.
USER_ID = 47090
PASSWORD = b"5F4DCC3B5AA765D61D8327DEB882CF99"
LOBBY_LOGIN_REQ = 0x9000
REPLY_SIZE = 2392


def seed_account(user_id):
    i = str(user_id)
    sql = ""
    for table in ("qp_game_user_db.user_account", "qp_game_user_db.user_login_token",
                  "qp_game_coin_db.user_coin", "plat_user_db.plat_account"):
        sql += "DELETE FROM %s WHERE user_id=%s;" % (table, i)
    sql += ("INSERT INTO qp_game_user_db.user_account (user_id, account, nick_name) VALUES "
            "(%s, 'ws%s', 'Nick %s');" % (i, i, i))
    sql += ("INSERT INTO qp_game_coin_db.user_coin (user_id, game_coin, bank_coin) VALUES "
            "(%s, 42, 7);" % i)
    sql += ("INSERT INTO plat_user_db.plat_account (user_id, account, password_md5) VALUES "
            "(%s, 'ws%s', '%s');" % (i, i, PASSWORD.decode()))
    run_sql(sql)


def login_req(account, node, node_id):
    """tagLobbyAuthenReq_Trans: 396 bytes."""
    body = struct.pack("<iiii255s33s33s17s2x16sQQ", 12, 0, 3, 4, account, PASSWORD,
                       b"MACHINE-1", b"88", b"10.9.8.7", node, node_id)
    assert len(body) == 388
    return message(LOBBY_LOGIN_REQ, body)


def check_reply(test, msg, node, node_id):
    test.assertEqual(len(msg), REPLY_SIZE)
    test.assertEqual(struct.unpack(">H", msg[2:4])[0], REPLY_SIZE, "header length")
    test.assertEqual(msg_type(msg), LOBBY_LOGIN_REQ)
    error_code, user_id = struct.unpack_from("<b3xi", msg, 8)
    test.assertEqual((error_code, user_id), (0, USER_ID))
    token = msg[1292:1292 + 33]
    test.assertEqual(token[32], 0)
    test.assertRegex(token[:32].decode(), "^[0-9A-F]{32}$")
    test.assertEqual(struct.unpack_from("<QQ", msg, 2300), (node, node_id))


def recv_exact(sock, count, end):
    data = b""
    while len(data) < count:
        sock.settimeout(max(0.1, end - time.monotonic()))
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise AssertionError("closed after %d of %d bytes" % (len(data), count))
        data += chunk
    return data


class LoginOverWebSocket(unittest.TestCase):

    def setUp(self):
        seed_account(USER_ID)
        self.svc = Service()
        self.addCleanup(self.svc.cleanup)
        self.svc.wait_listening()
        self.assertTrue(self.svc.wait_for_log("Create RedisThread Success"))

    def test_login_reply_is_one_frame_with_a_16_bit_length(self):
        end = time.monotonic() + DEADLINE
        sock = socket.create_connection(("127.0.0.1", ws_service.PORT), timeout=DEADLINE)
        self.addCleanup(sock.close)
        key = base64.b64encode(os.urandom(16)).decode()
        sock.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                      "Sec-WebSocket-Version: 13\r\n\r\n" % key).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += recv_exact(sock, 1, end)
        self.assertTrue(head.startswith(b"HTTP/1.1 101"), head)

        # A masked binary frame; its 396-byte payload takes the 16-bit form too.
        payload = login_req(b"ws%d" % USER_ID, 0x5101, 0x5102)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        sock.sendall(struct.pack(">BBH", 0x82, 0x80 | 126, len(payload)) + mask + masked)

        first, second = recv_exact(sock, 2, end)
        self.assertEqual(first, 0x82, "FIN and binary opcode")
        self.assertEqual(second, 126, "unmasked, 16-bit extended length")
        (length,) = struct.unpack(">H", recv_exact(sock, 2, end))
        self.assertEqual(length, REPLY_SIZE)
        check_reply(self, recv_exact(sock, length, end), 0x5101, 0x5102)

    def test_python_websockets_client_gets_the_whole_reply(self):
        async def run():
            ws = await websockets.connect("ws://127.0.0.1:%d/" % ws_service.PORT,
                                          close_timeout=2)
            try:
                await ws.send(login_req(b"ws%d" % USER_ID, 0x5201, 0x5202))
                return await asyncio.wait_for(ws.recv(), DEADLINE)
            finally:
                await ws.close()

        reply = asyncio.run(asyncio.wait_for(run(), DEADLINE * 2))
        self.assertIsInstance(reply, bytes)
        check_reply(self, reply, 0x5201, 0x5202)

    def tearDown(self):
        log = self.svc.log()
        self.assertEqual(self.svc.stop(), 0, log[-4000:])
        self.assertNotIn(PASSWORD.decode(), log, "password in the log")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    ws_service.PORT = int(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
