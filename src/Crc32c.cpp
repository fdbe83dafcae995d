#include "Crc32c.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1U) != 0 ? (c >> 1) ^ 0x82F63B78U : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

uint32_t Crc32c(uint32_t uCrc, const void* lpData, size_t lLen) {
    const auto* p = static_cast<const unsigned char*>(lpData);
    uint32_t c = ~uCrc;
    for (size_t i = 0; i < lLen; ++i) {
        c = kTable[(c ^ p[i]) & 0xFFU] ^ (c >> 8);
    }
    return ~c;
}
