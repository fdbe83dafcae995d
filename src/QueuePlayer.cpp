/*
 * Resets connection state in two steps, at reuse and at close, passing held tasks out in number
 * order.
 */
#include "QueuePlayer.h"

void CQueuePlayer::Initialize() {
    PlayerNode::Initialize();
    m_iServerID = 0;
}

void CQueuePlayer::ForgetRequests(std::vector<LaneTask*>& vecDropped) {
    ++m_ulGeneration;
    m_ulNextSeq = 0;
    m_ulReleaseSeq = 0;
    for (auto& held : m_mapHeld) vecDropped.push_back(held.second);
    m_mapHeld.clear();
}
