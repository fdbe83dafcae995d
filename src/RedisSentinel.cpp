/*
 * Turns a configured list of sentinels into addresses and asks them which Redis node is the
 * primary of a named master. ParseSentinelList and ValidSentinelMasterName check configuration
 * text; AskSentinel puts the question to one sentinel over a connection of its own, and
 * RedisSentinelLocator::Locate goes through the list until one gives a usable address. The locator
 * shares its settings as const, so the only thing Locate changes in it is the atomic index of the
 * sentinel to try first.
 */
#include "RedisSentinel.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

RedisSentinelSettings::~RedisSentinelSettings() {
    // explicit_bzero is used because a plain memset on memory about to be freed may be optimised
    // away.
    explicit_bzero(strPasswd.data(), strPasswd.size());
}

namespace {

std::string Trim(const std::string& str) {
    size_t b = 0, e = str.size();
    while (b < e && (str[b] == ' ' || str[b] == '\t')) ++b;
    while (e > b && (str[e - 1] == ' ' || str[e - 1] == '\t')) --e;
    return str.substr(b, e - b);
}

}  // namespace

bool ParseSentinelList(const std::string& strList, std::vector<RedisAddress>& vecOut,
                       std::string& strErr) {
    vecOut.clear();
    size_t ulStart = 0;
    // The <= lets an empty list or a trailing comma yield one last empty entry, which is then
    // refused: "h:1," has size 4, and after its comma ulStart is 4.
    while (ulStart <= strList.size()) {
        size_t ulComma = strList.find(',', ulStart);
        if (ulComma == std::string::npos)
            ulComma = strList.size();
        const std::string strEntry = Trim(strList.substr(ulStart, ulComma - ulStart));
        ulStart = ulComma + 1;
        // The last colon splits the entry, so an IPv6 host keeps its own colons: "::1:26379" gives
        // host "::1" and port 26379.
        const size_t ulColon = strEntry.rfind(':');
        if (ulColon == std::string::npos || ulColon == 0) {
            strErr = "entry [" + strEntry + "] is not host:port";
            return false;
        }
        const std::string strPort = strEntry.substr(ulColon + 1);
        char* lpEnd = nullptr;
        const long lPort = strtol(strPort.c_str(), &lpEnd, 10);
        // strtol on an empty string also stops at the terminator, hence the separate test; a
        // number too big for long comes back as LONG_MAX and fails the range.
        if (strPort.empty() || *lpEnd != '\0' || lPort < 1 || lPort > 65535) {
            strErr = "entry [" + strEntry + "] has no port from 1 to 65535";
            return false;
        }
        vecOut.push_back({strEntry.substr(0, ulColon), static_cast<uint32_t>(lPort)});
    }
    if (vecOut.empty()) {
        strErr = "no sentinel listed";
        return false;
    }
    return true;
}

bool ValidSentinelMasterName(const std::string& strName) {
    if (strName.empty() || strName.size() > 127)
        return false;
    // unsigned char matters: isgraph is undefined for negative values other than EOF.
    for (unsigned char c : strName) {
        if (!isgraph(c))
            return false;
    }
    return true;
}

bool AskSentinel(const RedisAddress& sentinel, const RedisSentinelSettings& settings,
                 RedisAddress& addr, std::string& strErr) {
    const RedisClock::time_point tpEnd = RedisClock::now() + kSentinelBudget;
    RedisContextPtr ctx = RedisOpenBefore(sentinel, settings.strPasswd, tpEnd, strErr);
    if (ctx == nullptr)
        return false;
    const char* argv[3] = {"SENTINEL", "get-master-addr-by-name", settings.strMasterName.c_str()};
    // These lengths, not the terminators, delimit the arguments, so a changed literal needs its
    // count changed too.
    size_t argvlen[3] = {8, 23, settings.strMasterName.size()};
    RedisReplyPtr reply = RedisCall(ctx.get(), 3, argv, argvlen, strErr);
    if (reply == nullptr)
        return false;
    if (reply->type == REDIS_REPLY_NIL) {
        strErr = "master [" + settings.strMasterName + "] unknown to this sentinel";
        return false;
    }
    if (reply->type == REDIS_REPLY_ERROR) {
        strErr.assign(reply->str, reply->len);
        return false;
    }
    // The element count is tested before either element is read.
    if (reply->type != REDIS_REPLY_ARRAY || reply->elements != 2 ||
        reply->element[0]->type != REDIS_REPLY_STRING ||
        reply->element[1]->type != REDIS_REPLY_STRING) {
        strErr = "unexpected answer to SENTINEL get-master-addr-by-name";
        return false;
    }
    const std::string strHost(reply->element[0]->str, reply->element[0]->len);
    const std::string strPort(reply->element[1]->str, reply->element[1]->len);
    char* lpEnd = nullptr;
    const long lPort = strtol(strPort.c_str(), &lpEnd, 10);
    if (strHost.empty() || *lpEnd != '\0' || lPort < 1 || lPort > 65535) {
        strErr = "the sentinel named no usable address";
        return false;
    }
    // addr is written only here, so a failed call leaves the caller's value as it was.
    addr = {strHost, static_cast<uint32_t>(lPort)};
    return true;
}

RedisSentinelLocator::RedisSentinelLocator(std::shared_ptr<const RedisSentinelSettings> lpSettings)
    : m_lpSettings(std::move(lpSettings)) {}

bool RedisSentinelLocator::Locate(RedisAddress& addr, std::string& strErr) {
    const std::vector<RedisAddress>& vec = m_lpSettings->vecSentinels;
    if (vec.empty()) {
        strErr = "no sentinel listed";
        return false;
    }
    // Starts at the sentinel that answered last: with three listed and index 2, the order is 2, 0,
    // 1. Relaxed order is enough, as the index is only a hint and publishes no other data.
    const size_t ulFirst = m_ulNext.load(std::memory_order_relaxed) % vec.size();
    strErr.clear();
    for (size_t i = 0; i < vec.size(); ++i) {
        const size_t ulAt = (ulFirst + i) % vec.size();
        std::string strOne;
        if (AskSentinel(vec[ulAt], *m_lpSettings, addr, strOne)) {
            m_ulNext.store(ulAt, std::memory_order_relaxed);
            return true;
        }
        if (!strErr.empty())
            strErr += "; ";
        // Failures add up here, so strErr can hold text even when a later sentinel answers and the
        // result is true.
        strErr += "sentinel " + vec[ulAt].Text() + ": " + strOne;
    }
    return false;
}

std::string RedisSentinelLocator::Describe() const {
    std::string str = "master_name[" + m_lpSettings->strMasterName + "], sentinels[";
    for (size_t i = 0; i < m_lpSettings->vecSentinels.size(); ++i) {
        if (i > 0)
            str += ",";
        str += m_lpSettings->vecSentinels[i].Text();
    }
    return str + "]";
}
