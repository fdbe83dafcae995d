// Game-server login and game data: the requests a game server sends when a
// user sits down (login, game data) and leaves without results (disconnect).
// Worker thread only (see CQueueServer).
#include <cstring>

#include "Common/log.h"
#include "QueueServer.h"
#include "WireText.h"
#include "queue_msg.h"

void CQueueServer::OnGameUserLoginRequest(IPlayerNode* lpPlayerNode, char* buffer, int64_t length) {
    const auto* lpReq =
        OpenRequest<GAME_USER_LOGIN_REQ, GameUserLoginReq>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;

    GameUserLoginSSRes ssRes;
    GameUserLoginErrRes errRes;
    memset(&ssRes, 0, sizeof(ssRes));
    memset(&errRes, 0, sizeof(errRes));

    int iResult = Db().game_user_login_request(lpReq, &ssRes, &errRes);
    if (iResult != 0) {
        // A fetch that failed part-way may have filled some targets: a refused
        // login carries only the error code.
        memset(&ssRes, 0, sizeof(ssRes));
        memset(&errRes, 0, sizeof(errRes));
    }
    ssRes.iUserID = lpReq->iUserID;

    // The token is never written; the texts are read within their widths.
    __log(
        iResult != 0 ? _ERROR : _DEBUG, "OnGameUserLoginRequest",
        "userid[%d],logintype[%d],appserviceid[%d],errcode[%d],username[%s],nickname[%s], "
        "gender[%d],iconnum[%d],channelclassifyid[%d],spreadid[%d],expvalue[%d],gamecoin[%lld],"
        "bankcoin[%lld],exchangenum[%d], exchangecnt[%d], pay_amount[%d],siteid[%d],channelid[%s],"
        "channelname[%s],gameid[%d],serverid[%d],servername[%s], cIsBindMobile[%d], "
        "iAccountsourceid[%d] lotterynum[%d] contributevalue[%d] wechatname[%s] wechaturl[%s]",
        lpReq->iUserID, lpReq->iLoginType, lpReq->iAppServiceID, ssRes.iErrCode,
        WireText(ssRes.szUserName).c_str(), WireText(ssRes.szNickName).c_str(), (int)ssRes.cGender,
        ssRes.iIconNum, ssRes.iChannelClassifyID, ssRes.iSpreaderID, ssRes.iExpValue,
        (long long)ssRes.llGameCoin, (long long)ssRes.llBankCoin, ssRes.iExchangeNum,
        ssRes.iExchangeCnt, ssRes.iPayAmount, ssRes.iSiteID, WireText(ssRes.szChannelID).c_str(),
        WireText(ssRes.szChannelName).c_str(), errRes.iGameID, errRes.iServerID,
        WireText(errRes.szServerName).c_str(), (int)ssRes.cIsBindMobile, ssRes.iAccountsourceid,
        ssRes.iLotteryNum, ssRes.iContributeValue, WireText(ssRes.szWechatName).c_str(),
        WireText(ssRes.szWechatUrl).c_str());

    // The balance goes out for every login of the right length.
    UserGetVeskCoinReq veskReq;
    memset(&veskReq, 0, sizeof(veskReq));
    veskReq.iUserID = lpReq->iUserID;
    veskReq.iGameID = lpReq->iGameID;
    veskReq.iServerID = lpReq->iServerID;
    veskReq.ulPlayerNode = lpReq->ulPlayerNode;
    veskReq.ulPlayerNodeId = lpReq->ulPlayerNodeId;
    OnGetVeskCoinReq(lpPlayerNode, reinterpret_cast<char*>(&veskReq), sizeof(veskReq));

    // A game or server named by the procedure means the user is elsewhere:
    // the row's server travels to the requester unchanged.
    if (errRes.iGameID != 0 || errRes.iServerID != 0 || iResult != 0) {
        NoteRefusal(true);
        errRes.iErrCode = iResult;
        SendReply<GAME_USER_LOGIN_ERR_RES>(lpPlayerNode, errRes, *lpReq);
        return;
    }

    SendReply<GAME_USER_LOGIN_SS_RES>(lpPlayerNode, ssRes, *lpReq);
    // The procedure's code travels in the reply; its meaning is the database's.
    NoteRefusal(ssRes.iErrCode != 0);
    if (ssRes.iErrCode != 0)
        return;

    RequestGameData(lpPlayerNode, lpReq->iUserID, lpReq->iGameID, lpReq->iServerID,
                    lpReq->szLoginIP, lpReq->ulPlayerNode, lpReq->ulPlayerNodeId);
}

// Packs the login's values into a game-data request and runs the handler as if the message had
// arrived from the node. The address is taken as a reference to a 16-byte array, so sizeof gives
// 16 here and not the size of a pointer.
void CQueueServer::RequestGameData(IPlayerNode* lpPlayerNode, int32_t iUserID, int32_t iGameID,
                                   int32_t iServerID, const char (&szLoginIP)[16],
                                   uint64_t ulPlayerNode, uint64_t ulPlayerNodeId) {
    UserGameDataReq dataReq;
    memset(&dataReq, 0, sizeof(dataReq));
    dataReq.iUserID = iUserID;
    dataReq.iGameID = iGameID;
    dataReq.iServerID = iServerID;
    static_assert(sizeof(dataReq.szLoginIP) == sizeof(szLoginIP));
    // Copies the full width, terminator or not; the handler's log reads the field through
    // WireText.
    memcpy(dataReq.szLoginIP, szLoginIP, sizeof(dataReq.szLoginIP));
    dataReq.ulPlayerNode = ulPlayerNode;
    dataReq.ulPlayerNodeId = ulPlayerNodeId;
    OnUserGameDataRequest(lpPlayerNode, reinterpret_cast<char*>(&dataReq), sizeof(dataReq));
}

