// The three-node Galera cluster of the failover tests (scripts/galera.sh,
// started by the CTest fixture qs_galera in $QS_GALERA_DIR with the test
// stack's database password). SQL goes to the first node that runs, after
// waiting for the cluster's writes to be applied there (wsrep_sync_wait), so
// a read sees every commit whichever node made it.
//
// Ports: $QS_FAILOVER_PORT_BASE (see CMakeLists.txt) + 0..39 for the nodes,
// + 40 and + 41 for the private server of the hung-server test, + 45 for a
// metrics endpoint, + 49 is never listened on.
//
// Not thread-safe beyond Query, which the load's threads may call one at a
// time beside the test thread (one file per thread).
#pragma once

#include <string>

#include "FaultStack.h"

namespace qs_test {

// $QS_FAILOVER_PORT_BASE + iOffset.
int FailoverPort(int iOffset);

class GaleraCluster : public SqlTarget {
public:
    static constexpr int kNodes = 3;

    // Reads $QS_GALERA_DIR/galera.env.
    GaleraCluster();
    bool Loaded() const { return m_bLoaded; }
    const std::string& Dir() const { return m_strDir; }
    // The cluster's odbc.ini (data sources qs_game_gN, qs_webgame_gN, qs_log_gN).
    std::string OdbcIni() const { return m_strDir + "/odbc.ini"; }

    // galera.sh start: brings stopped or killed nodes back (they rejoin).
    bool Start();
    // SIGKILL of node n (1-based) by its pid file; true once it is gone.
    bool Kill(int n);
    bool Running(int n) const;

    std::string Query(const std::string& strSql, bool* lpOk = nullptr) const override;

private:
    std::string Socket(int n) const;
    bool m_bLoaded = false;
    std::string m_strDir;
};

}  // namespace qs_test
