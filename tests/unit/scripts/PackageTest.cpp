// The Debian package built from this build ("cpack -G DEB", as
// scripts/package.sh does) and the logrotate example: what the .deb holds
// and says, its maintainer scripts in a throwaway root (never the real
// system's package state), and the logrotate file in a real run.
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

using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so a missing file shows up only where a
// check expects some text.
std::string Slurp(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// False for a file that is missing and for one without an execute bit. It therefore serves both to
// look for tools and to see whether the service binary is there after install and gone after
// removal.
bool Have(const char* lpszPath) {
    return access(lpszPath, X_OK) == 0;
}

// Runs a shell command line; its exit status and output.
int Shell(const std::string& strCommand, const std::string& strOutFile, std::string& strOut) {
    // The sbin directories are in PATH because dpkg looks there for helpers such as ldconfig.
    // Callers put paths in single quotes, so a path must not hold a quote itself.
    return RunCommand({"/bin/sh", "-c", strCommand}, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"},
                      strOutFile, 120s, &strOut);
}

// The package is built once, then listed, queried and unpacked, which needs no privileges. Only
// the last part installs and removes it, so a run without root still checks everything before
// that.
TEST(DebianPackage, HoldsTheServiceItsFilesAndScriptsAndInstallsIntoAThrowawayRoot) {
    const char* lpszBuild = getenv("QS_BUILD_DIR");
    const char* lpszCPack = getenv("QS_CPACK");
    // Both must be set before the command line is built, since a std::string cannot be made from a
    // null pointer.
    ASSERT_TRUE(lpszBuild != nullptr && lpszCPack != nullptr);
    if (!Have("/usr/bin/dpkg-deb"))
        GTEST_SKIP() << "dpkg-deb is not installed: no package built";
    QsTempDir dir("qs-deb");
    std::string strOut;
    // cpack reads its configuration from the current directory, hence the cd into the build. -B
    // sends the package to the temporary directory instead of the build directory.
    ASSERT_EQ(Shell("cd '" + std::string(lpszBuild) + "' && '" + lpszCPack + "' -G DEB -B '" +
                        dir.Path() + "/out'",
                    dir.Path() + "/cpack.txt", strOut),
              0)
        << strOut;
    // The name carries the version and the architecture: a new version has to be changed here and
    // in the Version line expected below.
    const std::string strDeb = dir.Path() + "/out/queueserver_4.0.1.1_amd64.deb";

    ASSERT_EQ(Shell("dpkg-deb -c '" + strDeb + "'", dir.Path() + "/list.txt", strOut), 0) << strOut;
    // The leading space and the newline pin the whole path column of the listing, so a longer name
    // or another directory does not match. Directories end in a slash, and links are listed with
    // their target.
    for (const char* lpszEntry :
         {" ./usr/lib/queueserver/QueueServer\n", " ./usr/bin/queue-cli\n",
          " ./etc/queueserver/QueueServer.cfg.example\n",
          " ./usr/lib/systemd/system/queueserver.service\n", " ./etc/logrotate.d/queueserver\n",
          " ./usr/share/queueserver/grafana/queueserver.json\n",
          " ./usr/share/queueserver/prometheus/queueserver-rules.yml\n",
          " ./usr/lib/queueserver/QueueServer.cfg -> /etc/queueserver/QueueServer.cfg\n",
          " ./usr/lib/queueserver/log -> /var/log/queueserver\n",
          " ./usr/lib/queueserver/spool -> /var/spool/queueserver\n", " ./var/log/queueserver/\n",
          " ./var/spool/queueserver/\n"}) {
        EXPECT_NE(strOut.find(lpszEntry), std::string::npos) << lpszEntry << "not in\n" << strOut;
    }

    ASSERT_EQ(Shell("dpkg-deb -I '" + strDeb + "'", dir.Path() + "/info.txt", strOut), 0) << strOut;
    // The first two are whole control lines, which dpkg-deb indents by one space. The others may
    // stand anywhere in the output.
    for (const char* lpszLine : {" Package: queueserver\n", " Version: 4.0.1.1\n", "postinst",
                                 "prerm", "conffiles", "libodbc2"})
        EXPECT_NE(strOut.find(lpszLine), std::string::npos) << lpszLine << " not in\n" << strOut;
    // It starts and enables nothing on its own.
    ASSERT_EQ(Shell("dpkg-deb -e '" + strDeb + "' '" + dir.Path() + "/control'",
                    dir.Path() + "/e.txt", strOut),
              0)
        << strOut;
    const std::string strPostinst = Slurp(dir.Path() + "/control/postinst");
    // The whole text is searched, so even a shell comment in postinst that mentions one of these
    // words fails the test.
    for (const char* lpszNot : {"systemctl", "deb-systemd", "invoke-rc.d", "update-rc.d"})
        EXPECT_EQ(strPostinst.find(lpszNot), std::string::npos) << lpszNot;
    // Compared whole: another configuration file, or a different order, has to be entered here
    // too.
    EXPECT_EQ(Slurp(dir.Path() + "/control/conffiles"),
              "/etc/queueserver/QueueServer.cfg.example\n/etc/logrotate.d/queueserver\n");

    // The installed paths are written into the unit and the logrotate file.
    ASSERT_EQ(
        Shell("dpkg-deb -x '" + strDeb + "' '" + dir.Path() + "/x'", dir.Path() + "/x.txt", strOut),
        0);
    const std::string strUnit = Slurp(dir.Path() + "/x/usr/lib/systemd/system/queueserver.service");
    EXPECT_NE(strUnit.find("\nExecStart=/usr/lib/queueserver/QueueServer\n"), std::string::npos);
    // The "-" before each path tells systemd to ignore it when it does not exist. These are the
    // real directories under /var, not the links in the service directory.
    EXPECT_NE(strUnit.find("\nReadWritePaths=-/var/log/queueserver -/var/spool/queueserver\n"),
              std::string::npos)
        << strUnit;
    const std::string strRotate = Slurp(dir.Path() + "/x/etc/logrotate.d/queueserver");
    EXPECT_NE(strRotate.find("\n/var/log/queueserver/QueueServer.log {\n"), std::string::npos);
    // The 2 keeps the pattern to dated names such as QueueServer20260101.log. QueueServer.log does
    // not match it, and logrotate reports a file matched by two entries as a duplicate.
    EXPECT_NE(strRotate.find("\n/var/log/queueserver/QueueServer2*.log {\n"), std::string::npos);
    EXPECT_EQ(strRotate.find('@'), std::string::npos) << strRotate;

    if (geteuid() != 0 || !Have("/usr/bin/dpkg") || !Have("/usr/sbin/useradd"))
        GTEST_SKIP() << "not root (or no dpkg/useradd): the package was built and inspected, "
                        "not installed into a throwaway root";
    // A root of the test's own: an empty package database and user files.
    const std::string strRoot = dir.Path() + "/root";
    // dpkg needs its directories and a status file, even an empty one. The user files start with
    // root's line, so an added user follows a newline, which the search in passwd below relies on.
    ASSERT_EQ(
        Shell("mkdir -p '" + strRoot + "/var/lib/dpkg/info' '" + strRoot +
                  "/var/lib/dpkg/updates' '" + strRoot + "/var/lib/dpkg/triggers' '" + strRoot +
                  "/etc' && touch '" + strRoot + "/var/lib/dpkg/status' && cd '" + strRoot +
                  "/etc' && echo 'root:x:0:0:root:/root:/bin/sh' > passwd && echo "
                  "'root:x:0:' > group && echo 'root:*::0:99999:7:::' > shadow && echo "
                  "'root:*::' > gshadow",
              dir.Path() + "/root.txt", strOut),
        0)
        << strOut;
    // The new root holds no shell, so the maintainer scripts run without a chroot. Its empty
    // database satisfies no dependency, so those are overridden. The trailing space lets the
    // action be appended.
    const std::string strDpkg =
        "dpkg --root='" + strRoot + "' --force-script-chrootless --force-depends --log=/dev/null ";
    ASSERT_EQ(Shell(strDpkg + "-i '" + strDeb + "'", dir.Path() + "/install.txt", strOut), 0)
        << strOut;
    const std::string strPasswd = Slurp(strRoot + "/etc/passwd");
    const size_t at = strPasswd.find("\nqueueserver:x:");
    ASSERT_NE(at, std::string::npos) << strPasswd;
    // 15 is the length of "\nqueueserver:x:" (1 + 11 + 3), so atoi starts at the user id and stops
    // at the next colon.
    const int iUid = atoi(strPasswd.c_str() + at + 15);
    for (const char* lpszDir : {"/var/log/queueserver", "/var/spool/queueserver"}) {
        struct stat st {};
        ASSERT_EQ(stat((strRoot + lpszDir).c_str(), &st), 0) << lpszDir;
        // Compared by number, with the id from the new root's passwd, because the machine itself
        // may have no such user.
        EXPECT_EQ(static_cast<int>(st.st_uid), iUid) << lpszDir;
        EXPECT_EQ(st.st_mode & 07777, 0750u) << lpszDir;
    }
    EXPECT_TRUE(Have((strRoot + "/usr/lib/queueserver/QueueServer").c_str()));
    // Data the service wrote stays at removal, and so do its user and the
    // configuration.
    std::ofstream(strRoot + "/var/log/queueserver/QueueServer.log") << "a line\n";
    // -r removes without purging: dpkg then leaves conffiles in place, which is why the example
    // configuration is still found below.
    ASSERT_EQ(Shell(strDpkg + "-r queueserver", dir.Path() + "/remove.txt", strOut), 0) << strOut;
    EXPECT_FALSE(Have((strRoot + "/usr/lib/queueserver/QueueServer").c_str()));
    EXPECT_EQ(Slurp(strRoot + "/var/log/queueserver/QueueServer.log"), "a line\n");
    EXPECT_NE(Slurp(strRoot + "/etc/passwd").find("\nqueueserver:x:"), std::string::npos);
    EXPECT_NE(Slurp(strRoot + "/etc/queueserver/QueueServer.cfg.example"), "");
}

// A run of logrotate on a scratch directory, forced (as an operator may run
// it): the current file rotated, the dated one compressed, a compressed file
// older than 30 days deleted and a younger one kept.
TEST(Logrotate, ExampleCompressesTheDatedFilesAndDeletesOnlyOldOnes) {
    QsTempDir dir("qs-rotate");
    std::string strConf = Slurp(SourceDir() + "/dist/queueserver.logrotate.in");
    ASSERT_FALSE(strConf.empty());
    const std::string strLog = dir.Path() + "/log";
    // 12 is the length of the placeholder. The loop ends because the inserted path does not
    // contain it.
    for (size_t at; (at = strConf.find("@QS_LOG_DIR@")) != std::string::npos;)
        strConf.replace(at, 12, strLog);
    EXPECT_NE(strConf.find(strLog + "/QueueServer.log {"), std::string::npos);
    EXPECT_NE(strConf.find(strLog + "/QueueServer2*.log {"), std::string::npos);
    EXPECT_NE(strConf.find("create 0640 queueserver queueserver"), std::string::npos);
    if (!Have("/usr/sbin/logrotate"))
        GTEST_SKIP() << "logrotate is not installed: the example was not run";
    // The test's run cannot use the service's user: root stands in.
    for (size_t at; (at = strConf.find("queueserver queueserver")) != std::string::npos;)
        strConf.replace(at, 23, "root root");
    // Not writable by group or others: logrotate refuses to rotate in a directory with looser
    // rights unless told which user to run as.
    ASSERT_EQ(mkdir(strLog.c_str(), 0750), 0);
    std::ofstream(strLog + "/QueueServer.log") << "today\n";
    std::ofstream(strLog + "/QueueServer20260101.log") << "a past day\n";
    // The ages come from the touch below, not from the dates in the names: 40 and 3 days lie on
    // either side of the 30-day limit.
    std::ofstream(strLog + "/QueueServer20251101.log.1.gz") << "old";
    std::ofstream(strLog + "/QueueServer20251230.log.1.gz") << "young";
    const std::string strFile = dir.Path() + "/queueserver";
    std::ofstream(strFile) << strConf;
    // Set explicitly so that the umask does not matter: logrotate ignores a configuration file
    // that group or others can write.
    chmod(strFile.c_str(), 0644);
    std::string strOut;
    // -f rotates even though no earlier run is recorded, and -s keeps the record in the temporary
    // directory, away from the machine's own. The && lets logrotate start only once both ages are
    // set.
    ASSERT_EQ(
        Shell("touch -d '40 days ago' '" + strLog + "/QueueServer20251101.log.1.gz' && touch " +
                  "-d '3 days ago' '" + strLog + "/QueueServer20251230.log.1.gz' && " +
                  "logrotate -f -s '" + dir.Path() + "/state' '" + strFile + "'",
              dir.Path() + "/run.txt", strOut),
        0)
        << strOut;
    auto exists = [&](const char* lpszName) {
        // F_OK asks only for existence; Have would report these logs as missing, as they are not
        // executable.
        return access((strLog + "/" + lpszName).c_str(), F_OK) == 0;
    };
    EXPECT_TRUE(exists("QueueServer.log"));
    // The current log's first rotation stays uncompressed, while the dated log goes straight from
    // .log to .log.1.gz in the same run.
    EXPECT_TRUE(exists("QueueServer.log.1"));
    EXPECT_FALSE(exists("QueueServer20260101.log"));
    EXPECT_TRUE(exists("QueueServer20260101.log.1.gz"));
    EXPECT_TRUE(exists("QueueServer20251230.log.1.gz")) << "a file younger than 30 days deleted";
    EXPECT_FALSE(exists("QueueServer20251101.log.1.gz")) << "a file older than 30 days kept";
}

}  // namespace
}  // namespace qs_test