void CQueueServer::OnGetVeskCoinReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length) {
    if (!CheckLength(lpPlayerNode, "OnGetVeskCoinReq", length, sizeof(UserGetVeskCoinReq)))
        return;
    const UserGetVeskCoinReq* lpReq = reinterpret_cast<const UserGetVeskCoinReq*>(buffer);

    int64_t llBalance = 0;
    int iResult = WebDb().get_webgame_coin(lpReq->iUserID, llBalance);
    bool bSent = false;
    if (iResult == 0) {
        UserGetVeskCoinRes res;
        memset(&res, 0, sizeof(res));
        res.iUserID = lpReq->iUserID;
        res.lVeskCoin = llBalance;
        bSent = SendReply<USER_GET_VESK_COIN_RES>(lpPlayerNode, res, *lpReq);
    }
    __log(bSent ? _DEBUG : _ERROR, "OnGetVeskCoinReq",
          "result[%d] userid[%d] gameid[%d] serverid[%d] veskgame_coin[%lld].", iResult,
          lpReq->iUserID, lpReq->iGameID, lpReq->iServerID, (long long)llBalance);
}

void CQueueServer::OnUserGameDataRequest(IPlayerNode* lpPlayerNode, char* buffer, int64_t length) {
    const auto* lpReq =
        OpenRequest<USER_GAME_DATA_REQ, UserGameDataReq>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;

    UserGameDataRes dataRes;
    ControlPlayerRes ctrlRes;
    memset(&dataRes, 0, sizeof(dataRes));
    memset(&ctrlRes, 0, sizeof(ctrlRes));

    int iResult = Db().user_game_data_request(lpReq, &dataRes, &ctrlRes);
    if (iResult != 0) {
        // Both replies go out all zeros after a failed call, also when a
        // fetch failed part-way through the row.
        memset(&dataRes, 0, sizeof(dataRes));
        memset(&ctrlRes, 0, sizeof(ctrlRes));
    }
    __log(_DEBUG, "OnUserGameDataRequest",
          "res[%d], userid[%d],gameid[%d],login_ip[%s],result[%d], win_count[%d],lose_count[%d],"
          "tie_count[%d],flee_count[%d],all_game_cnt[%d],game_du[%d],online_du[%d],game_exp[%d],"
          "game_nets[%lld],day_nets[%lld], netpointA[%lld], netpointB[%lld],play_amount[%lld],"
          "win_amount[%lld],all_online_du[%d],all_game_du[%d]",
          iResult, lpReq->iUserID, lpReq->iGameID, WireText(lpReq->szLoginIP).c_str(),
          dataRes.iResult, dataRes.iWinCount, dataRes.iLoseCount, dataRes.iTieCount,
          dataRes.iFleeCount, dataRes.iAllGameCnt, dataRes.iGameDuration, dataRes.iOnlineDuration,
          dataRes.iGameExp, (long long)dataRes.llGameNetpoints, (long long)dataRes.llDayNetpoints,
          (long long)dataRes.llPlayerNetPointA, (long long)dataRes.llPlayerNetpointB,
          (long long)dataRes.llAllPlayAmount, (long long)dataRes.llAllWinAmount,
          dataRes.iAllOnlineDuration, dataRes.iAllGameDuration);

    // Sent also when the call failed (all zeros then).
    if (!SendReply<USER_GAME_DATA_RES>(lpPlayerNode, dataRes, *lpReq)) {
        __log(_ERROR, "OnUserGameDataRequest", "userid send msg error!");
    }

    __log(_DEBUG, "OnUserGameDataRequest",
          "res[%d], userid[%d],gameid[%d],serverid[%d],result[%d], iControlPriority[%d],"
          "iControlType[%d],iAlreadyControlNum[%d],iNeedControlMoney[%d],iAlreadyControlMoney[%d],"
          "iMinPointLimit[%d],iMaxPointLimit[%d],iControlPro[%d]",
          iResult, ctrlRes.userId, ctrlRes.gameId, ctrlRes.serverId, ctrlRes.iResult,
          ctrlRes.iControlPriority, ctrlRes.iControlType, ctrlRes.iAlreadyControlNum,
          ctrlRes.iNeedControlMoney, ctrlRes.iAlreadyControlMoney, ctrlRes.iMinPointLimit,
          ctrlRes.iMaxPointLimit, ctrlRes.iControlPro);

    if (ctrlRes.iResult != 0)
        return;
    if (!SendReply<CONTROL_PLAYER_RES>(lpPlayerNode, ctrlRes, *lpReq)) {
        __log(_ERROR, "OnUserGameDataRequest", "userid send msg error!");
    }
}

void CQueueServer::OnGameUserDisconnectReq(IPlayerNode* lpPlayerNode, char* buffer,
                                           int64_t length) {
    const auto* lpReq =
        OpenRequest<GAME_USER_DISCONNECT, GameUserDisconnect>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    int iResult = Db().game_user_disconnect_request(lpReq);
    __log(_DEBUG, "OnGameUserDisconnectReq", "userid[%d], res[%d]", lpReq->iUserID, iResult);
}
