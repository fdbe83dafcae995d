/*
 * Translates between JSON text and the service's binary messages, guided by a catalogue that gives
 * each field's name, kind, offset and width. For sending, MsgJsonFindRequest turns a name or
 * numeric code into a catalogue entry, and MsgJsonBuild then checks the JSON against that entry
 * and lays the values into a zeroed buffer, with the header written last. For received bytes,
 * MsgJsonFormat looks up the type in the header and prints the fields that lie within the message.
 * Both directions handle messages whose type is not in the catalogue: a request becomes a bare
 * header, and received bytes are shown as hex. Failures while building are returned as text in
 * strError.
 */
#include "MsgJson.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "rapidjson/document.h"
#include "rapidjson/error/en.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace {

const char kHexDigits[] = "0123456789abcdef";

std::string Quoted(std::string_view sv) {
    return "\"" + std::string(sv) + "\"";
}

// A type code in hex ("0x00D1") or decimal; empty when it is neither or
// does not fit 16 bits.
std::optional<uint16_t> ParseTypeCode(std::string_view sv) {
    int iBase = 10;
    // The prefix counts only with something after it: "0x00D1" is read as 00D1 in base 16, giving
    // 209. A lone "0x" stays decimal and fails at the x.
    if (sv.size() > 2 && sv[0] == '0' && (sv[1] == 'x' || sv[1] == 'X')) {
        sv.remove_prefix(2);
        iBase = 16;
    }
    unsigned uValue = 0;
    auto [lpEnd, ec] = std::from_chars(sv.data(), sv.data() + sv.size(), uValue, iBase);
    // The whole text has to be used up, so "12ab" is refused, as is 65536. from_chars skips no
    // blanks and takes no sign for an unsigned value, which makes " 5" and "-5" fail as well.
    if (sv.empty() || ec != std::errc() || lpEnd != sv.data() + sv.size() || uValue > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(uValue);
}

// The value of one hex digit in either case, or -1 for another character, which SetField turns
// into an error.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One JSON integer (or, for a boolean field, true/false) as the value to
// store; empty when the value is of another kind.
std::optional<long long> JsonInteger(const rapidjson::Value& value, MsgFieldKind eKind) {
    // true and false are taken only for a boolean field. Such a field also accepts a plain integer
    // through the next test.
    if (value.IsBool() && eKind == MsgFieldKind::Bool)
        return value.GetBool() ? 1 : 0;
    if (value.IsInt64())
        return value.GetInt64();
    // Above the signed range only an unsigned 64-bit field takes it, as its
    // bit pattern.
    if (value.IsUint64() && eKind == MsgFieldKind::UInt64)
        return static_cast<long long>(value.GetUint64());
    // Reached by strings, nulls, nested values and numbers with a fraction or exponent. RapidJSON
    // parses 3.0 as a double, so it is refused here too.
    return std::nullopt;
}

// Serves only the wording of the range error in SetField.
bool IsUnsigned(MsgFieldKind eKind) {
    return eKind == MsgFieldKind::UInt8 || eKind == MsgFieldKind::UInt16 ||
           eKind == MsgFieldKind::UInt32 || eKind == MsgFieldKind::UInt64;
}

const char* KindName(MsgFieldKind eKind) {
    switch (eKind) {
        case MsgFieldKind::Bool:
            return "a boolean";
        case MsgFieldKind::Text:
            return "a string";
        case MsgFieldKind::Bytes:
            return "a hex string";
        default:
            return "an integer";
    }
}

// Stores one JSON value into field of msg. False with the reason in strError.
bool SetField(std::span<unsigned char> msg, const MsgFieldDesc& field,
              const rapidjson::Value& value, std::string& strError) {
    // Each kind of field has its own branch, and the integer kinds share the last one. A failure
    // can leave earlier bytes or elements already written, so the caller must discard msg when
    // this returns false.
    const std::string strName = Quoted(field.lpszName);
    if (field.eKind == MsgFieldKind::Text) {
        if (!value.IsString()) {
            strError = "field " + strName + " wants a string";
            return false;
        }
        std::string_view svText(value.GetString(), value.GetStringLength());
        if (!MsgWriteText(msg, field, svText)) {
            strError = "field " + strName + " takes at most " + std::to_string(field.usWidth) +
                       " bytes, the text has " + std::to_string(svText.size());
            return false;
        }
        return true;
    }
    if (field.eKind == MsgFieldKind::Bytes) {
        // Two digits make one byte, so an odd count is refused. A shorter string is allowed:
        // "0a1b" in a field of 4 bytes sets the first two and leaves the others at the zero
        // MsgJsonBuild put there.
        if (!value.IsString() || value.GetStringLength() % 2 != 0 ||
            value.GetStringLength() / 2 > field.usWidth) {
            strError = "field " + strName + " wants a hex string of at most " +
                       std::to_string(field.usWidth) + " bytes";
            return false;
        }
        const char* lpszHex = value.GetString();
        for (size_t i = 0; i < value.GetStringLength() / 2; ++i) {
            const int iHigh = HexValue(lpszHex[2 * i]), iLow = HexValue(lpszHex[2 * i + 1]);
            if (iHigh < 0 || iLow < 0) {
                strError = "field " + strName + " wants a hex string";
                return false;
            }
            // The first digit is the high half: "1f" gives 1 * 16 + 15 = 31.
            msg[field.usOffset + i] = static_cast<unsigned char>(iHigh * 16 + iLow);
        }
        return true;
    }

    // Integers: one value, or an array of at most usCount values for an
    // array field.
    const bool bArray = field.usCount > 1;
    // Refuses both mismatches, a single number for an array field and an array for a single one.
    if (bArray != value.IsArray()) {
        strError = "field " + strName + " wants " +
                   (bArray ? "an array of at most " + std::to_string(field.usCount) + " integers"
                           : std::string(KindName(field.eKind)));
        return false;
    }
    // Only too many elements are an error. With fewer, the remaining ones keep what the buffer
    // held.
    if (bArray && value.Size() > field.usCount) {
        strError = "field " + strName + " has " + std::to_string(field.usCount) +
                   " elements, the array has " + std::to_string(value.Size());
        return false;
    }
    const unsigned uCount = bArray ? value.Size() : 1;
    for (unsigned i = 0; i < uCount; ++i) {
        const rapidjson::Value& element = bArray ? value[i] : value;
        // Names the element in messages, so the user can see which number of a long array was
        // refused.
        const std::string strWhere = bArray ? strName + "[" + std::to_string(i) + "]" : strName;
        std::optional<long long> llValue = JsonInteger(element, field.eKind);
        if (!llValue) {
            strError = "field " + strWhere + " wants " + KindName(field.eKind);
            return false;
        }
        // A negative number in an unsigned 64-bit field would be stored as
        // its bit pattern; refuse it as the narrower unsigned fields are.
        if ((field.eKind == MsgFieldKind::UInt64 && element.IsInt64() && *llValue < 0) ||
            !MsgWriteInt(msg, field, *llValue, i)) {
            // The width is worked out for one element, so an array of 2-byte numbers is reported
            // as 16-bit whatever its length. A value above the signed range is printed through the
            // unsigned getter.
            strError = "field " + strWhere + ": " +
                       (element.IsInt64() ? std::to_string(element.GetInt64())
                                          : std::to_string(element.GetUint64())) +
                       " does not fit a " + std::to_string(MsgElementWidth(field) * 8) + "-bit " +
                       (IsUnsigned(field.eKind) ? "unsigned " : "") + "field";
            return false;
        }
    }
    return true;
}

// Fills in the header byte by byte, high byte first, so the result doesn't depend on the machine's
// byte order. The length is that of the whole message: 300 is stored as 01 2C. msg must have room
// for the header.
void WriteHeader(std::span<unsigned char> msg, uint16_t usType) {
    const size_t ulLength = msg.size();
    msg[offsetof(tagMsgHeader, identity)] = IDENTIFY_VER;
    msg[offsetof(tagMsgHeader, encode)] = ENCODE_NONE;
    msg[offsetof(tagMsgHeader, length)] = static_cast<unsigned char>(ulLength >> 8);
    msg[offsetof(tagMsgHeader, length) + 1] = static_cast<unsigned char>(ulLength & 0xFF);
    msg[offsetof(tagMsgHeader, version)] = MESSAGE_VER;
    msg[offsetof(tagMsgHeader, reserve)] = 0;
    msg[offsetof(tagMsgHeader, type)] = static_cast<unsigned char>(usType >> 8);
    msg[offsetof(tagMsgHeader, type) + 1] = static_cast<unsigned char>(usType & 0xFF);
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void WriteHex(JsonWriter& writer, std::span<const unsigned char> bytes) {
    std::string strHex;
    for (unsigned char c : bytes) {
        // High half first, so 0xD1 becomes "d1", the order in which SetField reads hex back.
        strHex += kHexDigits[c >> 4];
        strHex += kHexDigits[c & 0xF];
    }
    writer.String(strHex.c_str(), static_cast<rapidjson::SizeType>(strHex.size()));
}

void WriteInt(JsonWriter& writer, MsgFieldKind eKind, long long llValue) {
    // An unsigned 64-bit value travels in a signed variable as its bit pattern. Printed as signed,
    // the highest value would come out as -1 and not as 18446744073709551615.
    if (eKind == MsgFieldKind::UInt64) {
        writer.Uint64(static_cast<uint64_t>(llValue));
    } else {
        writer.Int64(llValue);
    }
}

// The fields of entry that lie within msg, as the members of a JSON object.
void WriteFields(JsonWriter& writer, const MsgCatalogueEntry& entry,
                 std::span<const unsigned char> msg) {
    writer.StartObject();
    for (const MsgFieldDesc& field : entry.fields) {
        // The header is not shown among the fields. MsgJsonFormat prints the type and length
        // itself.
        if (field.eKind == MsgFieldKind::Header)
            continue;
        if (field.usCount > 1) {
            // An array at the variable tail of a message may be cut short:
            // the elements that were sent.
            const uint16_t usWidth = MsgElementWidth(field);
            // Not even one element was received, so the key is left out. This test also keeps the
            // subtraction below from wrapping around.
            if (field.usOffset + usWidth > msg.size())
                continue;
            // Counts whole elements only: with offset 8, width 4 and 22 bytes received, 14 / 4
            // gives 3 and the last 2 bytes are ignored. The lower bound of 1 prevents a division
            // by zero.
            const size_t ulSent = std::min<size_t>(
                field.usCount, (msg.size() - field.usOffset) / std::max<uint16_t>(usWidth, 1));
            writer.Key(field.lpszName);
            writer.StartArray();
            for (size_t i = 0; i < ulSent; ++i) {
                // A copy of the description, narrowed to one element, lets MsgReadInt read it like
                // a single field. With offset 8 and width 4, element 2 is read at 16.
                MsgFieldDesc element = field;
                element.usOffset = static_cast<uint16_t>(field.usOffset + i * usWidth);
                element.usWidth = usWidth;
                element.usCount = 1;
                WriteInt(writer, field.eKind, MsgReadInt(msg, element).value_or(0));
            }
            writer.EndArray();
            continue;
        }
        // A field beyond the end of a short message is left out, so a reader can tell it from one
        // that was sent as zero.
        if (!MsgFieldInside(msg.size(), field))
            continue;
        writer.Key(field.lpszName);
        if (field.eKind == MsgFieldKind::Text) {
            std::string_view svText = MsgReadText(msg, field);
            // The length is passed along, so the text needs no terminating NUL within the message.
            writer.String(svText.data(), static_cast<rapidjson::SizeType>(svText.size()));
        } else if (field.eKind == MsgFieldKind::Bytes) {
            WriteHex(writer, msg.subspan(field.usOffset, field.usWidth));
        } else {
            WriteInt(writer, field.eKind, MsgReadInt(msg, field).value_or(0));
        }
    }
    writer.EndObject();
}

}  // namespace

const MsgCatalogueEntry* MsgJsonFindRequest(std::string_view svWhat, uint16_t& usType,
                                            std::string& strError) {
    strError.clear();
    // A numeric code is accepted even when the catalogue lacks it: the result is then null, but
    // strError stays empty and usType is set. A caller must look at strError to tell this from an
    // unknown name.
    if (std::optional<uint16_t> code = ParseTypeCode(svWhat)) {
        usType = *code;
        return MsgFindEntry(usType, MsgRole::Request);
    }
    for (const MsgCatalogueEntry& entry : g_MsgCatalogue) {
        // A name has to belong to a request. Entries of another role with the same name are passed
        // over and the search goes on.
        if (svWhat == entry.lpszName && entry.eRole == MsgRole::Request) {
            usType = entry.usType;
            return &entry;
        }
    }
    // Looked up again without regard to role, only to choose between the two messages.
    const MsgCatalogueEntry* lpOther = MsgFindEntry(svWhat);
    strError =
        Quoted(svWhat) +
        (lpOther != nullptr ? " is not a request the service takes" : " is not in the catalogue") +
        " (queue-cli types lists them)";
    return nullptr;
}

bool MsgJsonBuild(const MsgCatalogueEntry* lpEntry, uint16_t usType, std::string_view svJson,
                  std::vector<unsigned char>& vMsg, std::string& strError) {
    // vMsg is assigned only on the two successful paths, so after a failure the caller still has
    // its former content. lpEntry may be null, as MsgJsonFindRequest returns it for a code outside
    // the catalogue.
    rapidjson::Document doc;
    doc.Parse(svJson.data(), svJson.size());
    if (doc.HasParseError()) {
        strError = std::string("the JSON does not parse: ") +
                   rapidjson::GetParseError_En(doc.GetParseError()) + " at offset " +
                   std::to_string(doc.GetErrorOffset());
        return false;
    }
    if (!doc.IsObject()) {
        strError = "the JSON must be an object of field names and values";
        return false;
    }
    if (lpEntry == nullptr) {
        // Without a catalogue entry there are no offsets to store values at, so anything but an
        // empty object is refused rather than dropped.
        if (!doc.ObjectEmpty()) {
            // Holds "0x", four digits and the terminating NUL, 7 characters in all.
            char szType[8];
            snprintf(szType, sizeof(szType), "0x%04x", usType);
            strError = std::string("type ") + szType +
                       " is not in the catalogue: it is sent as a bare header, without fields";
            return false;
        }
        vMsg.assign(HEADER_SIZE, 0);
        WriteHeader(vMsg, usType);
        return true;
    }

    // Starts at the full size of the message and all zero, so fields the JSON doesn't name are
    // sent as zero.
    std::vector<unsigned char> vBuild(lpEntry->usSize, 0);
    // Const iterators: clang reads the comparison of non-const RapidJSON
    // member iterators as ambiguous under C++20.
    const rapidjson::Value& object = doc;
    // Members are stored in the order they appear, so when a single number is given twice the
    // later value stands.
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        std::string_view svName(it->name.GetString(), it->name.GetStringLength());
        const MsgFieldDesc* lpField = MsgFindField(lpEntry->fields, svName);
        if (lpField == nullptr) {
            // Lists the names that can be set, leaving out the header, so a misspelt field can be
            // corrected from the message alone.
            std::string strKnown;
            for (const MsgFieldDesc& field : lpEntry->fields) {
                if (field.eKind == MsgFieldKind::Header)
                    continue;
                strKnown += (strKnown.empty() ? "" : ", ") + std::string(field.lpszName);
            }
            strError = Quoted(svName) + " is not a field of " + lpEntry->lpszName +
                       " (its fields: " + strKnown + ")";
            return false;
        }
        if (lpField->eKind == MsgFieldKind::Header) {
            strError = Quoted(svName) + " is the header, which queue-cli fills itself";
            return false;
        }
        if (!SetField(vBuild, *lpField, it->value, strError))
            return false;
    }
    // The length written is that of the whole buffer, whichever fields were given.
    WriteHeader(vBuild, usType);
    vMsg = std::move(vBuild);
    return true;
}

