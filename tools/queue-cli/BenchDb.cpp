// queue-cli bench-db: measures what one stored-procedure call costs on the
// game-side connection classes, against the databases of a QueueServer.cfg.
// It runs the web game balance read ("web_game_kq.get_web_game_coin", one
// INT parameter, one BIGINT column) in five ways:
//   execsp     DBWebGame::get_webgame_coin, as every request runs it (the
//              statement kept from the first call, bind, execute, fetch);
//   checked    liveness check, prepare, bind, execute, fetch at every call,
//              written out here independently of the service's
//              stored-procedure runner;
//   no-check   the same without the liveness check;
//   prepared   prepared once, then executed again (no prepare per call);
//   liveness   the liveness check (SQL_ATTR_CONNECTION_DEAD) alone.
// and prints calls per second and microseconds per call for each.
//
// With --call compete-lobby it runs the lobby's tournament figures instead
// ("qp_game_compete_db.compete_lobby_user_info_request", one INT parameter,
// one row of nine columns) on the game database connection (CDBInterface),
// execsp being CDBInterface::compete_lobby_user_info_request: the database
// side of request 0xA005. With --call game-data it runs the game data read
// ("qp_game_data_db.game_login_gamedata_select_646", four parameters, one row
// of thirty columns, game 1, server 1), execsp being
// CDBInterface::user_game_data_request: the database side of request 0xD080.
// With --call game-login it runs the three procedures of a game login
// (request 0x00D1, game 1, server 1, the token of --token) one after the
// other: the login check ("qp_game_user_db.game_user_login_validate_select_vesk")
// and the game data read on the game database connection, the web game
// balance on the web-game one. execsp is the service's three methods;
// prepared is the three calls each prepared once on a statement of its own,
// every column bound as text; one call of either is the whole login.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "AesLib/aes.h"
#include "CliFiles.h"
#include "Command.h"
#include "Common/IniFile.h"
#include "Common/log.h"
#include "Progress.h"
#include "lobby_server_msg.h"
#include "queue_msg.h"
#include "src/DBInterface.h"
#include "src/DBWebGame.h"

namespace {

const char kUsage[] =
    "bench-db --config PATH [--count N] [--user ID] [--token TEXT] "
    "[--call web-coin|compete-lobby|game-data|game-login] [--loops all|prepared]  time "
    "stored-procedure calls on the web_game_db (or the game database) connection; game-login: "
    "the three calls of a game login (token default: the user id in 32 digits); --loops "
    "prepared: only the prepared-once loop (compete-lobby, game-data)";

const char kCall[] = "{call web_game_kq.get_web_game_coin(?)}";
const char kLobbyCall[] = "{call qp_game_compete_db.compete_lobby_user_info_request(?)}";
const char kGameDataCall[] = "{call qp_game_data_db.game_login_gamedata_select_646(?,?,?,?)}";
constexpr uint64_t kGameDataColumns = 30;
const char kLoginCall[] =
    "{call qp_game_user_db.game_user_login_validate_select_vesk(?,?,?,?,?,?)}";

// The nine columns of the lobby figures, bound as the service binds them.
struct LobbyRow {
    int32_t i[6] = {};
    uint8_t ucDisconnect = 0;
    uint16_t usPort = 0;
    char szIp[16] = {};
    int64_t llInd[9] = {};
};

int Usage(const char* lpszMessage) {
    fprintf(stderr, "queue-cli bench-db: %s\nusage: queue-cli %s\n", lpszMessage, kUsage);
    return 2;
}

// One procedure call as the loops below make it: the text, and how its
// parameters and result columns are bound.
struct BenchCall {
    const char* lpszText;
    std::function<bool(ODBCContext&)> bindParams;
    std::function<bool(ODBCContext&)> bindColumns;
};

// One call on ctx without the liveness check, prepared first or executed
// again as prepared before; true when it ran and delivered its row (or none).
bool RunCall(ODBCContext& ctx, const BenchCall& call, bool bPrepare) {
    if (bPrepare) {
        if (!ODBCSucceeded(ctx.SQLPrepare(call.lpszText, 0)) || !call.bindParams(ctx))
            return false;
    } else {
        SQLFreeStmt(ctx.Handle(), SQL_CLOSE);
    }
    if (!ODBCSucceeded(ctx.SQLExec(0)) || !call.bindColumns(ctx))
        return false;
    const int64_t rc = ctx.FetchNext();
    if (!ODBCSucceeded(rc) && rc != SQL_NO_DATA)
        return false;
    ctx.SQLMoreResults();
    return true;
}

bool BindInt(ODBCContext& ctx, uint64_t ulNumber, int32_t& iValue) {
    return ODBCSucceeded(ctx.BindParam(ulNumber, &iValue, 0, nullptr, 0, 0, SQL_INTEGER,
                                       SQL_C_SLONG, SQL_PARAM_INPUT));
}

// Runs fn count times; prints its rate. False when a call failed.
bool Measure(const char* lpszName, long lCount, const std::function<bool()>& fn) {
    ProgressLine progress(lpszName, "calls");
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < lCount; ++i) {
        if (!fn()) {
            fprintf(stderr, "queue-cli bench-db: %s: call %ld failed\n", lpszName, i + 1);
            return false;
        }
        progress.Tick(i + 1);
    }
    const double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("%-10s %8ld calls  %10.0f calls/s  %8.1f us/call\n", lpszName, lCount, lCount / dSeconds,
           dSeconds * 1e6 / lCount);
    return true;
}

