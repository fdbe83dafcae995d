// SettingsCatalogue: the table of every setting the service reads (section,
// key, kind, range or length, default, what a bad value does), checked once
// at start before anything is opened, and the readers' way to take an
// integer setting with the table's default.
//
// Adding a setting is one row in kRows of SettingsCatalogue.cpp, e.g.
//   IntegerSetting("qp_coin_interface_db", "spool_max_mb", 1024, 1, 1048576),
//   TextSetting("qp_coin_interface_db", "spool_dir", 255),
//   WordSetting("Redis", "mode", "SINGLE|SENTINEL", "SINGLE", SettingOnBad::Refuse),
//   CheckedByReader("Redis", "sentinels"),   // a list its reader parses
// (bSecret true for passwords), plus the key with its default in
// QueueServer.cfg.example, which a test compares with the table. An integer
// is then read with ServiceSettingInt, which gives the row's default.
//
// Threading: CheckServiceSettings on the main thread at start; the readers
// from any thread once the settings are loaded.
#pragma once

#include <span>

#include "Common/SettingsCheck.h"

class CIniFile;

// Every row; the sections of the rows are the sections the service knows.
std::span<const SettingRule> ServiceSettings();

// Checks cfg against the table and logs each finding (one _ERROR line per
// value that refuses the start, one _WARN line for everything else). False
// when the start must be refused.
bool CheckServiceSettings(CIniFile& cfg);

// The integer setting section/key as the service uses it: the value when it
// passes its row, else the row's default. The row must exist and be an
// Integer row (else 0, after one _ERROR line: a programming error).
long long ServiceSettingInt(CIniFile& cfg, const char* lpszSection, const char* lpszKey);
