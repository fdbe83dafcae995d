/*
 * Splits the text at its colon, turns the host into one IPv4 address and tries a real bind and
 * listen on a short-lived socket. Errors come back as the return value, and nothing is logged
 * here.
 */
#include "ListenProbe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

int ListenProbeErrno(const std::string& strHostPort) {
    const size_t ulColon = strHostPort.rfind(':');
    if (ulColon == std::string::npos || ulColon == 0)
        return EINVAL;
    const std::string strHost = strHostPort.substr(0, ulColon);
    // Text without leading digits gives 0, so "host:" fails the range check just as port 70000
    // does.
    const long lPort = strtol(strHostPort.c_str() + ulColon + 1, nullptr, 10);
    if (lPort < 1 || lPort > 65535)
        return EINVAL;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(lPort));
    if (inet_pton(AF_INET, strHost.c_str(), &addr.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* lpRes = nullptr;
        if (getaddrinfo(strHost.c_str(), nullptr, &hints, &lpRes) != 0 || lpRes == nullptr)
            return EADDRNOTAVAIL;
        // The hints ask for AF_INET only, so the cast holds; the first address found is the one
        // probed.
        addr.sin_addr = reinterpret_cast<sockaddr_in*>(lpRes->ai_addr)->sin_addr;
        freeaddrinfo(lpRes);
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    // As the web server binds: a port in TIME_WAIT is not taken.
    int iOn = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn));
    int iErr = 0;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fd, 1) != 0) {
        // Saved before close, which may overwrite errno.
        iErr = errno;
    }
    close(fd);
    return iErr;
}
