// queue-cli stat [--metrics HOST:PORT]: reads the service's metrics endpoint
// (the Prometheus text format) and prints them as a short table: requests by
// type, database calls by procedure, the coin-change log, connections and
// Redis; --json prints the same as one JSON document. With -i SEC it reads
// the endpoint every SEC seconds and prints one line per interval instead:
// request and database call rates and their p50/p99 from the histograms,
// for -n COUNT intervals or until Ctrl-C. Every wait is bounded by --timeout.
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliTarget.h"
#include "Command.h"
#include "Link.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace {

// The text starts with the command word because Usage prints "queue-cli " in front of it.
const char kUsage[] =
    "stat [--metrics HOST:PORT | PORT] [--json] [-i SEC [-n COUNT]] [--timeout SEC]  show the "
    "service's metrics as a short table, or with -i one line of rates and p50/p99 per interval "
    "(COUNT intervals, or until Ctrl-C)";

// One parsed line of the endpoint's answer. A label name occurs once in the map, so a repeated one
// keeps its last value.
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
    // The name ends at the label block or at the space before the value, whichever comes first; a
    // line with neither cannot hold a sample.
    size_t i = strLine.find_first_of("{ ");
    if (i == std::string::npos)
        return false;
    sample.strName = strLine.substr(0, i);
    sample.labels.clear();
    if (strLine[i] == '{') {
        ++i;
        while (i < strLine.size() && strLine[i] != '}') {
            // Looking for the equals sign and the opening quote together gives both ends of the
            // label name: it runs from i to ulEq, and the value starts two characters later.
            const size_t ulEq = strLine.find("=\"", i);
            if (ulEq == std::string::npos)
                return false;
            std::string strKey = strLine.substr(i, ulEq - i), strValue;
            size_t j = ulEq + 2;
            // A backslash is dropped and the character after it taken as it is, so an escaped
            // quote does not end the value: a\"b is stored as a"b.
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
    // Without labels i still points at the space, which strtod skips. Text behind the number, such
    // as a timestamp or a carriage return, is ignored, since the line counts as parsed once strtod
    // has consumed something.
    const char* lpszValue = strLine.c_str() + i;
    char* lpEnd = nullptr;
    sample.dValue = strtod(lpszValue, &lpEnd);
    return lpEnd != lpszValue;
}

// Returns the status 2 itself, so that a caller can report and leave in one statement. The text
// goes to stderr and stays out of a table or JSON document that is being piped.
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
    // One deadline covers sending and all the receives together, so a slow trickle of data cannot
    // extend the wait. Connect has its own time-out before this, so the whole call may take up to
    // about twice iTimeoutMs.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
    // With HTTP/1.0 and no keep-alive the server marks the end of the body by closing the
    // connection, which is what the loop below waits for; Content-Length is not looked at.
    const std::string strRequest = "GET /metrics HTTP/1.0\r\nHost: " + strHost + "\r\n\r\n";
    if (!link.SendAll(strRequest.data(), strRequest.size(), deadline)) {
        strError = "the request could not be sent";
        return false;
    }
    std::string strIn;
    for (;;) {
        const Link::Read eRead = link.Receive(strIn, deadline);
        // Closing is the normal end here, not a failure. Whether the answer is usable is decided
        // after the loop.
        if (eRead == Link::Read::Closed)
            break;
        if (eRead != Link::Read::Data) {
            strError = eRead == Link::Read::TimedOut ? "no whole answer within the time-out"
                                                     : "receive failed";
            return false;
        }
        // Limits the memory an endless answer can take to 64 MiB plus the last read.
        if (strIn.size() > (64u << 20)) {
            strError = "the answer is too long";
            return false;
        }
    }
    const size_t ulEnd = strIn.find("\r\n\r\n");
    // compare clips its range to the string, so an empty or very short answer simply differs and
    // is reported as not HTTP. This test must stay before the next one: it proves that nine
    // characters exist, and compare(9, ...) would throw on a shorter string.
    if (strIn.compare(0, 9, "HTTP/1.1 ") != 0 && strIn.compare(0, 9, "HTTP/1.0 ") != 0) {
        strError = "the answer is not HTTP";
        return false;
    }
    // The status code sits right behind the nine characters just checked. A 200 answer whose
    // header block never ended is refused here too, which keeps npos out of the substr below.
    if (strIn.compare(9, 3, "200") != 0 || ulEnd == std::string::npos) {
        strError = "the endpoint answered " + strIn.substr(0, strIn.find("\r\n"));
        return false;
    }
    strBody = strIn.substr(ulEnd + 4);
    return true;
}

