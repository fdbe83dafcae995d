// queue-cli send against the running service: a game login and its replies
// as JSON over TCP and over WebSocket, the same request AES-encoded, the
// refusals of a request that cannot be built, and the exits on a close and
// on a time-out.
#include <signal.h>

#include <fstream>
#include <sstream>

#include "CliRun.h"
#include "QsStack.h"
#include "ServiceHarness.h"
#include "TestSecrets.h"
#include "rapidjson/document.h"

namespace qs_test {
namespace {

// Users of this suite: 50001 to 50099.
const char* const kToken = kSecretGameToken;

// Each line of the output as a JSON document.
std::vector<rapidjson::Document> Lines(const std::string& strOut) {
    std::vector<rapidjson::Document> v;
    std::istringstream in(strOut);
    std::string strLine;
    while (std::getline(in, strLine)) {
        rapidjson::Document doc;
        doc.Parse(strLine.c_str());
        // A line that is no JSON object, an empty one included, fails the test here and is left
        // out of the result, so a caller's count of the replies comes up short as well.
        EXPECT_FALSE(doc.HasParseError()) << strLine;
        EXPECT_TRUE(doc.IsObject()) << strLine;
        if (!doc.HasParseError() && doc.IsObject())
            v.push_back(std::move(doc));
    }
    return v;
}

::testing::AssertionResult SeedUser(int iUserID) {
    const std::string id = std::to_string(iUserID);
    bool bOk = false;
    // Deletes and inserts go as one batch, so a user can be seeded again. The coins, the 777, the
    // nick name and the final 60 are the values ExpectAcceptedLogin looks for. No user_online row
    // is inserted, so one found later comes from a login.
    std::string strOut = RunSql(
        "DELETE FROM qp_game_user_db.user_account WHERE user_id=" + id +
            ";DELETE FROM qp_game_user_db.user_login_token WHERE user_id=" + id +
            ";DELETE FROM qp_game_user_db.user_online WHERE user_id=" + id +
            ";DELETE FROM qp_game_coin_db.user_coin WHERE user_id=" + id +
            ";DELETE FROM plat_user_db.plat_account WHERE user_id=" + id +
            ";DELETE FROM web_game_kq.web_game_coin WHERE user_id=" + id +
            ";DELETE FROM qp_game_data_db.user_game_data WHERE user_id=" + id +
            ";DELETE FROM qp_game_data_db.user_control WHERE user_id=" + id +
            ";INSERT INTO qp_game_user_db.user_account (user_id, account, nick_name, sex, face_id, "
            "status, register_time) VALUES (" +
            id + ", 'acc" + id + "', 'Nick " + id + "', 2, 17, 0, '2024-03-05 06:07:08')" +
            ";INSERT INTO qp_game_coin_db.user_coin (user_id, game_coin, bank_coin, "
            "total_recharge) "
            "VALUES (" +
            id + ", 123456789012, 5678, 650)" +
            ";INSERT INTO plat_user_db.plat_account (user_id, account, mobile, channel_id) VALUES "
            "(" +
            id + ", 'acc" + id + "', '13800000000', 88)" +
            ";INSERT INTO qp_game_user_db.user_login_token (user_id, token) VALUES (" + id + ", '" +
            kToken + "')" + ";INSERT INTO web_game_kq.web_game_coin (user_id, coin) VALUES (" + id +
            ", 777)" + ";INSERT INTO qp_game_data_db.user_control VALUES (" + id +
            ", 5, 7, 9, 1, 20, 4, 0, 0, -10, 10, 60);",
        &bOk);
    if (!bOk)
        return ::testing::AssertionFailure() << "seed failed: " << strOut;
    return ::testing::AssertionSuccess();
}

std::string LoginJson(int iUserID) {
    // The node value lies above 2^63 and is not a multiple of 2048, so neither a signed 64-bit
    // integer nor a double can hold it exactly. It comes back unchanged only if every step keeps
    // it as an unsigned 64-bit number.
    return "{\"iUserID\": " + std::to_string(iUserID) +
           ", \"iGameID\": 5, \"iServerID\": 7, \"iAppServiceID\": 3, \"iLoginType\": 1, "
           "\"szToken\": \"" +
           kToken +
           "\", \"szLoginIP\": \"192.168.9.30\", \"ulPlayerNode\": 18364758544493064720, "
           "\"ulPlayerNodeId\": 42}";
}

class CliSend : public ::testing::Test {
protected:
    // Each test gets a service of its own, so its log holds nothing from other tests. A fatal
    // failure here skips the test body, but TearDown still runs.
    void SetUp() override { ASSERT_TRUE(m_svc.StartAndWait()); }
    // Every test also checks that the service ends with status 0 on SIGTERM.
    void TearDown() override { EXPECT_EQ(m_svc.Process().Stop(SIGTERM), 0); }

