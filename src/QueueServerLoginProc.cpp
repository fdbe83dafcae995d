// Login-server and lobby requests: the account login, which creates the login
// token in Redis and records it in the game user database; the profile
// changes; the lobby login, admitted only with that token; and the refresh of
// the balances after a recharge. Worker thread only (see CQueueServer).
//
// No line written here carries a password, a token or an unmasked identity
// number; every wire text is read within its field's width.
#include <cstring>
#include <string_view>

#include "Common/log.h"
#include "MaskedText.h"
#include "QueueServer.h"
#include "RedisDefine.h"
#include "WireText.h"
#include "lobby_server_msg.h"
#include "login_server_msg.h"

namespace {

// Buffer of a token as the Redis store writes and reads it.
constexpr size_t kTokenBuffer = REDIS_KEY_SIZE;

// The reply fields of an account login, in one line.
void LogLoginReply(LOG_LEVEL eLevel, const tagLobbyAuthenRes_Trans& res) {
    // The WireText temporaries live until the end of the full expression, so each c_str() pointer
    // stays valid for the whole __log call; don't move one into a pointer variable first. The
    // casts give the variadic call the widths that %d and %lld expect. The reply's szPasswdToken
    // is left out on purpose of the list, so keep it out when adding fields.
    __log(eLevel, "HandlerUserLoginReq",
          "cErrorCode[%d] iUserId[%d] iAccountsourceId[%d] szAccountmoblie[%s] szUserName[%s] "
          "szNickName[%s] cGender[%d] iIconNum[%d] szPhotokey[%s] iMemberGrade[%d] "
          "iSpreaderID[%d] iExpValue[%d] llGameCoin[%lld] llBankCoin[%lld] iLotteryNum[%d] "
          "iDiamondNum[%d] iRedpacketNum[%d] iSiteID[%d] szChannelID[%s] szWechatUrl[%s] "
          "szChannelName[%s] szWechatName[%s] szPersonalSignature[%s] iGameId[%d] "
          "iServerId[%d] szServerName[%s] iFriendPropNum[%d] iGeneral[%d] szInviteCode[%s] "
          "iInterUserType[%d] szTgAccount[%s] szCustomAccount[%s]",
          (int)res.cErrorCode, res.iUserId, res.iAccountsourceId,
          WireText(res.szAccountmoblie).c_str(), WireText(res.szUserName).c_str(),
          WireText(res.szNickName).c_str(), (int)res.cGender, res.iIconNum,
          WireText(res.szPhotokey).c_str(), res.iMemberGrade, res.iSpreaderID, res.iExpValue,
          (long long)res.llGameCoin, (long long)res.llBankCoin, res.iLotteryNum, res.iDiamondNum,
          res.iRedpacketNum, res.iSiteID, WireText(res.szChannelID).c_str(),
          WireText(res.szWechatUrl).c_str(), WireText(res.szChannelName).c_str(),
          WireText(res.szWechatName).c_str(), WireText(res.szPersonalSignature).c_str(),
          res.iGameId, res.iServerId, WireText(res.szServerName).c_str(), res.iFriendPropNum,
          res.iGeneral, WireText(res.szInviteCode).c_str(), res.iInterUserType,
          WireText(res.szTgAccount).c_str(), WireText(res.szCustomAccount).c_str());
    // The ancestor names go into a second line, which repeats cErrorCode and iUserId so that the
    // two lines of one login can be matched.
    __log(eLevel, "HandlerUserLoginReq",
          "cErrorCode[%d] iUserId[%d] szAncestorAccountName[%s] szAncestorNickName[%s]",
          (int)res.cErrorCode, res.iUserId, WireText(res.szAncestorAccountName).c_str(),
          WireText(res.szAncestorNickName).c_str());
}

}  // namespace

