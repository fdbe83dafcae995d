// The part of a coin-change record that names the user and the account:
// user, site, game and server ids, the outside account, the team tag, the
// joint-operation flag and the registration type, copied from the request
// that moved the coins (the records and the requests name them alike).
//
// Pure; any thread.
#pragma once

#include <cstring>

template <class Rec, class Req>
void CopyRecordAccount(Rec& rec, const Req& req) {
    static_assert(sizeof(rec.szOutAccount) == sizeof(req.szOutAccount));
    rec.iUserID = req.iUserID;
    rec.iSiteID = req.iSiteID;
    rec.iGameID = req.iGameID;
    rec.iServerID = req.iServerID;
    memcpy(rec.szOutAccount, req.szOutAccount, sizeof(rec.szOutAccount));
    rec.iTeamTag = req.iTeamTag;
    rec.iLianyunFlag = req.iLianyunFlag;
    rec.usRegisterType = req.usRegisterType;
}
