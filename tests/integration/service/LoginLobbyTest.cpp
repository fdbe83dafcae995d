// Account login, profile changes, lobby login and recharge refresh, through
// the running service against the reference databases and the stack's Redis.
#include <signal.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QsStack.h"
#include "RedisTestSupport.h"
#include "ServiceHarness.h"
#include "TestSecrets.h"
#include "lobby_server_msg.h"
#include "login_server_msg.h"
#include "tests/integration/support/PackedValue.h"

namespace qs_test {
namespace {

// Users of this suite: 47001 to 47089.
const char* const kPassword = kSecretAccountPwd;
const char* const kNewPassword = kSecretNewAccountPwd;
// Eighteen characters, so it fills the identity field of a real-name request with no room for a
// NUL. The masked form below keeps the same length and shows the last four characters.
const char* const kIdentity = "11010119900307123X";
const char* const kMaskedIdentity = "**************123X";

::testing::AssertionResult Sql(const std::string& sql) {
    // The success flag comes back through the pointer and the text through the return value. On
    // failure that text goes into the assertion message, so a caller's ASSERT_TRUE prints what the
    // database said.
    bool bOk = false;
    std::string strOut = RunSql(sql, &bOk);
    if (!bOk)
        return ::testing::AssertionFailure() << "SQL failed: " << strOut;
    return ::testing::AssertionSuccess();
}

// Runs a query and returns its output without trailing line ends, ready to compare with a plain
// string. A failed query records a test failure but still returns whatever text came back, so the
// comparison after it will usually fail too.
std::string SqlValue(const std::string& sql) {
    bool bOk = false;
    std::string strOut = RunSql(sql, &bOk);
    EXPECT_TRUE(bOk) << sql;
    while (!strOut.empty() && (strOut.back() == '\n' || strOut.back() == '\r')) strOut.pop_back();
    return strOut;
}

// Input of SeedAccount. The mobile is pasted into the SQL text, so it must not be null; an empty
// string seeds an account with no number bound.
struct Account {
    int iUserId;
    int iStatus;  // 1 locked
    const char* lpszMobile;
};

// An account with its game user, coins and a previous login token "OLD".
::testing::AssertionResult SeedAccount(const Account& a) {
    // Builds one batch that deletes the user's rows first and then inserts fresh ones, so a test
    // can be run again on the same database. Rows a test adds in the profile, online, real-name or
    // lobby tables must be inserted after this call, because it clears them and does not refill
    // them.
    const std::string id = std::to_string(a.iUserId);
    std::string sql;
    for (const char* lpszTable :
         {"qp_game_user_db.user_account", "qp_game_user_db.user_login_token",
          "qp_game_user_db.user_online", "qp_game_user_db.user_profile",
          "qp_game_coin_db.user_coin", "plat_user_db.plat_account", "plat_user_db.plat_realname",
          "plat_user_db.plat_user_lobby"}) {
        sql += std::string("DELETE FROM ") + lpszTable + " WHERE user_id=" + id + ";";
    }
    sql +=
        "INSERT INTO qp_game_user_db.user_account (user_id, account, nick_name, sex, face_id, "
        "status) VALUES (" +
        id + ", 'login" + id + "', 'Nick " + id + "', 2, 17, " + std::to_string(a.iStatus) + ");";
    // The marker lets a test tell an untouched row from a rewritten one: a refused login must
    // leave OLD in place, an accepted one must replace it.
    sql +=
        "INSERT INTO qp_game_user_db.user_login_token (user_id, token) VALUES (" + id + ", 'OLD');";
    // The game balance is chosen above the 32-bit range. Cut to 32 bits, 9000000001 would arrive
    // as 410065409, so the reply checks notice a narrowed value.
    sql +=
        "INSERT INTO qp_game_coin_db.user_coin (user_id, game_coin, bank_coin, total_recharge) "
        "VALUES (" +
        id + ", 9000000001, 5678, 650);";
    sql +=
        "INSERT INTO plat_user_db.plat_account (user_id, account, password_md5, mobile, email, "
        "channel_id) VALUES (" +
        id + ", 'login" + id + "', '" + kPassword + "', '" + a.lpszMobile + "', 'u" + id +
        "@example.net', 88);";
    return Sql(sql);
}

// Builds a login request whose two routing values differ by one, so a reply that swaps them or
// copies one into both is noticed. The structure is cleared first, which leaves the unused bytes
// and the string ends at zero.
tagLobbyAuthenReq_Trans MakeAuthenReq(const std::string& strAccount, const char* lpszPassword,
                                      int iLoginType, unsigned long long ulNode) {
    tagLobbyAuthenReq_Trans req;
    memset(&req, 0, sizeof(req));
    req.iSiteId = 12;
    req.iLoginType = iLoginType;
    req.iAccountsourceId = 3;
    req.iAppserviceId = 4;
    strncpy(req.szAccounts, strAccount.c_str(), sizeof(req.szAccounts) - 1);
    // Copied by length and not as a C string: a password as long as the field fills it completely
    // and has no terminator. The strnlen bound keeps a longer one from running past the field.
    memcpy(req.szPassword, lpszPassword, strnlen(lpszPassword, sizeof(req.szPassword)));
    strcpy(req.szMachineserial, "MACHINE-1");
    strcpy(req.szChannelID, "88");
    strcpy(req.szIP, "10.9.8.7");
    req.ulPlayerNode = ulNode;
    req.ulPlayerNodeId = ulNode + 1;
    return req;
}

// Reads the token up to its NUL or to the end of the field, whichever comes first, so a field
// without a terminator is not read past its end.
std::string TokenText(const tagLobbyAuthenRes_Trans& res) {
    return std::string(res.szPasswdToken, strnlen(res.szPasswdToken, sizeof(res.szPasswdToken)));
}

// Takes the raw memory image of a message, padding included, so that requests of different types
// can sit in one table. T must be trivially copyable.
template <class T>
std::vector<uint8_t> Bytes(const T& msg) {
    std::vector<uint8_t> v(sizeof(T));
    memcpy(v.data(), &msg, sizeof(T));
    return v;
}

// The running service, the stack's Redis, and the secrets that no log line of
// the run may contain (checked when the test ends).
class LoginLobby : public ::testing::Test {
protected:
    // The overrides are handed to the service object at construction, before SetUp starts the
    // process. A derived fixture therefore has to pass its settings here; the form is
    // "Section/key=value", as in LoginLobbyRedisDown.
    explicit LoginLobby(std::vector<std::string> vOverrides = {}) : m_svc(vOverrides) {}

