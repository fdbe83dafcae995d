// Descriptions of the fields of every wire message and log record.
//
// Each structure is followed by one MSG_FIELDS list giving its size and its
// fields in order, each with the offset the layout tables give it. The list
// takes each field's width from the structure itself and its kind from the
// member's type; at compile time it is checked against the structure: every
// listed offset and the size must be the compiler's, and the fields must
// follow one another exactly as 4-byte packing places them and end where the
// structure ends, so a field left out, listed twice or out of order stops the
// build. Tools and tests read and write messages generically through these
// lists.
//
// All functions here are pure and may be called from any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "GameProvider/MsgHeader.h"

// The structures are used in place on received bytes; their integers are
// little-endian on the wire.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(int) == 4 && sizeof(long long) == 8 && sizeof(short) == 2);

enum class MsgFieldKind : uint8_t {
    Header,  // the 8-byte tagMsgHeader
    Bool,
    Int8,
    UInt8,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Text,   // fixed-width character array, NUL-padded, possibly without a NUL
    Bytes,  // raw bytes (explicit padding)
};

struct MsgFieldDesc {
    const char* lpszName;
    uint16_t usOffset;
    uint16_t usWidth;  // bytes taken by the whole field
    MsgFieldKind eKind;
    uint16_t usCount;  // number of elements of an integer array, else 1
};

template <class T>
constexpr MsgFieldKind MsgKindOf() {
    if constexpr (std::is_same_v<T, MsgHeader>) {
        return MsgFieldKind::Header;
    } else if constexpr (std::is_array_v<T>) {
        using E = std::remove_cv_t<std::remove_extent_t<T>>;
        static_assert(std::rank_v<T> == 1, "one-dimensional arrays only");
        if constexpr (std::is_same_v<E, char>) {
            return MsgFieldKind::Text;
        } else if constexpr (std::is_same_v<E, unsigned char>) {
            return MsgFieldKind::Bytes;
        } else {
            return MsgKindOf<E>();
        }
    } else if constexpr (std::is_same_v<T, bool>) {
        return MsgFieldKind::Bool;
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char>) {
        constexpr bool bSigned = std::is_signed_v<T>;
        if constexpr (sizeof(T) == 1) {
            return bSigned ? MsgFieldKind::Int8 : MsgFieldKind::UInt8;
        } else if constexpr (sizeof(T) == 2) {
            return bSigned ? MsgFieldKind::Int16 : MsgFieldKind::UInt16;
        } else if constexpr (sizeof(T) == 4) {
            return bSigned ? MsgFieldKind::Int32 : MsgFieldKind::UInt32;
        } else {
            static_assert(sizeof(T) == 8);
            return bSigned ? MsgFieldKind::Int64 : MsgFieldKind::UInt64;
        }
    } else {
        static_assert(sizeof(T) == 0, "no wire kind for this member type");
    }
}

template <class T>
constexpr uint16_t MsgCountOf() {
    if constexpr (std::is_array_v<T> && MsgKindOf<T>() != MsgFieldKind::Text &&
                  MsgKindOf<T>() != MsgFieldKind::Bytes) {
        return static_cast<uint16_t>(std::extent_v<T>);
    } else {
        return 1;
    }
}

// Field lists: MsgFields<T>::fields, specialised by MSG_FIELDS for every
// message structure and log record.
template <class T>
struct MsgFields;

// Never defined: a check below that reaches one of these in a constant
// expression stops the build with the fault's name in the diagnostic.
void MsgListedOffsetIsNotTheLayouts(const char* lpszField);
void MsgFieldLeavesGapOrOverlaps(const char* lpszField);
void MsgFieldsEndBeforeTheStructure();

// The description of a member of type M at ulOffset, which must be the
// offset listed for it.
template <class M>
consteval MsgFieldDesc MsgMakeField(const char* lpszName, size_t ulOffset, size_t ulListed) {
    static_assert(sizeof(M) <= 4096, "no field is wider than a whole message");
    if (ulOffset != ulListed) {
        MsgListedOffsetIsNotTheLayouts(lpszName);
    }
    return MsgFieldDesc{lpszName, static_cast<uint16_t>(ulOffset), static_cast<uint16_t>(sizeof(M)),
                        MsgKindOf<M>(), MsgCountOf<M>()};
}

