// queue-cli stat --metrics HOST:PORT: reads the service's metrics endpoint
// (the Prometheus text format) and prints them as a short table: requests by
// type, database calls by procedure, the coin-change log, connections and
// Redis. Every wait is bounded by --timeout.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "Link.h"

namespace {

const char kUsage[] =
    "stat --metrics HOST:PORT [--timeout SEC]  show the service's metrics as a short table";

struct Sample {
    std::string strName;
    std::map<std::string, std::string> labels;
    double dValue = 0;
};

// One line of the text format: name{label="value",...} value. False for
// comments, blank lines and lines that do not parse.
bool ParseSample(const std::string& strLine, Sample& sample) {
    if (strLine.empty() || strLine[0] == '#')
        return false;
    size_t i = strLine.find_first_of("{ ");
    if (i == std::string::npos)
        return false;
    sample.strName = strLine.substr(0, i);
    sample.labels.clear();
    if (strLine[i] == '{') {
        ++i;
        while (i < strLine.size() && strLine[i] != '}') {
            const size_t ulEq = strLine.find("=\"", i);
            if (ulEq == std::string::npos)
                return false;
            std::string strKey = strLine.substr(i, ulEq - i), strValue;
            size_t j = ulEq + 2;
            for (; j < strLine.size() && strLine[j] != '"'; ++j) {
                if (strLine[j] == '\\' && j + 1 < strLine.size())
                    ++j;
                strValue += strLine[j];
            }
            sample.labels[strKey] = strValue;
            i = j + 1;
            if (i < strLine.size() && strLine[i] == ',')
                ++i;
        }
        ++i;
    }
    const char* lpszValue = strLine.c_str() + i;
    char* lpEnd = nullptr;
    sample.dValue = strtod(lpszValue, &lpEnd);
    return lpEnd != lpszValue;
}

int Usage(const std::string& strMessage) {
    fprintf(stderr, "queue-cli stat: %s\nusage: queue-cli %s\n", strMessage.c_str(), kUsage);
    return 2;
}

// The body of GET /metrics, or false with the reason.
bool Fetch(const std::string& strHost, int iPort, int iTimeoutMs, std::string& strBody,
           std::string& strError) {
    Link link;
    if (!link.Connect(strHost, iPort, iTimeoutMs, strError))
        return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
    const std::string strRequest = "GET /metrics HTTP/1.0\r\nHost: " + strHost + "\r\n\r\n";
    if (!link.SendAll(strRequest.data(), strRequest.size(), deadline)) {
        strError = "the request could not be sent";
        return false;
    }
    std::string strIn;
    for (;;) {
        const Link::Read eRead = link.Receive(strIn, deadline);
        if (eRead == Link::Read::Closed)
            break;
        if (eRead != Link::Read::Data) {
            strError = eRead == Link::Read::TimedOut ? "no whole answer within the time-out"
                                                     : "receive failed";
            return false;
        }
        if (strIn.size() > (64u << 20)) {
            strError = "the answer is too long";
            return false;
        }
    }
    const size_t ulEnd = strIn.find("\r\n\r\n");
    if (strIn.compare(0, 9, "HTTP/1.1 ") != 0 && strIn.compare(0, 9, "HTTP/1.0 ") != 0) {
        strError = "the answer is not HTTP";
        return false;
    }
    if (strIn.compare(9, 3, "200") != 0 || ulEnd == std::string::npos) {
        strError = "the endpoint answered " + strIn.substr(0, strIn.find("\r\n"));
        return false;
    }
    strBody = strIn.substr(ulEnd + 4);
    return true;
}

int RunStat(int argc, char** argv) {
    std::string strHost;
    int iPort = 0;
    double dTimeout = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (i + 1 >= argc)
            return Usage(strArg + " without its value");
        const std::string strValue = argv[++i];
        if (strArg == "--metrics") {
            const size_t ulColon = strValue.rfind(':');
            char* lpEnd = nullptr;
            const long lPort = ulColon == std::string::npos
                                   ? 0
                                   : strtol(strValue.c_str() + ulColon + 1, &lpEnd, 10);
            if (lPort <= 0 || lPort > 65535 || *lpEnd != '\0')
                return Usage("--metrics wants HOST:PORT");
            strHost = strValue.substr(0, ulColon);
            iPort = static_cast<int>(lPort);
        } else if (strArg == "--timeout") {
            char* lpEnd = nullptr;
            dTimeout = strtod(strValue.c_str(), &lpEnd);
            if (*lpEnd != '\0' || !(dTimeout > 0) || dTimeout > 3600)
                return Usage("--timeout wants seconds above 0 (at most 3600)");
        } else {
            return Usage("unknown option " + strArg);
        }
    }
    if (iPort == 0)
        return Usage("--metrics is required");

