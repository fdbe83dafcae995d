/*
 * Reads the command line into a ServiceOptions, moves the process into the configuration file's
 * directory and tells whether that file can be used. Problems come back as values or errno;
 * nothing here prints or exits. ConfigFileProblem and AbsolutePath resolve a relative name against
 * the working directory, so the bare name that EnterConfigDirectory returns means the right file
 * once it has run.
 */
#include "ServiceCommandLine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

// The first help, version or bad argument ends the scan: "-h --bogus" gives Help, "--bogus -h"
// gives Usage. Of several -c the last one wins.
ServiceOptions ParseServiceOptions(int argc, char** argv) {
    ServiceOptions opt;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (strArg == "-h" || strArg == "--help") {
            opt.eAction = ServiceOptions::Action::Help;
            return opt;
        }
        if (strArg == "-V" || strArg == "--version") {
            opt.eAction = ServiceOptions::Action::Version;
            return opt;
        }
        if (strArg == "-c" || strArg == "--config") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                opt.eAction = ServiceOptions::Action::Usage;
                opt.strError = strArg + " wants the path of the configuration file";
                return opt;
            }
            opt.strConfig = argv[++i];
            continue;
        }
        if (strArg.rfind("--config=", 0) == 0 && strArg.size() > 9) {
            opt.strConfig = strArg.substr(9);
            continue;
        }
        opt.eAction = ServiceOptions::Action::Usage;
        opt.strError = "unknown argument '" + strArg + "'";
        return opt;
    }
    return opt;
}

const char* ServiceUsage() {
    return "usage: QueueServer [-c PATH]\n"
           "       QueueServer --version | --help\n"
           "\n"
           "Runs the service in the foreground until SIGTERM or SIGINT (SIGHUP reopens the\n"
           "log file).\n"
           "\n"
           "  -c, --config PATH  the configuration file; the service works in its directory\n"
           "                     and writes its log under log/ there (log/dir moves it).\n"
           "                     Without it: QueueServer.cfg beside the binary.\n"
           "  -V, --version      print the version and exit\n"
           "  -h, --help         print this text and exit\n"
           "\n"
           "Exit status: 0 after a stop by signal, 1 when the service could not start,\n"
           "2 for a wrong command line.\n";
}

bool EnterConfigDirectory(const std::string& strConfig, std::string& strFileName) {
    const size_t ulSlash = strConfig.rfind('/');
    if (ulSlash == std::string::npos) {
        strFileName = strConfig;
        return true;
    }
    strFileName = strConfig.substr(ulSlash + 1);
    // A slash at index 0 would leave an empty directory name, so "/q.cfg" enters "/"; "conf/q.cfg"
    // enters "conf".
    const std::string strDir = ulSlash == 0 ? "/" : strConfig.substr(0, ulSlash);
    return chdir(strDir.c_str()) == 0;
}

int ConfigFileProblem(const char* lpszFile) {
    const int fd = open(lpszFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // One byte is read because opening is not enough: a directory opens read-only, and the read
    // then fails with EISDIR.
    char c;
    ssize_t n;
    while ((n = read(fd, &c, 1)) < 0 && errno == EINTR) {
    }
    // Saved before close, which may change errno.
    const int iErr = n < 0 ? errno : 0;
    close(fd);
    if (n < 0)
        return iErr;
    return n == 0 ? -1 : 0;
}

std::string AbsolutePath(const char* lpszFile) {
    if (lpszFile[0] == '/')
        return lpszFile;
    char szCwd[PATH_MAX];
    if (getcwd(szCwd, sizeof(szCwd)) == nullptr)
        return lpszFile;
    std::string strPath = szCwd;
    // In the root, getcwd's answer already ends in a slash.
    if (strPath != "/")
        strPath += '/';
    return strPath + lpszFile;
}