    void SetUp() override {
        // Fatal assertions are used because each step needs the one before it. When one fails, the
        // test body is skipped but TearDown still runs.
        std::string strErr;
        redistest::StackRedis redis;
        ASSERT_TRUE(redistest::LoadStackRedis(redis, strErr)) << strErr;
        ASSERT_TRUE(m_redis.Connect(redis.iPort, redis.strPasswd));
        ASSERT_TRUE(m_svc.StartAndWait());
        // The Redis store is set up after the service listens.
        ASSERT_TRUE(m_svc.Process().WaitForLog("Create RedisThread Success"));
        // Connected after the wait for the Redis store, so that a test's first login cannot arrive
        // before the service is able to save a token.
        m_client = m_svc.Connect();
        ASSERT_TRUE(m_client);
        // The fixed secrets of the suite. Login adds each token it receives, and a test can add
        // more, as the lobby login test does for user 0.
        m_vSecrets = {kPassword, kNewPassword, kIdentity};
    }

    void TearDown() override {
        // The service is stopped before its log is read, so lines written during shutdown are
        // searched as well.
        EXPECT_EQ(m_svc.Process().Stop(SIGTERM), 0);
        const std::string strLog = m_svc.Process().Log();
        for (const std::string& strSecret : m_vSecrets) {
            // An empty string is found at position 0 of any log, so it would be reported every
            // time. Empty entries do occur: a refused login, or one without Redis, adds an empty
            // token to the list.
            if (!strSecret.empty()) {
                EXPECT_EQ(strLog.find(strSecret), std::string::npos) << strSecret << " logged";
            }
        }
    }

    // An account login; the reply, which must be the 2392-byte 0x9000.
    tagLobbyAuthenRes_Trans Login(const tagLobbyAuthenReq_Trans& req) {
        // Filled with 0xEE so that a zero seen later must have come from the service. Without a
        // reply the fields keep the pattern and the caller's checks fail as well.
        tagLobbyAuthenRes_Trans res;
        memset(&res, 0xEE, sizeof(res));
        EXPECT_TRUE(m_client->SendMsg(LOBBY_LOGIN_REQ, req));
        // Takes the next message on the shared connection, whatever request caused it. Tests rely
        // on this: if a message that should go unanswered had been answered, the wrong reply would
        // turn up here with the wrong routing values.
        auto m = m_client->Recv();
        EXPECT_TRUE(m && m->type == LOBBY_LOGIN_REQ);
        EXPECT_TRUE(m && m->As(res)) << "reply of " << (m ? m->size() : 0) << " bytes";
        // The token was created during the run, so it can be added to the log search only now.
        m_vSecrets.push_back(TokenText(res));
        return res;
    }

    // Sends a lobby login and checks the reply's type, size and routing values; the error code is
    // left to the caller. The length is passed separately because a token may fill its field with
    // no NUL. It must not exceed szPasswdToken, since the copy has no bound of its own.
    UserInfoRes LobbyLogin(int iUserId, const char* lpszToken, size_t uTokenLen,
                           unsigned long long ulNode) {
        UserInfoReq req;
        memset(&req, 0, sizeof(req));
        req.userID = iUserId;
        memcpy(req.szPasswdToken, lpszToken, uTokenLen);
        req.ulPlayerNode = ulNode;
        req.ulPlayerNodeId = ulNode + 1;
        UserInfoRes res;
        memset(&res, 0xEE, sizeof(res));
        EXPECT_TRUE(m_client->SendMsg(USER_INFO_REQ, req));
        auto m = m_client->Recv();
        EXPECT_TRUE(m && m->type == USER_INFO_RES);
        EXPECT_TRUE(m && m->As(res));
        EXPECT_EQ(PackedValue(res.ulPlayerNode), ulNode);
        EXPECT_EQ(PackedValue(res.ulPlayerNodeId), ulNode + 1);
        return res;
    }