// The samples of one reading of the endpoint.
std::vector<Sample> ParseBody(const std::string& strBody) {
    std::vector<Sample> vSamples;
    std::istringstream in(strBody);
    for (std::string strLine; std::getline(in, strLine);) {
        // Lines that ParseSample rejects, comments and blank ones among them, are passed over
        // silently, so a body without a single sample gives an empty vector and not an error.
        Sample sample;
        if (ParseSample(strLine, sample))
            vSamples.push_back(std::move(sample));
    }
    return vSamples;
}

// A missing label and an empty one give the same result, the empty string.
std::string LabelOf(const Sample& s, const char* lpszLabel) {
    auto it = s.labels.find(lpszLabel);
    return it == s.labels.end() ? std::string() : it->second;
}

// The sum of a metric's samples, those with label lpszLabel = lpszValue when
// given.
double ValueOf(const std::vector<Sample>& vSamples, const std::string& strName,
               const char* lpszLabel = nullptr, const char* lpszValue = nullptr) {
    // A metric that is absent adds up to 0 and cannot be told from one that is 0. When lpszLabel
    // is given, lpszValue must be given as well, because it is then compared as a string.
    double dSum = 0;
    for (const Sample& s : vSamples) {
        if (s.strName == strName && (lpszLabel == nullptr || LabelOf(s, lpszLabel) == lpszValue))
            dSum += s.dValue;
    }
    return dSum;
}

// Requests of one type, or calls of one procedure.
struct Row {
    // Set for requests only; for procedures the key of the map is the name that gets printed.
    std::string strName;
    std::map<std::string, double> outcomes;  // requests: count by outcome
    // Count and sum come from the duration histogram, the sum in seconds. Both are running totals,
    // not figures for an interval.
    double dCount = 0, dSum = 0, dFailures = 0;
    double Total() const {
        double d = 0;
        for (const auto& [strOutcome, dValue] : outcomes) d += dValue;
        return d;
    }
    // The mean over everything counted so far: 0.5 s over 200 calls gives 2.5 ms. A row without a
    // count yields 0 instead of a division by zero.
    double MeanMs() const { return dCount > 0 ? dSum * 1000 / dCount : 0; }
};

// One reading of the endpoint. Requests are keyed by their type label and calls by their procedure
// label; vSamples keeps the whole reading for the metrics and histogram buckets that have no row.
struct Snapshot {
    std::map<std::string, Row> requests, calls;
    std::vector<Sample> vSamples;
};

// Sorts the samples into rows. The map's operator[] creates a row on first mention, so the count,
// the sum and the outcomes of one type may arrive in any order.
Snapshot MakeSnapshot(std::vector<Sample> vSamples) {
    Snapshot snap;
    for (const Sample& s : vSamples) {
        if (s.strName == "queueserver_requests_total") {
            Row& row = snap.requests[LabelOf(s, "type")];
            row.strName =
                LabelOf(s, "type") == "unknown" ? "(unknown types: closed)" : LabelOf(s, "name");
            // Added up, so that several series with the same type and outcome are merged. The
            // histogram fields below are assigned instead, and there the last sample stands.
            row.outcomes[LabelOf(s, "outcome")] += s.dValue;
        } else if (s.strName == "queueserver_request_seconds_count") {
            snap.requests[LabelOf(s, "type")].dCount = s.dValue;
        } else if (s.strName == "queueserver_request_seconds_sum") {
            snap.requests[LabelOf(s, "type")].dSum = s.dValue;
        } else if (s.strName == "queueserver_db_call_seconds_count") {
            snap.calls[LabelOf(s, "procedure")].dCount = s.dValue;
        } else if (s.strName == "queueserver_db_call_seconds_sum") {
            snap.calls[LabelOf(s, "procedure")].dSum = s.dValue;
        } else if (s.strName == "queueserver_db_call_failures_total") {
            snap.calls[LabelOf(s, "procedure")].dFailures = s.dValue;
        }
    }
    // Moved only now, because the loop above still refers to the elements of vSamples.
    snap.vSamples = std::move(vSamples);
    return snap;
}

