/*
 * Loads a settings text once and answers look-ups by section and key from the bytes in memory.
 * InitFile and InitData both end in Load, which swaps the bytes into m_data and has Index record
 * each line as four offsets into them. Find walks those records, and GetValueStr, GetValueInt and
 * DescribeLines cut names and values out of m_data. The offsets fit only the bytes they were made
 * from, so m_data and m_lines are replaced together.
 */
#include "Common/IniFile.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "Common/Helpers.h"

constinit CIniFile g_cfg;

CIniFile::~CIniFile() = default;

void CIniFile::Clear() {
    m_data.clear();
    m_data.shrink_to_fit();
    m_lines.clear();
    m_lines.shrink_to_fit();
    m_iLineCount = 0;
}

int CIniFile::InitFile(const char* lpFileName) {
    if (lpFileName == nullptr)
        return 0;
    snprintf(m_szFileName, sizeof(m_szFileName), "%s", lpFileName);

    FILE* fp = fopen(lpFileName, "rb");
    if (fp == nullptr)
        return 0;

    std::vector<char> data;
    char chunk[8192];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), fp)) > 0) data.insert(data.end(), chunk, chunk + n);
    bool bReadError = ferror(fp) != 0;
    fclose(fp);

    // A read that breaks off empties the reader, so half a file is never indexed.
    if (bReadError) {
        Clear();
        return 0;
    }
    return Load(data);
}

int CIniFile::InitData(const char* lpData, size_t uLength) {
    std::vector<char> data;
    if (lpData != nullptr)
        data.assign(lpData, lpData + uLength);
    return Load(data);
}

int CIniFile::Load(std::vector<char>& data) {
    Clear();
    if (data.empty())
        return 0;
    m_data.swap(data);
    Index();
    return 1;
}

// One pass over the bytes (after a UTF-8 byte order mark, which editors put at
// the start of a file and which would otherwise hide the first section line).
// Per byte the first rule that applies is taken:
// the line's first non-blank; a "]" on a section line; the value's first
// non-blank; the key's end at "=" (blanks before "=" are not part of the
// key). A line feed closes the line, without a carriage return directly
// before it.
void CIniFile::Index() {
    const char* p = m_data.data();
    const long lLen = static_cast<long>(m_data.size());
    LINKNODE node;
    long lBlanks = 0;
    long lLineStart = 0;
    long lFirst = 0;
    if (lLen >= 3 && static_cast<unsigned char>(p[0]) == 0xEF &&
        static_cast<unsigned char>(p[1]) == 0xBB && static_cast<unsigned char>(p[2]) == 0xBF) {
        lFirst = 3;
        lLineStart = 3;
    }

    auto closeLine = [&](long lEnd) {
        if (node.iX2 >= 0) {
            // A key with nothing after "=" gets an empty value at the line end. With iV1 never
            // above iV2, no value length is negative.
            if (node.iV1 < 0 || node.iV1 > lEnd)
                node.iV1 = lEnd;
            node.iV2 = lEnd;
        } else {
            // Without "=" (or "]" in a header) the name runs to the line end. iV1 stays -1, which
            // is how Find and DescribeLines tell that a key line has no value.
            node.iX2 = lEnd;
        }
        if (node.iX1 < 0)
            node.iX1 = lEnd;
        m_lines.push_back(node);
    };

    for (long i = lFirst; i < lLen; ++i) {
        const char c = p[i];
        // For "ab = cd" with CR LF the offsets become iX1 = 0, iX2 = 2, iV1 = 5 and iV2 = 7. A
        // line feed is not a blank, so on an empty line it is itself taken as the first non-blank;
        // DescribeLines relies on that.
        if (!IsBlank(c) && node.iX1 < 0) {
            node.iX1 = i;
        } else if (c == ']' && node.iX1 >= 0 && p[node.iX1] == '[') {
            // Each further "]" moves the end on, so "[a]b]" names the section "a]b".
            node.iX2 = i;
        } else if (!IsBlank(c) && node.iX2 >= 0 && node.iV1 < 0) {
            node.iV1 = i;
        } else if (node.iX1 >= 0 && p[node.iX1] != '[' && node.iX2 < 0) {
            if (IsBlank(c)) {
                ++lBlanks;
            } else if (c == '=') {
                node.iX2 = i - lBlanks;
                lBlanks = 0;
            } else {
                // Only blanks directly before "=" are cut, so any other character restarts the
                // count: the key of "a b  =1" is "a b".
                lBlanks = 0;
            }
        }

        if (c == '\n') {
            // The first test keeps an empty first line from reading p[-1].
            long lEnd = (i > lLineStart && p[i - 1] == '\r') ? i - 1 : i;
            closeLine(lEnd);
            ++m_iLineCount;
            node = LINKNODE();
            lBlanks = 0;
            lLineStart = i + 1;
        }
    }
    // The text after the last line feed gets a node even when it is empty. Its iX1 is then lLen,
    // so readers must compare iX1 with lLen before they use p[iX1].
    closeLine(lLen);
}

