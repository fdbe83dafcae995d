// The quick start of README.md, run as written: the commands of its
// "## Quick start" section ("$ " lines of its indented blocks) in order on
// the test stack, the first (the run command, which serves in the
// foreground) in the background until the service listens, the others one
// after another, each output compared with the lines the README shows under
// it: JSON lines field for field, other lines with their numbers left out
// (times and counts of asynchronous work vary). "build/" of a command is
// this build's directory. The service, its configuration and log live in a
// directory of the test's; it listens on ports of the test range.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "FramedClient.h"
#include "KeptLogs.h"
#include "QsStack.h"
#include "ScriptProcess.h"
#include "ServiceHarness.h"
#include "rapidjson/document.h"

namespace qs_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Step {
    std::string strCommand;
    std::vector<std::string> vOutput;  // the lines the README shows under it
};

// The steps of the README's quick-start section.
std::vector<Step> QuickStartSteps(const std::string& strReadme) {
    std::vector<Step> vSteps;
    const size_t ulStart = strReadme.find("\n## Quick start\n");
    if (ulStart == std::string::npos)
        return vSteps;
    const size_t ulEnd = strReadme.find("\n## ", ulStart + 1);
    std::istringstream in(strReadme.substr(ulStart, ulEnd - ulStart));
    std::vector<std::string> vBlanks;  // blank lines inside a block, kept if it goes on
    bool bInBlock = false;
    for (std::string strLine; std::getline(in, strLine);) {
        if (strLine.empty()) {
            if (bInBlock)
                vBlanks.push_back("");
            continue;
        }
        if (strLine.rfind("    ", 0) != 0) {
            bInBlock = false;
            vBlanks.clear();
            continue;
        }
        const std::string strCode = strLine.substr(4);
        if (strCode.rfind("$ ", 0) == 0) {
            vSteps.push_back({strCode.substr(2), {}});
            bInBlock = true;
        } else if (bInBlock && !vSteps.empty()) {
            Step& step = vSteps.back();
            step.vOutput.insert(step.vOutput.end(), vBlanks.begin(), vBlanks.end());
            step.vOutput.push_back(strCode);
        }
        vBlanks.clear();
    }
    return vSteps;
}

std::vector<std::string> Lines(const std::string& strText) {
    std::vector<std::string> v;
    std::istringstream in(strText);
    for (std::string strLine; std::getline(in, strLine);) v.push_back(strLine);
    return v;
}

// A line as compared: JSON as its parsed document, other text with every
// number replaced by "#".
::testing::AssertionResult SameLine(const std::string& strWanted, const std::string& strGot) {
    if (!strWanted.empty() && strWanted[0] == '{') {
        rapidjson::Document wanted, got;
        wanted.Parse(strWanted.c_str());
        got.Parse(strGot.c_str());
        if (wanted.HasParseError())
            return ::testing::AssertionFailure() << "the README's line is no JSON: " << strWanted;
        if (got.HasParseError() || wanted != got)
            return ::testing::AssertionFailure()
                   << "README: " << strWanted << "\ngot:    " << strGot;
        return ::testing::AssertionSuccess();
    }
    static const std::regex number("[0-9]+(\\.[0-9]+)?");
    if (std::regex_replace(strWanted, number, "#") != std::regex_replace(strGot, number, "#"))
        return ::testing::AssertionFailure() << "README: " << strWanted << "\ngot:    " << strGot;
    return ::testing::AssertionSuccess();
}

TEST(QuickStart, TheReadmesCommandsAnswerAsShown) {
    const QsStack& stack = QsStack::Get();
    ASSERT_TRUE(stack.bLoaded);
    const std::string strSource = SourceDir();
    const std::vector<Step> vSteps = QuickStartSteps(ReadFile(strSource + "/README.md"));
    ASSERT_GE(vSteps.size(), 2u) << "no quick start with commands in README.md";
    ASSERT_EQ(vSteps[0].strCommand.rfind("scripts/run.sh", 0), 0u)
        << "the quick start does not begin with the run command";

    QsTempDir dir("qs-quickstart");
    const std::string strBuild = fs::path(stack.strBinDir).parent_path().string();
    const std::string strListen = "127.0.0.1:" + std::to_string(ServicePortForThisTest());
    const std::string strMetrics = "127.0.0.1:" + std::to_string(ServicePortForThisTest(500));
    const std::vector<std::string> vEnv = {
        "QS_BUILD_DIR=" + strBuild,
        "QS_STACK_DIR=" + stack.strDir,
        "QS_MARIADB_PORT=" + std::to_string(stack.iMariaDbPort),
        "QS_REDIS_PORT=" + std::to_string(stack.iRedisPort),
        "QS_RUN_DIR=" + dir.Path() + "/run",
        "QS_LISTEN=" + strListen,
        "QS_METRICS=" + strMetrics,
        "QS_TARGET=" + strListen,
        "TZ=UTC",
    };
    // The command as a user types it in the repository, "build/" being this
    // build's directory.
    auto Shell = [&](std::string strCommand) {
        for (size_t at = 0; (at = strCommand.find("build/", at)) != std::string::npos;) {
            const bool bWordStart = at == 0 || strCommand[at - 1] == ' ';
            if (bWordStart)
                strCommand.replace(at, 6, strBuild + "/");
            at += bWordStart ? strBuild.size() + 1 : 6;
        }
        return std::vector<std::string>{"bash", "-c", "cd \"$QS_SOURCE_DIR\" && " + strCommand};
    };
    std::vector<std::string> vShellEnv = vEnv;
    vShellEnv.push_back("QS_SOURCE_DIR=" + strSource);

    ScriptProcess run;
    ASSERT_TRUE(run.Start(Shell(vSteps[0].strCommand), vShellEnv, dir.Path() + "/run.txt"));
    const uint16_t usPort = static_cast<uint16_t>(ServicePortForThisTest());
    const auto deadline = std::chrono::steady_clock::now() + 150s;
    bool bListening = false;
    while (!bListening && run.Running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        FramedClient probe;
        bListening = probe.Connect(usPort);
    }
    ASSERT_TRUE(bListening) << vSteps[0].strCommand << ":\n" << run.Output();

    for (size_t i = 1; i < vSteps.size(); ++i) {
        const Step& step = vSteps[i];
        SCOPED_TRACE(step.strCommand);
        std::string strOut;
        const int iExit =
            RunCommand(Shell(step.strCommand), vShellEnv,
                       dir.Path() + "/step" + std::to_string(i) + ".txt", 60s, &strOut);
        EXPECT_EQ(iExit, 0) << strOut;
        const std::vector<std::string> vGot = Lines(strOut);
        EXPECT_EQ(vGot.size(), step.vOutput.size()) << strOut;
        for (size_t k = 0; k < std::min(vGot.size(), step.vOutput.size()); ++k)
            EXPECT_TRUE(SameLine(step.vOutput[k], vGot[k])) << "line " << k + 1;
    }

    // A second run in the same directory says so, and leaves the first alone.
    std::string strSecond;
    EXPECT_EQ(RunCommand(Shell(vSteps[0].strCommand), vShellEnv, dir.Path() + "/second.txt", 60s,
                         &strSecond),
              1);
    EXPECT_NE(strSecond.find("run: a QueueServer already runs in " + dir.Path() + "/run (pid "),
              std::string::npos)
        << strSecond;
    EXPECT_TRUE(run.Running());

    // Ctrl-C stops the service with status 0.
    run.SignalGroup(SIGINT);
    EXPECT_EQ(run.Wait(30s), 0) << run.Output();
    KeepLogs(dir.Path());
}

}  // namespace
}  // namespace qs_test