// Alignment of a field under 4-byte packing: the smaller of its element's
// size and 4; the header is made of bytes and 16-bit fields.
consteval size_t MsgPackedAlign(const MsgFieldDesc& field) {
    if (field.eKind == MsgFieldKind::Header) {
        return alignof(MsgHeader);
    }
    if (field.eKind == MsgFieldKind::Text || field.eKind == MsgFieldKind::Bytes) {
        return 1;
    }
    const size_t ulElement = field.usWidth / field.usCount;
    return ulElement < 4 ? ulElement : 4;
}

// Stops the build unless the fields, in list order, lie exactly where 4-byte
// packing puts consecutive members and end where a structure of ulSize ends.
consteval bool MsgFieldsTile(std::span<const MsgFieldDesc> fields, size_t ulSize) {
    size_t ulEnd = 0;
    size_t ulMaxAlign = 1;
    for (const MsgFieldDesc& field : fields) {
        const size_t ulAlign = MsgPackedAlign(field);
        ulMaxAlign = ulAlign > ulMaxAlign ? ulAlign : ulMaxAlign;
        if (field.usOffset != (ulEnd + ulAlign - 1) / ulAlign * ulAlign) {
            MsgFieldLeavesGapOrOverlaps(field.lpszName);
        }
        ulEnd = static_cast<size_t>(field.usOffset) + field.usWidth;
    }
    if (ulSize != (ulEnd + ulMaxAlign - 1) / ulMaxAlign * ulMaxAlign) {
        MsgFieldsEndBeforeTheStructure();
    }
    return true;
}

// MSG_FIELDS(T, size, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8), ...) right
// after the structure T; MSG_FIELD names a member of T and its offset.
#define MSG_FIELD(m, offset) MsgMakeField<decltype(S::m)>(#m, offsetof(S, m), offset)

