/*
 * Resets a reused connection node so the previous server's id does not linger.
 */
#include "QueuePlayer.h"

void CQueuePlayer::Initialize() {
    PlayerNode::Initialize();
    m_iServerID = 0;
}