// The four loops over one call: the connection's own method (execsp), the
// same call prepared each time without the liveness check, prepared once,
// and the liveness check alone.
// Only the prepared-once loop (--loops prepared): several such processes
// side by side measure what the database gives parallel callers.
bool g_bPreparedOnly = false;

bool MeasureAll(CDBConnection& db, long lCount, const BenchCall& call,
                const std::function<bool()>& execsp) {
    ODBCContext& ctx = db.Statement();
    if (g_bPreparedOnly) {
        return RunCall(ctx, call, true) &&
               Measure("prepared", lCount, [&] { return RunCall(ctx, call, false); });
    }
    return Measure("execsp", lCount, execsp) &&
           Measure("checked", lCount,
                   [&] { return !db.Connection().IsDisconnect() && RunCall(ctx, call, true); }) &&
           Measure("no-check", lCount, [&] { return RunCall(ctx, call, true); }) &&
           RunCall(ctx, call, true) &&
           Measure("prepared", lCount, [&] { return RunCall(ctx, call, false); }) &&
           Measure("liveness", lCount, [&] { return !db.Connection().IsDisconnect(); });
}

// The lobby figures on the game database connection.
int RunLobby(CDBInterface& db, long lCount, int32_t iUserID) {
    CompeteLobbyUserInfoReq req;
    memset(&req, 0, sizeof(req));
    req.iUserID = iUserID;
    CompeteLobbyUserInfoRes res;
    LobbyRow row;
    const BenchCall call = {
        kLobbyCall,
        [&](ODBCContext& ctx) { return BindInt(ctx, 1, iUserID); },
        [&](ODBCContext& ctx) {
            for (uint64_t c = 0; c < 6; ++c) {
                if (!ODBCSucceeded(
                        ctx.BindColumn(c + 1, &row.i[c], 0, &row.llInd[c], SQL_C_SLONG))) {
                    return false;
                }
            }
            return ODBCSucceeded(
                       ctx.BindColumn(7, &row.ucDisconnect, 0, &row.llInd[6], SQL_C_UTINYINT)) &&
                   ODBCSucceeded(ctx.BindColumn(8, &row.usPort, 0, &row.llInd[7], SQL_C_USHORT)) &&
                   ODBCSucceeded(
                       ctx.BindColumn(9, row.szIp, sizeof(row.szIp), &row.llInd[8], SQL_C_CHAR));
        },
    };
    return MeasureAll(db, lCount, call,
                      [&] {
                          memset(&res, 0, sizeof(res));
                          return db.compete_lobby_user_info_request(&req, &res) == 0;
                      })
               ? 0
               : 1;
}