void CQueueServer::HandlerUserLoginReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length) {
    const auto* lpReq =
        OpenRequest<LOBBY_LOGIN_REQ, tagLobbyAuthenReq_Trans>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;

    tagLobbyAuthenRes_Trans res;
    memset(&res, 0, sizeof(res));
    __log(_DEBUG, "HandlerUserLoginReq",
          "szAccounts[%s] iLoginType[%d] szChannelID[%s] szMachineserial[%s] "
          "iAccountsourceId[%d] iAppserviceId[%d]",
          WireText(lpReq->szAccounts).c_str(), lpReq->iLoginType,
          WireText(lpReq->szChannelID).c_str(), WireText(lpReq->szMachineserial).c_str(),
          lpReq->iAccountsourceId, lpReq->iAppserviceId);

    const int32_t iResult = Db().login_user_login_req(lpReq, &res);
    if (iResult != 0) {
        // A failed call, one that fetched part of a row, or one without a row
        // (nothing validated): refused, and no field of a half-read row goes
        // out. No token is created for it.
        memset(&res, 0, sizeof(res));
        res.cErrorCode = -1;
    }
    LogLoginReply(iResult == 0 ? _DEBUG : _ERROR, res);
    NoteRefusal(res.cErrorCode != 0);

    if (res.cErrorCode == 0) {
        char szToken[kTokenBuffer] = {0};
        m_pQueueRedisServer->CreateLoginToken(res.iUserId, lpReq->szPassword,
                                              sizeof(lpReq->szPassword), szToken, sizeof(szToken));
        if (m_pQueueRedisServer->UpdateUserLoginToken(res.iUserId, szToken)) {
            WireTextCopy(res.szPasswdToken, WireTextView(szToken, sizeof(szToken)));
        } else {
            // The login still succeeds, with an empty token: the login servers
            // rely on the reply.
            __log(_DEBUG, "HandlerUserLoginReq", "userid[%d] insert redis token failed!",
                  res.iUserId);
        }
        explicit_bzero(szToken, sizeof(szToken));
        // Recorded in both cases: an empty token replaces the previous one.
        (void)Db().login_game_user_token_update(res.iUserId, res.szPasswdToken);
    }

    const bool bSent = SendReply<LOBBY_LOGIN_REQ>(lpPlayerNode, res, *lpReq);
    explicit_bzero(res.szPasswdToken, sizeof(res.szPasswdToken));
    if (!bSent) {
        __log(_ERROR, "HandlerUserLoginReq", "send LOBBY_LOGIN_REQ accounts[%s] error!!!",
              WireText(lpReq->szAccounts).c_str());
    }
}

// ---- Profile changes ------------------------------------------------------
// Each: the type's call, -1 in the result field when it could not be run (the
// reply is sent all the same), the requested value echoed.

void CQueueServer::HandlerUserModifyPasswdReq(IPlayerNode* lpPlayerNode, char* buffer,
                                              int64_t length) {
    const auto* lpReq =
        OpenRequest<MODIFY_PASSWORD_REQ, ModifyPassWordReq_trans>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    ModifyPassWordRes_trans res;
    memset(&res, 0, sizeof(res));
    const int32_t iResult = Db().user_modify_passwd_req(lpReq, &res);
    if (iResult != 0)
        res.ucResultType = 0xFF;  // -1 in the one-byte field
    __log(_DEBUG, "HandlerUserModifyPasswdReq", "result[%d], errcode[%d], userid[%d]", iResult,
          (int)res.ucResultType, lpReq->iUserId);
    if (!SendReply<MODIFY_PASSWORD_RES>(lpPlayerNode, res, *lpReq)) {
        __log(_ERROR, "HandlerUserModifyPasswdReq", "userid[%d] send msg error!", lpReq->iUserId);
    }
}

