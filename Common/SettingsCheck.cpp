/*
 * Checks loaded settings against a table of rules and reads integer settings by the same rules.
 * CheckSettings has CheckLines go through the lines in file order, then CheckValue through the
 * rules, and both append to one list of findings. Findings about lines are only notices, while a
 * bad value refuses the start when its rule says so, which makes the result false. IntegerValue
 * serves both CheckValue and ReadIntegerSetting, so an integer reported as bad is also one that
 * the reader replaces by the default.
 */
#include "Common/SettingsCheck.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "Common/IniFile.h"
#include "Common/IntegerText.h"

namespace {

// Longest part of a value that a line shows.
constexpr size_t kShownMax = 64;

// The view need not end in a NUL, so its size is compared first and then bounds the comparison.
bool SameName(std::string_view a, const char* b) {
    return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// The value of section/key; false when the key is absent.
bool ReadValue(CIniFile& cfg, const char* lpszSection, const char* lpszKey, std::string& strValue) {
    // Measured first, then copied. The result is the length + 1, so an empty value gives 1 and
    // counts as present; only 0 means absent.
    const int iLen = cfg.GetValueStr(lpszSection, lpszKey, nullptr, 0);
    if (iLen <= 0)
        return false;
    std::vector<char> buf(static_cast<size_t>(iLen));
    cfg.GetValueStr(lpszSection, lpszKey, buf.data(), iLen);
    strValue.assign(buf.data(), static_cast<size_t>(iLen - 1));
    return true;
}

// The value as a line shows it: cut, control bytes as "?".
std::string Shown(const std::string& strValue) {
    std::string s = strValue.substr(0, kShownMax);
    for (char& c : s) {
        // A control byte such as a tab or an escape could upset the one-line finding. Without the
        // cast, bytes from 0x80 up would be negative where char is signed and would be replaced
        // too.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    if (strValue.size() > kShownMax)
        s += "...";
    return s;
}

std::string Format(const char* lpszFormat, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* lpszFormat, ...) {
    char szLine[512];
    va_list ap;
    va_start(ap, lpszFormat);
    vsnprintf(szLine, sizeof(szLine), lpszFormat, ap);
    va_end(ap);
    return szLine;
}

// With the words "yes|no", the value "NO" fails on "yes" by its length and then matches "no". The
// whole value has to match, so a trailing blank, which values keep, makes it fail. A rule without
// words accepts nothing.
bool IsWord(const SettingRule& rule, const std::string& strValue) {
    std::string_view words = rule.lpszWords ? rule.lpszWords : "";
    while (!words.empty()) {
        const size_t ulBar = words.find('|');
        const std::string_view word = words.substr(0, ulBar);
        if (word.size() == strValue.size() &&
            strncasecmp(word.data(), strValue.data(), word.size()) == 0)
            return true;
        if (ulBar == std::string_view::npos)
            break;
        words.remove_prefix(ulBar + 1);
    }
    return false;
}

// The first colon splits the text: in "a:1:2" the port text is "1:2", which ParseDecimalInteger
// refuses. That function would accept "+80", hence the last test.
bool IsHostPort(const std::string& strValue) {
    const size_t ulColon = strValue.find(':');
    if (ulColon == 0 || ulColon == std::string::npos)
        return false;
    for (size_t i = 0; i < ulColon; ++i) {
        if (strValue[i] == ' ' || strValue[i] == '\t')
            return false;
    }
    long long llPort = 0;
    return ParseDecimalInteger(strValue.c_str() + ulColon + 1, llPort) && llPort >= 1 &&
           llPort <= 65535 && strValue[ulColon + 1] != '+';
}

// With bZeroIsDefault a 0 passes even outside the range: for 10 to 100, 0 is accepted and 5 is
// not. llValue is then 0, so a caller that wants the number has to put the default in its place.
bool IntegerValue(const SettingRule& rule, const std::string& strValue, long long& llValue) {
    if (!ParseDecimalInteger(strValue.c_str(), llValue))
        return false;
    if (rule.bZeroIsDefault && llValue == 0)
        return true;
    return llValue >= rule.llMin && llValue <= rule.llMax;
}

// One row's value; adds at most one finding.
void CheckValue(CIniFile& cfg, const SettingRule& rule, std::vector<SettingFinding>& vFindings) {
    std::string strValue;
    if (rule.eKind == SettingKind::CheckedByReader ||
        !ReadValue(cfg, rule.lpszSection, rule.lpszKey, strValue))
        return;
    const bool bRefuse = rule.eOnBad == SettingOnBad::Refuse;
    const char* lpszOutcome = bRefuse ? ", the service does not start !" : nullptr;
    // The value enters the finding only through this string, since the reasons below are built
    // from the rule alone. A new reason must not quote strValue, or a secret would show.
    const std::string strShown = rule.bSecret ? std::string("(hidden)") : Shown(strValue);
    std::string strWhy;
    std::string strDefault;
    switch (rule.eKind) {
        case SettingKind::Integer: {
            long long llValue = 0;
            if (IntegerValue(rule, strValue, llValue))
                return;
            strWhy = Format("is not an integer between %lld and %lld%s", rule.llMin, rule.llMax,
                            rule.bZeroIsDefault ? " (or 0 for the default)" : "");
            strDefault = std::to_string(rule.llDefault);
            break;
        }
        case SettingKind::Word:
            if (IsWord(rule, strValue))
                return;
            strWhy = Format("is not one of %s (any case)", rule.lpszWords);
            strDefault = rule.lpszDefault ? rule.lpszDefault : "";
            break;
        case SettingKind::Text:
            // For text and HOST:PORT values llMax limits the length in bytes, not a number.
            if (static_cast<long long>(strValue.size()) <= rule.llMax)
                return;
            strWhy = Format("is longer than %lld characters", rule.llMax);
            break;
        case SettingKind::HostPort:
            if (static_cast<long long>(strValue.size()) <= rule.llMax && IsHostPort(strValue))
                return;
            strWhy =
                Format("is not HOST:PORT (at most %lld characters, port 1 to 65535)", rule.llMax);
            break;
        case SettingKind::CheckedByReader:
            return;
    }
    std::string strLine =
        Format("%s/%s[%s] %s", rule.lpszSection, rule.lpszKey, strShown.c_str(), strWhy.c_str());
    // Added after Format, which cuts its text at 511 characters and could otherwise lose the
    // outcome.
    if (lpszOutcome != nullptr)
        strLine += lpszOutcome;
    else
        strLine += ": the default [" + strDefault + "] is used";
    vFindings.push_back({bRefuse, strLine});
}

// CIniFile has no notion of comments: to it "#port=5" is a key named "#port". Its names begin at
// the first non-blank, so an indented "#" is recognised here too.
bool IsComment(std::string_view strName) {
    return !strName.empty() && (strName[0] == '#' || strName[0] == ';');
}

// Every line of the file: unknown, repeated or malformed ones.
void CheckLines(CIniFile& cfg, std::span<const SettingRule> rules,
                std::vector<SettingFinding>& vFindings) {
    std::vector<std::string> vSeenSections;
    std::vector<std::string> vSeenKeys;  // of the current section
    std::string strSection;
    bool bKnownSection = false;
    bool bInSection = false;  // a header has been seen
    bool bRepeated = false;   // the current section is a repeat: never read
    for (const CIniFile::LineView& line : cfg.DescribeLines()) {
        if (line.bSection) {
            strSection.assign(line.strName);
            bInSection = true;
            vSeenKeys.clear();
            bKnownSection = false;
            for (const SettingRule& rule : rules) {
                if (SameName(line.strName, rule.lpszSection)) {
                    bKnownSection = true;
                    break;
                }
            }
            bRepeated = false;
            // Compared before the name is added below, or every section would count as its own
            // repeat. Case is ignored as in Find, so "[Net]" after "[net]" is a repeat.
            for (const std::string& strSeen : vSeenSections) {
                if (SameName(line.strName, strSeen.c_str()))
                    bRepeated = true;
            }
            vSeenSections.push_back(strSection);
            // A repeat takes precedence: an unknown section that appears twice is reported once as
            // unknown and once as repeated.
            if (bRepeated) {
                vFindings.push_back({false, Format("[%s] at line %d repeats a section: only the "
                                                   "first is read, this one is ignored",
                                                   Shown(strSection).c_str(), line.iLine)});
            } else if (!bKnownSection) {
                vFindings.push_back({false, Format("[%s] at line %d is not a section the service "
                                                   "reads: ignored",
                                                   Shown(strSection).c_str(), line.iLine)});
            }
            continue;
        }
        if (IsComment(line.strName))
            continue;
        if (!bInSection) {
            vFindings.push_back(
                {false, Format("line %d is outside any section: ignored", line.iLine)});
            continue;
        }
        // A repeated or unknown section has been reported as a whole.
        if (bRepeated || !bKnownSection)
            continue;
        // Find passes over such a line as well. It is therefore not entered in vSeenKeys, and a
        // later key=value line of the same name still counts as the first.
        if (!line.bHasValue) {
            // The text may be a value typed without "=": not shown.
            vFindings.push_back({false, Format("line %d in [%s] is not key=value: ignored",
                                               line.iLine, Shown(strSection).c_str())});
            continue;
        }
        const std::string strKey(line.strName);
        const SettingRule* lpRule = FindSettingRule(rules, strSection.c_str(), strKey.c_str());
        if (lpRule == nullptr) {
            vFindings.push_back(
                {false, Format("%s/%s at line %d is not a key the service reads: "
                               "ignored",
                               Shown(strSection).c_str(), Shown(strKey).c_str(), line.iLine)});
            continue;
        }
        // Unknown keys have already left the loop, so each of them is reported as unknown every
        // time and never as a repeat.
        bool bSeen = false;
        for (const std::string& strSeen : vSeenKeys) {
            if (SameName(strKey, strSeen.c_str()))
                bSeen = true;
        }
        if (bSeen) {
            vFindings.push_back({false, Format("%s/%s at line %d repeats a key: only the first is "
                                               "read, this one is ignored",
                                               lpRule->lpszSection, lpRule->lpszKey, line.iLine)});
            continue;
        }
        vSeenKeys.push_back(strKey);
    }
}

}  // namespace

// The result points into the caller's table and is valid only as long as that table. Of two rows
// with the same names the first is found.
const SettingRule* FindSettingRule(std::span<const SettingRule> rules, const char* lpszSection,
                                   const char* lpszKey) {
    if (lpszSection == nullptr || lpszKey == nullptr)
        return nullptr;
    for (const SettingRule& rule : rules) {
        if (strcasecmp(rule.lpszSection, lpszSection) == 0 &&
            strcasecmp(rule.lpszKey, lpszKey) == 0)
            return &rule;
    }
    return nullptr;
}

bool CheckSettings(CIniFile& cfg, std::span<const SettingRule> rules,
                   std::vector<SettingFinding>& vFindings) {
    CheckLines(cfg, rules, vFindings);
    for (const SettingRule& rule : rules) CheckValue(cfg, rule, vFindings);
    // vFindings is not cleared beforehand, so a refusing finding that the caller left in it also
    // gives false.
    for (const SettingFinding& finding : vFindings) {
        if (finding.bRefuses)
            return false;
    }
    return true;
}

long long ReadIntegerSetting(CIniFile& cfg, const SettingRule& rule) {
    std::string strValue;
    long long llValue = 0;
    // The order matters: llValue holds the number only once IntegerValue has succeeded. For a
    // range of 1 to 60, "30" gives 30, while "30s", "61" and an absent key give llDefault, which
    // is not itself checked against the range.
    if (rule.eKind != SettingKind::Integer ||
        !ReadValue(cfg, rule.lpszSection, rule.lpszKey, strValue) ||
        !IntegerValue(rule, strValue, llValue) || (rule.bZeroIsDefault && llValue == 0))
        return rule.llDefault;
    return llValue;
}
