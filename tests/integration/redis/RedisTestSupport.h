// Test helpers for the Redis store: the stack's Redis settings, a direct
// hiredis client to seed and inspect keys, and a private redis-server that a
// test starts, stops and starts again on a port of its own.
#pragma once

#include <hiredis/hiredis.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace redistest {

// QS_REDIS_PORT and QS_REDIS_PASSWORD of $QS_STACK_DIR/stack.env.
struct StackRedis {
    int iPort = 0;
    std::string strPasswd;
};
bool LoadStackRedis(StackRedis& redis, std::string& strErr);

// A direct connection (AUTH done) for seeding and inspecting keys; every
// command in argument form.
class DirectClient {
public:
    DirectClient() = default;
    ~DirectClient();
    DirectClient(const DirectClient&) = delete;
    DirectClient& operator=(const DirectClient&) = delete;

    bool Connect(int iPort, const std::string& strPasswd);
    // The reply of one command, or null; freed by the caller's unique_ptr.
    redisReply* Command(const std::vector<std::string>& args);

    bool Set(const std::string& key, const std::string& value);
    // The value, or nothing when the key is missing.
    bool Get(const std::string& key, std::string& value);
    bool Exists(const std::string& key);
    long long Ttl(const std::string& key);
    bool Expire(const std::string& key, int iSeconds);
    void Del(const std::string& key);

private:
    redisContext* m_ctx = nullptr;
};

// A free TCP port on 127.0.0.1 (bound once and released).
int FreePort();

// A redis-server with a password on a port of its own, in a temporary
// directory, without persistence. Stopped by its pid.
class PrivateRedis {
public:
    PrivateRedis(int iPort, std::string strPasswd);
    ~PrivateRedis();
    PrivateRedis(const PrivateRedis&) = delete;
    PrivateRedis& operator=(const PrivateRedis&) = delete;

    // Starts the server and waits (bounded) until it answers.
    bool Start();
    // SIGTERM to its pid and waits (bounded) for it to end.
    void Stop();

private:
    int m_iPort;
    std::string m_strPasswd;
    std::string m_strDir;
    pid_t m_pid = -1;
};

// The wall clock in microseconds.
unsigned long NowMicros();
// True when lpszToken is 32 upper-case hex digits.
bool IsUpperHexToken(const char* lpszToken);
// True when lpszToken is the MD5 (upper-case hex) of
// "userid:<id>,<label>:<password>,time:<t>" and its NUL, t = seconds * 1000 +
// microseconds of an instant in [usBefore, usAfter] (wall-clock microseconds).
bool TokenMatches(const char* lpszToken, int iUserId, const std::string& strLabel,
                  const std::string& strPasswd, unsigned long usBefore, unsigned long usAfter);

// Lines of the log service written while it lives (all levels), kept in a
// temporary file instead of standard output.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Everything written so far.
    std::string Text() const;

private:
    FILE* m_fp;
    int32_t m_iOldLevel;
};

// Polls fn until it returns true or the deadline passes.
template <typename Fn>
bool WaitFor(Fn fn, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (fn())
            return true;
        struct timespec ts {
            0, 20 * 1000 * 1000
        };
        nanosleep(&ts, nullptr);
    }
    return fn();
}

}  // namespace redistest
