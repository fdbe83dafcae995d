// "cmake --install" of the build: the service, queue-cli, the systemd unit,
// the logrotate example and the example configuration, with the paths of the
// install written into the unit and the logrotate example, for an install
// under a prefix and for a staged install (DESTDIR) as packagers do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "QsStack.h"
#include "ScriptProcess.h"

namespace qs_test {
namespace {

std::string Slurp(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool Executable(const std::string& strPath) {
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           access(strPath.c_str(), X_OK) == 0;
}

TEST(CMakeInstall, InstallsEverythingWithThePathsOfTheInstall) {
    const char* lpszBuild = getenv("QS_BUILD_DIR");
    const char* lpszCMake = getenv("QS_CMAKE");
    ASSERT_TRUE(lpszBuild != nullptr && lpszCMake != nullptr);
    struct Case {
        const char* lpszName;
        bool bStaged;  // DESTDIR=<dir> with the prefix /opt/qs-install-test
    };
    for (const Case& c : {Case{"prefix", false}, Case{"staged", true}}) {
        SCOPED_TRACE(c.lpszName);
        QsTempDir dir("qs-install");
        const std::string strPrefix = c.bStaged ? "/opt/qs-install-test" : dir.Path() + "/root";
        const std::string strRoot = c.bStaged ? dir.Path() + strPrefix : strPrefix;
        std::vector<std::string> vEnv{"PATH=" + std::string(kUserPath)};
        if (c.bStaged)
            vEnv.push_back("DESTDIR=" + dir.Path());
        std::string strOut;
        ASSERT_EQ(RunCommand({lpszCMake, "--install", lpszBuild, "--prefix", strPrefix}, vEnv,
                             dir.Path() + "/install.txt", std::chrono::seconds(120), &strOut),
                  0)
            << strOut;

        const std::string strService = strPrefix + "/lib/queueserver";
        EXPECT_TRUE(Executable(strRoot + "/lib/queueserver/QueueServer"));
        EXPECT_TRUE(Executable(strRoot + "/bin/queue-cli"));
        EXPECT_EQ(Slurp(strRoot + "/lib/queueserver/QueueServer.cfg.example"),
                  Slurp(SourceDir() + "/QueueServer.cfg.example"));

        const std::string strUnit = Slurp(strRoot + "/lib/systemd/system/queueserver.service");
        EXPECT_NE(strUnit.find("\nWorkingDirectory=" + strService + "\n"), std::string::npos)
            << strUnit;
        EXPECT_NE(strUnit.find("\nExecStart=" + strService + "/QueueServer\n"), std::string::npos)
            << strUnit;
        // "@" also begins systemd's system-call sets; the placeholders are @QS_...@.
        EXPECT_EQ(strUnit.find("@QS_"), std::string::npos) << "a placeholder left:\n" << strUnit;
        EXPECT_NE(
            strUnit.find("\nReadWritePaths=-" + strService + "/log -" + strService + "/spool\n"),
            std::string::npos)
            << strUnit;
        const std::string strRotate = Slurp(strRoot + "/share/queueserver/queueserver.logrotate");
        EXPECT_NE(strRotate.find("\n" + strService + "/log/QueueServer.log {\n"), std::string::npos)
            << strRotate;
        EXPECT_EQ(strRotate.find('@'), std::string::npos) << strRotate;
        EXPECT_FALSE(Slurp(strRoot + "/share/queueserver/grafana/queueserver.json").empty());
        EXPECT_FALSE(
            Slurp(strRoot + "/share/queueserver/prometheus/queueserver-rules.yml").empty());

        if (!c.bStaged) {
            // The installed tool runs from where it was put.
            std::string strTypes;
            EXPECT_EQ(RunCommand({strRoot + "/bin/queue-cli", "types"}, vEnv,
                                 dir.Path() + "/types.txt", std::chrono::seconds(30), &strTypes),
                      0);
            EXPECT_NE(strTypes.find("0x00d1  GameUserLoginReq"), std::string::npos) << strTypes;
        }
    }
}

}  // namespace
}  // namespace qs_test
