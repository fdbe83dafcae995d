// The secrets that the tests give the service or send it: passwords, tokens,
// bank passwords, verification codes. No log of a test run may show any of
// them; the log check of the test command (qs_log_secrets) reads this list,
// and the suites take their values from here. The secrets that a stack makes
// up (database and Redis passwords, the AES key) and the encrypted passwords
// of the generated configurations are found by the check beside the logs.
#pragma once

namespace qs_test {

// Bank and coin suites, fault scenarios.
inline constexpr char kSecretBankPwd[] = "BankPw#4711";
inline constexpr char kSecretNewBankPwd[] = "NewPw#0815";
// 32 characters: fills its field without a NUL.
inline constexpr char kSecretPluginPwd[] = "PlugPw#2222PlugPw#2222PlugPw#222";
inline constexpr char kSecretCode[] = "K7q35Z";
inline constexpr char kSecretLoadToken[] = "FA17ED0C5EEDF00DFA17ED0C5EEDF00D";
inline constexpr char kSecretLoadBankPwd[] = "LoadBank#9031";
// Account login and profile changes (password hashes as the client sends them).
inline constexpr char kSecretAccountPwd[] = "5F4DCC3B5AA765D61D8327DEB882CF99";
inline constexpr char kSecretNewAccountPwd[] = "0D107D09F5BBE40CADE3DE5C71E9E9B7";
// Tournament entry passwords.
inline constexpr char kSecretEntryPwd[] = "CmpPw#9931";
inline constexpr char kSecretLongEntryPwd[] = "CmpPwLong#123456789012345678901234";
// Game login tokens.
inline constexpr char kSecretGameToken[] = "0123456789ABCDEF0123456789ABCDEF";
// A password behind a byte that no text of the columns' character set holds:
// the server refuses it and its driver text quotes the byte and the five
// characters behind it ("Incorrect string value: '\xFFVq9#k...'"), which
// are the part the log check looks for.
inline constexpr char kSecretUnreadable[] = "\xFFVq9#kT3wZ";
inline constexpr char kSecretUnreadableShown[] = "Vq9#k";

struct TestSecret {
    const char* lpszWhat;  // named in a finding in place of the value
    const char* lpszValue;
};

// Every secret above, and the parts of them that a truncated or case-changed
// copy would still show.
inline constexpr TestSecret kTestSecrets[] = {
    {"bank password", kSecretBankPwd},         {"new bank password", kSecretNewBankPwd},
    {"plug-in password", kSecretPluginPwd},    {"verification code", kSecretCode},
    {"load token", kSecretLoadToken},          {"load bank password", kSecretLoadBankPwd},
    {"account password", kSecretAccountPwd},   {"new account password", kSecretNewAccountPwd},
    {"entry password", kSecretEntryPwd},       {"long entry password", kSecretLongEntryPwd},
    {"game token", kSecretGameToken},          {"part of a plug-in password", "PlugPw#"},
    {"part of a bank password", "BankPw#"},    {"part of a bank password", "bankpw#"},
    {"part of a new bank password", "NewPw#"}, {"part of a verification code", "K7q35"},
    {"part of an entry password", "CmpPw"},    {"unreadable password", kSecretUnreadableShown},
};

}  // namespace qs_test
