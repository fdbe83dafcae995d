#include "DBServerRegistry.h"

#include <chrono>

#include "ODBCExt/ODBCDataSource.h"

namespace {

// Spacing of the checks while down: the first at once, then doubling up to
// the bound, so that a server that answers again is found within about two
// seconds (a check costs the connections nothing).
constexpr std::chrono::milliseconds kProbeFirst{500};
constexpr std::chrono::milliseconds kProbeMax{2000};

}  // namespace

DBServer::DBServer(std::string strAddress)
    : m_strAddress(std::move(strAddress)), m_probe(kProbeFirst, kProbeMax) {}

bool DBServer::MarkDown() {
    std::lock_guard<std::mutex> lock(m_mt);
    const bool bChanged = m_probe.MarkDown();
    if (bChanged)
        m_ulDownCount.fetch_add(1, std::memory_order_acq_rel);
    m_bDown.store(true, std::memory_order_release);
    return bChanged;
}

bool DBServer::MarkUp() {
    std::lock_guard<std::mutex> lock(m_mt);
    m_bDown.store(false, std::memory_order_release);
    return m_probe.MarkUp();
}

bool DBServer::ProbeSucceeded(const std::function<BackendProbe::Check()>& fnMake) {
    std::lock_guard<std::mutex> lock(m_mt);
    return m_probe.ProbeSucceeded(fnMake);
}

void DBServer::ReleaseProbe() {
    std::lock_guard<std::mutex> lock(m_mt);
    m_probe.Release();
}

void DBServerRegistry::ReleaseProbes() {
    std::lock_guard<std::mutex> lock(m_mt);
    for (auto& [strAddress, lpServer] : m_byAddress) lpServer->ReleaseProbe();
}

DBServerRegistry& DBServerRegistry::Get() {
    // Never destroyed: a probe may still run while the process exits.
    static DBServerRegistry* lpRegistry = new DBServerRegistry();
    return *lpRegistry;
}

DBServer& DBServerRegistry::ForDataSource(const std::string& strDSN) {
    std::lock_guard<std::mutex> lock(m_mt);
    auto it = m_byDSN.find(strDSN);
    if (it != m_byDSN.end())
        return *it->second;
    const std::string strAddress = ODBCServerOfDataSource(strDSN.c_str());
    std::unique_ptr<DBServer>& lpServer = m_byAddress[strAddress];
    if (!lpServer)
        lpServer = std::make_unique<DBServer>(strAddress);
    m_byDSN[strDSN] = lpServer.get();
    return *lpServer;
}
