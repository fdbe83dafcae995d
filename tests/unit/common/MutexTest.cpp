/*
 * Checks that CAutoLock holds a CMutex until its scope ends, also when a recursive one is locked
 * twice.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Common/Mutex.h"

namespace {

bool TryFromOtherThread(CMutex& mutex) {
    bool bTaken = false;
    // The attempt needs a second thread, since a recursive mutex would admit its owner again.
    std::thread([&] {
        bTaken = mutex.TryLock();
        if (bTaken)
            mutex.Unlock();
    }).join();
    return bTaken;
}

TEST(Mutex, AutoLockHoldsForItsScope) {
    CMutex mutex;
    {
        CAutoLock lock(mutex);
        EXPECT_FALSE(TryFromOtherThread(mutex));
    }
    EXPECT_TRUE(TryFromOtherThread(mutex));
}

TEST(Mutex, RecursiveMutexRelocksInOwner) {
    CMutex mutex(true);
    {
        CAutoLock outer(mutex);
        CAutoLock inner(mutex);
        EXPECT_FALSE(TryFromOtherThread(mutex));
    }
    EXPECT_TRUE(TryFromOtherThread(mutex));
}

}  // namespace
