// The Redis stage of start-up: settings of section "Redis" and
// crypto/token_label, against the stack's real redis-server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "AesLib/aes.h"
#include "Common/IniFile.h"
#include "RedisDefine.h"
#include "RedisTestSupport.h"
#include "src/QueueRedisServer.h"
#include "src/ServiceStages.h"

using namespace redistest;

namespace {

// SetUp and RunStage write this same key into the settings file, so text that Encrypt made before
// a RunStage can still be deciphered after the key is loaded again.
const char* kAesKey = "k3y4redis9ab";

// The hex text of aes_enc_r over lpszPlain, as stored for the passwords.
std::string Encrypt(const std::string& strPlain) {
    // aes_enc_r gets no buffer size, so strPlain must be short enough for its ciphertext to fit in
    // these 512 bytes.
    unsigned char out[512];
    int iOut = 0;
    if (aes_enc_r(reinterpret_cast<const unsigned char*>(strPlain.data()), (int)strPlain.size(),
                  nullptr, 0, out, &iOut) != 0) {
        return "";
    }
    std::string strHex;
    char sz[3];
    for (int i = 0; i < iOut; ++i) {
        snprintf(sz, sizeof(sz), "%02x", out[i]);
        strHex += sz;
    }
    return strHex;
}

// RunStage rewrites one settings file, replaces the store and records the stage's log; the cases
// then check m_lpStore and m_strLog. If an ASSERT in SetUp fails, the case body is skipped but
// TearDown still runs, with m_lpStore null.
class RedisStageTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string strErr;
        ASSERT_TRUE(LoadStackRedis(m_stack, strErr)) << strErr;
        char szPath[] = "/tmp/qs-redis-stage-XXXXXX";
        int fd = mkstemp(szPath);
        ASSERT_GE(fd, 0);
        close(fd);
        m_strPath = szPath;
        // The key first: the cases encrypt their passwords with it.
        {
            std::ofstream out(m_strPath);
            out << "[crypto]\naes_key=" << kAesKey << "\n";
        }
        ASSERT_EQ(m_cfg.InitFile(m_strPath.c_str()), 1);
        ASSERT_TRUE(aes_load_key(m_cfg));
    }
    void TearDown() override {
        unlink(m_strPath.c_str());
        delete m_lpStore;
    }

    // Writes the settings, loads them and runs the stage; the captured
    // standard output (the log) goes to m_strLog.
    int64_t RunStage(const std::string& strSettings) {
        {
            // Opening the file truncates it, so no setting of an earlier run survives, and the end
            // of this block closes and flushes it before InitFile reads it.
            std::ofstream out(m_strPath);
            out << "[crypto]\naes_key=" << kAesKey << "\n" << strSettings;
        }
        EXPECT_EQ(m_cfg.InitFile(m_strPath.c_str()), 1);
        EXPECT_TRUE(aes_load_key(m_cfg));
        // The old store goes before the capture starts, so lines logged during its destruction
        // stay out of m_strLog. Nulling the pointer keeps TearDown from deleting it twice if the
        // creation throws.
        delete m_lpStore;
        m_lpStore = nullptr;
        LogCapture log;
        m_lpStore = CreateRedisStore(m_cfg).release();
        int64_t iResult = StartRedisStage(m_cfg, *m_lpStore);
        m_strLog = log.Text();
        return iResult;
    }

    std::string Server() const { return "redis_server=127.0.0.1:" + std::to_string(m_stack.iPort); }

    // Has the store write a token for user 77 and returns what the store reports. The key is then
    // deleted over a separate connection, so the stack's server does not keep it and the cleanup
    // cannot change the result.
    bool StoreWorks() {
        if (m_lpStore == nullptr)
            return false;
        bool bOk = m_lpStore->UpdateUserLoginToken(77, "T");
        DirectClient client;
        if (client.Connect(m_stack.iPort, m_stack.strPasswd))
            client.Del("LoginToken:77");
        return bOk;
    }

    StackRedis m_stack;
    std::string m_strPath;
    CIniFile m_cfg;
    QueueRedisServer* m_lpStore = nullptr;
    std::string m_strLog;
};

// A stage result of 0 means the settings were acceptable, not that Redis took the password: a
// wrong or absent one gives 0 with a store that does not work, a malformed or too long one gives
// 1. The "not hex" case also supplies the right plain password, so a bad encrypted form must not
// fall back to it.
TEST_F(RedisStageTest, PasswordSettingsPlainOrEncrypted) {
    const std::string strRight = m_stack.strPasswd;
    const std::string strWrong = "wrong-" + strRight;
    struct Case {
        const char* lpszName;
        std::string strSettings;
        int64_t iResult;
        bool bWorks;
    } cases[] = {
        {"plain", "szPasswd=" + strRight + "\n", 0, true},
        {"plain, wrong", "szPasswd=" + strWrong + "\n", 0, false},
        {"no password", "", 0, false},
        {"encrypted", "szPasswdEnc=" + Encrypt(strRight) + "\n", 0, true},
        {"encrypted wins over plain",
         "szPasswd=" + strWrong + "\nszPasswdEnc=" + Encrypt(strRight) + "\n", 0, true},
        {"encrypted, wrong", "szPasswdEnc=" + Encrypt(strWrong) + "\n", 0, false},
        {"encrypted, not hex", "szPasswd=" + strRight + "\nszPasswdEnc=zz12\n", 1, false},
        {"encrypted, too short", "szPasswdEnc=00ff\n", 1, false},
        {"plain, too long", "szPasswd=" + std::string(200, 'p') + "\n", 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunStage("[Redis]\n" + Server() + "\ntimeout=2\n" + c.strSettings), c.iResult)
            << c.lpszName;
        EXPECT_EQ(StoreWorks(), c.bWorks) << c.lpszName << "\n" << m_strLog;
        // Neither form of the password is ever logged.
        EXPECT_EQ(m_strLog.find(strRight), std::string::npos) << c.lpszName;
        EXPECT_EQ(m_strLog.find(strWrong), std::string::npos) << c.lpszName;
        // The first 32 hex digits stand for 16 bytes of ciphertext, enough to catch a log line
        // that cuts off the rest.
        EXPECT_EQ(m_strLog.find(Encrypt(strRight).substr(0, 32)), std::string::npos);
    }
}