    // Gives an empty string both for a missing key and for an empty value. Where the difference
    // matters, tests ask Exists instead.
    std::string StoredToken(int iUserId) {
        std::string strValue;
        return m_redis.Get("LoginToken:" + std::to_string(iUserId), strValue) ? strValue : "";
    }

    // Members are destroyed in reverse order, so the client connection goes before the service
    // object. TearDown has already stopped the process by then.
    ServiceUnderTest m_svc;
    redistest::DirectClient m_redis;
    std::unique_ptr<FramedClient> m_client;
    std::vector<std::string> m_vSecrets;
};

// Accepts 0 to 9 and A to F: isxdigit also lets a to f through, and islower then turns them away.
// The cast is needed because isxdigit is undefined for negative values; islower is reached only
// for a hex digit and so needs none.
bool IsUpperHex32(const std::string& s) {
    if (s.size() != 32)
        return false;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::islower(c))
            return false;
    }
    return true;
}

TEST_F(LoginLobby, AcceptedLoginReturnsTheAccountAndStoresItsToken) {
    ASSERT_TRUE(SeedAccount({47001, 0, "13800047001"}));
    // The extra rows follow SeedAccount, which would have deleted them. The game_server row is not
    // among the tables it clears, hence REPLACE, which overwrites the row left by an earlier run.
    ASSERT_TRUE(
        Sql("INSERT INTO plat_user_db.plat_realname (user_id, real_name, identity_no) VALUES "
            "(47001, 'Li Lei', '110101199003074321');"
            "INSERT INTO qp_game_user_db.user_profile (user_id, personal_signature) VALUES "
            "(47001, 'hello there');"
            "REPLACE INTO qp_game_user_db.game_server (server_id, game_id, server_name) VALUES "
            "(4701, 47, 'Hall 4701');"
            "INSERT INTO qp_game_user_db.user_online (user_id, game_id, server_id) VALUES "
            "(47001, 47, 4701);"
            "INSERT INTO plat_user_db.plat_user_lobby (user_id, team_tag, lianyun_flag, "
            "register_type) VALUES (47001, 5, 6, 700);"));
    // A nickname that fills its 32-byte field (the identity number above fills
    // its 18): peers read the fields as C strings, so both arrive cut by one
    // character and NUL-terminated.
    const std::string strNick32 = "Nick47001-abcdefghijklmnopqrstuv";
    // Guards the literal itself: with a shorter name the field would not be full and the cut
    // checked below would not happen.
    ASSERT_EQ(strNick32.size(), 32u);
    ASSERT_TRUE(Sql("UPDATE qp_game_user_db.user_account SET nick_name='" + strNick32 +
                    "' WHERE user_id=47001"));
    // Removes a token left by an earlier run, so the value read later can only come from a login
    // in this test.
    m_redis.Del("LoginToken:47001");

    const tagLobbyAuthenRes_Trans res =
        Login(MakeAuthenReq("login47001", kPassword, 0, 0x1122334455667788ULL));
    EXPECT_EQ(res.cErrorCode, 0);
    EXPECT_EQ(res.iUserId, 47001);
    EXPECT_EQ(res.iAccountsourceId, 3);
    EXPECT_EQ(res.isBindingMobile, 1);
    EXPECT_STREQ(res.szAccountmoblie, "13800047001");
    EXPECT_STREQ(res.szAccountEmail, "u47001@example.net");
    EXPECT_STREQ(res.szUserName, "login47001");
    // Compares all 32 bytes and not a C string, which proves both the cut and the terminator: 31
    // characters of the name, then NUL.
    EXPECT_EQ(std::string(res.szNickName, sizeof(res.szNickName)),
              strNick32.substr(0, 31) + std::string(1, '\0'));
    EXPECT_EQ(res.cGender, 2);
    EXPECT_EQ(res.iIconNum, 17);
    EXPECT_EQ(PackedValue(res.llGameCoin), 9000000001LL);
    EXPECT_EQ(PackedValue(res.llBankCoin), 5678);
    EXPECT_EQ(res.iSiteID, 12);
    EXPECT_STREQ(res.szRealName, "Li Lei");
    // The stored number has 18 characters and ends in 1. The reply keeps the first 17 and puts a
    // NUL in the last place.
    EXPECT_EQ(std::string(res.szIdentity, 18), std::string("11010119900307432") + '\0');
    EXPECT_EQ(res.isRealNameAuthen, 1);
    EXPECT_STREQ(res.szChannelID, "88");
    EXPECT_STREQ(res.szPersonalSignature, "hello there");
    // Game and server come from the user_online row inserted above, and the server name from the
    // game_server row with the same server_id.
    EXPECT_EQ(res.iGameId, 47);
    EXPECT_EQ(res.iServerId, 4701);
    EXPECT_STREQ(res.szServerName, "Hall 4701");
    EXPECT_STREQ(res.szOutAccount, "login47001");
    EXPECT_EQ(res.iTeamTag, 5);
    EXPECT_EQ(res.iLianyunFlag, 6);
    EXPECT_EQ(res.usRegisterType, 700);
    // Never set: zeros.
    EXPECT_EQ(res.iLotteryNum, 0);
    EXPECT_EQ(res.iDiamondNum, 0);
    EXPECT_EQ(res.iRedpacketNum, 0);
    EXPECT_EQ(res.iFriendPropNum, 0);
    // Eight different bytes, so a value cut to 32 bits or with its bytes reordered would not
    // compare equal.
    EXPECT_EQ(PackedValue(res.ulPlayerNode), 0x1122334455667788ULL);
    EXPECT_EQ(PackedValue(res.ulPlayerNodeId), 0x1122334455667789ULL);

    // The token: in the reply, in Redis for 6 hours, and in the database.
    const std::string strToken = TokenText(res);
    EXPECT_TRUE(IsUpperHex32(strToken)) << strToken;
    EXPECT_EQ(StoredToken(47001), strToken);
    const long long llTtl = m_redis.Ttl("LoginToken:47001");
    // Six hours are 21600 seconds. The range 21541 to 21600 leaves about a minute for a slow run,
    // and the lower bound also catches a key without expiry, for which Redis reports a negative
    // TTL.
    EXPECT_GT(llTtl, 21600 - 60);
    EXPECT_LE(llTtl, 21600);
    EXPECT_EQ(SqlValue("SELECT token FROM qp_game_user_db.user_login_token WHERE user_id=47001"),
              strToken);
    // A login by the bound mobile number reaches the same account.
    const tagLobbyAuthenRes_Trans byMobile = Login(MakeAuthenReq("13800047001", kPassword, 1, 9));
    EXPECT_EQ(byMobile.cErrorCode, 0);
    EXPECT_EQ(byMobile.iUserId, 47001);
    EXPECT_TRUE(m_svc.Process().WaitForLog("szAccounts[login47001] iLoginType[0]"));
}

