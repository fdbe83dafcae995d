/*
 * Fetches a page over a plain IPv4 socket and turns Prometheus text into samples that tests can
 * query by name and labels. Scrape chains the steps: HttpGet connects through ConnectFrom and
 * reads the reply, then ParseSamples splits its body, and callers pass the result to Value. No
 * state is kept between calls, so each scrape is a fresh connection and a fresh snapshot. Failures
 * come back as values, not exceptions: -1, status 0 or an empty vector.
 */
#include "MetricsScrape.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace qs_test {

int ConnectFrom(const char* lpszFrom, const char* lpszTo, uint16_t port,
                std::chrono::seconds timeout) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, lpszFrom, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    inet_pton(AF_INET, lpszTo, &remote.sin_addr);
    timeval tv{static_cast<time_t>(timeout.count()), 0};
    // On Linux the send time-out also bounds connect, so both options must be set before it.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    // Binding first fixes the source address the peer sees, which lets a test pose as 127.0.0.2.
    // The local port stays 0, so the kernel picks a free one.
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

HttpReply HttpGet(uint16_t port, const std::string& strPath, std::chrono::seconds timeout) {
    HttpReply reply;
    const int fd = ConnectFrom("127.0.0.1", "127.0.0.1", port, timeout);
    if (fd < 0)
        return reply;
    const std::string strRequest = "GET " + strPath + " HTTP/1.0\r\n\r\n";
    // MSG_NOSIGNAL turns a peer that has already closed into an error return; SIGPIPE would end
    // the test process.
    if (send(fd, strRequest.data(), strRequest.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(strRequest.size())) {
        close(fd);
        return reply;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string strIn;
    char buf[8192];
    for (;;) {
        // The remaining time is recomputed for each read, so a peer that trickles bytes cannot
        // extend the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) != 1)
            break;
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            const size_t ulHead = strIn.find("\r\n\r\n");
            // HTTP/1.0 marks the end of the body by closing, so only n == 0 yields a reply; a
            // receive error leaves iStatus at 0.
            if (n == 0 && strIn.compare(0, 5, "HTTP/") == 0 && ulHead != std::string::npos) {
                reply.iStatus = atoi(strIn.c_str() + strIn.find(' ') + 1);
                reply.strBody = strIn.substr(ulHead + 4);
            }
            break;
        }
        strIn.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return reply;
}

std::vector<Sample> ParseSamples(const std::string& strBody) {
    std::vector<Sample> v;
    std::istringstream in(strBody);
    for (std::string strLine; std::getline(in, strLine);) {
        if (strLine.empty() || strLine[0] == '#')
            continue;
        Sample s;
        size_t i = strLine.find_first_of("{ ");
        if (i == std::string::npos)
            continue;
        s.strName = strLine.substr(0, i);
        if (strLine[i] == '{') {
            const size_t ulEnd = strLine.find('}', i);
            std::string strLabels = strLine.substr(i + 1, ulEnd - i - 1);
            // For type="0xd080",name="x" the first pass has ulEq 4 and ulQuote 12, and p moves to
            // 14, past the quote and comma. After the last label p exceeds the size and the loop
            // ends.
            for (size_t p = 0; p < strLabels.size();) {
                const size_t ulEq = strLabels.find("=\"", p);
                const size_t ulQuote = strLabels.find('"', ulEq + 2);
                s.labels[strLabels.substr(p, ulEq - p)] =
                    strLabels.substr(ulEq + 2, ulQuote - ulEq - 2);
                p = ulQuote + 2;
            }
            i = ulEnd + 1;
        }
        s.dValue = atof(strLine.c_str() + i);
        v.push_back(s);
    }
    return v;
}

std::vector<Sample> Scrape(uint16_t port) {
    const HttpReply reply = HttpGet(port, "/metrics");
    if (reply.iStatus != 200)
        return {};
    return ParseSamples(reply.strBody);
}

double Value(const std::vector<Sample>& v, const std::string& strName, const Labels& want) {
    double dSum = 0;
    bool bFound = false;
    for (const Sample& s : v) {
        if (s.strName != strName)
            continue;
        bool bMatch = true;
        // An empty want matches every sample of the name; count guards at, which throws on a
        // missing key.
        for (const auto& [k, val] : want)
            bMatch = bMatch && s.labels.count(k) && s.labels.at(k) == val;
        if (bMatch) {
            dSum += s.dValue;
            bFound = true;
        }
    }
    return bFound ? dSum : -1;
}

}  // namespace qs_test
