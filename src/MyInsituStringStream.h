// MyInsituStringStream: an in-place character stream for RapidJSON's reader
// over a buffer that need not end with a NUL. Reads stop at the buffer's end
// (Peek and Take answer 0 there, which the reader takes as the end of the
// text) and in-place writes (unescaped strings) never leave the buffer.
//
// Threading: an object belongs to the one parse that uses it.
#pragma once

#include <cstddef>

#include "rapidjson/rapidjson.h"

namespace rapidjson {

struct MyInsituStringStream {
    typedef char Ch;

    MyInsituStringStream(Ch* src, size_t size)
        : src_(src), dst_(nullptr), begin_(src), end_(src + size) {}

    // Reading.
    Ch Peek() const { return src_ == end_ ? Ch(0) : *src_; }
    Ch Take() { return src_ == end_ ? Ch(0) : *src_++; }
    size_t Tell() const { return static_cast<size_t>(src_ - begin_); }

    // In-place writing: PutBegin marks where the unescaped text starts; Put
    // drops what would land outside the buffer.
    Ch* PutBegin() { return dst_ = src_; }
    void Put(Ch c) {
        RAPIDJSON_ASSERT(dst_ != nullptr);
        if (dst_ != nullptr && dst_ >= begin_ && dst_ < end_) {
            *dst_++ = c;
        }
    }
    size_t PutEnd(Ch* begin) { return static_cast<size_t>(dst_ - begin); }

    void Flush() {}

    Ch* src_;
    Ch* dst_;
    Ch* begin_;
    Ch* end_;
};

}  // namespace rapidjson
