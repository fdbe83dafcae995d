// SettingsCheck: checks a loaded settings file against a table of the keys a
// program reads, before anything is opened. Each row names a section, a key,
// the kind of value, its default and what a bad value does: refuse the start
// or start with the default. Findings are returned as lines for the caller
// to log; the file itself is never changed.
//
// Besides the values, every line of the file is looked at: a section or a
// key that no row names, a section or key that appears a second time (only
// the first is ever read) and a line without "=" are reported, so that a typo
// does not pass silently. Lines whose first character is "#" or ";" are
// taken as comments here (the reader itself has no comment syntax; such lines
// never match a key).
//
// Secret rows never have their value in a line; unknown keys and lines
// without "=" are named without their text after the key.
//
// Threading: any thread; the reader must be loaded.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

class CIniFile;

enum class SettingKind {
    Integer,          // decimal, whole value, llMin..llMax (0 too when bZeroIsDefault)
    Word,             // one of lpszWords ("A|B|C"), whole value, any case
    Text,             // at most llMax characters
    HostPort,         // HOST:PORT, at most llMax characters, port 1..65535
    CheckedByReader,  // its reader checks it before anything is opened
};

enum class SettingOnBad {
    Refuse,       // one _ERROR line, the start is refused
    WarnDefault,  // one _WARN line, the default is used
};

struct SettingRule {
    const char* lpszSection;
    const char* lpszKey;
    SettingKind eKind;
    SettingOnBad eOnBad;
    long long llDefault;  // Integer: the value when absent or refused
    long long llMin;
    long long llMax;          // Integer: upper bound; Text, HostPort: longest value
    bool bZeroIsDefault;      // Integer: 0 stands for the default as well
    bool bSecret;             // the value never appears in a line
    const char* lpszWords;    // Word: accepted values
    const char* lpszDefault;  // Word: the default, as shown in the line
};

// Row builders, so that a table reads one row per line.
constexpr SettingRule IntegerSetting(const char* lpszSection, const char* lpszKey,
                                     long long llDefault, long long llMin, long long llMax,
                                     SettingOnBad eOnBad = SettingOnBad::Refuse,
                                     bool bZeroIsDefault = false) {
    return {lpszSection, lpszKey, SettingKind::Integer, eOnBad, llDefault,
            llMin,       llMax,   bZeroIsDefault,       false,  nullptr,
            nullptr};
}
constexpr SettingRule WordSetting(const char* lpszSection, const char* lpszKey,
                                  const char* lpszWords, const char* lpszDefault,
                                  SettingOnBad eOnBad) {
    return {lpszSection, lpszKey, SettingKind::Word, eOnBad,     0, 0, 0,
            false,       false,   lpszWords,         lpszDefault};
}
constexpr SettingRule TextSetting(const char* lpszSection, const char* lpszKey, long long llMaxLen,
                                  bool bSecret = false) {
    return {lpszSection,
            lpszKey,
            SettingKind::Text,
            SettingOnBad::Refuse,
            0,
            0,
            llMaxLen,
            false,
            bSecret,
            nullptr,
            nullptr};
}
constexpr SettingRule HostPortSetting(const char* lpszSection, const char* lpszKey,
                                      long long llMaxLen) {
    return {lpszSection,
            lpszKey,
            SettingKind::HostPort,
            SettingOnBad::Refuse,
            0,
            0,
            llMaxLen,
            false,
            false,
            nullptr,
            nullptr};
}
constexpr SettingRule CheckedByReader(const char* lpszSection, const char* lpszKey,
                                      bool bSecret = false) {
    return {lpszSection,
            lpszKey,
            SettingKind::CheckedByReader,
            SettingOnBad::Refuse,
            0,
            0,
            0,
            false,
            bSecret,
            nullptr,
            nullptr};
}

struct SettingFinding {
    bool bRefuses;  // an _ERROR line that refuses the start; else a _WARN line
    std::string strText;
};

// Checks every row's value and every line of cfg. True when nothing refuses
// the start; vFindings receives one line per finding, in file order for the
// lines and table order for the values.
bool CheckSettings(CIniFile& cfg, std::span<const SettingRule> rules,
                   std::vector<SettingFinding>& vFindings);

// The row of section/key (names without regard to case), or null.
const SettingRule* FindSettingRule(std::span<const SettingRule> rules, const char* lpszSection,
                                   const char* lpszKey);

// An Integer row's value as the program uses it: the value when it is valid,
// else (absent, not an integer, out of range, 0 where 0 stands for the
// default) the row's default.
long long ReadIntegerSetting(CIniFile& cfg, const SettingRule& rule);
