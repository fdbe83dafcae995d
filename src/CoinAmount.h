// The 32-bit change of a prop record (UserPropUpdateLog::iRdValue) from a
// 64-bit coin amount. The record format keeps 32 bits: the change is the low
// 32 bits of the amount's magnitude, read as a signed number, and negated for
// the side that gives the coins. Every step wraps around in unsigned
// arithmetic, so the most negative 32-bit and 64-bit values are defined too
// (negating or taking |x| of them as signed numbers is not).
//
// All functions are pure and may be called from any thread.
#pragma once

#include <cstdint>

// |llAmount| as an unsigned number (2^63 for the most negative value).
constexpr uint64_t CoinMagnitude(int64_t llAmount) {
    const uint64_t ulAmount = static_cast<uint64_t>(llAmount);
    return llAmount < 0 ? 0 - ulAmount : ulAmount;
}

// -llAmount, wrapping around at the most negative value (which stays itself).
constexpr int64_t CoinNegated(int64_t llAmount) {
    return static_cast<int64_t>(0 - static_cast<uint64_t>(llAmount));
}

// The low 32 bits of |llAmount| as a signed 32-bit number: the receiver's
// change.
constexpr int32_t CoinRdValue(int64_t llAmount) {
    return static_cast<int32_t>(static_cast<uint32_t>(CoinMagnitude(llAmount)));
}

// The same number negated (wrapping around at the most negative value): the
// giver's change.
constexpr int32_t CoinRdValueNegated(int64_t llAmount) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(CoinMagnitude(llAmount)));
}

// True when the 32-bit change is the whole amount: |llAmount| <= 2^31 - 1.
// Otherwise the log database receives a wrapped value and the caller writes
// the full amount to its own log so that it can be reconciled.
constexpr bool CoinRdValueFits(int64_t llAmount) {
    return CoinMagnitude(llAmount) <= static_cast<uint64_t>(INT32_MAX);
}

static_assert(CoinRdValue(5000000000LL) == 705032704);
static_assert(CoinRdValueNegated(5000000000LL) == -705032704);
static_assert(CoinRdValue(INT64_MIN) == 0 && CoinRdValueNegated(INT64_MIN) == 0);
static_assert(CoinNegated(INT64_MIN) == INT64_MIN && CoinNegated(-5) == 5);
static_assert(CoinRdValue(-7) == 7 && CoinRdValueNegated(-7) == -7);