// The game data read of a game login on the game database connection:
// thirty INT and BIGINT columns, bound into one array of 64-bit values.
int RunGameData(CDBInterface& db, long lCount, int32_t iUserID) {
    UserGameDataReq req;
    memset(&req, 0, sizeof(req));
    req.iUserID = iUserID;
    req.iGameID = 1;
    req.iServerID = 1;
    snprintf(req.szLoginIP, sizeof(req.szLoginIP), "127.0.0.1");
    UserGameDataRes data;
    ControlPlayerRes ctrl;
    int32_t iGameID = req.iGameID;
    int32_t iServerID = req.iServerID;
    int64_t llColumns[kGameDataColumns] = {};
    const BenchCall call = {
        kGameDataCall,
        [&](ODBCContext& ctx) {
            return BindInt(ctx, 1, iUserID) && BindInt(ctx, 2, iGameID) &&
                   BindInt(ctx, 3, iServerID) &&
                   ODBCSucceeded(ctx.BindParam(4, req.szLoginIP, sizeof(req.szLoginIP), nullptr,
                                               sizeof(req.szLoginIP), 0, SQL_VARCHAR, SQL_C_CHAR,
                                               SQL_PARAM_INPUT));
        },
        [&](ODBCContext& ctx) {
            for (uint64_t c = 0; c < kGameDataColumns; ++c) {
                if (!ODBCSucceeded(ctx.BindColumn(c + 1, &llColumns[c], 0, nullptr, SQL_C_SBIGINT)))
                    return false;
            }
            return true;
        },
    };
    return MeasureAll(db, lCount, call,
                      [&] {
                          memset(&data, 0, sizeof(data));
                          memset(&ctrl, 0, sizeof(ctrl));
                          return db.user_game_data_request(&req, &data, &ctrl) == 0;
                      })
               ? 0
               : 1;
}

// Every column of the statement's result bound as text, for the calls whose
// rows are only read through.
struct TextColumns {
    static constexpr SQLSMALLINT kMax = 64;
    char szCol[kMax][320] = {};
    int64_t llInd[kMax] = {};

    bool Bind(ODBCContext& ctx) {
        SQLSMALLINT iCols = 0;
        if (!SQL_SUCCEEDED(SQLNumResultCols(ctx.Handle(), &iCols)) || iCols > kMax)
            return false;
        for (SQLSMALLINT c = 0; c < iCols; ++c) {
            if (!ODBCSucceeded(ctx.BindColumn(static_cast<uint64_t>(c) + 1, szCol[c],
                                              sizeof(szCol[c]), &llInd[c], SQL_C_CHAR))) {
                return false;
            }
        }
        return true;
    }
};

// One game login through the service's methods: the requests, filled once,
// and the replies, cleared before each login.
struct ServiceLogin {
    GameUserLoginReq req;
    UserGameDataReq dataReq;
    GameUserLoginSSRes ssRes;
    GameUserLoginErrRes errRes;
    UserGameDataRes data;
    ControlPlayerRes ctrl;
    int64_t llCoin = 0;

    ServiceLogin(int32_t iUserID, const std::string& strToken) {
        memset(&req, 0, sizeof(req));
        req.iUserID = iUserID;
        req.iGameID = 1;
        req.iServerID = 1;
        snprintf(req.szToken, sizeof(req.szToken), "%s", strToken.c_str());
        snprintf(req.szLoginIP, sizeof(req.szLoginIP), "127.0.0.1");
        memset(&dataReq, 0, sizeof(dataReq));
        dataReq.iUserID = iUserID;
        dataReq.iGameID = req.iGameID;
        dataReq.iServerID = req.iServerID;
        memcpy(dataReq.szLoginIP, req.szLoginIP, sizeof(dataReq.szLoginIP));
    }

    bool Exec(CDBInterface& db, DBWebGame& web) {
        memset(&ssRes, 0, sizeof(ssRes));
        memset(&errRes, 0, sizeof(errRes));
        memset(&data, 0, sizeof(data));
        memset(&ctrl, 0, sizeof(ctrl));
        return db.game_user_login_request(&req, &ssRes, &errRes) == 0 &&
               web.get_webgame_coin(req.iUserID, llCoin) == 0 &&
               db.user_game_data_request(&dataReq, &data, &ctrl) == 0;
    }
};