    std::vector<std::string> Args(std::vector<std::string> vMore) {
        vMore.insert(vMore.begin(),
                     {"send", "--target", "127.0.0.1:" + std::to_string(m_svc.Port())});
        return vMore;
    }

    // The four replies of an accepted login of iUserID, checked field by
    // field where the JSON form could go wrong (64-bit values, texts).
    void ExpectAcceptedLogin(const CliRun& run, int iUserID) {
        EXPECT_EQ(run.iExit, 0) << run.strErr;
        std::vector<rapidjson::Document> v = Lines(run.strOut);
        const char* const kNames[] = {"UserGetVeskCoinRes", "GameUserLoginSSRes", "UserGameDataRes",
                                      "ControlPlayerRes"};
        const char* const kTypes[] = {"0x00ea", "0x00d2", "0xd081", "0xd085"};
        // The count is checked before v is indexed. A fatal failure leaves this function only; the
        // calling test goes on.
        ASSERT_EQ(v.size(), 4u) << run.strOut;
        for (size_t i = 0; i < 4; ++i) {
            // rapidjson asserts when a missing member is read with [], so both members are checked
            // first.
            ASSERT_TRUE(v[i].HasMember("name") && v[i].HasMember("fields")) << run.strOut;
            EXPECT_STREQ(v[i]["name"].GetString(), kNames[i]);
            EXPECT_STREQ(v[i]["type"].GetString(), kTypes[i]);
            EXPECT_EQ(v[i]["fields"]["ulPlayerNode"].GetUint64(), 18364758544493064720ULL);
            EXPECT_EQ(v[i]["fields"]["ulPlayerNodeId"].GetUint64(), 42u);
        }
        EXPECT_EQ(v[0]["fields"]["lVeskCoin"].GetInt64(), 777);
        const rapidjson::Value& ss = v[1]["fields"];
        EXPECT_EQ(ss["iErrCode"].GetInt(), 0);
        EXPECT_EQ(ss["iUserID"].GetInt(), iUserID);
        // Above 2^32, so a value cut to 32 bits on the way would show here.
        EXPECT_EQ(ss["llGameCoin"].GetInt64(), 123456789012LL);
        EXPECT_EQ(ss["szNickName"].GetString(), "Nick " + std::to_string(iUserID));
        EXPECT_EQ(v[1]["length"].GetInt(), static_cast<int>(sizeof(GameUserLoginSSRes)));
        EXPECT_EQ(v[3]["fields"]["iControlPro"].GetInt(), 60);
    }

