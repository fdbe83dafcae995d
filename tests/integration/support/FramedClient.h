// FramedClient: a blocking TCP client that speaks the service's framing (an
// 8-byte header: identity 5, encode, big-endian whole length, version 3,
// reserve 0, big-endian type) with a deadline on every wait. It builds the
// header itself, independently of the engine, so that tests check the wire.
//
//   qs_test::FramedClient c;
//   ASSERT_TRUE(c.Connect(port));
//   GameUserLoginReq req{}; ...;
//   ASSERT_TRUE(c.SendMsg(0x00D1, req));      // or Send(type, &req, length)
//   auto m = c.Recv();                        // std::optional<FramedMessage>
//   ASSERT_TRUE(m && m->type == 0x00EA);
//   UserGetVeskCoinRes res; ASSERT_TRUE(m->As(res));
//   EXPECT_TRUE(c.WaitClosed());              // the service closed it
//
// Not thread-safe: one thread per client.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace qs_test {

struct FramedMessage {
    uint8_t identity = 0;
    uint8_t encode = 0;
    uint8_t version = 0;
    uint16_t type = 0;           // host order
    std::vector<uint8_t> bytes;  // the whole message, header included

    size_t size() const { return bytes.size(); }
    // Copies the whole message into a structure of exactly its size.
    template <class T>
    bool As(T& out) const {
        if (bytes.size() != sizeof(T))
            return false;
        memcpy(&out, bytes.data(), sizeof(T));
        return true;
    }
};

class FramedClient {
public:
    FramedClient() = default;
    ~FramedClient();
    FramedClient(const FramedClient&) = delete;
    FramedClient& operator=(const FramedClient&) = delete;

    // Connects to host:port (IPv4 text). False when refused or at the deadline.
    bool Connect(uint16_t port, const std::string& strHost = "127.0.0.1",
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool Connected() const { return m_fd >= 0; }

    // Sends one message of lLength bytes (8 to 4096): lpMsg points at the
    // whole message (at least lLength bytes), whose first 8 bytes are sent
    // as a header of this type and length. Odd sizes such as 11 or 97 are
    // sent as given, so that wrong lengths can be tested.
    bool Send(uint16_t type, const void* lpMsg, size_t lLength, uint8_t encode = 0);
    // A whole message structure (header area included) as one message.
    template <class T>
    bool SendMsg(uint16_t type, const T& msg) {
        return Send(type, &msg, sizeof(T));
    }
    // A header-only message (length 8).
    bool SendHeader(uint16_t type);
    // Bytes exactly as given (several messages, split messages, bad headers).
    bool SendRaw(const void* lpData, size_t lLength);

    // Receives the next whole message; nothing when the deadline passes, the
    // service closes the connection, or the header is malformed.
    std::optional<FramedMessage> Recv(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Waits until the service closes the connection (end of stream or reset)
    // and nothing was received before that. False at the deadline or when a
    // message arrived first.
    bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Closes this side.
    void Close();

    // Builds the 8-byte header into lpHeader.
    static void FillHeader(void* lpHeader, uint16_t type, uint16_t usLength, uint8_t encode = 0);

private:
    // Reads into m_vPending until it holds lWant bytes. 1 ready, 0 closed by
    // the peer, -1 deadline or error.
    int ReadAtLeast(size_t lWant, std::chrono::steady_clock::time_point deadline);

    int m_fd = -1;
    std::vector<uint8_t> m_vPending;
};

}  // namespace qs_test
