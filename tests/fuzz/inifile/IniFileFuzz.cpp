// Loads arbitrary bytes as a settings file and looks up every section and key
// name that the bytes themselves contain, plus a few the service reads, with
// buffers of several sizes. Checks on every look-up:
//   - nothing is written past the buffer's size (the buffer is allocated at
//     exactly that size, and bytes behind the copied value keep their fill);
//   - a value that fits is NUL-terminated at its reported length, holds no
//     line feed, does not start with a blank, is a run of the input, and is
//     the value that a second, line-by-line reading of the input finds;
//   - a value that does not fit, or no value, leaves the empty string;
//   - measuring gives the same length as copying, and the names match without
//     regard to case;
//   - the integer look-up is the decimal conversion of the text value, or the
//     default when the key is absent;
//   - the settings check gives single lines that never hold a secret value.
#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Common/IniFile.h"
#include "Common/SettingsCheck.h"

namespace {

constexpr size_t kMaxNames = 8;

void Check(bool bOk) {
    if (!bOk)
        abort();
}

// The lines of the input as the reader is documented to see them: a byte
// order mark at the start skipped, split at line feeds, one carriage return
// before a line feed dropped, leading blanks and tabs dropped.
std::vector<std::string> Lines(const uint8_t* data, size_t size) {
    std::vector<std::string> vLines;
    size_t start = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
    while (start <= size) {
        size_t end = start;
        while (end < size && data[end] != '\n') ++end;
        std::string line(reinterpret_cast<const char*>(data) + start, end - start);
        if (end < size && !line.empty() && line.back() == '\r')
            line.pop_back();
        size_t b = line.find_first_not_of(" \t");
        vLines.push_back(b == std::string::npos ? std::string() : line.substr(b));
        start = end + 1;
    }
    return vLines;
}

bool SameName(const std::string& a, const char* b) {
    return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// A second reading of a look-up: the first section of that name, up to the
// next section line; in it the first line whose key (text before its first
// "=" that is not the line's first character, blanks before the "=" dropped)
// has that name; its value is the text after the "=" without leading blanks.
// A section line names the text between "[" and its last "]", or everything
// after "[" when it has none.
bool RefLookup(const std::vector<std::string>& vLines, const char* lpszSection, const char* lpszKey,
               std::string& strValue) {
    bool bInSection = false;
    for (const std::string& line : vLines) {
        if (!line.empty() && line[0] == '[') {
            if (bInSection)
                return false;
            size_t close = line.rfind(']');
            std::string name =
                close == std::string::npos ? line.substr(1) : line.substr(1, close - 1);
            bInSection = SameName(name, lpszSection);
            continue;
        }
        size_t eq = line.find('=', 1);
        if (!bInSection || line.empty() || eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        key.erase(key.find_last_not_of(" \t") + 1);
        if (!SameName(key, lpszKey))
            continue;
        size_t v = line.find_first_not_of(" \t", eq + 1);
        strValue = v == std::string::npos ? std::string() : line.substr(v);
        return true;
    }
    return false;
}

// The section and key names that the input's lines hold, read the same way.
// Names stop at a NUL since look-ups take C strings.
void CollectNames(const std::vector<std::string>& vLines, std::vector<std::string>& vSections,
                  std::vector<std::string>& vKeys) {
    for (const std::string& line : vLines) {
        if (line.empty())
            continue;
        if (line[0] == '[') {
            size_t close = line.rfind(']');
            std::string name =
                close == std::string::npos ? line.substr(1) : line.substr(1, close - 1);
            if (vSections.size() < kMaxNames)
                vSections.push_back(name.c_str());
        } else {
            std::string key = line.substr(0, line.find('=', 1));
            key.erase(key.find_last_not_of(" \t") + 1);
            if (vKeys.size() < kMaxNames)
                vKeys.push_back(key.c_str());
        }
    }
}

std::string Upper(const std::string& s) {
    std::string u = s;
    for (char& c : u) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return u;
}

void CheckLookup(CIniFile& ini, const uint8_t* data, size_t size,
                 const std::vector<std::string>& vLines, const char* lpszSection,
                 const char* lpszKey) {
    const int iMeasured = ini.GetValueStr(lpszSection, lpszKey, nullptr, 0);
    std::string strRef;
    const bool bRef = RefLookup(vLines, lpszSection, lpszKey, strRef);
    Check(iMeasured == (bRef ? static_cast<int>(strRef.size()) + 1 : 0));
    Check(iMeasured >= 0 && static_cast<size_t>(iMeasured) <= size + 1);
    Check(ini.GetValueStr(Upper(lpszSection).c_str(), Upper(lpszKey).c_str(), nullptr, 0) ==
          iMeasured);

    const int kSizes[] = {1, 2, 8, 32, iMeasured - 1, iMeasured, iMeasured + 1, 600};
    for (int iSize : kSizes) {
        if (iSize <= 0)
            continue;
        char* lpBuf = static_cast<char*>(malloc(static_cast<size_t>(iSize)));
        memset(lpBuf, 0x5A, static_cast<size_t>(iSize));
        const int iResult = ini.GetValueStr(lpszSection, lpszKey, lpBuf, iSize);
        Check(iResult == iMeasured);
        if (iResult > 0 && iResult <= iSize) {
            const size_t uLen = static_cast<size_t>(iResult - 1);
            Check(lpBuf[uLen] == '\0');
            for (int i = iResult; i < iSize; ++i) Check(lpBuf[i] == 0x5A);
            Check(memchr(lpBuf, '\n', uLen) == nullptr);
            Check(uLen == 0 || (lpBuf[0] != ' ' && lpBuf[0] != '\t'));
            Check(uLen == 0 || memmem(data, size, lpBuf, uLen) != nullptr);
            Check(std::string(lpBuf, uLen) == strRef);
        } else {
            Check(lpBuf[0] == '\0');
            for (int i = 1; i < iSize; ++i) Check(lpBuf[i] == 0x5A);
        }
        free(lpBuf);
    }

    const int iInt = ini.GetValueInt(lpszSection, lpszKey, -12345);
    if (iMeasured == 0) {
        Check(iInt == -12345);
    } else {
        long long llRef = strtoll(strRef.c_str(), nullptr, 10);
        if (llRef > INT_MAX)
            llRef = INT_MAX;
        if (llRef < INT_MIN)
            llRef = INT_MIN;
        Check(iInt == llRef);
    }
}

}  // namespace

// Any undefined behaviour fails the run, not only a crash.
extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CIniFile ini;
    const int iLoaded = ini.InitData(reinterpret_cast<const char*>(data), size);
    Check(iLoaded == (size > 0 ? 1 : 0));

    std::vector<std::string> vSections = {"listen", "crypto"};
    std::vector<std::string> vKeys = {"addr", "aes_key", "maxconnection"};
    const std::vector<std::string> vLines = Lines(data, size);
    CollectNames(vLines, vSections, vKeys);
    for (const std::string& section : vSections) {
        for (const std::string& key : vKeys) {
            CheckLookup(ini, data, size, vLines, section.c_str(), key.c_str());
        }
    }

    // The settings check over the same bytes: one line per finding, each a
    // single line of text, and the secret row's value never in one.
    static constexpr SettingRule kRules[] = {
        HostPortSetting("listen", "addr", 31),
        IntegerSetting("listen", "maxconnection", 10000, 1, 1000000),
        TextSetting("crypto", "aes_key", 0, true),
    };
    std::vector<SettingFinding> vFindings;
    CheckSettings(ini, kRules, vFindings);
    for (const SettingFinding& finding : vFindings) {
        Check(finding.strText.find('\n') == std::string::npos);
        if (finding.strText.rfind("crypto/aes_key[", 0) == 0)
            Check(finding.strText.rfind("crypto/aes_key[(hidden)]", 0) == 0);
    }
    return 0;
}