TEST_F(LoginLobby, RefusedLoginsCarryTheirCodeAndCreateNoToken) {
    struct Case {
        // One refused login. The seeded account and the name sent are separate fields, because the
        // unknown-account case seeds one user and logs in under a name that no account carries.
        const char* lpszName;
        Account account;
        const char* lpszAccount;
        const char* lpszPassword;
        int iLoginType;
        // As the cases show: 1 for an unknown account, 2 for a wrong password, 3 for a locked
        // account, and -1 when the procedure returns no row or fails.
        int iErrorCode;
    };
    const Case cases[] = {
        {"wrong password", {47010, 0, ""}, "login47010", kNewPassword, 0, 2},
        {"locked account", {47011, 1, ""}, "login47011", kPassword, 0, 3},
        {"unknown account", {47012, 0, ""}, "nobody47012", kPassword, 0, 1},
        // A login type the procedure does not serve: no row at all.
        {"no row", {47013, 0, ""}, "login47013", kPassword, 5, -1},
        // A negative login type makes the procedure fail.
        {"failing call", {47014, 0, ""}, "login47014", kPassword, -1, -1},
    };
    // A refused reply carries user id 0, so a token stored by mistake could land under this key.
    // The key is cleared first because the lobby login test also writes it.
    m_redis.Del("LoginToken:0");
    // Raised before each login, so the first case sends 0xA001 and a late reply to an earlier case
    // cannot pass for the current one.
    unsigned long long ulNode = 0xA000;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        ASSERT_TRUE(SeedAccount(k.account));
        const std::string strId = std::to_string(k.account.iUserId);
        m_redis.Del("LoginToken:" + strId);
        const tagLobbyAuthenRes_Trans res =
            Login(MakeAuthenReq(k.lpszAccount, k.lpszPassword, k.iLoginType, ++ulNode));
        EXPECT_EQ(res.cErrorCode, k.iErrorCode);
        // Zero even where the account exists, as with a wrong password or a locked account.
        EXPECT_EQ(res.iUserId, 0);
        EXPECT_EQ(TokenText(res), "");
        EXPECT_EQ(PackedValue(res.ulPlayerNode), ulNode);
        EXPECT_EQ(PackedValue(res.ulPlayerNodeId), ulNode + 1);
        // Nothing stored: no token in Redis (neither for the user nor for
        // user 0), the previous token in the database unchanged.
        EXPECT_FALSE(m_redis.Exists("LoginToken:" + strId));
        EXPECT_FALSE(m_redis.Exists("LoginToken:0"));
        // Both users are joined into one string, so an extra row for user 0 shows up too. For the
        // first case the result must be exactly "47010:OLD".
        EXPECT_EQ(SqlValue("SELECT GROUP_CONCAT(CONCAT(user_id, ':', token)) FROM "
                           "qp_game_user_db.user_login_token WHERE user_id IN (0, " +
                           strId + ")"),
                  strId + ":OLD");
    }
    EXPECT_TRUE(m_svc.Process().WaitForLog("the procedure returned no row !"));
    EXPECT_TRUE(m_svc.Process().WaitForLog("szUserName[login47014] ExecSP() error ! info: "));
    EXPECT_TRUE(m_svc.Process().WaitForLog("cErrorCode[-1] iUserId[0]"));
}