void CQueueServer::HandlerUserNickNameReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length) {
    const auto* lpReq =
        OpenRequest<MODIFY_NICKNAME, ModifyNickNameReq_trans>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    ModifyNickNameRes_trans res;
    memset(&res, 0, sizeof(res));
    const int32_t iResult = Db().user_modify_nickname_req(lpReq, &res);
    if (iResult != 0)
        res.iError = -1;
    __log(_DEBUG, "HandlerUserNickNameReq", "result[%d], errcode[%d], userid[%d]", iResult,
          res.iError, lpReq->iUserId);
    memcpy(res.szNickName, lpReq->szNickName, sizeof(res.szNickName));
    if (!SendReply<MODIFY_NICKNAME>(lpPlayerNode, res, *lpReq)) {
        __log(_ERROR, "HandlerUserNickNameReq", "userid[%d] send msg error!", lpReq->iUserId);
    }
}

void CQueueServer::HandlerUserModifyGenderReq(IPlayerNode* lpPlayerNode, char* buffer,
                                              int64_t length) {
    const auto* lpReq =
        OpenRequest<MODIFY_GENDER, ModifyGenderReq_trans>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    ModifyGenderRes_trans res;
    memset(&res, 0, sizeof(res));
    const int32_t iResult = Db().user_modify_gender_req(lpReq, &res);
    if (iResult != 0)
        res.iError = -1;
    __log(_DEBUG, "HandlerUserModifyGenderReq", "result[%d], errcode[%d], userid[%d], iGender[%d]",
          iResult, res.iError, lpReq->iUserId, lpReq->iGender);
    res.iGender = lpReq->iGender;
    if (!SendReply<MODIFY_GENDER>(lpPlayerNode, res, *lpReq)) {
        __log(_ERROR, "HandlerUserModifyGenderReq", "userid[%d] send msg error!", lpReq->iUserId);
    }
}

