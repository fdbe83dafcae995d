// The driver's error text of every call that carries a password, a token or
// a code, through the running service: each call is made to fail with a real
// driver error that quotes the secret value, and no part of the value may
// reach the log.
//
// A byte that is no text of the columns' character set makes the server
// refuse a parameter with "Incorrect string value: '\xFF<five bytes>...'";
// the login token, which the service makes itself, is refused by a token
// column of the wrong type ("Incorrect date value: '<token>'").
#include <signal.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BankTestSupport.h"
#include "QsStack.h"
#include "RedisTestSupport.h"
#include "TestSecrets.h"
#include "login_server_msg.h"
#include "queue_msg.h"
#include "server_queue_compete_msg.h"
#include "signup_queue_msg.h"
#include "tests/integration/support/PackedValue.h"

namespace qs_test {
namespace {

// Users of this suite: 43150 to 43159 (of the bank range).
constexpr int kUser = 43150;
constexpr int kTokenUser = 43151;
// The secret behind the refused byte: the five characters the driver quotes.
const std::string kRefused = kSecretUnreadable;
const std::string kShown = kSecretUnreadableShown;
const char* const kLoginPwd = kSecretAccountPwd;

template <class T>
std::vector<uint8_t> Bytes(const T& msg) {
    std::vector<uint8_t> v(sizeof(T));
    memcpy(v.data(), &msg, sizeof(T));
    return v;
}

template <size_t N>
void Put(char (&szField)[N], const std::string& str) {
    memset(szField, 0, N);
    memcpy(szField, str.data(), std::min(N, str.size()));
}

struct SecretCall {
    const char* lpszProcedure;  // the call that carries the secret
    const char* lpszModule;     // the method that logs its driver text
    bool bTextLogged;           // false: its line names the user only
    uint16_t usType;
    std::vector<uint8_t> req;
    uint16_t usReplyType;  // 0: no reply
};

std::vector<SecretCall> SecretCalls() {
    tagLobbyAuthenReq_Trans login{};
    login.iSiteId = 12;
    Put(login.szAccounts, "secret" + std::to_string(kUser));
    Put(login.szPassword, kRefused);
    Put(login.szIP, "10.9.8.7");

    ModifyPassWordReq_trans oldPwd{};
    oldPwd.iUserId = kUser;
    Put(oldPwd.szOldPassWd, kRefused);
    Put(oldPwd.szNewPassWd, kSecretNewAccountPwd);
    ModifyPassWordReq_trans newPwd = oldPwd;
    Put(newPwd.szOldPassWd, kLoginPwd);
    Put(newPwd.szNewPassWd, kRefused);

    GameUserLoginReq game{};
    game.iUserID = kUser;
    game.iGameID = 5;
    game.iServerID = 7;
    Put(game.szToken, kRefused);

    CompeteUserIdentifyRequest identify{};
    identify.llCompeteID = kUser;
    identify.iUserID = kUser;
    Put(identify.szPasswd, kRefused);
    identify.iCurTurn = 1;
    identify.ulPlayerNode = 1;
    UserSignupAuthenReq signup{};
    signup.iUserID = kUser;
    Put(signup.szPasswd, kRefused);

    UserLoginBankReq bank = MakeBankLogin(kUser, kRefused.c_str(), 1);
    UserGetBankCoinReq withdraw = MakeWithdrawal(kUser, 10, kRefused.c_str(), 1);
    UserModifyBankPasswdReq bankOld{};
    bankOld.iUserID = kUser;
    Put(bankOld.szCode, kSecretCode);
    Put(bankOld.szOldPwd, kRefused);
    Put(bankOld.szNewPwd, kSecretNewBankPwd);
    UserModifyBankPasswdReq bankNew = bankOld;
    Put(bankNew.szOldPwd, kSecretBankPwd);
    Put(bankNew.szNewPwd, kRefused);
    QueuePluginTransferCoinReq plugin{};
    plugin.iUserID = kUser;
    plugin.llTransferCoin = 10;
    Put(plugin.szPassword, kRefused);

    return {
        {"plat_user_db.sp_user_login_select_vesk_kq", "login_user_login_req", true, LOBBY_LOGIN_REQ,
         Bytes(login), LOBBY_LOGIN_REQ},
        {"plat_user_db.sp_modify_password_update", "user_modify_passwd_req", true,
         MODIFY_PASSWORD_REQ, Bytes(oldPwd), MODIFY_PASSWORD_RES},
        {"plat_user_db.sp_modify_password_update", "user_modify_passwd_req", true,
         MODIFY_PASSWORD_REQ, Bytes(newPwd), MODIFY_PASSWORD_RES},
        {"qp_game_user_db.game_user_login_validate_select_vesk", "game_user_login_request", true,
         GAME_USER_LOGIN_REQ, Bytes(game), GAME_USER_LOGIN_ERR_RES},
        {"qp_game_compete_db.compete_user_identify_request", "compete_user_identify_request", true,
         COMPETE_USER_IDENTIFY_REQ, Bytes(identify), COMPETE_USER_IDENTIFY_RES},
        {"qp_game_compete_db.compete_signup_identify_request", "compete_signup_identify_request",
         false, USER_SIGNUP_AUTHEN_REQ, Bytes(signup), USER_SIGNUP_AUTHEN_RES},
        {"qp_game_coin_db.user_login_bank_operation", "user_login_bank_req", true,
         USER_LOGIN_BANK_REQ, Bytes(bank), USER_LOGIN_BANK_RES},
        {"qp_game_coin_db.user_get_bank_coin_operation", "user_get_bank_coin_req", true,
         USER_GET_BANK_COIN_REQ, Bytes(withdraw), USER_GET_BANK_COIN_RES},
        {"qp_game_coin_db.user_modify_bankpwd_operation", "user_modify_bank_passwd_req", true,
         USER_MODIFY_BANK_PASSWD_REQ, Bytes(bankOld), USER_MODIFY_BANK_PASSWD_RES},
        {"qp_game_coin_db.user_modify_bankpwd_operation", "user_modify_bank_passwd_req", true,
         USER_MODIFY_BANK_PASSWD_REQ, Bytes(bankNew), USER_MODIFY_BANK_PASSWD_RES},
        {"qp_game_user_db.game_plugin_transfer_coin", "plugin_transfer_coin_req", true,
         QUEUE_PLUGIN_TRANSFER_COIN_REQ, Bytes(plugin), QUEUE_PLUGIN_TRANSFER_COIN_RES},
    };
}

// The lines of the log that come from the module and hold the driver's text
// of a refused value, cut: "SQLSTATE[...] native[...] ", the driver's and
// server's names, then the message up to the quote of the value.
int CutLines(const std::string& strLog, const std::string& strModule, const std::string& strState,
             const std::string& strMessage) {
    std::istringstream in(strLog);
    int n = 0;
    for (std::string strLine; std::getline(in, strLine);) {
        while (!strLine.empty() && (strLine.back() == '\r' || strLine.back() == '\n'))
            strLine.pop_back();
        const std::string strEnd =
            strLine.size() >= 4 && strLine.compare(strLine.size() - 4, 4, "\x1b[0m") == 0
                ? strLine.substr(0, strLine.size() - 4)
                : strLine;
        if (strEnd.find("[" + strModule + "]") != std::string::npos &&
            strEnd.find("info: " + strState) != std::string::npos &&
            strEnd.size() >= strMessage.size() &&
            strEnd.compare(strEnd.size() - strMessage.size(), strMessage.size(), strMessage) == 0)
            ++n;
    }
    return n;
}

// Reads messages up to the reply of a game-data probe sent behind them; the
// types read before it.
std::vector<uint16_t> TypesBeforeProbe(FramedClient& c, unsigned long long ulNode) {
    std::vector<uint16_t> vTypes;
    UserGameDataReq probe{};
    probe.iGameID = 1;
    probe.iServerID = 1;
    probe.ulPlayerNode = ulNode;
    probe.ulPlayerNodeId = ulNode + 1;
    EXPECT_TRUE(c.SendMsg(USER_GAME_DATA_REQ, probe));
    for (int i = 0; i < 8; ++i) {
        auto m = c.Recv();
        if (!m) {
            ADD_FAILURE() << "no reply to the probe";
            break;
        }
        UserGameDataRes res;
        if (m->type == USER_GAME_DATA_RES && m->As(res) && PackedValue(res.ulPlayerNode) == ulNode)
            break;
        vTypes.push_back(m->type);
    }
    return vTypes;
}

class SecretDriverText : public ::testing::Test {
protected:
    void SetUp() override {
        std::string strErr;
        redistest::StackRedis redis;
        ASSERT_TRUE(redistest::LoadStackRedis(redis, strErr)) << strErr;
        ASSERT_TRUE(m_redis.Connect(redis.iPort, redis.strPasswd));
        ASSERT_TRUE(m_svc.StartAndWait());
        ASSERT_TRUE(m_svc.Process().WaitForLog("Create RedisThread Success"));
        m_c = m_svc.Connect();
        ASSERT_TRUE(m_c);
    }
    void TearDown() override {
        m_c.reset();
        EXPECT_EQ(m_svc.Process().Stop(SIGTERM), 0);
        const std::string strLog = m_svc.Process().Log();
        EXPECT_EQ(SecretsInLog(strLog), "") << "a secret in the log";
        for (const std::string& strSecret : m_vSecrets) {
            EXPECT_EQ(strLog.find(strSecret), std::string::npos) << "a secret in the log";
        }
    }