const CIniFile::LINKNODE* CIniFile::Find(const char* lpSectionName, const char* lpKeyName) const {
    if (lpSectionName == nullptr || lpKeyName == nullptr || m_data.empty())
        return nullptr;
    const char* p = m_data.data();
    const long lLen = static_cast<long>(m_data.size());
    const long lSection = static_cast<long>(strlen(lpSectionName));
    const long lKey = static_cast<long>(strlen(lpKeyName));
    bool bInSection = false;

    for (const LINKNODE& line : m_lines) {
        const bool bHeader = line.iX1 < lLen && p[line.iX1] == '[';
        if (bHeader) {
            // Only the first section of that name is searched.
            if (bInSection)
                return nullptr;
            const long lName = line.iX2 - line.iX1 - 1;
            // The lengths are compared first because strncasecmp alone would let a look-up of
            // "net" match "[network]".
            bInSection =
                lName == lSection && strncasecmp(p + line.iX1 + 1, lpSectionName, lSection) == 0;
            continue;
        }
        if (!bInSection || line.iV1 < 0)
            continue;
        if (line.iX2 - line.iX1 == lKey && strncasecmp(p + line.iX1, lpKeyName, lKey) == 0) {
            return &line;
        }
    }
    return nullptr;
}

int CIniFile::GetValueStr(const char* lpSectionName, const char* lpKeyName, char* lpBuf, int size) {
    const bool bCopy = lpBuf != nullptr && size > 0;
    if (bCopy)
        lpBuf[0] = '\0';
    const LINKNODE* line = Find(lpSectionName, lpKeyName);
    if (line == nullptr)
        return 0;
    const long lValue = line->iV2 - line->iV1;
    // The value "abc" needs a size of 4. With 3 the buffer stays empty but 4 is still returned, so
    // a caller can measure first and then allocate.
    if (bCopy && lValue < size) {
        memcpy(lpBuf, m_data.data() + line->iV1, lValue);
        lpBuf[lValue] = '\0';
    }
    return static_cast<int>(lValue + 1);
}

int CIniFile::GetValueInt(const char* lpSectionName, const char* lpKeyName, int iDefault) {
    const LINKNODE* line = Find(lpSectionName, lpKeyName);
    if (line == nullptr)
        return iDefault;

    // atoi over the value: leading white space, an optional sign, digits up
    // to the first non-digit. Out-of-range values saturate.
    const char* s = m_data.data() + line->iV1;
    const char* e = m_data.data() + line->iV2;
    while (s < e && (*s == ' ' || (*s >= '\t' && *s <= '\r'))) ++s;
    bool bNegative = false;
    if (s < e && (*s == '+' || *s == '-'))
        bNegative = *s++ == '-';
    // A value without digits, such as "abc", leaves this at 0 and so gives 0, not iDefault.
    long long llValue = 0;
    for (; s < e && *s >= '0' && *s <= '9'; ++s) {
        llValue = llValue * 10 + (*s - '0');
        // The cap is one above INT_MAX so that -2147483648 can still be formed. Applying it at
        // each digit keeps a long run of digits from overflowing llValue.
        if (llValue > static_cast<long long>(INT_MAX) + 1)
            llValue = static_cast<long long>(INT_MAX) + 1;
    }
    if (bNegative)
        llValue = -llValue;
    if (llValue > INT_MAX)
        llValue = INT_MAX;
    return static_cast<int>(llValue);
}

std::vector<CIniFile::LineView> CIniFile::DescribeLines() const {
    std::vector<LineView> vLines;
    const char* p = m_data.data();
    const long lLen = static_cast<long>(m_data.size());
    int iLine = 0;
    for (const LINKNODE& line : m_lines) {
        // Counted before empty lines are skipped, so iLine is the line's place in the file.
        ++iLine;
        // An empty or blank line: its first non-blank is its end.
        const bool bEmpty = line.iX1 >= lLen || p[line.iX1] == '\n' ||
                            (p[line.iX1] == '\r' && line.iX1 == line.iX2);
        if (bEmpty)
            continue;
        LineView view{};
        view.iLine = iLine;
        if (p[line.iX1] == '[') {
            view.bSection = true;
            view.bHasValue = false;
            const long lName = line.iX2 - line.iX1 - 1;
            view.strName = std::string_view(p + line.iX1 + 1, lName > 0 ? lName : 0);
        } else {
            view.bSection = false;
            view.bHasValue = line.iV1 >= 0;
            view.strName = std::string_view(p + line.iX1, line.iX2 - line.iX1);
        }
        vLines.push_back(view);
    }
    return vLines;
}
