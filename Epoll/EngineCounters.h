// Counters of the network engine, read by the service's metrics: plain
// atomics, bumped with relaxed order where the event happens (a poll thread,
// the worker or the send thread), read whenever the metrics are collected.
// They never take a lock.
#pragma once

#include <atomic>
#include <cstdint>

struct EngineCounters {
    std::atomic<uint64_t> ulAccepted{0};              // connections taken into the live list
    std::atomic<uint64_t> ulRefusedMaxConnection{0};  // refused by network/maxconnection
    std::atomic<int64_t> lOpen{0};                    // accepted connections not yet released
    std::atomic<uint64_t> ulSendRingOverflows{0};     // replies refused by a full send ring
};

inline constinit EngineCounters g_engineCounters;