std::string MsgJsonFormat(std::span<const unsigned char> msg) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    // Too short to hold a type, so only the byte count and the raw bytes are shown. Empty input
    // gives length 0 and an empty body.
    if (msg.size() < static_cast<size_t>(HEADER_SIZE)) {
        writer.Key("length");
        writer.Uint(static_cast<unsigned>(msg.size()));
        writer.Key("body");
        WriteHex(writer, msg);
        writer.EndObject();
        return buffer.GetString();
    }
    // Puts the type together from its two bytes, high byte first, as WriteHeader stores it: 00 D1
    // gives 0x00D1.
    const uint16_t usType = static_cast<uint16_t>((msg[offsetof(tagMsgHeader, type)] << 8) |
                                                  msg[offsetof(tagMsgHeader, type) + 1]);
    // A code that stands for both a reply and a request is shown as the reply. The request's
    // layout is used only when there is no reply entry.
    const MsgCatalogueEntry* lpEntry = MsgFindEntry(usType, MsgRole::Reply);
    if (lpEntry == nullptr)
        lpEntry = MsgFindEntry(usType, MsgRole::Request);
    char szType[8];
    snprintf(szType, sizeof(szType), "0x%04x", usType);
    writer.Key("type");
    writer.String(szType);
    if (lpEntry != nullptr) {
        writer.Key("name");
        writer.String(lpEntry->lpszName);
    }
    writer.Key("length");
    // The number of bytes actually received, not the value of the header's length field.
    writer.Uint(static_cast<unsigned>(msg.size()));
    if (lpEntry != nullptr) {
        writer.Key("fields");
        WriteFields(writer, *lpEntry, msg);
    } else {
        writer.Key("body");
        // The type and length are already printed, so only the bytes after the header follow, as
        // an empty string if there are none.
        WriteHex(writer, msg.subspan(HEADER_SIZE));
    }
    writer.EndObject();
    return buffer.GetString();
}
