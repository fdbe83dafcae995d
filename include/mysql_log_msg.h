// Coin-change records. A request handler that changed coins, bank coins or
// props zeroes one of these records, fills it and queues it under its type
// code with QueueLogThread::EnQueGameMsg; the log worker writes it to the log
// database (DBInsertLog). The records never leave the process, but their
// layout is fixed (4-byte packing) so that every producer and the writer read
// the same bytes. Texts are NUL-padded and may fill their whole width.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MsgFields.h"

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
    char szOutAccount[64];
    int32_t iTeamTag;
    int32_t iLianyunFlag;
    uint16_t usRegisterType;
};
MSG_FIELDS(BankCoinUpdateLog, 124, MSG_FIELD(iUserID, 0), MSG_FIELD(iSiteID, 4),
           MSG_FIELD(iGameID, 8), MSG_FIELD(iServerID, 12), MSG_FIELD(llFirstMoney, 16),
           MSG_FIELD(llRdMoney, 24), MSG_FIELD(llFirstBankCoin, 32), MSG_FIELD(llRdBankCoin, 40),
           MSG_FIELD(szOutAccount, 48), MSG_FIELD(iTeamTag, 112), MSG_FIELD(iLianyunFlag, 116),
           MSG_FIELD(usRegisterType, 120));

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
MSG_FIELDS(UserCoinInfoUpdateLog, 108, MSG_FIELD(iUserID, 0), MSG_FIELD(iSiteID, 4),
           MSG_FIELD(iGameID, 8), MSG_FIELD(iServerID, 12), MSG_FIELD(iSourceID, 16),
           MSG_FIELD(llOrgGameCoin, 20), MSG_FIELD(iGameCoin, 28), MSG_FIELD(szOutAccount, 32),
           MSG_FIELD(iTeamTag, 96), MSG_FIELD(iLianyunFlag, 100), MSG_FIELD(usRegisterType, 104));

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
MSG_FIELDS(UserPropUpdateLog, 112, MSG_FIELD(iUserID, 0), MSG_FIELD(iSiteID, 4),
           MSG_FIELD(iGameID, 8), MSG_FIELD(iServerID, 12), MSG_FIELD(iSourceID, 16),
           MSG_FIELD(iType, 20), MSG_FIELD(llFirstValue, 24), MSG_FIELD(iRdValue, 32),
           MSG_FIELD(szOutAccount, 36), MSG_FIELD(iTeamTag, 100), MSG_FIELD(iLianyunFlag, 104),
           MSG_FIELD(usRegisterType, 108));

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
MSG_FIELDS(ActivityBankCoinUpdateLog, 320, MSG_FIELD(iUserID, 0), MSG_FIELD(iSiteID, 4),
           MSG_FIELD(iGameID, 8), MSG_FIELD(iServerID, 12), MSG_FIELD(iSourceID, 16),
           MSG_FIELD(llFirstMoney, 20), MSG_FIELD(llRdMoney, 28), MSG_FIELD(llFirstBankCoin, 36),
           MSG_FIELD(llRdBankCoin, 44), MSG_FIELD(szOperator, 52), MSG_FIELD(szRemark, 116),
           MSG_FIELD(szOutAccount, 244), MSG_FIELD(iTeamTag, 308), MSG_FIELD(iLianyunFlag, 312),
           MSG_FIELD(usRegisterType, 316));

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
MSG_FIELDS(UserRedpacketUpdateLog, 108, MSG_FIELD(iUserID, 0), MSG_FIELD(iSiteID, 4),
           MSG_FIELD(iGameID, 8), MSG_FIELD(iServerID, 12), MSG_FIELD(iSourceID, 16),
           MSG_FIELD(llFirstRedpacket, 20), MSG_FIELD(iRdRedpacket, 28),
           MSG_FIELD(szOutAccount, 32), MSG_FIELD(iTeamTag, 96), MSG_FIELD(iLianyunFlag, 100),
           MSG_FIELD(usRegisterType, 104));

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
MSG_FIELDS(UserVeskUpdateCoinLog, 300, MSG_FIELD(iUserID, 0), MSG_FIELD(tmNow, 4),
           MSG_FIELD(iOperateType, 8), MSG_FIELD(sCoinType, 12), MSG_FIELD(lOriginal, 16),
           MSG_FIELD(lModify, 24), MSG_FIELD(lAfter, 32), MSG_FIELD(szChannelId, 40),
           MSG_FIELD(szOperatorName, 56), MSG_FIELD(szAccountName, 106),
           MSG_FIELD(szTransactionId, 138), MSG_FIELD(szExpand_1, 170), MSG_FIELD(szExpand_2, 234));

#pragma pack(pop)