    ServiceUnderTest m_svc;
};

TEST_F(CliSend, GameLoginRepliesAsJsonOverTcpAndWebSocket) {
    struct Case {
        const char* lpszTransport;
        int iUserID;
        std::vector<std::string> vExtra;
    };
    // Each case has its own user, so no reply can rest on the login of the case before.
    const Case cases[] = {
        {"tcp by name", 50001, {"GameUserLoginReq"}},
        {"tcp by type code", 50002, {"0x00D1"}},
        {"websocket", 50003, {"GameUserLoginReq", "--ws"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpszTransport);
        ASSERT_TRUE(SeedUser(c.iUserID));
        std::vector<std::string> vArgs = c.vExtra;
        vArgs.insert(vArgs.end(), {"--json", LoginJson(c.iUserID), "--replies", "4"});
        ExpectAcceptedLogin(RunCli(Args(vArgs)), c.iUserID);
    }
    // Checked after the loop, so the log covers the logins over both transports.
    EXPECT_EQ(m_svc.Process().Log().find(kToken), std::string::npos) << "token in the log";
}

TEST_F(CliSend, AesEncodedRequestNeedsTheServiceKey) {
    ASSERT_TRUE(SeedUser(50010));
    // The running service's own configuration, so both sides work with the same aes_key.
    const std::string strConfig = m_svc.Process().ConfigPath();
    CliRun run = RunCli(Args({"GameUserLoginReq", "--json", LoginJson(50010), "--replies", "4",
                              "--encode", "aes", "--config", strConfig}));
    ExpectAcceptedLogin(run, 50010);

    // The key is used, never shown.
    std::string strCfg = Slurp(strConfig);
    const size_t ulAt = strCfg.find("aes_key=");
    ASSERT_NE(ulAt, std::string::npos);
    // The 8 is the length of "aes_key=". With the entry at offset 100 and its line end at 120, the
    // key is the 12 characters from offset 108.
    const std::string strKey = strCfg.substr(ulAt + 8, strCfg.find('\n', ulAt) - ulAt - 8);
    // An empty string is found in any text, so the two searches below would fail for the wrong
    // reason.
    ASSERT_FALSE(strKey.empty());
    EXPECT_EQ(run.strOut.find(strKey), std::string::npos);
    EXPECT_EQ(run.strErr.find(strKey), std::string::npos);

    // Under another key the service deciphers noise: no accepted login for
    // the user (a refusal, or nothing at all).
    ASSERT_TRUE(SeedUser(50011));
    QsTempDir dir("qs-cli-key");
    const std::string strOther = dir.Path() + "/QueueServer.cfg";
    std::string strOtherCfg = strCfg;
    // The offset still fits, since the text is a copy. The choice between two keys makes sure that
    // the new one differs from the service's.
    strOtherCfg.replace(ulAt + 8, strKey.size(),
                        strKey == "OtherKey1234" ? "Another12345" : "OtherKey1234");
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before queue-cli reads it.
    std::ofstream(strOther) << strOtherCfg;
    // The exit status is not checked, because both a refusal and silence are accepted; the short
    // time-out keeps the silent case brief.
    run = RunCli(Args({"GameUserLoginReq", "--json", LoginJson(50011), "--replies", "2",
                       "--timeout", "2", "--encode", "aes", "--config", strOther}));
    for (const rapidjson::Document& doc : Lines(run.strOut)) {
        if (doc.HasMember("name") && std::string(doc["name"].GetString()) == "GameUserLoginSSRes") {
            EXPECT_NE(doc["fields"]["iErrCode"].GetInt(), 0) << run.strOut;
        }
    }
    // SeedUser removed any earlier row, so 0 means that this login left none. RunSql keeps the
    // line end that SqlRows would strip.
    EXPECT_EQ(RunSql("SELECT COUNT(*) FROM qp_game_user_db.user_online WHERE user_id=50011"),
              "0\n");
}

TEST_F(CliSend, RequestsThatCannotBeBuiltAreRefusedWithTheFieldNamed) {
    struct Case {
        std::vector<std::string> vArgs;
        const char* lpszError;
    };
    // The first name differs from the real field only in the case of its last letter. The address
    // with its port has 15 + 1 + 5 = 21 bytes. 1e3 equals 1000 but is written as a floating-point
    // number, which an integer field refuses.
    const Case cases[] = {
        {{"GameUserLoginReq", "--json", R"({"iUserId": 50020})"},
         "\"iUserId\" is not a field of GameUserLoginReq"},
        {{"GameUserLoginReq", "--json", R"({"szLoginIP": "192.168.100.200:12345"})"},
         "\"szLoginIP\" takes at most 16 bytes, the text has 21"},
        {{"GameUserLoginReq", "--json", R"({"iGameID": 1e3})"}, "\"iGameID\" wants an integer"},
        {{"GameUserLoginSSRes"}, "is not a request"},
        {{"0x7777", "--json", R"({"iUserID": 1})"}, "is not in the catalogue"},
        // Without --raw an unknown code is a typing error, not a message.
        {{"0x7777"}, "type 0x7777 is not in the catalogue as a request"},
        {{"0x00d2"}, "--raw sends it anyway"},
        {{"GameUserLoginReq", "--encode", "aes"}, "--encode aes goes with --config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpszError);
        CliRun run = RunCli(Args(c.vArgs));
        // Status 2 marks a request refused before sending; a close or a time-out after sending
        // gives 1, as the next test expects.
        EXPECT_EQ(run.iExit, 2);
        EXPECT_NE(run.strErr.find(c.lpszError), std::string::npos) << run.strErr;
        EXPECT_EQ(run.strOut, "");
    }
    // Nothing of them reached the service.
    EXPECT_EQ(m_svc.Process().Log().find("unknown type"), std::string::npos)
        << m_svc.Process().Log();
}

TEST_F(CliSend, CloseAndTimeOutExitNonZero) {
    // An unknown type, sent as it stands, makes the service close the
    // connection.
    CliRun run = RunCli(Args({"0x7777", "--raw", "--timeout", "10"}));
    EXPECT_EQ(run.iExit, 1);
    EXPECT_NE(run.strErr.find("closed the connection after 0 of 1 replies"), std::string::npos)
        << run.strErr;
    run = RunCli(Args({"0x7777", "--raw", "--ws", "--timeout", "10"}));
    EXPECT_EQ(run.iExit, 1);
    EXPECT_NE(run.strErr.find("closed the connection"), std::string::npos) << run.strErr;

    // A disconnect has no reply: the wait for one ends at the time-out.
    const auto start = std::chrono::steady_clock::now();
    run =
        RunCli(Args({"GameUserDisconnect", "--json", R"({"iUserID": 50030})", "--timeout", "0.5"}));
    EXPECT_EQ(run.iExit, 1);
    EXPECT_NE(run.strErr.find("no reply within 0.5 s (0 of 1 replies came)"), std::string::npos)
        << run.strErr;
    // Generous against the 0.5 s asked for, so a slow machine passes, yet below the 30 s after
    // which RunCli kills the process.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace qs_test
