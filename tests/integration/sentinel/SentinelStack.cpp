/*
 * Loads the settings of the sentinel stack once and asks its nodes questions over short direct
 * connections. SentinelEnv::Get() supplies the ports, passwords and directory that the query
 * functions rely on, so the environment must be set before its first call. Each query opens its
 * own client and turns a failed connection or an unexpected reply into 0 or "", which lets tests
 * poll while nodes are down. Restoring the stack is left to the shell script, and the silent
 * listener needs no stack at all.
 */
#include "SentinelStack.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "RedisTestSupport.h"

namespace sentineltest {

namespace {

using ReplyPtr = std::unique_ptr<redisReply, void (*)(void*)>;

std::vector<int> Ports(const std::string& strList) {
    std::vector<int> v;
    std::istringstream in(strList);
    for (std::string strItem; std::getline(in, strItem, ',');) {
        const size_t ulColon = strItem.rfind(':');
        v.push_back(atoi(strItem.c_str() + (ulColon == std::string::npos ? 0 : ulColon + 1)));
    }
    return v;
}

}  // namespace

const SentinelEnv& SentinelEnv::Get() {
    // Built on the first call and kept, even when loading failed: bLoaded then stays false for the
    // whole process.
    static const SentinelEnv env = [] {
        SentinelEnv e;
        const char* lpszStack = getenv("QS_STACK_DIR");
        if (lpszStack == nullptr)
            return e;
        e.strDir = std::string(lpszStack) + "/sentinel";
        std::ifstream in(e.strDir + "/sentinel.env");
        std::map<std::string, std::string> values;
        for (std::string strLine; std::getline(in, strLine);) {
            // Splits at the first '=', so a value such as a password may itself contain one.
            const size_t ulEq = strLine.find('=');
            if (ulEq != std::string::npos)
                values[strLine.substr(0, ulEq)] = strLine.substr(ulEq + 1);
        }
        e.vDataPorts = Ports(values["QS_SENTINEL_DATA_PORTS"]);
        e.strSentinels = values["QS_SENTINEL_SENTINELS"];
        e.vSentinelPorts = Ports(e.strSentinels);
        e.strMaster = values["QS_SENTINEL_MASTER"];
        e.strRedisPasswd = values["QS_SENTINEL_REDIS_PASSWORD"];
        e.strSentinelPasswd = values["QS_SENTINEL_PASSWORD"];
        e.bLoaded = e.vDataPorts.size() == 2 && e.vSentinelPorts.size() == 3 &&
                    !e.strMaster.empty() && !e.strRedisPasswd.empty();
        return e;
    }();
    return env;
}

int NamedPrimary(int iSentinelPort) {
    const SentinelEnv& env = SentinelEnv::Get();
    redistest::DirectClient client;
    if (!client.Connect(iSentinelPort, env.strSentinelPasswd))
        return 0;
    ReplyPtr reply(client.Command({"SENTINEL", "get-master-addr-by-name", env.strMaster}),
                   freeReplyObject);
    // A sentinel that does not know the master name answers nil, which also ends here as 0.
    if (reply == nullptr || reply->type != REDIS_REPLY_ARRAY || reply->elements != 2)
        return 0;
    return atoi(reply->element[1]->str);
}

std::string Role(int iPort) {
    redistest::DirectClient client;
    if (!client.Connect(iPort, SentinelEnv::Get().strRedisPasswd))
        return "";
    ReplyPtr reply(client.Command({"ROLE"}), freeReplyObject);
    if (reply == nullptr || reply->type != REDIS_REPLY_ARRAY || reply->elements == 0 ||
        reply->element[0]->type != REDIS_REPLY_STRING) {
        return "";
    }
    return std::string(reply->element[0]->str, reply->element[0]->len);
}

pid_t DataNodePid(int iPort) {
    std::ifstream in(SentinelEnv::Get().strDir + "/redis-" + std::to_string(iPort) + "/redis.pid");
    pid_t pid = -1;
    // Tests the read itself, because a file without a number sets pid to 0, not -1.
    return (in >> pid) ? pid : -1;
}

std::string SentinelCommand(int iSentinelPort, const std::vector<std::string>& vArgs) {
    redistest::DirectClient client;
    if (!client.Connect(iSentinelPort, SentinelEnv::Get().strSentinelPasswd))
        return "";
    ReplyPtr reply(client.Command(vArgs), freeReplyObject);
    // Error replies are returned as text too, so a failed comparison with "OK" shows the reason.
    if (reply == nullptr || (reply->type != REDIS_REPLY_STATUS && reply->type != REDIS_REPLY_ERROR))
        return "";
    return std::string(reply->str, reply->len);
}

bool RestoreSentinelStack() {
    const char* lpszSource = getenv("QS_SOURCE_DIR");
    if (lpszSource == nullptr)
        return false;
    const std::string strCmd =
        "timeout 90 '" + std::string(lpszSource) + "/scripts/stack.sh' sentinel start";
    return system(strCmd.c_str()) == 0;
}

SilentListener::SilentListener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // The port was left at 0, so bind picks a free one and getsockname reads it back. Nothing
    // calls accept: the kernel completes the handshakes from the backlog of 16. If a step fails,
    // Port() stays 0.
    if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        listen(m_fd, 16) == 0 && getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        m_iPort = ntohs(addr.sin_port);
    }
}

SilentListener::~SilentListener() {
    if (m_fd >= 0)
        close(m_fd);
}

}  // namespace sentineltest
