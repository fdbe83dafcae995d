// queue-echo PORT [HOST]: a GameProvider that answers every message with the
// same type and body. Listens on HOST (default 127.0.0.1); stops on SIGTERM
// or SIGINT. Writes no log unless QUEUE_ECHO_LOG names a configuration file.
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "Common/log.h"
#include "GameProvider/GameProvider.h"

namespace {

class EchoProvider : public GameProvider {
public:
    int64_t Start() override { return 0; }
    IPlayerNode* OnCreatePlayer() override { return new PlayerNode; }
    void OnNetMessage(IPlayerNode* lpPlayerNode, uint16_t type, char* buffer,
                      int64_t length) override {
        SendData(lpPlayerNode, type, buffer, length, ENCODE_NONE);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: queue-echo PORT [HOST]\n");
        return 2;
    }
    const int iPort = atoi(argv[1]);
    const char* lpszHost = argc > 2 ? argv[2] : "127.0.0.1";
    if (iPort <= 0 || iPort > 65535) {
        fprintf(stderr, "queue-echo: bad port '%s'\n", argv[1]);
        return 2;
    }
    if (const char* lpszLog = getenv("QUEUE_ECHO_LOG"))
        InitializeLog(lpszLog);

    // Every engine thread inherits the blocked signals; only sigwait below
    // takes them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    int iResult = 0;
    {
        EchoProvider provider;
        if (!provider.Initialize(0, 0, 20, 120, 0, 0, 0)) {
            fprintf(stderr, "queue-echo: the engine did not start\n");
            return 1;
        }
        IPlayerNode* lpListener = provider.Create(true, lpszHost, static_cast<uint16_t>(iPort), 0,
                                                  100000, AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (lpListener == nullptr || !provider.RecvData(lpListener)) {
            perror("queue-echo: listen");
            iResult = 1;
        } else {
            printf("queue-echo listening on %s:%d\n", lpszHost, iPort);
            fflush(stdout);
            int iSignal = 0;
            sigwait(&set, &iSignal);
        }
        provider.Shutdown();
    }
    return iResult;
}
