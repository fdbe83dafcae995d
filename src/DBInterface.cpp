/*
 * Builds a database connection whose particular behaviour is all data: one constant traits table
 * handed to CDBConnection's constructor, with no logic of its own here.
 */
#include "DBInterface.h"

namespace {

// The nullptr ends the list, so a new state goes in front of it.
const char* const kReopenStates[] = {"HY008", "HYT00", "HY018", nullptr};

const DBConnectionTraits kGameTraits = {
    .lpszSection = "qp_game_user_db",
    .lpszInitStatement = "set sql_warnings=on;",
    .eSuccessLevel = _DEBUG,
    .lpszSuccessFormat = "name[%s], dsn[%s], db.Open() success !",
    .lpszOpenModule = "OpenDSN",
    .lpszReconnectBefore = "reconnect QPGameDataDB, ulExecFlag[%d], errno[%d], info: %s !  1111",
    .lpszReconnectAfter = "reconnect QPGameDataDB, ulExecFlag[%d], errno[%d], info: %s !",
    .lpszReconnectModule = "MqDB::ExecSP",
    .lpszStateModule = "DBAccounts::ExecSP",
    .lpReopenStates = kReopenStates,
    .bStopAtFirstReopenState = true,
};

}  // namespace

CDBInterface::CDBInterface() : CDBConnection(kGameTraits) {}

CDBInterface::~CDBInterface() = default;