TEST_F(LoginLobby, LoginOfWrongLengthIsDroppedAndTheConnectionKept) {
    ASSERT_TRUE(SeedAccount({47020, 0, ""}));
    const tagLobbyAuthenReq_Trans req = MakeAuthenReq("login47020", kPassword, 0, 0xB001);
    // Larger than the longest length sent, 397, so the oversized message reads one zero byte
    // behind the request and stays inside the buffer.
    char buf[400] = {0};
    memcpy(buf, &req, sizeof(req));
    // One byte under and one byte over the 396 bytes the service expects, since a check that only
    // looked for short messages would accept the second.
    for (size_t lLength : {395, 397}) {
        SCOPED_TRACE(lLength);
        ASSERT_TRUE(m_client->Send(LOBBY_LOGIN_REQ, buf, lLength));
        EXPECT_TRUE(m_svc.Process().WaitForLog("buffer length is not match ! length[" +
                                               std::to_string(lLength) + "] != sizeof[396]"));
    }
    // The next message on the same connection answers the login behind them.
    const tagLobbyAuthenRes_Trans res = Login(MakeAuthenReq("login47020", kPassword, 0, 0xB002));
    EXPECT_EQ(res.cErrorCode, 0);
    // Had either dropped login been answered, Login would have read that reply first and found
    // 0xB001 here.
    EXPECT_EQ(PackedValue(res.ulPlayerNode), 0xB002u);
}

TEST_F(LoginLobby, LobbyLoginAdmitsOnlyTheCurrentToken) {
    ASSERT_TRUE(SeedAccount({47030, 0, "13800047030"}));
    // Nearly every column gets its own value, so two fields exchanged in the reply do not go
    // unnoticed. The control number is above the 32-bit range for the same reason as the coins.
    ASSERT_TRUE(
        Sql("INSERT INTO plat_user_db.plat_user_lobby (user_id, control_num, machine_index, "
            "play_game_time, yuanbao_amount, accountsource_id, friend_prop_num, team_tag, "
            "lianyun_flag, register_type, reserve1, reserve3) VALUES "
            "(47030, 7000000000, 2, 3, 4, 5, 6, 7, 8, 900, 'r1', 'r3');"));
    ASSERT_TRUE(SeedAccount({47031, 0, ""}));
    // User 47031 has an account but never logs in here. With its key gone it stands for a user
    // without a stored token, which must be told apart from a wrong token.
    m_redis.Del("LoginToken:47031");

    const std::string strFirst =
        TokenText(Login(MakeAuthenReq("login47030", kPassword, 0, 0xC001)));
    const std::string strSecond =
        TokenText(Login(MakeAuthenReq("login47030", kPassword, 0, 0xC002)));
    ASSERT_TRUE(IsUpperHex32(strFirst));
    ASSERT_TRUE(IsUpperHex32(strSecond));
    // The stale-token case below proves something only if the second login really issued a
    // different token.
    ASSERT_NE(strFirst, strSecond);
    std::string strLower = strSecond;
    for (char& c : strLower) c = (char)std::tolower((unsigned char)c);
    // 33 bytes without a NUL: the current token and one more character.
    const std::string strLonger = strSecond + "X";

    // User 0 with a token that matches the one stored for it.
    const std::string strZero = "00000000000000000000000000000047";
    // The stored token matches on purpose: the refusal with 255 must then come from the user id
    // and not from the token check.
    ASSERT_TRUE(m_redis.Set("LoginToken:0", strZero));
    m_vSecrets.push_back(strZero);

    struct Case {
        const char* lpszName;
        int iUserId;
        std::string strToken;
        // 0 admits the user, 1 means the token differs from the stored one, 2 that none is stored,
        // and 255 that the user id is 0.
        int iError;
    };
    const Case cases[] = {
        {"current token", 47030, strSecond, 0},
        {"first token after a second login", 47030, strFirst, 1},
        {"differs in letter case", 47030, strLower, 1},
        {"33 bytes without NUL", 47030, strLonger, 1},
        {"no stored token", 47031, strSecond, 2},
        {"user 0 with a matching token", 0, strZero, 255},
    };
    unsigned long long ulNode = 0xD000;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        const UserInfoRes res =
            LobbyLogin(k.iUserId, k.strToken.data(), k.strToken.size(), ++ulNode);
        EXPECT_EQ(res.cError, k.iError);
        if (k.iError == 0) {
            EXPECT_EQ(PackedValue(res.llControlNum), 7000000000LL);
            EXPECT_EQ(res.iMachineIndex, 2);
            EXPECT_EQ(res.iPlayGameTime, 3);
            EXPECT_EQ(res.iAllYuanBaoAmount, 4);
            EXPECT_EQ(res.iAccountsourceid, 5);
            EXPECT_EQ(res.isBindingmobile, 1);
            EXPECT_EQ(res.iFriendPropNum, 6);
            EXPECT_EQ(PackedValue(res.llGameCoin), 9000000001LL);
            EXPECT_EQ(PackedValue(res.llBankCoin), 5678);
            EXPECT_EQ(res.iTeamTag, 7);
            EXPECT_EQ(res.iLianyunFlag, 8);
            EXPECT_EQ(res.usRegisterType, 900);
            EXPECT_STREQ(res.szReserve1, "r1");
            EXPECT_STREQ(res.szOutAccount, "login47030");
            EXPECT_STREQ(res.szReserve3, "r3");
        } else {
            // LobbyLogin filled the reply with 0xEE, so these zeros show that the service cleared
            // the account data of a refused user.
            EXPECT_EQ(PackedValue(res.llGameCoin), 0);
            EXPECT_EQ(res.szOutAccount[0], '\0');
        }
    }
    // The check reads the token only.
    EXPECT_EQ(StoredToken(47030), strSecond);
    EXPECT_TRUE(m_svc.Process().WaitForLog("userid:0 node is nil!"));
    // The key lives in the stack's Redis and would outlast this test's service process.
    m_redis.Del("LoginToken:0");
}

