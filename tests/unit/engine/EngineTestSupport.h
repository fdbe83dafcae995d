// Helpers of the engine tests: a small provider that records what the engine
// hands it and answers some message types, a blocking loopback client, and
// message builders.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Common/log.h"
#include "Epoll/BufferBudget.h"
#include "Epoll/Epoll.h"
#include "Epoll/WebSocketFrame.h"
#include "GameProvider/EPOLLBuffer.h"
#include "GameProvider/GameProvider.h"
#include "GameProvider/INetProvider.h"
#include "GameProvider/NetSender.h"

namespace enginetest {

// Request types the test provider understands.
constexpr uint16_t kEcho = 0x0101;        // answered with the same type and body
constexpr uint16_t kBlock = 0x0102;       // holds the worker until Unblock()
constexpr uint16_t kClose = 0x0103;       // closes the connection from this side
constexpr uint16_t kFlood = 0x0104;       // body: int32 count, int32 size; sends that many
constexpr uint16_t kReplyClose = 0x0105;  // like kFlood, then closes
constexpr uint16_t kRecord = 0x0106;      // only recorded

inline bool WaitUntil(const std::function<bool()>& pred, int iMs = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

inline int CountDir(const char* lpszDir) {
    DIR* dir = opendir(lpszDir);
    if (dir == nullptr)
        return -1;
    int n = 0;
    while (dirent* ent = readdir(dir)) {
        if (ent->d_name[0] != '.')
            ++n;
    }
    closedir(dir);
    return n - (strcmp(lpszDir, "/proc/self/fd") == 0 ? 1 : 0);  // the DIR itself
}
inline int CountThreads() {
    return CountDir("/proc/self/task");
}
inline int CountFds() {
    return CountDir("/proc/self/fd");
}
// Threads of the process before any engine: the main thread, and under
// ThreadSanitizer the runtime's background thread, which it starts with the
// process's first thread (one is started and joined here so that it is
// there before a test takes its count).
inline int BaseThreads() {
#if defined(__SANITIZE_THREAD__)
    static const bool bStarted = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)bStarted;
    return 2;
#else
    return 1;
#endif
}

// Restores the process's cap when a test that lowered it ends.
class LimitGuard {
public:
    LimitGuard() : m_ulLimit(BufferBudget::Process().GetLimit()) {}
    ~LimitGuard() { BufferBudget::Process().SetLimit(m_ulLimit); }

private:
    uint64_t m_ulLimit;
};

// Captures the log lines written from its construction to its destruction
// (at iLevel and above) instead of standard output. Made before any engine of
// the test starts and destroyed after all have stopped: the console is not
// switched while another thread logs.
class LogCapture {
public:
    explicit LogCapture(int32_t iLevel) : m_iLevel(g_log.GetLevel()) {
        char szPath[] = "/tmp/qs_engine_log_XXXXXX";
        const int fd = mkstemp(szPath);
        if (fd >= 0) {
            m_strPath = szPath;
            // Appending: every line goes to the end while the test reads the
            // file through a handle of its own.
            m_fp = fdopen(fd, "a");
        }
        g_log.SetConsole(m_fp);
        g_log.SetLevel(iLevel);
    }
    ~LogCapture() {
        g_log.SetLevel(m_iLevel);
        g_log.SetConsole(nullptr);
        if (m_fp != nullptr)
            fclose(m_fp);
        if (!m_strPath.empty())
            unlink(m_strPath.c_str());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines written so far that contain lpszText.
    std::vector<std::string> Lines(const char* lpszText) {
        std::vector<std::string> vecLines;
        FILE* fp = m_strPath.empty() ? nullptr : fopen(m_strPath.c_str(), "r");
        if (fp == nullptr)
            return vecLines;
        char szLine[4096];
        while (fgets(szLine, sizeof(szLine), fp) != nullptr) {
            if (strstr(szLine, lpszText) != nullptr)
                vecLines.emplace_back(szLine);
        }
        fclose(fp);
        return vecLines;
    }

private:
    int32_t m_iLevel;
    std::string m_strPath;
    FILE* m_fp = nullptr;
};

// A whole message: header (big-endian length and type) and body.
inline std::string MakeMessage(uint16_t type, const std::string& body, uint8_t encode = 0,
                               uint8_t identity = IDENTIFY_VER, int iLength = -1) {
    const int iLen = iLength >= 0 ? iLength : static_cast<int>(body.size() + HEADER_SIZE);
    std::string msg(HEADER_SIZE, '\0');
    msg[0] = static_cast<char>(identity);
    msg[1] = static_cast<char>(encode);
    msg[2] = static_cast<char>((iLen >> 8) & 0xFF);
    msg[3] = static_cast<char>(iLen & 0xFF);
    msg[4] = static_cast<char>(MESSAGE_VER);
    msg[6] = static_cast<char>(type >> 8);
    msg[7] = static_cast<char>(type & 0xFF);
    return msg + body;
}

inline std::string CountBody(int32_t iCount, int32_t iSize) {
    std::string body(8, '\0');
    memcpy(&body[0], &iCount, 4);
    memcpy(&body[4], &iSize, 4);
    return body;
}

// An upgrade request, and the length of the server's 101 reply to it.
constexpr char kWebSocketUpgrade[] =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
constexpr size_t kWebSocketReplySize = 129;

// An unmasked frame of opcode cOpcode around payload (at most 125 bytes).
inline std::string ClientFrame(uint8_t cOpcode, const std::string& payload) {
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | cOpcode));
    frame.push_back(static_cast<char>(payload.size()));
    return frame + payload;
}

