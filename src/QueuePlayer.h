// CQueuePlayer: the service's node of one connection. Carries the id that the
// remote server announced with its registration (0 until it registers), and,
// with request lanes, the order of the connection's requests: each request
// is numbered as it arrives, and the output of a request that finishes
// before an earlier one is held until the earlier ones have been sent.
//
// Threading: created by OnCreatePlayer (poll threads, main thread); reset by
// Initialize and read or written through m_iServerID on the server worker
// thread only. The request order is the worker's alone; it is reset when the
// connection closes (ForgetRequests), never by Initialize.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "GameProvider/GameProvider.h"

struct LaneTask;

class CQueuePlayer : public PlayerNode {
public:
    CQueuePlayer() = default;
    ~CQueuePlayer() override = default;

    // Called each time the pooled connection object starts a new connection.
    void Initialize() override;

    // The connection has closed: a new generation begins, and the held
    // output (appended to vecDropped, to be freed by the caller) is dropped.
    void ForgetRequests(std::vector<LaneTask*>& vecDropped);

    int32_t m_iServerID = 0;

    // Worker thread only (request lanes).
    uint64_t m_ulGeneration = 0;              // bumped at each close
    uint64_t m_ulNextSeq = 0;                 // the number the next request gets
    uint64_t m_ulReleaseSeq = 0;              // the request whose output leaves next
    std::map<uint64_t, LaneTask*> m_mapHeld;  // finished early, by number
    bool m_bOutputWaits = false;              // listed: held output waits for send room
};
