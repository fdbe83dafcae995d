// DBServer and DBServerRegistry: one up/down state per database server
// (host and port), shared by every connection that reaches it, whichever
// section or data source it came through. A server that made one call wait
// until a time-out is marked down once; every other connection to it then
// fails at once (or moves to another source) instead of waiting for it too,
// and one probe at a time checks whether it answers again.
//
// Servers are made on first use and live until the process ends, so a
// connection may keep a pointer to its server.
//
// Threading: any thread; a DBServer serialises its methods with its own
// lock (the game connections on the server worker and the log writer on the
// log worker share servers). The probe's check runs on the probe's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "BackendProbe.h"

class DBServer {
public:
    explicit DBServer(std::string strAddress);
    DBServer(const DBServer&) = delete;
    DBServer& operator=(const DBServer&) = delete;

    // "host:port" (or "dsn:NAME" for a data source of unknown server).
    const std::string& Address() const { return m_strAddress; }

    bool IsDown() const { return m_bDown.load(std::memory_order_acquire); }
    // How often it has been marked down: a connection opened before a change
    // checks its link before its next call.
    uint64_t DownCount() const { return m_ulDownCount.load(std::memory_order_acquire); }

    // As BackendProbe's, under the server's lock: MarkDown and MarkUp are
    // true for the caller that changed the state (it writes the line).
    bool MarkDown();
    bool MarkUp();
    bool ProbeSucceeded(const std::function<BackendProbe::Check()>& fnMake);
    // At the service's end (see BackendProbe::Release).
    void ReleaseProbe();

private:
    const std::string m_strAddress;
    std::mutex m_mt;
    BackendProbe m_probe;
    std::atomic<bool> m_bDown{false};
    std::atomic<uint64_t> m_ulDownCount{0};
};

class DBServerRegistry {
public:
    static DBServerRegistry& Get();

    // The server behind an ODBC data source (its odbc.ini SERVER and PORT),
    // looked up once per name.
    DBServer& ForDataSource(const std::string& strDSN);

    // At the service's end, once no connection uses a server any more: no
    // probe thread is left unjoined, none is waited for.
    void ReleaseProbes();

private:
    DBServerRegistry() = default;
    std::mutex m_mt;
    std::map<std::string, DBServer*> m_byDSN;
    std::map<std::string, std::unique_ptr<DBServer>> m_byAddress;
};
