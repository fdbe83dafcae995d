// Replies written on an upgraded connection go out as one unmasked binary
// frame each, through the connection core's real SendData over a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "Epoll/EPOLLConnection.h"

namespace {

// Loops because a stream socket may hand over fewer bytes than asked for. End of file or an error
// ends the loop early, and the short string then fails the caller's comparison.
std::string ReadExactly(int fd, size_t n) {
    std::string s;
    char buf[65536];
    while (s.size() < n) {
        // Never asks for more than is still missing, so bytes behind the first n stay in the
        // socket.
        ssize_t r = read(fd, buf, std::min(sizeof(buf), n - s.size()));
        if (r <= 0)
            break;
        s.append(buf, static_cast<size_t>(r));
    }
    return s;
}

}  // namespace

TEST(ConnectionFrames, SendDataFramesUpgradedConnections) {
    // The lengths sit on both sides of the points where the header grows: 2 bytes up to 125, 4
    // bytes up to 65535, 10 bytes above. Headers containing a zero byte need an explicit size, or
    // the string would end there.
    const struct {
        int64_t length;
        std::string header;
    } kCases[] = {
        {125, "\x82\x7d"},
        {126, std::string("\x82\x7e\x00\x7e", 4)},
        {4096, std::string("\x82\x7e\x10\x00", 4)},
        {65535, "\x82\x7e\xff\xff"},
        {65536, std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const auto& c : kCases) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        EPOLLConnection conn;
        conn.Initialize();
        conn.m_socket = fds[0];
        conn.SetWebSocketStatus(WEBSOCKET_STATUS_UPGRADED);
        std::string payload(static_cast<size_t>(c.length), '\0');
        // A varying pattern makes lost or shifted bytes visible.
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 13);

        std::string got;
        // The peer has to be drained while SendData runs: the largest frame is 65546 bytes and may
        // not fit in the socket buffer. The return value checked below counts the payload only,
        // not the header.
        std::thread reader([&] { got = ReadExactly(fds[1], c.header.size() + payload.size()); });
        // The send path asks for a non-blocking write; the frame is written whole anyway.
        EXPECT_EQ(conn.SendData(payload.data(), c.length, false, nullptr), c.length) << c.length;
        // The reader writes to got, so it must have finished before the string is examined.
        reader.join();
        EXPECT_EQ(got.substr(0, c.header.size()), c.header) << c.length;
        EXPECT_EQ(got.substr(c.header.size()), payload) << c.length;
        conn.CloseSocket();
        close(fds[1]);
    }
}

TEST(ConnectionFrames, PlainConnectionsAreNotFramed) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EPOLLConnection conn;
    conn.Initialize();
    conn.m_socket = fds[0];
    const std::string message("\x05\x00\x00\x08\x03\x00\x10\x01", 8);
    // No upgraded status was set, so the eight bytes must arrive as they are; a frame header would
    // push them back by two. So small a message fits in the socket buffer, and no reader thread is
    // needed.
    EXPECT_EQ(conn.SendData(message.data(), 8, true, nullptr), 8);
    EXPECT_EQ(ReadExactly(fds[1], 8), message);
    conn.CloseSocket();
    close(fds[1]);
}
