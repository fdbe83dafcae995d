// Robot accounts and the restart clean-up: a game server asks for robot
// account ids within a coin range, has the status of one robot account
// cleared, and, after a restart, has the status of every account it held
// cleared in the database and in the Redis online lists.
//
// Only the robot request is answered, and only when its procedure succeeded.
// Messages shorter than their body are refused by the length rule of their
// row (a longer tail is ignored).
//
// Worker thread only (see CQueueServer).
#include <cstring>
#include <memory>

#include "Common/log.h"
#include "QueueServer.h"
#include "queue_msg.h"

void CQueueServer::HandleGameRobotAccountRequest(IPlayerNode* lpPlayerNode, char* buffer,
                                                 int64_t length) {
    if (lpPlayerNode == nullptr || buffer == nullptr) {
        __log(_ERROR, "HandleGameRobotAccountRequest", "playernode or buffer is nil.");
        return;
    }
    const auto* lpOpened =
        OpenRequest<GAME_ROBOT_ACCOUNT_REQ, GameRobotAccountRequest>(lpPlayerNode, buffer, length);
    if (lpOpened == nullptr)
        return;
    // The count is bounded in a copy: the reply holds at most 1021 ids, and a
    // negative count asks for none.
    GameRobotAccountRequest req;
    memcpy(&req, lpOpened, sizeof(req));
    if (req.iRobotCount > GAME_ROBOT_MAX_COUNT)
        req.iRobotCount = GAME_ROBOT_MAX_COUNT;
    if (req.iRobotCount < 0)
        req.iRobotCount = 0;

    // 4096 bytes: too large for comfort on the worker's stack frame of every
    // request, so it lives on the heap for this call.
    auto lpRes = std::make_unique<GameRobotAccountResponse>();
    memset(lpRes.get(), 0, sizeof(*lpRes));
    const int64_t llResult = Db().game_robot_account_data_request(&req, lpRes.get());
    if (llResult != 0 && Db().MoveOutcomeUnknown()) {
        __log(_ERROR, "HandleGameRobotAccountRequest",
              "gameid[%d] serverid[%d] type[0x%04X] robotcount[%d]: the call may have reached the "
              "database and is not run again, its outcome is unknown; robots may be left marked "
              "in use",
              req.iGameID, req.iServerID, static_cast<unsigned>(GAME_ROBOT_ACCOUNT_REQ),
              req.iRobotCount);
    }
    const int iLength = 4 * (lpRes->iRobotCount + 3);
    bool bSent = false;
    if (llResult == 0) {
        // The reply carries no routing values: only its count and ids.
        bSent = SendOut(lpPlayerNode, GAME_ROBOT_ACCOUNT_RES,
                        reinterpret_cast<const char*>(lpRes.get()), iLength, 0);
        if (!bSent)
            __log(_ERROR, "HandleGameRobotAccountRequest", "send msg error!");
    }
    __log(llResult == 0 ? _DEBUG : _ERROR, "HandleGameRobotAccountRequest",
          "result[%d] gameid[%d] serverid[%d] coinlimit[%lld-%lld], robotcount[%d]->getcount[%d] "
          "maxrobotcount[%d] clear[%d], send length[%d].",
          (int)llResult, req.iGameID, req.iServerID, (long long)req.lMinCoinLimit,
          (long long)req.lMaxCoinLimit, req.iRobotCount, lpRes->iRobotCount, GAME_ROBOT_MAX_COUNT,
          (int)req.ucNeedClear, iLength);
}

void CQueueServer::HandleGameRobotClearStatusReq(IPlayerNode* lpPlayerNode, char* buffer,
                                                 int64_t length) {
    if (lpPlayerNode == nullptr || buffer == nullptr) {
        __log(_ERROR, "HandleGameRobotClearStatusReq", "node is nil.");
        return;
    }
    const auto* lpReq =
        OpenRequest<GAME_ROBOT_STATUS_CLEAR, GameRobotStatusClearMsg>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    const int iResult = Db().game_robot_status_clear(lpReq);
    __log(_DEBUG, "HandleGameRobotClearStatusReq", "result[%d] gameid[%d] serverid[%d] userid[%d].",
          iResult, lpReq->iGameID, lpReq->iServerID, lpReq->iUserID);
}

void CQueueServer::HandleRestartGameClearStatusReq(IPlayerNode* lpPlayerNode, char* buffer,
                                                   int64_t length) {
    if (lpPlayerNode == nullptr || buffer == nullptr) {
        __log(_ERROR, "HandleRestartGameClearStatusReq", "node is nil.");
        return;
    }
    const auto* lpReq = OpenRequest<GAME_RESTART_STATUS_CLEAR, GameRestartStatusClearMsg>(
        lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    // The database first, then the online lists, whatever the database said.
    const int iResult = Db().game_restart_account_status_clear(lpReq->iServerID);
    m_pQueueRedisServer->DelOnLineByServerID(lpReq->iServerID);
    __log(_DEBUG, "HandleRestartGameClearStatusReq", "result[%d] serverid[%d] clear game status.",
          iResult, lpReq->iServerID);
}