TEST_F(LoginLobby, ProfileChangesAnswerTheirTypeWithTheValueEchoed) {
    ASSERT_TRUE(SeedAccount({47040, 0, ""}));
    ASSERT_TRUE(SeedAccount({47041, 0, "13900047041"}));  // holds a nickname and a mobile

    ModifyPassWordReq_trans pwd{};
    pwd.iUserId = 47040;
    memcpy(pwd.szOldPassWd, kPassword, 32);
    memcpy(pwd.szNewPassWd, kNewPassword, 32);
    strcpy(pwd.szClientIP, "10.1.1.1");
    // The same request sent a second time. The first one has changed the password by then, so the
    // old password no longer matches and the answer is 2. The order of the cases therefore
    // matters.
    ModifyPassWordReq_trans pwdWrong = pwd;
    memcpy(pwdWrong.szOldPassWd, kPassword, 32);  // no longer the stored one after the first

    ModifyNickNameReq_trans nick{};
    nick.iUserId = 47040;
    strcpy(nick.szNickName, "Fresh 47040");
    ModifyNickNameReq_trans nickTaken = nick;
    // The nickname SeedAccount gives to user 47041, so the name is already in use by another
    // account.
    strcpy(nickTaken.szNickName, "Nick 47041");
    ModifyNickNameReq_trans nickFails = nick;
    nickFails.iUserId = -5;  // the procedure refuses it with an error
    ModifyGenderReq_trans gender{};
    gender.iUserId = 47040;
    gender.iGender = 1;
    ModifyPersonalSignatureReq_trans sig{};
    sig.iUserId = 47040;
    memset(sig.szPersonalSignature, 'S', sizeof(sig.szPersonalSignature));  // full, no NUL
    ModifyFaceIdReq_trans face{};
    face.iUserId = 47040;
    face.iFaceId = 33;
    BindingMobileReq_trans mobile{};
    mobile.iUserId = 47040;
    strcpy(mobile.szMobileNumber, "13700047040");
    BindingMobileReq_trans mobileTaken = mobile;
    strcpy(mobileTaken.szMobileNumber, "13900047041");
    RealNameAuthenReq_trans real{};
    real.iUserId = 47040;
    strcpy(real.szRealName, "Han Meimei");
    // Copied by length because 18 characters leave no room for the NUL that strcpy would write.
    memcpy(real.szIdentity, kIdentity, 18);  // fills its field
    RealNameAuthenReq_trans realFails = real;
    realFails.iUserId = -6;
    ModifyFaceFrameReq_trans frame{};
    frame.iUserId = 47040;
    frame.iFrameId = 7;

    // One request with its expected reply and the database state after it. The query runs after
    // refused requests as well, where the wanted value is the one an earlier case left behind.
    struct Case {
        const char* lpszName;
        uint16_t usType;
        std::vector<uint8_t> req;
        uint16_t usReplyType;
        // Adds up from the offsets checked below. For the nickname: 12 bytes up to the value, 32
        // of value and 16 of routing make 60. For the mobile, 12 + 15 is 27, padded to 28, and 16
        // more make 44.
        size_t uReplySize;
        int iResult;
        size_t uEcho;  // bytes echoed from offset 12
        std::string strCheckSql;
        std::string strWant;
    };
    const std::string w = " WHERE user_id=47040";
    const Case cases[] = {
        {"password", MODIFY_PASSWORD_REQ, Bytes(pwd), MODIFY_PASSWORD_RES, 28, 0, 0,
         "SELECT password_md5 FROM plat_user_db.plat_account" + w, kNewPassword},
        {"password, old one wrong", MODIFY_PASSWORD_REQ, Bytes(pwdWrong), MODIFY_PASSWORD_RES, 28,
         2, 0, "SELECT password_md5 FROM plat_user_db.plat_account" + w, kNewPassword},
        {"nickname", MODIFY_NICKNAME, Bytes(nick), MODIFY_NICKNAME, 60, 0, 32,
         "SELECT nick_name FROM qp_game_user_db.user_account" + w, "Fresh 47040"},
        {"nickname taken", MODIFY_NICKNAME, Bytes(nickTaken), MODIFY_NICKNAME, 60, 2, 32,
         "SELECT nick_name FROM qp_game_user_db.user_account" + w, "Fresh 47040"},
        {"nickname, failing procedure", MODIFY_NICKNAME, Bytes(nickFails), MODIFY_NICKNAME, 60, -1,
         32, "SELECT nick_name FROM qp_game_user_db.user_account" + w, "Fresh 47040"},
        {"gender", MODIFY_GENDER, Bytes(gender), MODIFY_GENDER, 32, 0, 4,
         "SELECT sex FROM qp_game_user_db.user_account" + w, "1"},
        {"signature", MODIFY_PERSONAL_SIGNATURE, Bytes(sig), MODIFY_PERSONAL_SIGNATURE, 156, 0, 128,
         "SELECT personal_signature FROM qp_game_user_db.user_profile" + w, std::string(128, 'S')},
        {"face id", MODIFY_FACE_ID, Bytes(face), MODIFY_FACE_ID, 32, 0, 4,
         "SELECT face_id FROM qp_game_user_db.user_account" + w, "33"},
        {"mobile", BINDING_MOBILE, Bytes(mobile), BINDING_MOBILE, 44, 0, 15,
         "SELECT mobile FROM plat_user_db.plat_account" + w, "13700047040"},
        {"mobile bound elsewhere", BINDING_MOBILE, Bytes(mobileTaken), BINDING_MOBILE, 44, 2, 15,
         "SELECT mobile FROM plat_user_db.plat_account" + w, "13700047040"},
        {"real name", REALNAME_AUTHEN, Bytes(real), REALNAME_AUTHEN, 304, 0, 255 + 18,
         "SELECT CONCAT(real_name, '/', identity_no) FROM plat_user_db.plat_realname" + w,
         std::string("Han Meimei/") + kIdentity},
        {"real name, failing procedure", REALNAME_AUTHEN, Bytes(realFails), REALNAME_AUTHEN, 304,
         -1, 255 + 18, "SELECT COUNT(*) FROM plat_user_db.plat_realname" + w, "1"},
        {"face frame", MODIFY_FACE_FRAME, Bytes(frame), MODIFY_FACE_FRAME, 32, 0, 4,
         "SELECT face_frame_id FROM qp_game_user_db.user_profile" + w, "7"},
    };
    unsigned long long ulNode = 0xE000;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        // A copy, because the table is const and the routing values are written into the request
        // for each case.
        std::vector<uint8_t> req = k.req;
        ++ulNode;
        // The routing values are the request's last 16 bytes.
        memcpy(req.data() + req.size() - 16, &ulNode, 8);
        memcpy(req.data() + req.size() - 8, &ulNode, 8);
        ASSERT_TRUE(m_client->Send(k.usType, req.data(), req.size()));
        auto m = m_client->Recv();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->type, k.usReplyType);
        // Fatal, because the reads below use fixed offsets and offsets from the end, which hold
        // only for the expected size.
        ASSERT_EQ(m->size(), k.uReplySize);
        int iResult = 0;
        if (k.usReplyType == MODIFY_PASSWORD_RES) {
            // The password reply carries its result as one signed byte, while the other replies
            // use four bytes at the same offset.
            iResult = (int8_t)m->bytes[8];
        } else {
            memcpy(&iResult, m->bytes.data() + 8, 4);
        }
        EXPECT_EQ(iResult, k.iResult);
        // The value starts at offset 12 in the request and in the reply. For the password cases
        // the length is 0, so nothing is compared there.
        EXPECT_EQ(memcmp(m->bytes.data() + 12, req.data() + 12, k.uEcho), 0) << "echoed value";
        EXPECT_EQ(memcmp(m->bytes.data() + m->size() - 16, req.data() + req.size() - 16, 16), 0)
            << "routing values";
        // Shows the effect and not just the answer. After the refused real-name call the count is
        // still 1, the row written by the case before it.
        EXPECT_EQ(SqlValue(k.strCheckSql), k.strWant);
    }
    // The failing real-name call names the identity number by its last four
    // characters only (the fixture checks that the whole number is never
    // written).
    EXPECT_TRUE(m_svc.Process().WaitForLog(std::string("userid[-6], szRealName[Han Meimei], "
                                                       "szIdentity[") +
                                           kMaskedIdentity + "] ExecSP() error ! info: "));
    EXPECT_TRUE(m_svc.Process().WaitForLog("result[-1], errcode[-1], userid[-5]"));
}

