// Counters of the network engine, read by the service's metrics: plain
// atomics, bumped with relaxed order where the event happens (a poll thread,
// the worker or the send thread), read whenever the metrics are collected.
// They never take a lock.
#pragma once

#include <atomic>
#include <cstdint>

struct EngineCounters {
    std::atomic<uint64_t> ulAccepted{0};              // connections taken into the live list
    std::atomic<uint64_t> ulRefusedMaxConnection{0};  // refused by listen/maxconnection
    std::atomic<uint64_t> ulRefusedNoDescriptor{0};   // shed for want of descriptors
    std::atomic<int64_t> lOpen{0};                    // accepted connections not yet released
    std::atomic<uint64_t> ulSendRingOverflows{0};     // replies refused by a full send ring
    // connections closed because a message, WebSocket frame or upgrade
    // request did not arrive whole within network/message_timeout
    std::atomic<uint64_t> ulMessageTimeoutCloses{0};
};

inline constinit EngineCounters g_engineCounters;