// The frame the server sends for one message.
inline std::string ServerFrame(const std::string& message) {
    std::string frame(message.size() + WS_MAX_REPLY_HEADER, '\0');
    const int64_t lLength = BuildWebSocketFrame(message.data(), message.size(), frame.data(),
                                                static_cast<int64_t>(frame.size()));
    frame.resize(static_cast<size_t>(lLength));
    return frame;
}

// The message layer's object behind a node.
inline EPOLLBuffer* BufferOf(IPlayerNode* lpNode) {
    EPOLLContext* lpContext = nullptr;
    lpNode->GetContext(&lpContext);
    return dynamic_cast<EPOLLBuffer*>(lpContext);
}

struct Delivered {
    IPlayerNode* lpNode;
    uint16_t type;
    std::string bytes;  // the whole message as delivered
};

struct Closed {
    IPlayerNode* lpNode;
    bool bClosed;
};

class TestProvider : public GameProvider {
public:
    ~TestProvider() override {
        Unblock();
        Shutdown();
    }

    int64_t Start() override { return 0; }
    IPlayerNode* OnCreatePlayer() override { return new PlayerNode; }

    void OnNetMessage(IPlayerNode* lpNode, uint16_t type, char* buffer, int64_t length) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_vecDelivered.push_back({lpNode, type, std::string(buffer, length)});
        }
        m_cond.notify_all();
        if (type == kEcho) {
            SendData(lpNode, type, buffer, length, 0);
        } else if (type == kBlock) {
            std::unique_lock<std::mutex> lock(m_lock);
            m_bBlocked = true;
            m_cond.notify_all();
            m_cond.wait(lock, [this] { return !m_bBlock; });
            m_bBlocked = false;
        } else if (type == kClose) {
            Close(lpNode);
        } else if ((type == kFlood || type == kReplyClose) && length >= 16) {
            int32_t iCount, iSize;
            memcpy(&iCount, buffer + 8, 4);
            memcpy(&iSize, buffer + 12, 4);
            std::string body(iSize > 8 ? iSize - 8 : 0, 'r');
            int iAccepted = 0;
            bool bFailed = false;
            for (int i = 0; i < iCount; ++i) {
                std::string reply = MakeMessage(type, body);
                if (!SendData(lpNode, type, reply.data(), reply.size(), 0)) {
                    bFailed = true;
                    break;
                }
                ++iAccepted;
            }
            if (type == kReplyClose)
                Close(lpNode);
            std::lock_guard<std::mutex> lock(m_lock);
            m_iAccepted = iAccepted;
            m_bSendFailed = bFailed;
        }
    }

    void OnClosed(IPlayerNode* lpNode, bool bClosed) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_vecClosed.push_back({lpNode, bClosed});
        }
        m_cond.notify_all();
        GameProvider::OnClosed(lpNode, bClosed);
    }

    void OnTimer(int64_t) override { ++m_ulTicks; }

    bool OnAcceptPeer(const sockaddr_in&) override { return m_bAdmit; }

    // Listens on 127.0.0.1 at a port of the system's choice; the port.
    uint16_t Listen(uint64_t ulMaxConnections = 10000) {
        m_lpListener =
            Create(true, "127.0.0.1", 0, 0, ulMaxConnections, AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (m_lpListener == nullptr || !RecvData(m_lpListener))
            return 0;
        sockaddr_in addr;
        GetPlayerAddrIn(m_lpListener, &addr, true);
        return ntohs(addr.sin_port);
    }

    Epoll* Engine() { return dynamic_cast<Epoll*>(m_lpNetProvider.get()); }
    NetSender* Sender() { return dynamic_cast<NetSender*>(m_lpNetSender.get()); }
    // Live connections of the engine, the listener included.
    uint64_t LiveConnections() { return Engine() ? Engine()->GetConnectionCount() : 0; }

    void Block() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bBlock = true;
    }
    void Unblock() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_bBlock = false;
        }
        m_cond.notify_all();
    }
    bool WaitBlocked() {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cond.wait_for(lock, std::chrono::seconds(5), [this] { return m_bBlocked; });
    }

    std::vector<Delivered> DeliveredCopy() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_vecDelivered;
    }
    std::vector<Closed> ClosedCopy() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_vecClosed;
    }
    size_t DeliveredCount() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_vecDelivered.size();
    }
    size_t ClosedCount() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_vecClosed.size();
    }
    std::pair<int, bool> FloodResult() {
        std::lock_guard<std::mutex> lock(m_lock);
        return {m_iAccepted, m_bSendFailed};
    }

    IPlayerNode* m_lpListener = nullptr;
    std::atomic<bool> m_bAdmit{true};
    std::atomic<uint64_t> m_ulTicks{0};

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<Delivered> m_vecDelivered;
    std::vector<Closed> m_vecClosed;
    bool m_bBlock = false;
    bool m_bBlocked = false;
    int m_iAccepted = -1;
    bool m_bSendFailed = false;
};

