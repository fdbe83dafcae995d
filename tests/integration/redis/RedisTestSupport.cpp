/*
 * Gives the Redis tests a direct hiredis client, a server they can start and stop, log capture and
 * an independent check of login tokens. PrivateRedis forks a redis-server and polls it through
 * DirectClient until it answers a PING; Stop polls waitpid in the same bounded way. DirectClient
 * sends its commands, AUTH included, through Command, which needs the context that Connect opens.
 * LogCapture redirects the process-wide g_log and resets its console at the end, so two captures
 * must not overlap.
 */
#include "RedisTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "Common/log.h"

namespace redistest {

// The value is all that follows the first '=', so "QS_REDIS_PASSWORD=a=b" gives "a=b". If a key
// appears twice, the later line wins. A port that atoi turns into 0 counts as missing, while a
// missing password is accepted and leaves strPasswd as it was.
bool LoadStackRedis(StackRedis& redis, std::string& strErr) {
    const char* lpszDir = getenv("QS_STACK_DIR");
    if (lpszDir == nullptr) {
        strErr = "QS_STACK_DIR is not set";
        return false;
    }
    std::ifstream in(std::string(lpszDir) + "/stack.env");
    if (!in) {
        strErr = std::string("cannot read ") + lpszDir + "/stack.env";
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "QS_REDIS_PORT")
            redis.iPort = atoi(value.c_str());
        if (key == "QS_REDIS_PASSWORD")
            redis.strPasswd = value;
    }
    if (redis.iPort <= 0) {
        strErr = "stack.env has no QS_REDIS_PORT";
        return false;
    }
    return true;
}

DirectClient::~DirectClient() {
    if (m_ctx != nullptr)
        redisFree(m_ctx);
}

// Can be called again, as the old context is freed first. hiredis reports a failed connection
// inside the context, so that one is kept too, until the next Connect or the destructor frees it.
// An empty password skips AUTH.
bool DirectClient::Connect(int iPort, const std::string& strPasswd) {
    if (m_ctx != nullptr)
        redisFree(m_ctx);
    m_ctx = redisConnectWithTimeout("127.0.0.1", iPort, timeval{2, 0});
    if (m_ctx == nullptr || m_ctx->err != 0)
        return false;
    if (strPasswd.empty())
        return true;
    std::unique_ptr<redisReply, void (*)(void*)> reply(Command({"AUTH", strPasswd}),
                                                       freeReplyObject);
    return reply != nullptr && reply->type == REDIS_REPLY_STATUS;
}

// The arrays point into args and serve just for this call. Passing the lengths lets an argument
// hold blanks or NUL bytes without being split or cut.
redisReply* DirectClient::Command(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<size_t> argvlen;
    for (const std::string& arg : args) {
        argv.push_back(arg.data());
        argvlen.push_back(arg.size());
    }
    return static_cast<redisReply*>(
        redisCommandArgv(m_ctx, (int)args.size(), argv.data(), argvlen.data()));
}

namespace {
using Reply = std::unique_ptr<redisReply, void (*)(void*)>;
}

bool DirectClient::Set(const std::string& key, const std::string& value) {
    Reply reply(Command({"SET", key, value}), freeReplyObject);
    return reply != nullptr && reply->type == REDIS_REPLY_STATUS;
}

bool DirectClient::Get(const std::string& key, std::string& value) {
    Reply reply(Command({"GET", key}), freeReplyObject);
    if (reply == nullptr || reply->type != REDIS_REPLY_STRING)
        return false;
    value.assign(reply->str, reply->len);
    return true;
}

bool DirectClient::Exists(const std::string& key) {
    Reply reply(Command({"EXISTS", key}), freeReplyObject);
    return reply != nullptr && reply->type == REDIS_REPLY_INTEGER && reply->integer == 1;
}

// Redis itself answers -2 for a missing key and -1 for one without an expiry, so -100 stays
// distinct as the sign of a failed command.
long long DirectClient::Ttl(const std::string& key) {
    Reply reply(Command({"TTL", key}), freeReplyObject);
    return reply != nullptr && reply->type == REDIS_REPLY_INTEGER ? reply->integer : -100;
}

bool DirectClient::Expire(const std::string& key, int iSeconds) {
    Reply reply(Command({"EXPIRE", key, std::to_string(iSeconds)}), freeReplyObject);
    return reply != nullptr && reply->type == REDIS_REPLY_INTEGER && reply->integer == 1;
}

void DirectClient::Del(const std::string& key) {
    Reply reply(Command({"DEL", key}), freeReplyObject);
}

unsigned long NowMicros() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return (unsigned long)tv.tv_sec * 1000000UL + (unsigned long)tv.tv_usec;
}

bool IsUpperHexToken(const char* lpszToken) {
    if (strlen(lpszToken) != 32)
        return false;
    for (int i = 0; i < 32; ++i) {
        char c = lpszToken[i];
        if (!(c >= '0' && c <= '9') && !(c >= 'A' && c <= 'F'))
            return false;
    }
    return true;
}