TEST_F(RedisStageTest, ServerSettingDecidesTheResult) {
    struct Case {
        const char* lpszName;
        std::string strSettings;
        int64_t iResult;
    } cases[] = {
        {"missing", "[Redis]\ntimeout=2\n", 1},
        {"no port", "[Redis]\nredis_server=127.0.0.1\n", 1},
        {"longer than 31", "[Redis]\nredis_server=" + std::string(40, 'h') + ":1\n", 1},
        // Unreachable is not refused: the store connects once Redis is up.
        {"closed port",
         "[Redis]\ntimeout=2\nredis_server=127.0.0.1:" + std::to_string(FreePort()) + "\n", 0},
        {"reachable", "[Redis]\n" + Server() + "\nszPasswd=" + m_stack.strPasswd + "\n", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunStage(c.strSettings), c.iResult) << c.lpszName;
        // This line is expected for results 0 and 1 alike, so it shows that the stage ran, not
        // that it succeeded.
        EXPECT_NE(m_strLog.find("Create RedisThread Success"), std::string::npos) << c.lpszName;
    }
}

TEST_F(RedisStageTest, SentinelSettingsDecideTheResult) {
    const std::string strDead = "127.0.0.1:" + std::to_string(FreePort());
    const std::string strSecret = "sentinel-secret-" + std::to_string(getpid());
    struct Case {
        const char* lpszName;
        std::string strSettings;
        int64_t iResult;
        const char* lpszLine;  // a line the stage logs
    } cases[] = {
        {"entry without a port", "sentinels=127.0.0.1\n", 1, "is not host:port"},
        {"port out of range", "sentinels=" + strDead + ",127.0.0.1:70000\n", 1,
         "has no port from 1 to 65535"},
        {"empty entry", "sentinels=" + strDead + ",,\n", 1, "is not host:port"},
        {"master name with a blank", "sentinels=" + strDead + "\nmaster_name=my master\n", 1,
         "Redis/master_name must be"},
        {"sentinel password not hex", "sentinels=" + strDead + "\nsentinel_passwordEnc=zz12\n", 1,
         "decrypt() error ! (Redis/sentinel_passwordEnc)"},
        // Sentinels that cannot be reached are not refused: the store asks
        // them again on later use, and redis_server is not needed.
        {"unreachable sentinels",
         "sentinels=" + strDead + "\nsentinel_password=" + strSecret + "\n" + Server() + "\n", 0,
         "Redis/redis_server is ignored"},
    };
    // The checks after the loop use the m_strLog and m_lpStore of the last run, so the unreachable
    // sentinels must remain the final case.
    for (const Case& c : cases) {
        EXPECT_EQ(RunStage("[Redis]\ntimeout=2\n" + c.strSettings), c.iResult) << c.lpszName;
        EXPECT_NE(m_strLog.find(c.lpszLine), std::string::npos) << c.lpszName << "\n" << m_strLog;
        EXPECT_NE(m_strLog.find("Create RedisThread Success"), std::string::npos) << c.lpszName;
        EXPECT_EQ(m_strLog.find(strSecret), std::string::npos) << c.lpszName;
    }
    // The last one: set up, and its operations fail at once.
    EXPECT_NE(m_strLog.find("no Redis primary found through master_name[mymaster], sentinels[" +
                            strDead + "]"),
              std::string::npos)
        << m_strLog;
    EXPECT_FALSE(StoreWorks());
}

// The label is checked through its effect: TokenMatches recomputes the token with the expected
// label. The one of 300 letters must be replaced by the default, not cut short, and the stage
// still returns 0.
TEST_F(RedisStageTest, TokenLabelSetting) {
    struct Case {
        std::string strSetting;  // empty: not set
        std::string strLabel;    // label the token must be made with
    } cases[] = {
        {"", QueueRedisServer::DEFAULT_TOKEN_LABEL},
        {"token_label=my-own-label-of-28-characters!", "my-own-label-of-28-characters!"},
        {"token_label=" + std::string(300, 'L'), QueueRedisServer::DEFAULT_TOKEN_LABEL},
    };
    for (const Case& c : cases) {
        // The setting stands before "[Redis]" so that it falls into [crypto], the section RunStage
        // has already opened.
        ASSERT_EQ(RunStage(c.strSetting + "\n[Redis]\n" + Server() + "\n"), 0);
        ASSERT_NE(m_lpStore, nullptr);
        char szToken[LOGIN_TOKEN_SIZE] = {0};
        // The two clock readings enclose the instant the token is made from. TokenMatches tries
        // each microsecond between them, so nothing slow belongs between these lines.
        unsigned long usBefore = NowMicros();
        m_lpStore->CreateLoginToken(5, "pw", 33, szToken, sizeof(szToken));
        unsigned long usAfter = NowMicros();
        EXPECT_TRUE(TokenMatches(szToken, 5, c.strLabel, "pw", usBefore, usAfter)) << c.strLabel;
        EXPECT_EQ(m_strLog.find(c.strLabel), std::string::npos);  // a secret: never logged
    }
}

}  // namespace