void CQueueServer::HandlerUserModifyPersonalSignatureReq(IPlayerNode* lpPlayerNode, char* buffer,
                                                         int64_t length) {
    const auto* lpReq = OpenRequest<MODIFY_PERSONAL_SIGNATURE, ModifyPersonalSignatureReq_trans>(
        lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    ModifyPersonalSignatureRes_trans res;
    memset(&res, 0, sizeof(res));
    const int32_t iResult = Db().user_modify_personal_signature_req(lpReq, &res);
    if (iResult != 0)
        res.iError = -1;
    __log(_DEBUG, "HandlerUserModifyPersonalSignatureReq", "result[%d], errcode[%d], userid[%d]",
          iResult, res.iError, lpReq->iUserId);
    memcpy(res.szPersonalSignature, lpReq->szPersonalSignature, sizeof(res.szPersonalSignature));
    if (!SendReply<MODIFY_PERSONAL_SIGNATURE>(lpPlayerNode, res, *lpReq)) {
        __log(_ERROR, "HandlerUserModifyPersonalSignatureReq", "userid[%d] send msg error!",
              lpReq->iUserId);
    }
}

void CQueueServer::HandlerUserModifyFaceIdReq(IPlayerNode* lpPlayerNode, char* buffer,
                                              int64_t length) {
    const auto* lpReq =
        OpenRequest<MODIFY_FACE_ID, ModifyFaceIdReq_trans>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    ModifyFaceIdRes_trans res;
    memset(&res, 0, sizeof(res));
    const int32_t iResult = Db().user_modify_faceid_req(lpReq, &res);
    if (iResult != 0)
        res.iError = -1;
    __log(_DEBUG, "HandlerUserModifyFaceIdReq", "result[%d], errcode[%d], userid[%d], faceid[%d]",
          iResult, res.iError, lpReq->iUserId, lpReq->iFaceId);
    res.iFaceId = lpReq->iFaceId;
    if (!SendReply<MODIFY_FACE_ID>(lpPlayerNode, res, *lpReq)) {
        __log(_ERROR, "HandlerUserModifyFaceIdReq", "userid[%d] send msg error!", lpReq->iUserId);
        return;
    }
    __log(_DEBUG, "HandlerUserModifyFaceIdReq", "userid[%d] send msg:%x, size:%d sucess!",
          lpReq->iUserId, (unsigned)MODIFY_FACE_ID, (int)sizeof(res));
}

void CQueueServer::HandlerUserBindingMobileReq(IPlayerNode* lpPlayerNode, char* buffer,
                                               int64_t length) {
    const auto* lpReq =
        OpenRequest<BINDING_MOBILE, BindingMobileReq_trans>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    BindingMobileRes_trans res;
    memset(&res, 0, sizeof(res));
    const int32_t iResult = Db().user_binding_mobile_req(lpReq, &res);
    if (iResult != 0)
        res.iError = -1;
    __log(_DEBUG, "HandlerUserBindingMobileReq", "result[%d], errcode[%d], userid[%d]", iResult,
          res.iError, lpReq->iUserId);
    memcpy(res.szMobileNumber, lpReq->szMobileNumber, sizeof(res.szMobileNumber));
    if (!SendReply<BINDING_MOBILE>(lpPlayerNode, res, *lpReq)) {
        __log(_ERROR, "HandlerUserBindingMobileReq", "userid[%d] send msg error!", lpReq->iUserId);
        return;
    }
    __log(_DEBUG, "HandlerUserBindingMobileReq", "userid[%d] send msg:%x, size:%d sucess!",
          lpReq->iUserId, (unsigned)BINDING_MOBILE, (int)sizeof(res));
}

void CQueueServer::HandlerUserRealNameAuthenReq(IPlayerNode* lpPlayerNode, char* buffer,
                                                int64_t length) {
    const auto* lpReq =
        OpenRequest<REALNAME_AUTHEN, RealNameAuthenReq_trans>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    RealNameAuthenRes_trans res;
    memset(&res, 0, sizeof(res));
    const int32_t iResult = Db().user_realname_authen_req(lpReq, &res);
    if (iResult != 0)
        res.iError = -1;
    __log(_DEBUG, "HandlerUserRealNameAuthenReq", "result[%d], errcode[%d], userid[%d]", iResult,
          res.iError, lpReq->iUserId);
    memcpy(res.szRealName, lpReq->szRealName, sizeof(res.szRealName));
    memcpy(res.szIdentity, lpReq->szIdentity, sizeof(res.szIdentity));
    if (!SendReply<REALNAME_AUTHEN>(lpPlayerNode, res, *lpReq)) {
        __log(_ERROR, "HandlerUserRealNameAuthenReq", "userid[%d] send msg error!", lpReq->iUserId);
        return;
    }
    __log(_DEBUG, "HandlerUserRealNameAuthenReq", "userid[%d] send msg:%x, size:%d sucess!",
          lpReq->iUserId, (unsigned)REALNAME_AUTHEN, (int)sizeof(res));
}

void CQueueServer::HandlerUserModifyFaceFrameReq(IPlayerNode* lpPlayerNode, char* buffer,
                                                 int64_t length) {
    const auto* lpReq =
        OpenRequest<MODIFY_FACE_FRAME, ModifyFaceFrameReq_trans>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    ModifyFaceFrameRes_trans res;
    memset(&res, 0, sizeof(res));
    const int32_t iResult = Db().user_modify_face_frame_req(lpReq, &res);
    if (iResult != 0)
        res.iError = -1;
    __log(_DEBUG, "HandlerUserModifyFaceFrameReq",
          "result[%d], errcode[%d], userid[%d], frameid[%d]", iResult, res.iError, lpReq->iUserId,
          lpReq->iFrameId);
    res.iFrameId = lpReq->iFrameId;
    if (!SendReply<MODIFY_FACE_FRAME>(lpPlayerNode, res, *lpReq)) {
        __log(_ERROR, "HandlerUserModifyFaceFrameReq", "userid[%d] send msg error!",
              lpReq->iUserId);
        return;
    }
    __log(_DEBUG, "HandlerUserModifyFaceFrameReq", "userid[%d] send msg:%x, size:%d sucess!",
          lpReq->iUserId, (unsigned)MODIFY_FACE_FRAME, (int)sizeof(res));
}

// ---- Lobby ------------------------------------------------------------------

void CQueueServer::HandleLobbyServerLogin(IPlayerNode* lpPlayerNode, char* buffer, int64_t length) {
    const auto* lpReq = OpenRequest<USER_INFO_REQ, UserInfoReq>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    UserInfoRes res;
    memset(&res, 0, sizeof(res));

    // The check only reads the token: it is neither deleted nor renewed.
    char szStored[kTokenBuffer] = {0};
    if (!m_pQueueRedisServer->SelectUserLoginToken(lpReq->userID, szStored, sizeof(szStored)) ||
        szStored[0] == '\0') {
        // No token, also when Redis cannot be reached; an empty stored value
        // admits nobody (an empty presented token would match it).
        res.cError = 2;
    } else if (WireText(lpReq->szPasswdToken).view() != WireTextView(szStored, sizeof(szStored))) {
        // Byte by byte, letter case included; the presented token is read
        // within its 33 bytes.
        res.cError = 1;
    } else {
        const int32_t iResult = Db().user_lobby_login_req(lpReq->userID, &res);
        if (iResult != 0) {
            // Nothing of a half-read row goes out.
            memset(&res, 0, sizeof(res));
        }
        res.cError = static_cast<unsigned char>(iResult & 0xFF);
        __log(res.cError == 0 ? _DEBUG : _WARN, "HandleLobbyServerLogin",
              "userid:%d, cError:%d, controlnum:%lld, iMachineIndex:%d, iPlayGameTime:%d, "
              "iAllYuanBaoAmount:%d, iAccountsourceid:%d, isBindingmobile:%d, "
              "iFriendPropNum[%d] gamecoin[%lld] bankcoin[%lld] outaccount[%s] teamtag[%d] "
              "lianyunflag[%d] regtype[%d]",
              lpReq->userID, (int)res.cError, (long long)res.llControlNum, res.iMachineIndex,
              res.iPlayGameTime, res.iAllYuanBaoAmount, res.iAccountsourceid,
              (int)res.isBindingmobile, res.iFriendPropNum, (long long)res.llGameCoin,
              (long long)res.llBankCoin, WireText(res.szOutAccount).c_str(), res.iTeamTag,
              res.iLianyunFlag, (int)res.usRegisterType);
    }
    explicit_bzero(szStored, sizeof(szStored));

    (void)SendReply<USER_INFO_RES>(lpPlayerNode, res, *lpReq);
    __log(res.cError == 0 ? _DEBUG : _WARN, "HandleLobbyServerLogin",
          "userid[%d] lobby login cError[%d]", lpReq->userID, (int)res.cError);
}

void CQueueServer::HandlerLobbyRechargeRefreshCoin(IPlayerNode* lpPlayerNode, char* buffer,
                                                   int64_t length) {
    const auto* lpReq =
        OpenRequest<RECHARGE_REFRESH_REQ, RechargeRefresReq_trans>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    RechargeRefresRes_trans res;
    memset(&res, 0, sizeof(res));
    const int32_t iResult = Db().user_recharge_refresh_coin_req(lpReq, &res);
    if (iResult != 0)
        return;  // no reply: the lobby keeps the balances it shows
    __log(_DEBUG, "HandlerLobbyRechargeRefreshCoin",
          "result[%d],  userid[%d], iError[%d],gamecoin[%lld] bankcoin[%lld] recharge[%lld]",
          iResult, lpReq->iUserId, res.iError, (long long)res.llCurGameCoin,
          (long long)res.llBankCoin, (long long)res.llTotalRechageNum);
    res.iUserId = lpReq->iUserId;
    if (!SendReply<RECHARGE_REFRESH_RES>(lpPlayerNode, res, *lpReq)) {
        __log(_ERROR, "HandlerLobbyRechargeRefreshCoin", "userid[%d] send msg error!",
              lpReq->iUserId);
        return;
    }
    __log(_DEBUG, "HandlerLobbyRechargeRefreshCoin", "userid[%d] send msg:%x, size:%d sucess!",
          lpReq->iUserId, (unsigned)RECHARGE_REFRESH_RES, (int)sizeof(res));
}
