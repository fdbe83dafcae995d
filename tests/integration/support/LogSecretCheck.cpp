// qs_log_secrets DIR...: the log check of the test command. Reads every log
// file below the directories (IsLogFile of KeptLogs.h: the kept logs of the
// tests' services and stacks, the logs of a test stack) and fails when one of
// them shows a secret: a test constant (TestSecrets.h), a password, key or
// other value of a stack's secrets and stack.env files, or an encrypted
// password or key of a configuration (IsSecretsFile), wherever below the
// directories these files are. A finding names the file, the line and what
// kind of secret it is, never the secret itself.
//
// Exit status: 0 clean, 1 a secret found, 2 nothing to check (no log file or
// no generated secret: the check would pass without looking) or a bad call.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "KeptLogs.h"
#include "TestSecrets.h"

namespace {

namespace fs = std::filesystem;

struct Secret {
    std::string strWhat;
    std::string strValue;
};

// Generated values shorter than this are not secrets that a text could show
// by chance alone (an empty or a placeholder setting).
constexpr size_t kMinGenerated = 6;

// "KEY=VALUE" lines of a stack's secrets and stack.env files (values that are
// passwords or keys) and "key=value" lines of a configuration (the encrypted
// passwords and the key).
void ReadSecrets(const fs::path& path, std::vector<Secret>& vSecrets) {
    const bool bConfig = path.filename() == "QueueServer.cfg";
    std::ifstream in(path);
    for (std::string strLine; std::getline(in, strLine);) {
        const size_t eq = strLine.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string strKey = strLine.substr(0, eq);
        std::string strValue = strLine.substr(eq + 1);
        if (strValue.size() >= 2 && strValue.front() == '\'' && strValue.back() == '\'')
            strValue = strValue.substr(1, strValue.size() - 2);
        const bool bSecret =
            bConfig ? (strKey == "pwd" || strKey == "szPasswdEnc" || strKey == "aes_key")
                    : (strKey.find("PASSWORD") != std::string::npos ||
                       strKey.find("KEY") != std::string::npos);
        if (bSecret && strValue.size() >= kMinGenerated)
            vSecrets.push_back({strKey + " of " + path.filename().string(), strValue});
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s DIR...\n", argv[0]);
        return 2;
    }
    std::vector<Secret> vSecrets;
    std::vector<fs::path> vLogs;
    for (int i = 1; i < argc; ++i) {
        const fs::path root(argv[i]);
        std::error_code ec;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied,
                                            ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code ecEntry;
            if (!it->is_regular_file(ecEntry))
                continue;
            const std::string strRel = it->path().lexically_relative(root).string();
            if (qs_test::IsSecretsFile(strRel))
                ReadSecrets(it->path(), vSecrets);
            else if (qs_test::IsLogFile(strRel))
                vLogs.push_back(it->path());
        }
        if (ec)
            fprintf(stderr, "qs_log_secrets: %s: %s\n", argv[i], ec.message().c_str());
    }
    // One finding per secret and line: the kept configurations repeat the
    // same values.
    std::vector<Secret> vUnique;
    auto add = [&vUnique](const Secret& s) {
        for (const Secret& u : vUnique) {
            if (u.strValue == s.strValue)
                return;
        }
        vUnique.push_back(s);
    };
    for (const Secret& s : vSecrets) add(s);
    const size_t lGenerated = vUnique.size();
    if (vLogs.empty() || lGenerated == 0) {
        fprintf(stderr, "qs_log_secrets: nothing to check (%zu log files, %zu generated secrets)\n",
                vLogs.size(), lGenerated);
        return 2;
    }
    for (const qs_test::TestSecret& s : qs_test::kTestSecrets) add({s.lpszWhat, s.lpszValue});
    vSecrets.swap(vUnique);

    size_t lFindings = 0;
    for (const fs::path& log : vLogs) {
        std::ifstream in(log, std::ios::binary);
        size_t lLine = 0;
        for (std::string strLine; std::getline(in, strLine);) {
            ++lLine;
            for (const Secret& s : vSecrets) {
                if (strLine.find(s.strValue) != std::string::npos) {
                    printf("%s:%zu: a secret (%s)\n", log.c_str(), lLine, s.strWhat.c_str());
                    ++lFindings;
                }
            }
        }
    }
    printf("qs_log_secrets: %zu log files, %zu secrets (%zu generated), %zu findings\n",
           vLogs.size(), vSecrets.size(), lGenerated, lFindings);
    return lFindings == 0 ? 0 : 1;
}
