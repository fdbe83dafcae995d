#include "SettingsCatalogue.h"

#include <climits>
#include <vector>

#include "Common/IniFile.h"
#include "Common/log.h"

namespace {

using enum SettingOnBad;

// One row per key. Integer rows: default, lowest, highest value; a value
// outside refuses the start unless the row says WarnDefault. Texts: the
// longest value the reader's buffer holds. CheckedByReader: the reader
// checks the value with a line of its own, before anything is opened.
//
// The bounds: seconds up to an hour (a day for statement and read
// time-outs) where a longer wait would only hide a fault; queue capacities
// up to a million records (their memory grows with what waits, at most
// about 330 MB); connections up to a million (descriptors run out first).
constexpr SettingRule kRows[] = {
    // Below ERROR, WARN, DEBUG any other value writes every level, which
    // loses nothing: it starts, with a line that shows the typo.
    WordSetting("log", "level", "DEBUG|WARN|ERROR|ALL", "ALL", WarnDefault),
    // "./log/" and the name fit the 259 characters of the log's path.
    TextSetting("log", "FileName", 253),
    // Relative to the configuration's directory, or absolute.
    TextSetting("log", "dir", 255),

    // A ring or read limit of 1 would refuse every reply or close every
    // connection at its first read; negative interval or timeout would mean
    // "never", and 0 a sweep of every connection on every pass of the
    // worker or the close of every connection at the first sweep. The upper
    // bounds keep the per-connection arrays (8 bytes a slot, made for every
    // connection) and the seconds in a sensible range.
    IntegerSetting("network", "interval", 20, 1, 86400),
    IntegerSetting("network", "timeout", 120, 1, 604800),
    IntegerSetting("network", "MAX_SEND_COUNT", 100, 2, 10000, Refuse, true),
    IntegerSetting("network", "MAX_RECV_COUNT", 100, 2, 10000, Refuse, true),
    IntegerSetting("network", "send_deadline", 10, 1, 3600),
    IntegerSetting("network", "buffer_memory_mb", 256, 16, 1048576),
    IntegerSetting("network", "poll_threads", 0, 0, 1024),
    IntegerSetting("network", "poll_realtime", 1, 0, 1),
    IntegerSetting("network", "message_timeout", 10, 1, 3600),
    // Milliseconds; 0 closes every connection at once. Up to 10 s: the
    // stop's whole bound adds it to the engine's and the log's.
    IntegerSetting("network", "stop_drain_ms", 500, 0, 10000),
    // Threads that run requests by user, each with database connections of
    // its own; 1 is the one worker.
    IntegerSetting("network", "lanes", 1, 1, 64),

    // Absent: refused by the listening stage ("g_cfg.GetValueStr() 'addr'").
    HostPortSetting("listen", "addr", 31),
    // 0 or less would reset every connection.
    IntegerSetting("listen", "maxconnection", 10000, 1, 1000000),
    CheckedByReader("listen", "allow"),

    // aes_load_key, in the service's constructor.
    CheckedByReader("crypto", "aes_key", true),
    CheckedByReader("crypto", "aes_key_fill"),
    // The Redis store: a bad label is warned about, the built-in one used.
    CheckedByReader("crypto", "token_label", true),

    // dsn, usr and pwd absent: the open's own lines refuse the start.
    // query_timeout 0 leaves statements unbounded on the server;
    // read_timeout's default (0 here) is query_timeout + 5, or 60.
    TextSetting("qp_game_user_db", "dsn", 254),
    TextSetting("qp_game_user_db", "usr", 31),
    TextSetting("qp_game_user_db", "pwd", 127, true),
    IntegerSetting("qp_game_user_db", "query_timeout", 10, 0, 86400),
    IntegerSetting("qp_game_user_db", "connect_timeout", 3, 1, 3600),
    IntegerSetting("qp_game_user_db", "read_timeout", 0, 1, 86400),
    // 1 inspects the SQLSTATEs of a failed call, any other integer not.
    IntegerSetting("qp_game_user_db", "get_sql_state", 1, INT_MIN, INT_MAX),
    IntegerSetting("qp_game_user_db", "liveness_idle_ms", 1000, 0, 3600000),

    TextSetting("web_game_db", "dsn", 254),
    TextSetting("web_game_db", "usr", 31),
    TextSetting("web_game_db", "pwd", 127, true),
    IntegerSetting("web_game_db", "query_timeout", 20, 0, 86400),
    IntegerSetting("web_game_db", "connect_timeout", 3, 1, 3600),
    IntegerSetting("web_game_db", "read_timeout", 0, 1, 86400),
    IntegerSetting("web_game_db", "get_sql_state", 1, INT_MIN, INT_MAX),
    IntegerSetting("web_game_db", "liveness_idle_ms", 1000, 0, 3600000),

    TextSetting("qp_coin_interface_db", "dsn", 254),
    TextSetting("qp_coin_interface_db", "usr", 31),
    TextSetting("qp_coin_interface_db", "pwd", 127, true),
    IntegerSetting("qp_coin_interface_db", "query_timeout", 20, 0, 86400),
    IntegerSetting("qp_coin_interface_db", "connect_timeout", 3, 1, 3600),
    IntegerSetting("qp_coin_interface_db", "read_timeout", 0, 1, 86400),
    IntegerSetting("qp_coin_interface_db", "get_sql_state", 1, INT_MIN, INT_MAX),
    IntegerSetting("qp_coin_interface_db", "liveness_idle_ms", 1000, 0, 3600000),
    IntegerSetting("qp_coin_interface_db", "msgque_size", 200, 1, 1000000),
    // 0: nothing is written at stop, every queued record goes to the log.
    IntegerSetting("qp_coin_interface_db", "drain_timeout", 30, 0, 3600),
    IntegerSetting("qp_coin_interface_db", "reopen_interval", 5, 1, 3600),
    // The coin-change spool: a directory relative to the program's, or
    // "off"; "always" or milliseconds, checked by the spool's set-up.
    TextSetting("qp_coin_interface_db", "spool_dir", 511),
    CheckedByReader("qp_coin_interface_db", "spool_fsync"),
    IntegerSetting("qp_coin_interface_db", "spool_max_mb", 1024, 1, 1048576),

    // Absent without sentinels: the Redis stage refuses the start.
    HostPortSetting("Redis", "redis_server", 31),
    IntegerSetting("Redis", "timeout", 30, 1, 3600),
    TextSetting("Redis", "szPasswd", 127, true),
    // Hex text of the password plus 16 bytes; deciphered by the Redis stage.
    TextSetting("Redis", "szPasswdEnc", 288, true),
    // Redis through Sentinel: the Redis stage checks the list and the name.
    CheckedByReader("Redis", "sentinels"),
    CheckedByReader("Redis", "master_name"),
    TextSetting("Redis", "sentinel_password", 127, true),
    TextSetting("Redis", "sentinel_passwordEnc", 288, true),
    // Only reported in the start-up line.
    IntegerSetting("Redis", "msgque_size", 200, 1, 1000000),

    // The endpoint's start, before the databases.
    CheckedByReader("metrics", "addr"),
};

}  // namespace

std::span<const SettingRule> ServiceSettings() {
    return kRows;
}

bool CheckServiceSettings(CIniFile& cfg) {
    std::vector<SettingFinding> vFindings;
    const bool bValid = CheckSettings(cfg, kRows, vFindings);
    for (const SettingFinding& finding : vFindings) {
        __log(finding.bRefuses ? _ERROR : _WARN, "CheckSettings", "%s", finding.strText.c_str());
    }
    return bValid;
}

long long ServiceSettingInt(CIniFile& cfg, const char* lpszSection, const char* lpszKey) {
    const SettingRule* lpRule = FindSettingRule(kRows, lpszSection, lpszKey);
    if (lpRule == nullptr || lpRule->eKind != SettingKind::Integer) {
        __log(_ERROR, "ServiceSettingInt", "%s/%s is not an integer setting of the table",
              lpszSection ? lpszSection : "", lpszKey ? lpszKey : "");
        return 0;
    }
    return ReadIntegerSetting(cfg, *lpRule);
}