TEST_F(LoginLobby, RequestsOfWrongLengthCloseTheConnection) {
    struct Case {
        uint16_t usType;
        size_t uLength;
        int iSize;
        const char* lpszBracket;  // the length line's form
    };
    const Case cases[] = {
        {MODIFY_PASSWORD_REQ, 111, 112, "length[111] != sizeof(112)"},
        {MODIFY_PASSWORD_REQ, 113, 112, "length[113] != sizeof(112)"},
        {MODIFY_FACE_FRAME, 31, 32, "length[31] != sizeof(32)"},
        {USER_INFO_REQ, 65, 64, "length[65] != sizeof(64)"},
        {RECHARGE_REFRESH_REQ, 27, 28, "length[27] != sizeof(28)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszBracket);
        // Each case opens its own connection, because the service closes it in answer. This
        // differs from an account login of wrong length, which is dropped with the connection
        // kept.
        auto c = m_svc.Connect();
        ASSERT_TRUE(c);
        // Zeros are enough, as the length check is what must end the connection; 256 bytes cover
        // the longest case of 113.
        char buf[256] = {0};
        ASSERT_TRUE(c->Send(k.usType, buf, k.uLength));
        EXPECT_TRUE(c->WaitClosed()) << "a reply came before the close";
        EXPECT_TRUE(m_svc.Process().WaitForLog(std::string("buffer length is not match ! ") +
                                               k.lpszBracket));
    }
}

TEST_F(LoginLobby, RechargeRefreshAnswersTheBalancesAndNothingWhenItFails) {
    ASSERT_TRUE(SeedAccount({47050, 0, ""}));
    RechargeRefresReq_trans req{};
    req.iUserId = -1;  // the procedure refuses it with an error
    req.ulPlayerNode = 0xF001;
    // No reply is read between the two requests, so a wrong answer to the first would be the next
    // message received and would carry 0xF001 instead of 0xF002.
    ASSERT_TRUE(m_client->SendMsg(RECHARGE_REFRESH_REQ, req));
    req.iUserId = 47050;
    req.ulPlayerNode = 0xF002;
    req.ulPlayerNodeId = 0xF003;
    ASSERT_TRUE(m_client->SendMsg(RECHARGE_REFRESH_REQ, req));
    // The first message answers the second request: the failed one had none,
    // and the connection stayed open.
    auto m = m_client->Recv();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, RECHARGE_REFRESH_RES);
    RechargeRefresRes_trans res;
    ASSERT_TRUE(m->As(res));
    EXPECT_EQ(res.iUserId, 47050);
    EXPECT_EQ(res.iError, 0);
    EXPECT_EQ(PackedValue(res.llCurGameCoin), 9000000001LL);
    // The total_recharge value seeded by SeedAccount, kept apart from both balances so that a
    // mix-up shows.
    EXPECT_EQ(PackedValue(res.llTotalRechageNum), 650);
    EXPECT_EQ(PackedValue(res.llBankCoin), 5678);
    EXPECT_EQ(PackedValue(res.ulPlayerNode), 0xF002u);
    EXPECT_EQ(PackedValue(res.ulPlayerNodeId), 0xF003u);
    EXPECT_TRUE(m_svc.Process().WaitForLog("userid[-1] ExecSP() error ! info: "));
}