// The game login's procedures as calls prepared once each, measured after
// the service's methods (execsp). The calls bind the parameters by address:
// they live here for the calls' whole life.
int MeasurePreparedLogin(CDBInterface& db, DBWebGame& web, long lCount, GameUserLoginReq& req,
                         const std::function<bool()>& execsp) {
    int32_t iUserID = req.iUserID, iGameID = req.iGameID, iServerID = req.iServerID, iZero = 0;
    TextColumns cols;
    const BenchCall login = {
        kLoginCall,
        [&](ODBCContext& ctx) {
            return BindInt(ctx, 1, iUserID) && BindInt(ctx, 2, iGameID) &&
                   BindInt(ctx, 3, iServerID) && BindInt(ctx, 4, iZero) && BindInt(ctx, 5, iZero) &&
                   ODBCSucceeded(ctx.BindParam(6, req.szToken, sizeof(req.szToken), nullptr,
                                               sizeof(req.szToken), 0, SQL_VARCHAR, SQL_C_CHAR,
                                               SQL_PARAM_INPUT));
        },
        [&](ODBCContext& ctx) { return cols.Bind(ctx); },
    };
    const BenchCall coin = {
        kCall,
        [&](ODBCContext& ctx) { return BindInt(ctx, 1, iUserID); },
        [&](ODBCContext& ctx) { return cols.Bind(ctx); },
    };
    const BenchCall gameData = {
        kGameDataCall,
        [&](ODBCContext& ctx) {
            return BindInt(ctx, 1, iUserID) && BindInt(ctx, 2, iGameID) &&
                   BindInt(ctx, 3, iServerID) &&
                   ODBCSucceeded(ctx.BindParam(4, req.szLoginIP, sizeof(req.szLoginIP), nullptr,
                                               sizeof(req.szLoginIP), 0, SQL_VARCHAR, SQL_C_CHAR,
                                               SQL_PARAM_INPUT));
        },
        [&](ODBCContext& ctx) { return cols.Bind(ctx); },
    };
    // A statement of its own for each procedure, so that each stays prepared.
    ODBCContext ctxLogin, ctxCoin, ctxData;
    if (!ctxLogin.Initialize(&db.Connection()) || !ctxData.Initialize(&db.Connection()) ||
        !ctxCoin.Initialize(&web.Connection()) || !RunCall(ctxLogin, login, true) ||
        !RunCall(ctxCoin, coin, true) || !RunCall(ctxData, gameData, true)) {
        fprintf(stderr, "queue-cli bench-db: preparing the game login's calls failed\n");
        return 1;
    }
    return Measure("execsp", lCount, execsp) &&
                   Measure("prepared", lCount,
                           [&] {
                               return RunCall(ctxLogin, login, false) &&
                                      RunCall(ctxCoin, coin, false) &&
                                      RunCall(ctxData, gameData, false);
                           })
               ? 0
               : 1;
}

// The three procedures of a game login, as the service's methods and as
// calls prepared once each.
int RunGameLogin(CDBInterface& db, DBWebGame& web, long lCount, int32_t iUserID,
                 const std::string& strToken) {
    ServiceLogin service(iUserID, strToken);
    const std::function<bool()> execsp = [&] { return service.Exec(db, web); };
    if (!execsp() || service.ssRes.iErrCode != 0 || service.errRes.iGameID != 0 ||
        service.errRes.iServerID != 0) {
        fprintf(stderr,
                "queue-cli bench-db: the game login of user %d is refused (code %d, online at "
                "game %d server %d): check --user and --token\n",
                iUserID, service.ssRes.iErrCode, service.errRes.iGameID, service.errRes.iServerID);
        return 1;
    }
    return MeasurePreparedLogin(db, web, lCount, service.req, execsp);
}

struct Options {
    const char* lpszConfig = nullptr;
    long lCount = 20000;
    int32_t iUserID = 1;
    const char* lpszCall = "web-coin";
    std::string strToken;
};