// A blocking loopback client.
class Client {
public:
    explicit Client(uint16_t usPort, int iRecvBuf = 0) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (iRecvBuf > 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &iRecvBuf, sizeof(iRecvBuf));
        int iOn = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &iOn, sizeof(iOn));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(usPort);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bConnected = connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return m_bConnected; }
    void Close() {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }
    bool Send(const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            ssize_t n = send(m_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }
    // Exactly n bytes within iMs; false on end of stream, error or time-out.
    bool Recv(std::string& out, size_t n, int iMs = 5000) {
        out.clear();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
        char buf[65536];
        while (out.size() < n) {
            int iLeft = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             deadline - std::chrono::steady_clock::now())
                                             .count());
            if (iLeft <= 0)
                return false;
            pollfd pfd{m_fd, POLLIN, 0};
            if (poll(&pfd, 1, iLeft) <= 0)
                return false;
            ssize_t r = recv(m_fd, buf, std::min(sizeof(buf), n - out.size()), 0);
            if (r <= 0)
                return false;
            out.append(buf, r);
        }
        return true;
    }
    // True when the server ends the stream (after any bytes) within iMs.
    bool WaitEnd(int iMs = 5000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
        char buf[65536];
        for (;;) {
            int iLeft = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             deadline - std::chrono::steady_clock::now())
                                             .count());
            if (iLeft <= 0)
                return false;
            pollfd pfd{m_fd, POLLIN, 0};
            if (poll(&pfd, 1, iLeft) <= 0)
                return false;
            ssize_t r = recv(m_fd, buf, sizeof(buf), 0);
            if (r <= 0)
                return true;
        }
    }
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    bool m_bConnected = false;
};

}  // namespace enginetest
