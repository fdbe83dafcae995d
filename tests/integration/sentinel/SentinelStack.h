// The sentinel stack of the suite (scripts/stack.sh sentinel): its settings
// from $QS_STACK_DIR/sentinel/sentinel.env, and what the tests ask of it or
// do to it: which node the sentinels name, a node's role and pid, putting a
// killed node back.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sentineltest {

struct SentinelEnv {
    std::string strDir;
    std::vector<int> vDataPorts;      // the two data nodes
    std::vector<int> vSentinelPorts;  // the three sentinels
    std::string strSentinels;         // "127.0.0.1:P,127.0.0.1:P,127.0.0.1:P"
    std::string strMaster;
    std::string strRedisPasswd;     // the data nodes' password
    std::string strSentinelPasswd;  // the sentinels' password
    bool bLoaded = false;

    static const SentinelEnv& Get();
};

// The data node's port that the sentinel on iSentinelPort names as the
// primary; 0 when it does not answer.
int NamedPrimary(int iSentinelPort);
// ROLE of the data node: "master", "slave", or "" when it does not answer.
std::string Role(int iPort);
// The pid of the data node on iPort (its pid file), -1 when unknown.
pid_t DataNodePid(int iPort);
// One command to a sentinel; its status or error text ("" without reply).
std::string SentinelCommand(int iSentinelPort, const std::vector<std::string>& vArgs);
// scripts/stack.sh sentinel start: a killed node comes back as a replica and
// the sentinels agree again. False when it failed.
bool RestoreSentinelStack();

// A port on 127.0.0.1 that accepts TCP (a listen backlog) but never
// answers: a hung sentinel. Closed on destruction.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int Port() const { return m_iPort; }

private:
    int m_fd = -1;
    int m_iPort = 0;
};

}  // namespace sentineltest
