// IRedisPrimaryLocator: where the Redis pool finds the current primary when
// the platform runs Redis replicated (a primary watched by Sentinel) rather
// than at one fixed address.
//
// Threading: Locate may be called from any thread, also from several at once
// (the pool's probe thread and the start-up), so implementations keep only
// immutable settings and atomics.
#pragma once

#include <string>

#include "RedisConnect.h"

class IRedisPrimaryLocator {
public:
    virtual ~IRedisPrimaryLocator() = default;

    // The current primary's address. False, with the reason, when nobody
    // could tell within the locator's bounded waits.
    virtual bool Locate(RedisAddress& addr, std::string& strErr) = 0;

    // What the locator asks, for log lines (no secrets).
    virtual std::string Describe() const = 0;
};