#define MSG_FIELDS(T, size, ...)                                                         \
    template <>                                                                          \
    struct MsgFields<T> {                                                                \
        using S = T;                                                                     \
        static constexpr const char* lpszName = #T;                                      \
        static constexpr MsgFieldDesc fields[] = {__VA_ARGS__};                          \
        static_assert(sizeof(T) == (size), "the size of " #T " is not its listed size"); \
        static_assert(MsgFieldsTile(fields, sizeof(T)));                                 \
    }

constexpr bool MsgIsInteger(MsgFieldKind eKind) {
    return eKind != MsgFieldKind::Header && eKind != MsgFieldKind::Text &&
           eKind != MsgFieldKind::Bytes;
}

// Width in bytes of one element of the field.
constexpr uint16_t MsgElementWidth(const MsgFieldDesc& field) {
    return field.usCount ? static_cast<uint16_t>(field.usWidth / field.usCount) : 0;
}

constexpr bool MsgFieldInside(size_t ulMsgLen, const MsgFieldDesc& field) {
    return static_cast<size_t>(field.usOffset) + field.usWidth <= ulMsgLen;
}

// Whether llValue can be stored in an integer field of this kind without loss.
// An unsigned 64-bit field takes any value as its bit pattern.
constexpr bool MsgIntFits(MsgFieldKind eKind, long long llValue) {
    switch (eKind) {
        case MsgFieldKind::Bool:
            return llValue == 0 || llValue == 1;
        case MsgFieldKind::Int8:
            return llValue >= -128 && llValue <= 127;
        case MsgFieldKind::UInt8:
            return llValue >= 0 && llValue <= 0xFF;
        case MsgFieldKind::Int16:
            return llValue >= -32768 && llValue <= 32767;
        case MsgFieldKind::UInt16:
            return llValue >= 0 && llValue <= 0xFFFF;
        case MsgFieldKind::Int32:
            return llValue >= std::numeric_limits<int32_t>::min() &&
                   llValue <= std::numeric_limits<int32_t>::max();
        case MsgFieldKind::UInt32:
            return llValue >= 0 && llValue <= 0xFFFFFFFFLL;
        case MsgFieldKind::Int64:
        case MsgFieldKind::UInt64:
            return true;
        default:
            return false;
    }
}

// Element uIndex of an integer field of a message, sign-extended for signed
// kinds (an unsigned 64-bit value comes back as its bit pattern). Empty when
// the field is not an integer, the index is out of range or the field lies
// beyond the message.
inline std::optional<long long> MsgReadInt(std::span<const unsigned char> msg,
                                           const MsgFieldDesc& field, unsigned uIndex = 0) {
    if (!MsgIsInteger(field.eKind) || uIndex >= field.usCount ||
        !MsgFieldInside(msg.size(), field)) {
        return std::nullopt;
    }
    const uint16_t usWidth = MsgElementWidth(field);
    uint64_t ulBits = 0;
    std::memcpy(&ulBits, msg.data() + field.usOffset + uIndex * usWidth, usWidth);
    switch (field.eKind) {
        case MsgFieldKind::Int8:
            return static_cast<int8_t>(ulBits);
        case MsgFieldKind::Int16:
            return static_cast<int16_t>(ulBits);
        case MsgFieldKind::Int32:
            return static_cast<int32_t>(ulBits);
        default:
            return static_cast<long long>(ulBits);
    }
}

// Stores llValue into element uIndex of an integer field. False when the
// field is not an integer, the value does not fit, the index is out of range
// or the field lies beyond the message; nothing is written then.
inline bool MsgWriteInt(std::span<unsigned char> msg, const MsgFieldDesc& field, long long llValue,
                        unsigned uIndex = 0) {
    if (!MsgIsInteger(field.eKind) || !MsgIntFits(field.eKind, llValue) ||
        uIndex >= field.usCount || !MsgFieldInside(msg.size(), field)) {
        return false;
    }
    const uint16_t usWidth = MsgElementWidth(field);
    const uint64_t ulBits = static_cast<uint64_t>(llValue);
    std::memcpy(msg.data() + field.usOffset + uIndex * usWidth, &ulBits, usWidth);
    return true;
}

// A text field read within its width: up to its first NUL, or the whole
// width when it has none. Empty for a field of another kind or one that lies
// beyond the message.
inline std::string_view MsgReadText(std::span<const unsigned char> msg, const MsgFieldDesc& field) {
    if (field.eKind != MsgFieldKind::Text || !MsgFieldInside(msg.size(), field)) {
        return {};
    }
    const char* lpszText = reinterpret_cast<const char*>(msg.data() + field.usOffset);
    const void* lpNul = std::memchr(lpszText, '\0', field.usWidth);
    return {lpszText, lpNul ? static_cast<size_t>(static_cast<const char*>(lpNul) - lpszText)
                            : static_cast<size_t>(field.usWidth)};
}

// Writes a text field NUL-padded to its width. A text may fill the whole width
// (the peers read these fields within their width). False, with nothing
// written, for a longer text, a field of another kind or one beyond the
// message.
inline bool MsgWriteText(std::span<unsigned char> msg, const MsgFieldDesc& field,
                         std::string_view svText) {
    if (field.eKind != MsgFieldKind::Text || svText.size() > field.usWidth ||
        !MsgFieldInside(msg.size(), field)) {
        return false;
    }
    unsigned char* lpDest = msg.data() + field.usOffset;
    std::memset(lpDest, 0, field.usWidth);
    std::memcpy(lpDest, svText.data(), svText.size());
    return true;
}

// The field of that name, or null.
constexpr const MsgFieldDesc* MsgFindField(std::span<const MsgFieldDesc> fields,
                                           std::string_view svName) {
    for (const MsgFieldDesc& field : fields) {
        if (svName == field.lpszName) {
            return &field;
        }
    }
    return nullptr;
}
