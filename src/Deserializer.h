// The JSON mapper: deserialize() parses a JSON text in place with RapidJSON's
// DOM parser and maps its root object onto a record. A record takes part when
// it has Names() (a tuple of member names) and Metas() (a tuple of references
// to its fields, in the same order); Deserializer holds one conversion per
// kind of field. A JSON value of the wrong kind leaves its field unchanged.
//
// Threading: no shared state; each call works on its own document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "MyInsituStringStream.h"
#include "rapidjson/document.h"
#include "rapidjson/error/en.h"

namespace rapidjson {

template <typename T>
concept DeserializableRecord = requires(T& t) {
    T::Names();
    t.Metas();
};

template <typename T>
concept DeserializableContainer =
    !std::is_same_v<T, std::string> && std::is_default_constructible_v<typename T::value_type> &&
    requires(T & t) {
    t.clear();
    t.emplace_back();
    t.back();
};

// Fields that take a JSON integer within the signed 32-bit range.
template <typename T>
concept DeserializableIntLike = std::is_enum_v<T> || std::is_same_v<T, char> ||
    std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char> ||
    std::is_same_v<T, short> || std::is_same_v<T, unsigned short> || std::is_same_v<T, int>;

struct Deserializer {
    template <typename T>
    static void Convert(const Value& value, T& field) {
        if constexpr (DeserializableRecord<T>) {
            MapRecord(value, field);
        } else if constexpr (std::is_same_v<T, bool>) {
            if (value.IsBool())
                field = value.GetBool();
        } else if constexpr (DeserializableIntLike<T>) {
            if (value.IsInt())
                field = static_cast<T>(value.GetInt());
        } else if constexpr (std::is_same_v<T, unsigned int>) {
            if (value.IsUint())
                field = value.GetUint();
        } else if constexpr (std::is_same_v<T, long> || std::is_same_v<T, long long>) {
            if (value.IsInt64())
                field = static_cast<T>(value.GetInt64());
        } else if constexpr (std::is_same_v<T, unsigned long> ||
                             std::is_same_v<T, unsigned long long>) {
            if (value.IsUint64())
                field = static_cast<T>(value.GetUint64());
        } else if constexpr (std::is_floating_point_v<T>) {
            if (value.IsNumber())
                field = static_cast<T>(value.GetDouble());
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (value.IsString())
                field.assign(value.GetString(), value.GetStringLength());
        } else if constexpr (DeserializableContainer<T>) {
            if (!value.IsArray())
                return;
            field.clear();
            for (const Value& element : value.GetArray()) {
                field.emplace_back();
                Convert(element, field.back());
            }
        } else {
            static_assert(sizeof(T) == 0, "no JSON conversion for this field type");
        }
    }

    // Walks Names() and Metas() in step; a member that is absent leaves its
    // field unchanged.
    template <DeserializableRecord T>
    static void MapRecord(const Value& value, T& record) {
        if (!value.IsObject())
            return;
        auto names = T::Names();
        auto metas = record.Metas();
        static_assert(std::tuple_size_v<decltype(names)> == std::tuple_size_v<decltype(metas)>,
                      "Names() and Metas() differ in length");
        MapFields(value, names, metas,
                  std::make_index_sequence<std::tuple_size_v<decltype(names)>>{});
    }

private:
    template <typename Names, typename Metas, size_t... I>
    static void MapFields(const Value& object, const Names& names, Metas& metas,
                          std::index_sequence<I...>) {
        (MapMember(object, std::get<I>(names), std::get<I>(metas)), ...);
    }

    template <typename T>
    static void MapMember(const Value& object, const char* lpszName, T& field) {
        auto it = object.FindMember(lpszName);
        if (it != object.MemberEnd())
            Convert(it->value, field);
    }
};

// Parses data[0, size) in place (the buffer is modified) and maps the root
// object onto record. The first complete value is parsed and the bytes after
// it are ignored; the parser is iterative, so deep nesting cannot exhaust the
// stack. Returns true when the root was an object and was mapped; otherwise
// false with the reason in errmsg.
template <DeserializableRecord T>
bool deserialize(T& record, char* data, size_t size, std::string& errmsg) {
    if (data == nullptr || size == 0) {
        errmsg = "data is null or size <= 0 when deserialize";
        return false;
    }
    Document doc;
    MyInsituStringStream stream(data, size);
    doc.ParseStream<kParseInsituFlag | kParseStopWhenDoneFlag | kParseIterativeFlag>(stream);
    if (doc.HasParseError()) {
        errmsg = GetParseError_En(doc.GetParseError());
        return false;
    }
    if (!doc.IsObject()) {
        static const char* const kTypeNames[] = {"Null",  "False",  "True",  "Object",
                                                 "Array", "String", "Number"};
        errmsg = "need json object data but recv ";
        errmsg += kTypeNames[doc.GetType()];
        return false;
    }
    Deserializer::MapRecord(doc, record);
    return true;
}

// The text's own buffer is parsed in place.
template <DeserializableRecord T>
bool deserialize(T& record, std::string& text, std::string& errmsg) {
    return deserialize(record, text.data(), text.size(), errmsg);
}

template <DeserializableRecord T>
bool deserialize(T& record, std::string& text) {
    std::string errmsg;
    return deserialize(record, text, errmsg);
}

}  // namespace rapidjson
