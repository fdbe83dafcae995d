// Reading and writing the fixed-width text fields of wire messages.
//
// A text field of a received message is NUL-padded but may fill its whole
// width without a NUL, so it is never read with strlen/strcpy/"%s" directly.
// WireText(field) reads it within its width:
//     __log(_DEBUG, "f", "name[%s]", WireText(req.szNickName).c_str());
//     if (WireText(req.szPasswdToken).view() == svStored) ...
// and WireTextCopy fills a field of a reply.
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

// The text of a raw area of ulWidth bytes, up to its first NUL.
constexpr std::string_view WireTextView(const char* lpszText, size_t ulWidth) {
    return std::string_view(lpszText, WireTextLen(lpszText, ulWidth));
}

// The text of a field of N bytes: up to its first NUL, or all N bytes when it
// has none. view() (and the conversion to std::string_view) points into the
// field itself; c_str() is a NUL-terminated copy that lives as long as this
// object, that is until the end of the full expression for WireText(...).c_str().
template <size_t N>
class WireTextRef {
public:
    explicit WireTextRef(const char (&szField)[N])
        : m_lpszField(szField), m_ulLen(WireTextLen(szField, N)) {
        std::memcpy(m_szCopy, szField, m_ulLen);
        m_szCopy[m_ulLen] = '\0';
    }
    WireTextRef(const WireTextRef&) = delete;
    WireTextRef& operator=(const WireTextRef&) = delete;

    std::string_view view() const { return std::string_view(m_lpszField, m_ulLen); }
    operator std::string_view() const { return view(); }
    const char* c_str() const { return m_szCopy; }
    size_t size() const { return m_ulLen; }
    bool empty() const { return m_ulLen == 0; }

private:
    const char* m_lpszField;
    size_t m_ulLen;
    char m_szCopy[N + 1];
};

template <size_t N>
WireTextRef<N> WireText(const char (&szField)[N]) {
    return WireTextRef<N>(szField);
}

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