// 0 when the command line is sound; otherwise Usage's status.
int ParseOptions(int argc, char** argv, Options& opt) {
    for (int i = 1; i < argc; ++i) {
        if (i + 1 >= argc)
            return Usage("option without value");
        if (strcmp(argv[i], "--config") == 0) {
            opt.lpszConfig = argv[++i];
        } else if (strcmp(argv[i], "--count") == 0) {
            opt.lCount = strtol(argv[++i], nullptr, 10);
        } else if (strcmp(argv[i], "--user") == 0) {
            opt.iUserID = static_cast<int32_t>(strtol(argv[++i], nullptr, 10));
        } else if (strcmp(argv[i], "--call") == 0) {
            opt.lpszCall = argv[++i];
        } else if (strcmp(argv[i], "--token") == 0) {
            opt.strToken = argv[++i];
        } else if (strcmp(argv[i], "--loops") == 0) {
            const char* lpszLoops = argv[++i];
            if (strcmp(lpszLoops, "prepared") != 0 && strcmp(lpszLoops, "all") != 0)
                return Usage("--loops is all or prepared");
            g_bPreparedOnly = strcmp(lpszLoops, "prepared") == 0;
        } else {
            return Usage("unknown option");
        }
    }
    if (opt.lpszConfig == nullptr)
        return Usage("--config is required");
    if (opt.lCount <= 0)
        return Usage("--count must be above 0");
    return 0;
}

// The configuration and the key; false, said on stderr, when either fails.
bool LoadConfig(const char* lpszConfig) {
    std::string strError;
    if (!ReadableFile(lpszConfig, "the configuration file", strError)) {
        fprintf(stderr, "queue-cli bench-db: %s\n", strError.c_str());
        return false;
    }
    if (g_cfg.InitFile(lpszConfig) != 1) {
        fprintf(stderr, "queue-cli bench-db: cannot read %s\n", lpszConfig);
        return false;
    }
    // The connection classes name what failed (the key, the section and data
    // source, the ODBC driver's message) in their _ERROR lines: show those.
    g_log.SetConsole(stderr);
    g_log.SetLevel(_ERROR);
    return aes_load_key(g_cfg);
}

int RunGameLoginCall(const Options& opt) {
    std::string strToken = opt.strToken;
    if (strToken.empty()) {
        char szToken[33];
        snprintf(szToken, sizeof(szToken), "%032d", opt.iUserID);
        strToken = szToken;
    }
    CDBInterface db;
    DBWebGame web;
    if (!db.Open() || !web.Open()) {
        fprintf(stderr, "queue-cli bench-db: qp_game_user_db or web_game_db does not open\n");
        return 1;
    }
    return RunGameLogin(db, web, opt.lCount, opt.iUserID, strToken);
}

int RunUserDbCall(const Options& opt) {
    CDBInterface db;
    if (!db.Open()) {
        fprintf(stderr, "queue-cli bench-db: qp_game_user_db does not open\n");
        return 1;
    }
    return opt.lpszCall[0] == 'c' ? RunLobby(db, opt.lCount, opt.iUserID)
                                  : RunGameData(db, opt.lCount, opt.iUserID);
}

int RunWebCoin(long lCount, int32_t iUserID) {
    DBWebGame web;
    if (!web.Open()) {
        fprintf(stderr, "queue-cli bench-db: web_game_db does not open\n");
        return 1;
    }
    int64_t llCoin = 0;
    const BenchCall call = {
        kCall,
        [&](ODBCContext& ctx) { return BindInt(ctx, 1, iUserID); },
        [&](ODBCContext& ctx) {
            return ODBCSucceeded(ctx.BindColumns(1, &llCoin, 0, nullptr, SQL_C_SBIGINT));
        },
    };
    return MeasureAll(web, lCount, call, [&] { return web.get_webgame_coin(iUserID, llCoin) == 0; })
               ? 0
               : 1;
}

int Run(int argc, char** argv) {
    Options opt;
    const int iStatus = ParseOptions(argc, argv, opt);
    if (iStatus != 0)
        return iStatus;
    if (!LoadConfig(opt.lpszConfig))
        return 1;
    if (strcmp(opt.lpszCall, "game-login") == 0)
        return RunGameLoginCall(opt);
    if (strcmp(opt.lpszCall, "compete-lobby") == 0 || strcmp(opt.lpszCall, "game-data") == 0)
        return RunUserDbCall(opt);
    if (strcmp(opt.lpszCall, "web-coin") != 0)
        return Usage("--call wants web-coin, compete-lobby, game-data or game-login");
    return RunWebCoin(opt.lCount, opt.iUserID);
}

}  // namespace

QUEUE_CLI_COMMAND(bench_db, "bench-db", kUsage, Run);