    ServiceUnderTest m_svc;
    redistest::DirectClient m_redis;
    std::unique_ptr<FramedClient> m_c;
    std::vector<std::string> m_vSecrets = {kShown};
};

TEST_F(SecretDriverText, EveryCallWithASecretLogsTheDriverTextCutBeforeTheValueItQuotes) {
    ASSERT_TRUE(SeedCoins(kUser, 1000, 5000));
    ASSERT_TRUE(m_redis.Set("zeraza:lobby:mobile:pay:pwd:verify:code:" + std::to_string(kUser),
                            kSecretCode));
    const std::vector<SecretCall> calls = SecretCalls();
    unsigned long long ulNode = 0x43150000;
    for (const SecretCall& k : calls) {
        SCOPED_TRACE(k.lpszProcedure);
        std::vector<uint8_t> req = k.req;
        const char* const lpszState = "SQLSTATE[22007] native[1366] ";
        const char* const lpszMessage = "Incorrect string value: ";
        const int iBefore = CutLines(m_svc.Process().Log(), k.lpszModule, lpszState, lpszMessage);
        ASSERT_TRUE(m_c->Send(k.usType, req.data(), req.size()));
        const std::vector<uint16_t> vTypes = TypesBeforeProbe(*m_c, ++ulNode);
        EXPECT_NE(std::find(vTypes.begin(), vTypes.end(), k.usReplyType), vTypes.end())
            << "no reply of type 0x" << std::hex << k.usReplyType;
        if (k.bTextLogged) {
            // The driver's text is there, up to the quote of the value.
            EXPECT_GT(CutLines(m_svc.Process().Log(), k.lpszModule, lpszState, lpszMessage),
                      iBefore);
        }
    }
    // No line shows what the driver quoted, nor the line without the cut.
    const std::string strLog = m_svc.Process().Log();
    EXPECT_EQ(strLog.find("Incorrect string value: '"), std::string::npos);

    // Every procedure of the databases with a password, token or code
    // parameter is one of the calls above or the token write-back below, so
    // a new one fails here until its call is shown to cut the driver's text.
    std::set<std::string> covered = {"qp_game_user_db.game_user_login_validate_update"};
    for (const SecretCall& k : calls) covered.insert(k.lpszProcedure);
    const std::string strRows = SqlRows(
        "SELECT DISTINCT CONCAT(p.SPECIFIC_SCHEMA, '.', p.SPECIFIC_NAME) FROM "
        "information_schema.PARAMETERS p JOIN information_schema.ROUTINES r ON "
        "r.ROUTINE_SCHEMA = p.SPECIFIC_SCHEMA AND r.ROUTINE_NAME = p.SPECIFIC_NAME WHERE "
        "r.ROUTINE_TYPE = 'PROCEDURE' AND p.SPECIFIC_SCHEMA IN ('plat_user_db', "
        "'qp_game_user_db', 'qp_game_data_db', 'qp_game_coin_db', 'qp_game_compete_db', "
        "'qp_coin_interface_db', 'qp_game_log_db', 'web_game_kq') AND (p.PARAMETER_NAME LIKE "
        "'%pw%' OR p.PARAMETER_NAME LIKE '%pass%' OR p.PARAMETER_NAME LIKE '%token%' OR "
        "p.PARAMETER_NAME LIKE '%code%')");
    std::istringstream in(strRows);
    for (std::string strProc; std::getline(in, strProc);) {
        EXPECT_TRUE(covered.count(strProc)) << strProc << " carries a secret and is not tried";
    }
}

// Replaces qp_game_user_db.user_login_token while it lives by a table whose
// token column holds dates, so that writing a login token fails with a driver
// text that quotes the token.
class TokenColumnOfDates {
public:
    TokenColumnOfDates() {
        EXPECT_TRUE(
            Sql("RENAME TABLE qp_game_user_db.user_login_token TO "
                "qp_game_user_db.user_login_token_away;"
                "CREATE TABLE qp_game_user_db.user_login_token (user_id INT NOT NULL PRIMARY KEY, "
                "token DATE NOT NULL, created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP);"));
    }
    ~TokenColumnOfDates() {
        EXPECT_TRUE(
            Sql("DROP TABLE qp_game_user_db.user_login_token;"
                "RENAME TABLE qp_game_user_db.user_login_token_away TO "
                "qp_game_user_db.user_login_token;"));
    }
    TokenColumnOfDates(const TokenColumnOfDates&) = delete;
    TokenColumnOfDates& operator=(const TokenColumnOfDates&) = delete;
};

TEST_F(SecretDriverText, ALoginTokenTheDatabaseRefusesIsNeitherLoggedNorQuoted) {
    const std::string id = std::to_string(kTokenUser);
    ASSERT_TRUE(RemoveUser(kTokenUser));
    ASSERT_TRUE(
        Sql("DELETE FROM plat_user_db.plat_account WHERE user_id=" + id + ";" +
            "INSERT INTO plat_user_db.plat_account (user_id, account, password_md5) VALUES (" + id +
            ", 'secret" + id + "', '" + kLoginPwd + "');" +
            "INSERT INTO qp_game_user_db.user_account (user_id, account, nick_name) VALUES (" + id +
            ", 'secret" + id + "', 'Nick');" +
            "INSERT INTO qp_game_coin_db.user_coin (user_id, game_coin, bank_coin) VALUES (" + id +
            ", 1, 2);"));
    tagLobbyAuthenReq_Trans req{};
    Put(req.szAccounts, "secret" + id);
    Put(req.szPassword, kLoginPwd);
    req.ulPlayerNode = 0x43151;
    tagLobbyAuthenRes_Trans res{};
    {
        TokenColumnOfDates dates;
        ASSERT_TRUE(m_c->SendMsg(LOBBY_LOGIN_REQ, req));
        auto m = m_c->Recv();
        ASSERT_TRUE(m && m->type == LOBBY_LOGIN_REQ && m->As(res));
    }
    ASSERT_EQ(res.cErrorCode, 0);
    ASSERT_EQ(res.iUserId, kTokenUser);
    const std::string strToken(res.szPasswdToken, strnlen(res.szPasswdToken, 33));
    ASSERT_EQ(strToken.size(), 32u);
    m_vSecrets.push_back(strToken);
    EXPECT_TRUE(m_svc.Process().WaitForLog("userId[" + id + "] ExecSP() error ! info: "));
    EXPECT_GT(CutLines(m_svc.Process().Log(), "login_game_user_token_update",
                       "SQLSTATE[22007] native[1292] ", "Incorrect date value: "),
              0);
    m_redis.Del("LoginToken:" + id);
}

}  // namespace
}  // namespace qs_test
