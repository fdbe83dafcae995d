// Reading and writing the fixed-width text fields of wire messages.
//
// A text field of a received message is NUL-padded but may fill its whole
// width without a NUL, so it is never read with strlen/strcpy/"%s" directly:
// WireText gives the text within its width, WireTextZ a NUL-terminated copy
// for format strings and C interfaces, WireTextCopy fills a field of a reply.
//
// All functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

// Length of a text within at most ulWidth bytes: up to its first NUL.
constexpr size_t WireTextLen(const char* lpszText, size_t ulWidth) {
    size_t ulLen = 0;
    while (ulLen < ulWidth && lpszText[ulLen] != '\0') {
        ++ulLen;
    }
    return ulLen;
}

template <size_t N>
constexpr size_t WireTextLen(const char (&szField)[N]) {
    return WireTextLen(szField, N);
}

// The text of a field: up to its first NUL, or all N bytes when it has none.
template <size_t N>
constexpr std::string_view WireText(const char (&szField)[N]) {
    return std::string_view(szField, WireTextLen(szField, N));
}

constexpr std::string_view WireText(const char* lpszText, size_t ulWidth) {
    return std::string_view(lpszText, WireTextLen(lpszText, ulWidth));
}

// A NUL-terminated copy of a field of N bytes, for "%s" in log lines and for
// interfaces that want a C string:
//     __log(_DEBUG, "f", "name[%s]", WireTextZ(req.szNickName).c_str());
// The copy lives until the end of the full expression that made it.
template <size_t N>
class WireTextZ {
public:
    explicit WireTextZ(const char (&szField)[N]) {
        const size_t ulLen = WireTextLen(szField, N);
        std::memcpy(m_szText, szField, ulLen);
        m_szText[ulLen] = '\0';
    }
    const char* c_str() const { return m_szText; }

private:
    char m_szText[N + 1];
};

// Fills a field with a text, NUL-padded. The field always keeps a
// terminating NUL: a text of N bytes or more is cut to N - 1 bytes and the
// result is false.
template <size_t N>
bool WireTextCopy(char (&szField)[N], std::string_view svText) {
    static_assert(N > 0);
    const bool bFits = svText.size() < N;
    const size_t ulLen = bFits ? svText.size() : N - 1;
    std::memcpy(szField, svText.data(), ulLen);
    std::memset(szField + ulLen, 0, N - ulLen);
    return bFits;
}