    std::string strBody, strError;
    if (!Fetch(strHost, iPort, static_cast<int>(dTimeout * 1000), strBody, strError)) {
        fprintf(stderr, "queue-cli stat: %s\n", strError.c_str());
        return 1;
    }
    std::vector<Sample> vSamples;
    std::istringstream in(strBody);
    for (std::string strLine; std::getline(in, strLine);) {
        Sample sample;
        if (ParseSample(strLine, sample))
            vSamples.push_back(std::move(sample));
    }
    auto value = [&](const std::string& strName, const char* lpszLabel = nullptr,
                     const char* lpszValue = nullptr) {
        double dSum = 0;
        for (const Sample& s : vSamples) {
            if (s.strName == strName &&
                (lpszLabel == nullptr ||
                 (s.labels.count(lpszLabel) > 0 && s.labels.at(lpszLabel) == lpszValue))) {
                dSum += s.dValue;
            }
        }
        return dSum;
    };

    // Requests: every type that has been seen, with its mean worker time.
    struct Row {
        std::string strName;
        double dHandled = 0, dRefused = 0, dCount = 0, dSum = 0;
    };
    std::map<std::string, Row> requests, calls;
    for (const Sample& s : vSamples) {
        auto label = [&](const char* lpsz) {
            auto it = s.labels.find(lpsz);
            return it == s.labels.end() ? std::string() : it->second;
        };
        if (s.strName == "queueserver_requests_total") {
            Row& row = requests[label("type")];
            row.strName = label("type") == "unknown" ? "(unknown types: closed)" : label("name");
            (label("outcome") == "refused" ? row.dRefused : row.dHandled) += s.dValue;
        } else if (s.strName == "queueserver_request_seconds_count") {
            requests[label("type")].dCount = s.dValue;
        } else if (s.strName == "queueserver_request_seconds_sum") {
            requests[label("type")].dSum = s.dValue;
        } else if (s.strName == "queueserver_db_call_seconds_count") {
            calls[label("procedure")].dCount = s.dValue;
        } else if (s.strName == "queueserver_db_call_seconds_sum") {
            calls[label("procedure")].dSum = s.dValue;
        } else if (s.strName == "queueserver_db_call_failures_total") {
            calls[label("procedure")].dRefused = s.dValue;
        }
    }
    auto mean = [](const Row& row) { return row.dCount > 0 ? row.dSum * 1000 / row.dCount : 0; };
    printf("%-8s %-34s %10s %10s %10s\n", "type", "request", "handled", "refused", "mean ms");
    for (const auto& [strType, row] : requests) {
        if (row.dHandled + row.dRefused == 0)
            continue;
        printf("%-8s %-34s %10.0f %10.0f %10.3f\n", strType.c_str(), row.strName.c_str(),
               row.dHandled, row.dRefused, mean(row));
    }
    printf("\n%-45s %10s %10s %10s\n", "procedure", "calls", "failures", "mean ms");
    for (const auto& [strName, row] : calls) {
        printf("%-45s %10.0f %10.0f %10.3f\n", strName.c_str(), row.dCount, row.dRefused,
               mean(row));
    }
    printf("\ndatabase reconnects %.0f\n", value("queueserver_db_reconnects_total"));
    // The data source each database section uses now.
    std::string strSources;
    for (const Sample& s : vSamples) {
        if (s.strName == "queueserver_db_source" && s.dValue > 0 && s.labels.count("section") &&
            s.labels.count("dsn")) {
            strSources += "  " + s.labels.at("section") + " " + s.labels.at("dsn");
        }
    }
    if (!strSources.empty())
        printf("database sources%s\n", strSources.c_str());
    printf("coin log     queued %.0f  written %.0f  refused (full) %.0f  unwritten %.0f\n",
           value("queueserver_coin_log_queue_depth"), value("queueserver_coin_log_written_total"),
           value("queueserver_coin_log_refused_total"),
           value("queueserver_coin_log_unwritten_total"));
    printf(
        "connections  open %.0f  accepted %.0f  refused (allow) %.0f  refused (maxconnection) "
        "%.0f  send-ring overflows %.0f\n",
        value("queueserver_connections_open"), value("queueserver_connections_accepted_total"),
        value("queueserver_connections_refused_total", "reason", "allow"),
        value("queueserver_connections_refused_total", "reason", "maxconnection"),
        value("queueserver_send_ring_overflows_total"));
    printf("redis        %s  commands %.0f  errors %.0f\n",
           value("queueserver_redis_up") > 0 ? "up" : "DOWN",
           value("queueserver_redis_commands_total"), value("queueserver_redis_errors_total"));
    return fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

QUEUE_CLI_COMMAND(stat, "stat", kUsage, RunStat);
