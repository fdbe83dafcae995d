// Redis through Sentinel: the settings ("Redis"/"sentinels", "master_name",
// the sentinels' password) and the locator that asks the sentinels, one after
// the other, for the primary of the watched master
// (SENTINEL get-master-addr-by-name).
//
// Threading: the settings are built on the main thread and never change;
// Locate may run on any thread (see IRedisPrimaryLocator).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "IRedisPrimaryLocator.h"

struct RedisSentinelSettings {
    std::vector<RedisAddress> vecSentinels;  // in the order they are asked
    std::string strMasterName;               // the master the sentinels watch
    std::string strPasswd;                   // the sentinels' AUTH password; empty: none

    ~RedisSentinelSettings();
};

// Master name used when "Redis"/"master_name" is not set (Redis's own).
constexpr const char* kDefaultSentinelMaster = "mymaster";
// Budget of one question to one sentinel: connect, AUTH and the command.
constexpr std::chrono::milliseconds kSentinelBudget{500};

// Parses "host:port,host:port,..." (blanks around the entries allowed). False,
// with the reason, for an empty list, an entry without host or with a port
// outside 1 to 65535.
bool ParseSentinelList(const std::string& strList, std::vector<RedisAddress>& vecOut,
                       std::string& strErr);

// A master name the sentinels can announce: 1 to 127 printable characters
// without blanks (their +switch-master message is split at blanks).
bool ValidSentinelMasterName(const std::string& strName);

class RedisSentinelLocator : public IRedisPrimaryLocator {
public:
    explicit RedisSentinelLocator(std::shared_ptr<const RedisSentinelSettings> lpSettings);

    // Asks the sentinels in turn, starting with the last one that answered,
    // each within kSentinelBudget; the first address named wins. The answer
    // is checked by the pool when it connects (ROLE must say master).
    bool Locate(RedisAddress& addr, std::string& strErr) override;
    std::string Describe() const override;

    const RedisSentinelSettings& Settings() const { return *m_lpSettings; }

private:
    const std::shared_ptr<const RedisSentinelSettings> m_lpSettings;
    std::atomic<size_t> m_ulNext{0};
};

// One question to one sentinel: the named master's primary. False with the
// reason (a sentinel that does not know the name answers nil).
bool AskSentinel(const RedisAddress& sentinel, const RedisSentinelSettings& settings,
                 RedisAddress& addr, std::string& strErr);
