/*
 * Picks out logs and secrets files by their path alone and copies them, with their relative paths,
 * to the directory named by QS_TEST_LOG_DIR. KeepLogs() walks the tree and asks the two predicates
 * about each regular file.
 */
#include "KeptLogs.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qs_test {

namespace fs = std::filesystem;

bool IsLogFile(const std::string& strRelPath) {
    const fs::path path(strRelPath);
    const std::string strName = path.filename().string();
    if (strName == "stdout.txt" || path.extension() == ".log")
        return true;
    // Compares whole folder names at any depth: "a/log/x.bin" counts, "logs/x.bin" does not.
    for (const fs::path& part : path.parent_path()) {
        if (part == "log")
            return true;
    }
    return false;
}

bool IsSecretsFile(const std::string& strRelPath) {
    const std::string strName = fs::path(strRelPath).filename().string();
    return strName == "QueueServer.cfg" || strName == "secrets" || strName == "stack.env";
}

void KeepLogs(const std::string& strDir) {
    const char* lpszKeep = getenv("QS_TEST_LOG_DIR");
    if (lpszKeep == nullptr || *lpszKeep == '\0' || strDir.empty())
        return;
    const fs::path from(strDir);
    const fs::path to = fs::path(lpszKeep) / from.filename();
    std::error_code ec;
    fs::recursive_directory_iterator it(from, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Kept apart from ec, which ends the walk: a single file that fails must not stop the
        // rest.
        std::error_code ecEntry;
        if (!it->is_regular_file(ecEntry))
            continue;
        const fs::path rel = it->path().lexically_relative(from);
        if (!IsLogFile(rel.string()) && !IsSecretsFile(rel.string()))
            continue;
        // An error here is not checked, since the copy into the missing folder then fails and is
        // reported.
        fs::create_directories((to / rel).parent_path(), ecEntry);
        if (!fs::copy_file(it->path(), to / rel, fs::copy_options::overwrite_existing, ecEntry))
            fprintf(stderr, "KeepLogs: %s not kept: %s\n", it->path().c_str(),
                    ecEntry.message().c_str());
    }
    if (ec)
        fprintf(stderr, "KeepLogs: %s: %s\n", strDir.c_str(), ec.message().c_str());
}

}  // namespace qs_test