// Recomputes the digest for each microsecond of the window, so the run time grows with its width.
// If the clock was set back and usAfter lies before usBefore, nothing matches.
bool TokenMatches(const char* lpszToken, int iUserId, const std::string& strLabel,
                  const std::string& strPasswd, unsigned long usBefore, unsigned long usAfter) {
    for (unsigned long us = usBefore; us <= usAfter; ++us) {
        // For us = 5000123 this is 5 * 1000 + 123 = 5123.
        unsigned long t = us / 1000000UL * 1000UL + us % 1000000UL;
        std::string strInput = "userid:" + std::to_string(iUserId) + "," + strLabel + ":" +
                               strPasswd + ",time:" + std::to_string(t);
        unsigned char d[16];
        unsigned int uLen = 0;
        // The + 1 takes in the terminating NUL, which is part of the hashed text.
        EVP_Digest(strInput.c_str(), strInput.size() + 1, d, &uLen, EVP_md5(), nullptr);
        char sz[33];
        for (int i = 0; i < 16; ++i) snprintf(sz + 2 * i, 3, "%02X", d[i]);
        if (strcmp(sz, lpszToken) == 0)
            return true;
    }
    return false;
}

LogCapture::LogCapture() : m_fp(tmpfile()), m_iOldLevel(g_log.GetLevel()) {
    g_log.SetLevel(_ALL);
    g_log.SetConsole(m_fp);
}

LogCapture::~LogCapture() {
    g_log.SetConsole(nullptr);
    g_log.SetLevel(m_iOldLevel);
    // Not closed: a thread of the store (heartbeat, probe, watcher) that
    // took the stream just before the swap may still be writing its line,
    // and a closed FILE's memory could be the next capture's. Kept open to
    // the process's end (reachable, so no leak is reported).
    static std::mutex s_mutKept;
    static std::vector<FILE*> s_vecKept;
    if (m_fp != nullptr) {
        std::lock_guard<std::mutex> lock(s_mutKept);
        s_vecKept.push_back(m_fp);
    }
}

std::string LogCapture::Text() const {
    std::string strText;
    if (m_fp == nullptr)
        return strText;
    fflush(m_fp);
    long lEnd = ftell(m_fp);
    rewind(m_fp);
    strText.resize(lEnd > 0 ? (size_t)lEnd : 0);
    size_t n = fread(strText.data(), 1, strText.size(), m_fp);
    strText.resize(n);
    // Back to the end, so that later log lines are added after the old ones instead of overwriting
    // them.
    fseek(m_fp, 0, SEEK_END);
    return strText;
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was; 0 is returned
// if either call fails. The port is not reserved after the close, so it should be put to use soon.
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    int iPort = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        iPort = ntohs(addr.sin_port);
    }
    close(fd);
    return iPort;
}

PrivateRedis::PrivateRedis(int iPort, std::string strPasswd)
    : m_iPort(iPort), m_strPasswd(std::move(strPasswd)) {
    char szDir[] = "/tmp/qs-redis-XXXXXX";
    if (mkdtemp(szDir) != nullptr)
        m_strDir = szDir;
}

PrivateRedis::~PrivateRedis() {
    Stop();
    if (!m_strDir.empty())
        rmdir(m_strDir.c_str());
}

bool PrivateRedis::Start() {
    if (m_pid > 0 || m_strDir.empty())
        return false;
    std::string strPort = std::to_string(m_iPort);
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int fdNull = open("/dev/null", O_RDWR);
        if (fdNull >= 0) {
            dup2(fdNull, 0);
            dup2(fdNull, 1);
            dup2(fdNull, 2);
        }
        // With "--daemonize no" the server stays in the forked process, so m_pid is its own pid,
        // which Stop needs for kill and waitpid.
        execlp("redis-server", "redis-server", "--bind", "127.0.0.1", "--port", strPort.c_str(),
               "--requirepass", m_strPasswd.c_str(), "--save", "", "--appendonly", "no", "--dir",
               m_strDir.c_str(), "--daemonize", "no", static_cast<char*>(nullptr));
        // Reached only if execlp fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process. With no server to answer, Start returns false once its wait runs
        // out.
        _exit(127);
    }
    // Set before the wait, so that Stop can end and reap a server that never answered.
    m_pid = pid;
    return WaitFor([&] {
        DirectClient client;
        if (!client.Connect(m_iPort, m_strPasswd))
            return false;
        Reply reply(client.Command({"PING"}), freeReplyObject);
        return reply != nullptr && reply->type == REDIS_REPLY_STATUS;
    });
}

void PrivateRedis::Stop() {
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    int iStatus = 0;
    // waitpid returns 0 while the server runs and its pid once it has been reaped, which also ends
    // the polling. Otherwise SIGKILL follows after the 10 seconds of WaitFor.
    bool bGone = WaitFor([&] { return waitpid(m_pid, &iStatus, WNOHANG) == m_pid; });
    if (!bGone) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &iStatus, 0);
    }
    // Allows a new Start on the same port and makes a second Stop, such as the destructor's, do
    // nothing.
    m_pid = -1;
}

}  // namespace redistest
