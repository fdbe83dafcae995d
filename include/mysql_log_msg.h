// Coin-change records. A request handler that changed coins, bank coins or
// props zeroes one of these records, fills it and queues it under its type
// code with QueueLogThread::EnQueGameMsg; the log worker writes it to the log
// database (DBInsertLog). The records never leave the process, but their
// layout is fixed (4-byte packing) so that every producer and the writer read
// the same bytes. Texts are NUL-padded and may fill their whole width.
#pragma once

#include <cstddef>
#include <cstdint>

// Record type codes (unsigned 16-bit).
enum LOG_RECORD_TYPE : uint16_t {
    // The code has to travel with the record, because the structure alone does not identify it:
    // 1000 and 1005 both use BankCoinUpdateLog, and the records of 1001 and 1002 have the same
    // size.
    TYPE_BANK_COIN_UPDATE = 1000,          // BankCoinUpdateLog: bank withdrawal / deposit
    TYPE_COST_COIN_UPDATE = 1001,          // UserCoinInfoUpdateLog: game end and leave
    TYPE_REDPACKET_UPDATE = 1002,          // UserRedpacketUpdateLog: not written
    TYPE_USERPROP_UPDATE = 1003,           // UserPropUpdateLog
    TYPE_ACTIVITY_BANKCOIN_UPDATE = 1004,  // ActivityBankCoinUpdateLog: tournament data
    TYPE_RECYCLE_COIN_UPDATE = 1005,       // BankCoinUpdateLog: coin recycling
    TYPE_VESK_COIN_UPDARE = 1006,          // UserVeskUpdateCoinLog
    // One past the last real code, so a range test reads code >= 1000 and code < 1007. The values
    // are written out, so a new code needs its own number and TYPE_END has to move behind it.
    TYPE_END = 1007,                       // end of the code range, no record
};

#pragma pack(push, 4)

struct BankCoinUpdateLog {
    // The record starts directly with data and holds no type code or length; whoever takes it from
    // the queue needs the code passed to EnQueGameMsg to choose the right structure.
    int32_t iUserID;
    int32_t iSiteID;
    int32_t iGameID;
    int32_t iServerID;
    int64_t llFirstMoney;     // game coins before
    // Signed, so a decrease can be stored as a negative change. The balance before and the change
    // are kept, not the balance after; a reader gets that by adding the two.
    int64_t llRdMoney;        // change of game coins
    int64_t llFirstBankCoin;  // bank coins before
    int64_t llRdBankCoin;     // change of bank coins
    // A text that fills all 64 bytes has no NUL. Reading must stop at the field width, or it runs
    // on into iTeamTag at offset 112.
    char szOutAccount[64];
    int32_t iTeamTag;
    int32_t iLianyunFlag;
    // The field ends at 122 and two padding bytes bring the record to 124. Zeroing the whole
    // record first gives those bytes a known value too.
    uint16_t usRegisterType;
};
// These checks stop the build as soon as a field is added, resized or moved, so a layout change
// has to be made here and in the structure together. Without a message text they need C++17.
static_assert(sizeof(BankCoinUpdateLog) == 124);
static_assert(offsetof(BankCoinUpdateLog, iUserID) == 0);
static_assert(offsetof(BankCoinUpdateLog, iSiteID) == 4);
static_assert(offsetof(BankCoinUpdateLog, iGameID) == 8);
static_assert(offsetof(BankCoinUpdateLog, iServerID) == 12);
static_assert(offsetof(BankCoinUpdateLog, llFirstMoney) == 16);
static_assert(offsetof(BankCoinUpdateLog, llRdMoney) == 24);
static_assert(offsetof(BankCoinUpdateLog, llFirstBankCoin) == 32);
static_assert(offsetof(BankCoinUpdateLog, llRdBankCoin) == 40);
static_assert(offsetof(BankCoinUpdateLog, szOutAccount) == 48);
static_assert(offsetof(BankCoinUpdateLog, iTeamTag) == 112);
static_assert(offsetof(BankCoinUpdateLog, iLianyunFlag) == 116);
static_assert(offsetof(BankCoinUpdateLog, usRegisterType) == 120);