void PrintTable(const Snapshot& snap) {
    auto value = [&](const std::string& strName, const char* lpszLabel = nullptr,
                     const char* lpszValue = nullptr) {
        return ValueOf(snap.vSamples, strName, lpszLabel, lpszValue);
    };
    printf("%-8s %-34s %10s %10s %10s\n", "type", "request", "handled", "refused", "mean ms");
    for (const auto& [strType, row] : snap.requests) {
        // Leaves out types with no request counted, and also rows that only a histogram sample
        // created, which have no name.
        if (row.Total() == 0)
            continue;
        // Only the outcome "refused" gets its own column; the rest of the total is shown as
        // handled. With a total of 100 and 7 refused the line shows 93 and 7.
        auto it = row.outcomes.find("refused");
        const double dRefused = it == row.outcomes.end() ? 0 : it->second;
        printf("%-8s %-34s %10.0f %10.0f %10.3f\n", strType.c_str(), row.strName.c_str(),
               row.Total() - dRefused, dRefused, row.MeanMs());
    }
    printf("\n%-55s %10s %10s %10s\n", "procedure", "calls", "failures", "mean ms");
    // Unlike request types, procedures are listed even when their count is 0.
    for (const auto& [strName, row] : snap.calls) {
        printf("%-55s %10.0f %10.0f %10.3f\n", strName.c_str(), row.dCount, row.dFailures,
               row.MeanMs());
    }
    printf("\ndatabase reconnects %.0f\n", value("queueserver_db_reconnects_total"));
    // The data source each database section uses now.
    std::string strSources;
    for (const Sample& s : snap.vSamples) {
        // A sample counts as the source in use when its value is above 0. Both labels are tested
        // first because at() throws on a missing one.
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
    // Stays "unknown" when no sample with an address is above 0; if several are, the last one is
    // shown.
    std::string strPrimary = "unknown";
    for (const Sample& s : snap.vSamples) {
        if (s.strName == "queueserver_redis_primary" && s.dValue > 0 && s.labels.count("addr") > 0)
            strPrimary = s.labels.at("addr");
    }
    // A missing queueserver_redis_up metric sums to 0 and so shows as DOWN.
    printf("redis        %s  commands %.0f  errors %.0f  primary %s\n",
           value("queueserver_redis_up") > 0 ? "up" : "DOWN",
           value("queueserver_redis_commands_total"), value("queueserver_redis_errors_total"),
           strPrimary.c_str());
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void PrintJson(const Snapshot& snap) {
    auto value = [&](const std::string& strName, const char* lpszLabel = nullptr,
                     const char* lpszValue = nullptr) {
        return ValueOf(snap.vSamples, strName, lpszLabel, lpszValue);
    };
    rapidjson::StringBuffer buf;
    JsonWriter w(buf);
    // Writes a key and its number as a pair, which keeps the two in step inside the open object.
    // Counts go out as doubles, so 5 appears as 5.0.
    auto number = [&](const char* lpszKey, double d) {
        w.Key(lpszKey);
        w.Double(d);
    };
    w.StartObject();
    w.Key("requests");
    w.StartArray();
    for (const auto& [strType, row] : snap.requests) {
        // The same rows are left out as in the table, so both forms list the same types.
        if (row.Total() == 0)
            continue;
        w.StartObject();
        w.Key("type");
        w.String(strType.c_str());
        w.Key("name");
        w.String(row.strName.c_str());
        w.Key("outcomes");
        w.StartObject();
        // Here each outcome keeps its own name and count; nothing is folded into "handled" as it
        // is in the table.
        for (const auto& [strOutcome, dValue] : row.outcomes) number(strOutcome.c_str(), dValue);
        w.EndObject();
        number("mean_ms", row.MeanMs());
        w.EndObject();
    }
    w.EndArray();
    w.Key("procedures");
    w.StartArray();
    for (const auto& [strName, row] : snap.calls) {
        w.StartObject();
        w.Key("procedure");
        w.String(strName.c_str());
        number("calls", row.dCount);
        number("failures", row.dFailures);
        number("mean_ms", row.MeanMs());
        w.EndObject();
    }
    w.EndArray();
    number("db_reconnects", value("queueserver_db_reconnects_total"));
    w.Key("coin_log");
    w.StartObject();
    number("queued", value("queueserver_coin_log_queue_depth"));
    number("written", value("queueserver_coin_log_written_total"));
    number("refused", value("queueserver_coin_log_refused_total"));
    number("unwritten", value("queueserver_coin_log_unwritten_total"));
    w.EndObject();
    w.Key("connections");
    w.StartObject();
    number("open", value("queueserver_connections_open"));
    number("accepted", value("queueserver_connections_accepted_total"));
    number("refused_allow", value("queueserver_connections_refused_total", "reason", "allow"));
    number("refused_maxconnection",
           value("queueserver_connections_refused_total", "reason", "maxconnection"));
    number("send_ring_overflows", value("queueserver_send_ring_overflows_total"));
    w.EndObject();
    w.Key("redis");
    w.StartObject();
    w.Key("up");
    w.Bool(value("queueserver_redis_up") > 0);
    number("commands", value("queueserver_redis_commands_total"));
    number("errors", value("queueserver_redis_errors_total"));
    // Without a sample above 0 the key "primary" is left out, where the table prints "unknown".
    for (const Sample& s : snap.vSamples) {
        if (s.strName == "queueserver_redis_primary" && s.dValue > 0 &&
            s.labels.count("addr") > 0) {
            w.Key("primary");
            w.String(s.labels.at("addr").c_str());
        }
    }
    w.EndObject();
    w.EndObject();
    printf("%s\n", buf.GetString());
}

// A histogram summed over all its series: cumulative count by upper bound.
std::map<double, double> Buckets(const std::vector<Sample>& vSamples, const std::string& strName) {
    // The map orders the bounds, so +Inf comes last and its entry is the total count; Quantile and
    // PrintInterval rely on that. Series are added bound by bound: 3 and 4 at le="0.1" give 7, and
    // the sums stay cumulative as long as the series share their bounds.
    std::map<double, double> buckets;
    for (const Sample& s : vSamples) {
        if (s.strName != strName + "_bucket")
            continue;
        const std::string strLe = LabelOf(s, "le");
        const double dLe = strLe == "+Inf" ? INFINITY : strtod(strLe.c_str(), nullptr);
        buckets[dLe] += s.dValue;
    }
    return buckets;
}

// The q-quantile in seconds of what was counted between two readings of a
// histogram, interpolated inside its bucket as Prometheus does; NaN when
// nothing was counted. A quantile in the last, open bucket is its lower
// bound.
double Quantile(const std::map<double, double>& before, const std::map<double, double>& after,
                double q) {
    std::vector<std::pair<double, double>> delta;  // upper bound, cumulative count
    for (const auto& [dLe, dCount] : after) {
        auto it = before.find(dLe);
        // A bound missing from the earlier reading counts from 0. Counters start again when the
        // service restarts, and the negative difference that follows is cut to 0.
        delta.emplace_back(dLe, std::max(0.0, dCount - (it == before.end() ? 0 : it->second)));
    }
    if (delta.empty() || delta.back().second <= 0)
        return NAN;
    // The rank is the position of the wanted observation. Take cumulative counts of 10 up to 0.1
    // s, 30 up to 0.5 s and 30 in total: q = 0.5 gives rank 15, which lies in the second bucket, 5
    // of its 20 entries in, so the result is 0.1 + 0.4 * 5 / 20 = 0.2 s.
    const double dRank = q * delta.back().second;
    double dLower = 0, dBelow = 0;
    for (const auto& [dLe, dCount] : delta) {
        // The second condition skips buckets that gained nothing of their own and keeps the
        // divisor below above 0.
        if (dCount >= dRank && dCount > dBelow) {
            // The open bucket has no upper edge to interpolate towards, and the formula would give
            // infinity.
            if (std::isinf(dLe))
                return dLower;
            return dLower + (dLe - dLower) * (dRank - dBelow) / (dCount - dBelow);
        }
        if (!std::isinf(dLe))
            dLower = dLe;
        // dBelow and dLower describe the bucket just passed, so they are updated only after it has
        // been tested.
        dBelow = dCount;
    }
    return dLower;
}

// Written by the signal handler and polled by WatchIntervals; volatile sig_atomic_t is the type
// the language allows a handler to store to.
volatile sig_atomic_t g_bInterrupted = 0;

// Does nothing but set the flag, since printing or cleaning up is not permitted in a handler. The
// watch loop notices it and returns normally.
void OnInterrupt(int) {
    g_bInterrupted = 1;
}

// One line per interval between readings a and b, dSeconds apart.
void PrintInterval(const Snapshot& a, const Snapshot& b, double dSeconds, bool bJson) {
    // The reading a must be the older one and dSeconds above 0, as it divides the rates. Requests
    // with the outcome "handled" go to dRequests and those with another outcome to dRefused, which
    // is shown as "other".
    double dRequests = 0, dRefused = 0;
    for (const auto& [strType, row] : b.requests) {
        auto it = a.requests.find(strType);
        for (const auto& [strOutcome, dValue] : row.outcomes) {
            // Stays 0 for a type or outcome that the older reading lacks, so its whole count falls
            // into this interval.
            double dBefore = 0;
            if (it != a.requests.end()) {
                auto itOutcome = it->second.outcomes.find(strOutcome);
                if (itOutcome != it->second.outcomes.end())
                    dBefore = itOutcome->second;
            }
            (strOutcome == "handled" ? dRequests : dRefused) += std::max(0.0, dValue - dBefore);
        }
    }
    const auto reqA = Buckets(a.vSamples, "queueserver_request_seconds");
    const auto reqB = Buckets(b.vSamples, "queueserver_request_seconds");
    const auto dbA = Buckets(a.vSamples, "queueserver_db_call_seconds");
    const auto dbB = Buckets(b.vSamples, "queueserver_db_call_seconds");
    // The last bucket holds the number of calls over all procedures. An empty map has no last
    // element, hence the tests before rbegin. A drop after a service restart shows as 0 and not as
    // a negative rate.
    const double dCalls = std::max(
        0.0, (dbB.empty() ? 0 : dbB.rbegin()->second) - (dbA.empty() ? 0 : dbA.rbegin()->second));
    const double dFailures =
        std::max(0.0, ValueOf(b.vSamples, "queueserver_db_call_failures_total") -
                          ValueOf(a.vSamples, "queueserver_db_call_failures_total"));
    // The order is fixed: request p50 and p99, then database p50 and p99. The JSON keys and the
    // columns below pick their values by these positions.
    const double q[4] = {Quantile(reqA, reqB, 0.5), Quantile(reqA, reqB, 0.99),
                         Quantile(dbA, dbB, 0.5), Quantile(dbA, dbB, 0.99)};
    const time_t tNow = time(nullptr);
    tm now;
    localtime_r(&tNow, &now);
    char szTime[16];
    strftime(szTime, sizeof(szTime), "%H:%M:%S", &now);
    if (bJson) {
        rapidjson::StringBuffer buf;
        JsonWriter w(buf);
        w.StartObject();
        w.Key("time");
        w.String(szTime);
        w.Key("seconds");
        w.Double(dSeconds);
        // Counts become rates through the measured time: 50 requests in 2.5 s are 20 per second.
        const std::pair<const char*, double> rates[] = {
            {"requests_per_s", dRequests / dSeconds},
            {"other_outcomes_per_s", dRefused / dSeconds},
            {"db_calls_per_s", dCalls / dSeconds},
            {"db_failures_per_s", dFailures / dSeconds}};
        for (const auto& [lpszKey, dValue] : rates) {
            w.Key(lpszKey);
            w.Double(dValue);
        }
        const char* const kQuantiles[4] = {"request_p50_ms", "request_p99_ms", "db_p50_ms",
                                           "db_p99_ms"};
        for (int i = 0; i < 4; ++i) {
            w.Key(kQuantiles[i]);
            // JSON has no NaN, so an interval in which nothing was counted gets null, which a
            // reader can tell from a real 0.
            if (std::isnan(q[i])) {
                w.Null();
            } else {
                w.Double(q[i] * 1000);
            }
        }
        w.EndObject();
        printf("%s\n", buf.GetString());
    } else {
        // The quantiles are turned into text first, so that "-" can stand in a column where a
        // number would otherwise be.
        char szQ[4][16];
        for (int i = 0; i < 4; ++i) {
            if (std::isnan(q[i])) {
                snprintf(szQ[i], sizeof(szQ[i]), "-");
            } else {
                snprintf(szQ[i], sizeof(szQ[i]), "%.3f", q[i] * 1000);
            }
        }
        // The widths match the heading that WatchIntervals prints; change both together.
        printf("%-8s %9.1f %9.1f %10s %10s %9.1f %9.1f %10s %10s\n", szTime, dRequests / dSeconds,
               dRefused / dSeconds, szQ[0], szQ[1], dCalls / dSeconds, dFailures / dSeconds, szQ[2],
               szQ[3]);
    }
    // Output to a pipe or a file is buffered in blocks, and without the flush a reader would get
    // the lines long after their interval.
    fflush(stdout);
}

bool ReadSnapshot(const CliAddress& addr, int iTimeoutMs, Snapshot& snap) {
    std::string strBody, strError;
    if (!Fetch(addr.strHost, addr.iPort, iTimeoutMs, strBody, strError)) {
        fprintf(stderr, "queue-cli stat: metrics endpoint %s:%d: %s\n", addr.strHost.c_str(),
                addr.iPort, strError.c_str());
        return false;
    }
    // snap is replaced only after a successful fetch; on failure the caller's reading is left as
    // it was.
    snap = MakeSnapshot(ParseBody(strBody));
    return true;
}

struct StatArgs {
    const char* lpszMetrics = nullptr;
    double dTimeout = 5;
    // 0 stands for "no -i given" and selects the single reading. The parser refuses 0 as a value,
    // so the two cannot be confused.
    double dInterval = 0;
    long lCount = 0;  // intervals; 0: until Ctrl-C
    bool bJson = false;
};

// -1 when the options are read, else the exit code of the usage line.
int ParseStatArgs(int argc, char** argv, StatArgs& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (strArg == "--json") {
            // Handled before the test for a following argument, because this option takes no value
            // and may come last.
            args.bJson = true;
            continue;
        }
        if (i + 1 >= argc)
            return Usage(strArg + " without its value");
        const std::string strValue = argv[++i];
        char* lpEnd = nullptr;
        if (strArg == "--metrics") {
            // Keeps the pointer into argv, which lives as long as the program; strValue is gone at
            // the end of this pass.
            args.lpszMetrics = argv[i];
        } else if (strArg == "--timeout") {
            args.dTimeout = strtod(strValue.c_str(), &lpEnd);
            // Written as a negated comparison so that NaN, which strtod accepts, is refused too.
            // Empty text parses as 0 and fails the same test.
            if (*lpEnd != '\0' || !(args.dTimeout > 0) || args.dTimeout > 3600)
                return Usage("--timeout wants seconds above 0 (at most 3600)");
        } else if (strArg == "-i" || strArg == "--interval") {
            args.dInterval = strtod(strValue.c_str(), &lpEnd);
            if (*lpEnd != '\0' || !(args.dInterval >= 0.1) || args.dInterval > 86400)
                return Usage("-i wants seconds from 0.1 to 86400");
        } else if (strArg == "-n" || strArg == "--count") {
            args.lCount = strtol(strValue.c_str(), &lpEnd, 10);
            // Empty text gives 0 and is refused, which leaves an lCount of 0 free to mean "no
            // limit".
            if (*lpEnd != '\0' || args.lCount < 1)
                return Usage("-n wants a count of intervals from 1");
        } else {
            return Usage("unknown option " + strArg);
        }
    }
    // Tested after the loop so that -n and -i may come in either order.
    if (args.lCount > 0 && args.dInterval == 0)
        return Usage("-n goes with -i SEC");
    // Not 0, because RunStat treats any result from 0 up as an exit status and would stop.
    return -1;
}

// One line per interval from the snapshot snap on, until the count or
// Ctrl-C (status 0 then).
int WatchIntervals(const CliAddress& addr, int iTimeoutMs, const StatArgs& args, Snapshot snap) {
    struct sigaction sa {};
    // Installed only once the first reading is done; until then, and in the single-reading mode,
    // Ctrl-C ends the program in the default way.
    sa.sa_handler = OnInterrupt;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    if (!args.bJson) {
        printf("%-8s %9s %9s %10s %10s %9s %9s %10s %10s\n", "time", "req/s", "other/s", "p50 ms",
               "p99 ms", "db/s", "dbfail/s", "db p50 ms", "db p99 ms");
        fflush(stdout);
    }
    Clock::time_point tpLast = Clock::now();
    for (long n = 0; args.lCount == 0 || n < args.lCount; ++n) {
        // Counted from the end of the last reading, so the time a reading takes is added to the
        // interval and delays are not caught up. With -i 2 and readings of 0.3 s the lines come
        // about 2.3 s apart.
        const Clock::time_point tpNext =
            tpLast + std::chrono::microseconds(static_cast<int64_t>(args.dInterval * 1e6));
        // Sleeps in slices of at most 100 ms, so that an interrupt is noticed quickly even with an
        // interval of hours. If the time is reached between the test and the subtraction, the
        // negative wait returns at once.
        while (!g_bInterrupted && Clock::now() < tpNext)
            std::this_thread::sleep_for(
                std::min<Clock::duration>(tpNext - Clock::now(), std::chrono::milliseconds(100)));
        // An interval cut short is dropped without a line.
        if (g_bInterrupted)
            break;
        Snapshot next;
        // One failed reading ends the watch with status 1, with the reason already printed by
        // ReadSnapshot.
        if (!ReadSnapshot(addr, iTimeoutMs, next))
            return 1;
        // Taken after the reading, as tpLast was, so the rates are divided by the time that really
        // passed and not by the value of -i.
        const Clock::time_point tpNow = Clock::now();
        PrintInterval(snap, next, std::chrono::duration<double>(tpNow - tpLast).count(),
                      args.bJson);
        // The new reading becomes the base of the next interval, and only after PrintInterval has
        // used both.
        snap = std::move(next);
        tpLast = tpNow;
    }
    return 0;
}

int RunStat(int argc, char** argv) {
    StatArgs args;
    // 0 and above is an exit status to pass on; -1 means go on.
    if (const int iExit = ParseStatArgs(argc, argv, args); iExit >= 0)
        return iExit;
    CliAddress addr;
    std::string strError;
    if (!ResolveCliAddress(args.lpszMetrics, "--metrics", "QS_METRICS", kDefaultMetrics, addr,
                           strError)) {
        return Usage(strError);
    }
    // Fractions of a second survive: 2.5 becomes 2500. The parser's limit of 3600 s gives
    // 3,600,000, which fits an int.
    const int iTimeoutMs = static_cast<int>(args.dTimeout * 1000);

    Snapshot snap;
    // Needed in both modes: it is either the content of the table or the base for the first
    // interval.
    if (!ReadSnapshot(addr, iTimeoutMs, snap))
        return 1;
    if (args.dInterval == 0) {
        if (args.bJson) {
            PrintJson(snap);
        } else {
            PrintTable(snap);
        }
        // Output that cannot be written, to a full disk for example, shows up at the flush and
        // turns into status 1.
        return fflush(stdout) == 0 ? 0 : 1;
    }
    return WatchIntervals(addr, iTimeoutMs, args, std::move(snap));
}

}  // namespace

QUEUE_CLI_COMMAND(stat, "stat", kUsage, RunStat);
