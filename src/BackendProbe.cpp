#include "BackendProbe.h"

#include <algorithm>

BackendProbe::BackendProbe(std::chrono::milliseconds msFirst, std::chrono::milliseconds msMax)
    : m_msFirst(msFirst), m_msMax(msMax), m_msBackoff(msFirst) {}

BackendProbe::~BackendProbe() {
    if (m_thCheck.joinable())
        m_thCheck.join();
}

bool BackendProbe::MarkDown() {
    if (m_bDown)
        return false;
    m_bDown = true;
    m_msBackoff = m_msFirst;
    m_tpNextCheck = Clock::now();
    return true;
}

bool BackendProbe::MarkUp() {
    const bool bWasDown = m_bDown;
    m_bDown = false;
    m_msBackoff = m_msFirst;
    return bWasDown;
}

int BackendProbe::CollectFinished() {
    const int iState = m_iCheckState.load(std::memory_order_acquire);
    if (iState != kSucceeded && iState != kFailed)
        return iState;
    // A released check ran detached: nothing to join.
    if (m_thCheck.joinable())
        m_thCheck.join();
    m_iCheckState.store(kIdle, std::memory_order_relaxed);
    return iState;
}

void BackendProbe::Release() {
    if (!m_thCheck.joinable())
        return;
    const int iState = m_iCheckState.load(std::memory_order_acquire);
    if (iState == kSucceeded || iState == kFailed) {
        m_thCheck.join();
    } else {
        m_thCheck.detach();
    }
}

bool BackendProbe::ProbeSucceeded(const std::function<Check()>& fnMake) {
    if (!m_bDown)
        return false;
    const int iState = CollectFinished();
    if (iState == kRunning)
        return false;
    if (iState == kSucceeded)
        return true;
    const Clock::time_point tpNow = Clock::now();
    if (tpNow < m_tpNextCheck)
        return false;
    Check fnCheck = fnMake();
    if (!fnCheck)
        return false;
    m_tpNextCheck = tpNow + m_msBackoff;
    // With 500 ms first and 3000 ms at most, the gaps are 500, 1000, 2000, 3000, 3000.
    m_msBackoff = std::min(m_msBackoff * 2, m_msMax);
    m_iCheckState.store(kRunning, std::memory_order_relaxed);
    m_thCheck = std::thread([this, fnCheck = std::move(fnCheck)] {
        const bool bOk = fnCheck();
        m_iCheckState.store(bOk ? kSucceeded : kFailed, std::memory_order_release);
    });
    return false;
}
