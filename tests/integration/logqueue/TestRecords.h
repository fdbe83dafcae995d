// A record of each type for a given user, queued as a handler queues it.
#pragma once

#include <cstdint>

#include "mysql_log_msg.h"
#include "src/QueueLogThread.h"

// Fills a zeroed record with the user id and only what the tests need besides: iType 1 so that a
// prop record is written, a fixed time for the TYPE_VESK_COIN_UPDARE record, and the user id again
// as the change of bank and recycle records, which share a struct. The result of EnQueGameMsg is
// passed on, 0 for queued and -2 for a full queue. A type without a case returns -1 and queues
// nothing; each entry of kWrittenTypes has one.
inline int64_t QueueRecord(QueueLogThread& worker, uint16_t type, int iUserID) {
    switch (type) {
        case TYPE_BANK_COIN_UPDATE:
        case TYPE_RECYCLE_COIN_UPDATE: {
            BankCoinUpdateLog r{};
            r.iUserID = iUserID;
            r.llRdMoney = iUserID;
            return worker.EnQueGameMsg(type, &r, sizeof(r));
        }
        case TYPE_COST_COIN_UPDATE: {
            UserCoinInfoUpdateLog r{};
            r.iUserID = iUserID;
            return worker.EnQueGameMsg(type, &r, sizeof(r));
        }
        case TYPE_USERPROP_UPDATE: {
            UserPropUpdateLog r{};
            r.iUserID = iUserID;
            r.iType = 1;
            return worker.EnQueGameMsg(type, &r, sizeof(r));
        }
        case TYPE_ACTIVITY_BANKCOIN_UPDATE: {
            ActivityBankCoinUpdateLog r{};
            r.iUserID = iUserID;
            return worker.EnQueGameMsg(type, &r, sizeof(r));
        }
        case TYPE_VESK_COIN_UPDARE: {
            UserVeskUpdateCoinLog r{};
            r.iUserID = iUserID;
            r.tmNow = 1700000000;
            return worker.EnQueGameMsg(type, &r, sizeof(r));
        }
        default:
            return -1;
    }
}

// The record types that are written, in a fixed order.
inline constexpr uint16_t kWrittenTypes[] = {
    TYPE_VESK_COIN_UPDARE,    TYPE_BANK_COIN_UPDATE, TYPE_ACTIVITY_BANKCOIN_UPDATE,
    TYPE_RECYCLE_COIN_UPDATE, TYPE_COST_COIN_UPDATE, TYPE_USERPROP_UPDATE,
};
