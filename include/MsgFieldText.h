// Message fields as text, for tools and tests that build requests from
// "name=value" arguments and print replies: integers in decimal (or 0x hex),
// texts as they stand (within their width), explicit padding as hex bytes.
//
// All functions are pure and may be called from any thread.
#pragma once

#include <charconv>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "MsgFields.h"

// Sets a field from its text form: an integer field (element uIndex of an
// array) from a decimal or 0x-prefixed hex number that fits the field, a text
// field from the text itself (at most its width). False, with nothing
// written, for anything else, including the header, which the send path fills.
inline bool MsgSetFieldText(std::span<unsigned char> msg, const MsgFieldDesc& field,
                            std::string_view svValue, unsigned uIndex = 0) {
    if (field.eKind == MsgFieldKind::Text) {
        return MsgWriteText(msg, field, svValue);
    }
    if (!MsgIsInteger(field.eKind)) {
        return false;
    }
    const bool bNegative = !svValue.empty() && svValue.front() == '-';
    std::string_view svDigits = bNegative ? svValue.substr(1) : svValue;
    int iBase = 10;
    if (svDigits.size() > 2 && svDigits[0] == '0' && (svDigits[1] == 'x' || svDigits[1] == 'X')) {
        svDigits.remove_prefix(2);
        iBase = 16;
    }
    unsigned long long ulMagnitude = 0;
    const char* lpEnd = svDigits.data() + svDigits.size();
    const auto result = std::from_chars(svDigits.data(), lpEnd, ulMagnitude, iBase);
    if (svDigits.empty() || result.ec != std::errc() || result.ptr != lpEnd) {
        return false;
    }
    long long llValue = 0;
    if (field.eKind == MsgFieldKind::UInt64) {
        if (bNegative) {
            return false;
        }
        llValue = static_cast<long long>(ulMagnitude);  // its bit pattern
    } else if (bNegative) {
        if (ulMagnitude > static_cast<unsigned long long>(LLONG_MAX) + 1ULL) {
            return false;
        }
        llValue = static_cast<long long>(0ULL - ulMagnitude);
    } else {
        if (ulMagnitude > static_cast<unsigned long long>(LLONG_MAX)) {
            return false;
        }
        llValue = static_cast<long long>(ulMagnitude);
    }
    return MsgWriteInt(msg, field, llValue, uIndex);
}

// The text form of a field (element uIndex of an array): integers in
// decimal, unsigned 64-bit values unsigned, texts within their width, bytes
// as hex pairs; empty for the header or a field beyond the message.
inline std::string MsgFieldText(std::span<const unsigned char> msg, const MsgFieldDesc& field,
                                unsigned uIndex = 0) {
    if (field.eKind == MsgFieldKind::Text) {
        return std::string(MsgReadText(msg, field));
    }
    if (field.eKind == MsgFieldKind::Bytes) {
        std::string strHex;
        if (MsgFieldInside(msg.size(), field)) {
            char szByte[3];
            for (uint16_t i = 0; i < field.usWidth; ++i) {
                std::snprintf(szByte, sizeof(szByte), "%02x", msg[field.usOffset + i]);
                strHex += szByte;
            }
        }
        return strHex;
    }
    const std::optional<long long> value = MsgReadInt(msg, field, uIndex);
    if (!value) {
        return {};
    }
    return field.eKind == MsgFieldKind::UInt64
               ? std::to_string(static_cast<unsigned long long>(*value))
               : std::to_string(*value);
}