// Redis cannot be reached: an account login succeeds with an empty token
// (recorded as such), a lobby login finds no token.
class LoginLobbyRedisDown : public LoginLobby {
protected:
    // Points the service alone at a free local port. The fixture's own client still connects to
    // the stack's Redis, so SetUp passes unchanged.
    LoginLobbyRedisDown()
        : LoginLobby({"Redis/redis_server=127.0.0.1:" + std::to_string(redistest::FreePort()),
                      "Redis/timeout=1"}) {}
};

TEST_F(LoginLobbyRedisDown, LoginSucceedsWithAnEmptyTokenAndLobbyLoginFindsNone) {
    ASSERT_TRUE(SeedAccount({47060, 0, ""}));
    const tagLobbyAuthenRes_Trans res = Login(MakeAuthenReq("login47060", kPassword, 0, 0x6001));
    EXPECT_EQ(res.cErrorCode, 0);
    EXPECT_EQ(res.iUserId, 47060);
    EXPECT_EQ(TokenText(res), "");
    EXPECT_EQ(PackedValue(res.ulPlayerNode), 0x6001u);
    // The brackets tell an empty token from a missing row: an empty token gives "[]", no row gives
    // no text, and an untouched row would give "[OLD]".
    EXPECT_EQ(SqlValue("SELECT CONCAT('[', token, ']') FROM qp_game_user_db.user_login_token "
                       "WHERE user_id=47060"),
              "[]");
    EXPECT_TRUE(m_svc.Process().WaitForLog("userid[47060] insert redis token failed!"));

    // Sends the empty token that the login returned. The answer must be 2, no stored token, so an
    // empty token does not count as a match for a missing one.
    const UserInfoRes lobby = LobbyLogin(47060, "", 0, 0x6002);
    EXPECT_EQ(lobby.cError, 2);
}

}  // namespace
}  // namespace qs_test
