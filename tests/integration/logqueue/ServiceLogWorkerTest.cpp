// The real service process and its log worker: started with the log database
// reachable or not, stopped with SIGTERM, it drains the worker and exits 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "QsStack.h"
#include "ServiceProcess.h"

namespace {

struct ServiceCase {
    const char* lpszName;
    bool bLogDatabaseUp;
    std::vector<std::string> vLines;  // in the log once the service has stopped
};

void PrintTo(const ServiceCase& c, std::ostream* os) {
    *os << c.lpszName;
}

class ServiceLogWorker : public testing::TestWithParam<ServiceCase> {};

TEST_P(ServiceLogWorker, StartsTheWorkerAndDrainsItAtStop) {
    const ServiceCase& c = GetParam();
    std::vector<std::string> vOverrides = {"qp_coin_interface_db/reopen_interval=1"};
    if (!c.bLogDatabaseUp) {
        // A log user that may not log in: the log database is down for the
        // service, the game databases are not.
        bool bOk = false;
        RunSql(
            "DROP USER IF EXISTS 'qs_logsvc'@'127.0.0.1', 'qs_logsvc'@'localhost';"
            "CREATE USER 'qs_logsvc'@'127.0.0.1' IDENTIFIED BY 'svc-down-3' ACCOUNT LOCK;"
            "CREATE USER 'qs_logsvc'@'localhost' IDENTIFIED BY 'svc-down-3' ACCOUNT LOCK;",
            &bOk);
        ASSERT_TRUE(bOk);
        std::string strPwd = EncryptPassword("svc-down-3");
        ASSERT_FALSE(strPwd.empty());
        vOverrides.push_back("qp_coin_interface_db/usr=qs_logsvc");
        vOverrides.push_back("qp_coin_interface_db/pwd=" + strPwd);
    }
    qs_test::ServiceProcess svc;
    ASSERT_TRUE(svc.Ready());
    ASSERT_TRUE(svc.Configure("127.0.0.1:" + std::to_string(22100 + (c.bLogDatabaseUp ? 0 : 1)),
                              vOverrides));
    ASSERT_TRUE(svc.Start());
    ASSERT_TRUE(svc.WaitListening()) << svc.Log();
    EXPECT_TRUE(svc.WaitForLog("Create Success que_size[200]")) << svc.Log();
    EXPECT_EQ(svc.Stop(SIGTERM), 0) << svc.Log();
    std::string strLog = svc.Log();
    RunSql("DROP USER IF EXISTS 'qs_logsvc'@'127.0.0.1', 'qs_logsvc'@'localhost';");
    for (const std::string& strLine : c.vLines) {
        EXPECT_NE(strLog.find(strLine), std::string::npos) << strLine << "\nlog:\n" << strLog;
    }
    // The drain comes after the engine's shutdown and before the exit line.
    EXPECT_LT(strLog.find("log queue drained"), strLog.find("has been exit !")) << strLog;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ServiceLogWorker,
    testing::Values(ServiceCase{"LogDatabaseUp",
                                true,
                                {"db.Open() MySQL success !", "Create Success que_size[200]",
                                 "log queue drained, [0] records written, none left"}},
                    ServiceCase{"LogDatabaseDown",
                                false,
                                {"db open failed!", "log database not open yet",
                                 "log queue drained, [0] records written, none left"}}),
    [](const testing::TestParamInfo<ServiceCase>& info) { return info.param.lpszName; });

}  // namespace