struct UserCoinInfoUpdateLog {
    int32_t iUserID;
    int32_t iSiteID;
    int32_t iGameID;
    int32_t iServerID;
    int32_t iSourceID;
    // Packing decides this offset: the five integers end at 20, which is a multiple of 4 but not
    // of 8. With default alignment the field would move to 24 and shift all that follows.
    int64_t llOrgGameCoin;  // game coins before
    // The change has 32 bits while the balance before has 64, so a change beyond 2147483647 in
    // either direction does not fit.
    int32_t iGameCoin;      // change
    char szOutAccount[64];
    int32_t iTeamTag;
    int32_t iLianyunFlag;
    uint16_t usRegisterType;
};
static_assert(sizeof(UserCoinInfoUpdateLog) == 108);
static_assert(offsetof(UserCoinInfoUpdateLog, iUserID) == 0);
static_assert(offsetof(UserCoinInfoUpdateLog, iSiteID) == 4);
static_assert(offsetof(UserCoinInfoUpdateLog, iGameID) == 8);
static_assert(offsetof(UserCoinInfoUpdateLog, iServerID) == 12);
static_assert(offsetof(UserCoinInfoUpdateLog, iSourceID) == 16);
static_assert(offsetof(UserCoinInfoUpdateLog, llOrgGameCoin) == 20);
static_assert(offsetof(UserCoinInfoUpdateLog, iGameCoin) == 28);
static_assert(offsetof(UserCoinInfoUpdateLog, szOutAccount) == 32);
static_assert(offsetof(UserCoinInfoUpdateLog, iTeamTag) == 96);
static_assert(offsetof(UserCoinInfoUpdateLog, iLianyunFlag) == 100);
static_assert(offsetof(UserCoinInfoUpdateLog, usRegisterType) == 104);

struct UserPropUpdateLog {
    int32_t iUserID;
    int32_t iSiteID;
    int32_t iGameID;
    int32_t iServerID;
    int32_t iSourceID;
    // This extra field is the difference from the head of UserCoinInfoUpdateLog: it moves the
    // 64-bit value from offset 20 to 24, so the two records cannot be read through one another.
    int32_t iType;         // prop type; only 1 is written
    int64_t llFirstValue;  // value before
    int32_t iRdValue;      // change
    char szOutAccount[64];
    int32_t iTeamTag;
    int32_t iLianyunFlag;
    uint16_t usRegisterType;
};
static_assert(sizeof(UserPropUpdateLog) == 112);
static_assert(offsetof(UserPropUpdateLog, iUserID) == 0);
static_assert(offsetof(UserPropUpdateLog, iSiteID) == 4);
static_assert(offsetof(UserPropUpdateLog, iGameID) == 8);
static_assert(offsetof(UserPropUpdateLog, iServerID) == 12);
static_assert(offsetof(UserPropUpdateLog, iSourceID) == 16);
static_assert(offsetof(UserPropUpdateLog, iType) == 20);
static_assert(offsetof(UserPropUpdateLog, llFirstValue) == 24);
static_assert(offsetof(UserPropUpdateLog, iRdValue) == 32);
static_assert(offsetof(UserPropUpdateLog, szOutAccount) == 36);
static_assert(offsetof(UserPropUpdateLog, iTeamTag) == 100);
static_assert(offsetof(UserPropUpdateLog, iLianyunFlag) == 104);
static_assert(offsetof(UserPropUpdateLog, usRegisterType) == 108);

struct ActivityBankCoinUpdateLog {
    int32_t iUserID;
    int32_t iSiteID;
    int32_t iGameID;
    int32_t iServerID;
    int32_t iSourceID;
    int64_t llFirstMoney;
    int64_t llRdMoney;
    int64_t llFirstBankCoin;
    int64_t llRdBankCoin;
    // Three texts follow each other without gaps: 52 + 64 = 116 for szRemark, 116 + 128 = 244 for
    // szOutAccount, and 244 + 64 = 308 for iTeamTag. Widening one shifts everything after it.
    char szOperator[64];
    char szRemark[128];
    char szOutAccount[64];
    int32_t iTeamTag;
    int32_t iLianyunFlag;
    uint16_t usRegisterType;
};
static_assert(sizeof(ActivityBankCoinUpdateLog) == 320);
static_assert(offsetof(ActivityBankCoinUpdateLog, iUserID) == 0);
static_assert(offsetof(ActivityBankCoinUpdateLog, iSiteID) == 4);
static_assert(offsetof(ActivityBankCoinUpdateLog, iGameID) == 8);
static_assert(offsetof(ActivityBankCoinUpdateLog, iServerID) == 12);
static_assert(offsetof(ActivityBankCoinUpdateLog, iSourceID) == 16);
static_assert(offsetof(ActivityBankCoinUpdateLog, llFirstMoney) == 20);
static_assert(offsetof(ActivityBankCoinUpdateLog, llRdMoney) == 28);
static_assert(offsetof(ActivityBankCoinUpdateLog, llFirstBankCoin) == 36);
static_assert(offsetof(ActivityBankCoinUpdateLog, llRdBankCoin) == 44);
static_assert(offsetof(ActivityBankCoinUpdateLog, szOperator) == 52);
static_assert(offsetof(ActivityBankCoinUpdateLog, szRemark) == 116);
static_assert(offsetof(ActivityBankCoinUpdateLog, szOutAccount) == 244);
static_assert(offsetof(ActivityBankCoinUpdateLog, iTeamTag) == 308);
static_assert(offsetof(ActivityBankCoinUpdateLog, iLianyunFlag) == 312);
static_assert(offsetof(ActivityBankCoinUpdateLog, usRegisterType) == 316);

