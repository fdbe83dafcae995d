// A small HTTP client for the service's metrics endpoint: GET of a path with
// a bounded wait, and the Prometheus text parsed into samples.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qs_test {

using Labels = std::map<std::string, std::string>;

struct Sample {
    std::string strName;
    Labels labels;
    double dValue = 0;
};

struct HttpReply {
    int iStatus = 0;  // 0: no answer (refused, closed or timed out)
    std::string strBody;
};

// A TCP connection from lpszFrom to lpszTo:port with a receive time-out;
// -1 when refused.
int ConnectFrom(const char* lpszFrom, const char* lpszTo, uint16_t port,
                std::chrono::seconds timeout = std::chrono::seconds(5));

// GET strPath from 127.0.0.1:port (HTTP/1.0), waiting at most timeout for
// the whole reply.
HttpReply HttpGet(uint16_t port, const std::string& strPath,
                  std::chrono::seconds timeout = std::chrono::seconds(5));

// The samples of a Prometheus text body.
std::vector<Sample> ParseSamples(const std::string& strBody);

// GET /metrics, parsed; empty when nothing answers.
std::vector<Sample> Scrape(uint16_t port);

// The sum of the samples of that name whose labels include these; -1 when
// there is none.
double Value(const std::vector<Sample>& v, const std::string& strName, const Labels& want = {});

}  // namespace qs_test
