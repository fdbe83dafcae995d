// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), the checksum of the
// spool's records. Table-driven, one byte per step.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues uCrc (0 for a fresh checksum) over lLen bytes of lpData.
uint32_t Crc32c(uint32_t uCrc, const void* lpData, size_t lLen);