struct UserRedpacketUpdateLog {
    int32_t iUserID;
    int32_t iSiteID;
    int32_t iGameID;
    int32_t iServerID;
    int32_t iSourceID;
    // Offsets and widths match UserCoinInfoUpdateLog field by field, with this balance in the
    // place of llOrgGameCoin. Neither the size of 108 nor the layout can reveal a record queued
    // under the wrong code.
    int64_t llFirstRedpacket;
    int32_t iRdRedpacket;
    char szOutAccount[64];
    int32_t iTeamTag;
    int32_t iLianyunFlag;
    uint16_t usRegisterType;
};
static_assert(sizeof(UserRedpacketUpdateLog) == 108);
static_assert(offsetof(UserRedpacketUpdateLog, iUserID) == 0);
static_assert(offsetof(UserRedpacketUpdateLog, iSiteID) == 4);
static_assert(offsetof(UserRedpacketUpdateLog, iGameID) == 8);
static_assert(offsetof(UserRedpacketUpdateLog, iServerID) == 12);
static_assert(offsetof(UserRedpacketUpdateLog, iSourceID) == 16);
static_assert(offsetof(UserRedpacketUpdateLog, llFirstRedpacket) == 20);
static_assert(offsetof(UserRedpacketUpdateLog, iRdRedpacket) == 28);
static_assert(offsetof(UserRedpacketUpdateLog, szOutAccount) == 32);
static_assert(offsetof(UserRedpacketUpdateLog, iTeamTag) == 96);
static_assert(offsetof(UserRedpacketUpdateLog, iLianyunFlag) == 100);
static_assert(offsetof(UserRedpacketUpdateLog, usRegisterType) == 104);

struct UserVeskUpdateCoinLog {
    int32_t iUserID;
    // A signed 32-bit count of seconds reaches its limit in January 2038.
    int32_t tmNow;  // time of the change, seconds since the epoch
    int32_t iOperateType;
    // The two bytes end at 14, so two padding bytes follow before lOriginal at 16.
    int16_t sCoinType;
    int64_t lOriginal;  // before
    int64_t lModify;    // change
    // Stored in its own right; the structure does not enforce that it equals lOriginal + lModify,
    // so the producer has to keep the three values consistent.
    int64_t lAfter;     // after
    // Half the width of szChannelId in UserVeskUpdateCoinReq, which has 32 bytes. A copy from that
    // message has to be limited to these 16 bytes, or it would overwrite szOperatorName.
    char szChannelId[16];
    char szOperatorName[50];
    char szAccountName[32];
    char szTransactionId[32];
    char szExpand_1[64];
    // The 50-byte szOperatorName leaves the later texts on offsets such as 106 and 170, which is
    // fine for characters. This last one ends at 298 and is padded to 300.
    char szExpand_2[64];
};
static_assert(sizeof(UserVeskUpdateCoinLog) == 300);
static_assert(offsetof(UserVeskUpdateCoinLog, iUserID) == 0);
static_assert(offsetof(UserVeskUpdateCoinLog, tmNow) == 4);
static_assert(offsetof(UserVeskUpdateCoinLog, iOperateType) == 8);
static_assert(offsetof(UserVeskUpdateCoinLog, sCoinType) == 12);
static_assert(offsetof(UserVeskUpdateCoinLog, lOriginal) == 16);
static_assert(offsetof(UserVeskUpdateCoinLog, lModify) == 24);
static_assert(offsetof(UserVeskUpdateCoinLog, lAfter) == 32);
static_assert(offsetof(UserVeskUpdateCoinLog, szChannelId) == 40);
static_assert(offsetof(UserVeskUpdateCoinLog, szOperatorName) == 56);
static_assert(offsetof(UserVeskUpdateCoinLog, szAccountName) == 106);
static_assert(offsetof(UserVeskUpdateCoinLog, szTransactionId) == 138);
static_assert(offsetof(UserVeskUpdateCoinLog, szExpand_1) == 170);
static_assert(offsetof(UserVeskUpdateCoinLog, szExpand_2) == 234);

#pragma pack(pop)
