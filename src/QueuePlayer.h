// CQueuePlayer: the service's node of one connection. Carries the id that the
// remote server announced with its registration (0 until it registers).
//
// Threading: created by OnCreatePlayer (poll threads, main thread); reset by
// Initialize and read or written through m_iServerID on the server worker
// thread only.
#pragma once

#include <cstdint>

#include "GameProvider/GameProvider.h"

class CQueuePlayer : public PlayerNode {
public:
    CQueuePlayer() = default;
    ~CQueuePlayer() override = default;

    // Called each time the pooled connection object starts a new connection.
    void Initialize() override;

    int32_t m_iServerID = 0;
};
