// Counters of the network engine, read by the service's metrics: plain
// atomics, bumped with relaxed order where the event happens (a poll thread,
// the worker or the send thread), read whenever the metrics are collected.
// They never take a lock; only the worker queue's registration has one,
// which the worker never takes.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

// Why the engine closed a connection on its own.
enum class CloseReason : uint8_t {
    Idle,          // no data within network/timeout
    SendDeadline,  // a reply waited past network/send_deadline
    BufferCap,     // a read, partial message or reply beyond network/buffer_memory_mb
    Protocol,      // a malformed header, body, upgrade request or frame
    RecvLimit,     // more reads waiting for the worker than MAX_RECV_COUNT allows
    kCount
};

// The label of each reason, in the order of CloseReason.
inline constexpr std::array<const char*, static_cast<size_t>(CloseReason::kCount)>
    kCloseReasonNames{"idle_timeout", "send_deadline", "buffer_cap", "protocol_error",
                      "recv_limit"};

// The worker's event queue as a scrape sees it; implemented by the server
// layer that owns the queue. Read takes the queue's own locks for a few
// instructions; called from the metrics endpoint's threads.
class IWorkerQueueProbe {
public:
    virtual ~IWorkerQueueProbe() = default;
    // Events waiting for the worker, and the steady-clock time (ns) at which
    // the oldest of them was queued (0 when none waits).
    virtual void Read(long& lWaiting, int64_t& llOldestQueuedNs) = 0;
};

struct EngineCounters {
    std::atomic<uint64_t> ulAccepted{0};              // connections taken into the live list
    std::atomic<uint64_t> ulRefusedMaxConnection{0};  // refused by listen/maxconnection
    std::atomic<uint64_t> ulRefusedNoDescriptor{0};   // shed for want of descriptors
    std::atomic<int64_t> lOpen{0};                    // accepted connections not yet released
    std::atomic<uint64_t> ulSendRingOverflows{0};     // replies refused by a full send ring
    // connections closed because a message, WebSocket frame or upgrade
    // request did not arrive whole within network/message_timeout
    std::atomic<uint64_t> ulMessageTimeoutCloses{0};
    // Connections the engine closed, by reason.
    std::array<std::atomic<uint64_t>, static_cast<size_t>(CloseReason::kCount)> ulClosed{};
    // The running server's queue; null while none runs. Set, cleared and
    // read under g_workerQueueLock, so that a reader never finds a server
    // that is being destroyed.
    std::atomic<IWorkerQueueProbe*> lpWorkerQueue{nullptr};

    void Closed(CloseReason eReason) {
        ulClosed[static_cast<size_t>(eReason)].fetch_add(1, std::memory_order_relaxed);
    }
};

inline constinit EngineCounters g_engineCounters;
inline std::mutex g_workerQueueLock;
