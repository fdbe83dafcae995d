// LoadMix: the steady mixed load of the fault scenarios. Each of its
// connections runs in a thread of its own with its own framing client
// (FramedClient) and its own users, and sends in turn a game login (0x00D1),
// a withdrawal (0x00D8), a flag check (0xD100), a deposit (0x00DA) and a
// game end (0xD025), with a short pause between requests. Every request
// that has a reply waits for it (matched by type and routing value) within
// a deadline; the latencies and counts are kept per kind.
//
// The coin moves are one coin each, and each kind has a user of its own per
// connection, so that the balances tell how many moves really happened:
// withdrawals lower the bank of the withdrawal user, deposits lower the game
// coins of the deposit user, game ends raise the game coins of the game-end
// user. With the coin-change rows of the log database this accounts for
// every record (LoadMix::Account).
//
//   LoadMix load(port, stack, 6);
//   ASSERT_TRUE(load.Seed());
//   load.Start();  ... faults ...  load.Stop();
//   LoadTotals t = load.Totals();
//
// Start/Stop/Totals from the test thread; the connection threads only touch
// their own counters (read under a lock).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FaultStack.h"

namespace qs_test {

// Secrets that the load sends and that no log may show.
extern const char* const kLoadToken;
extern const char* const kLoadBankPwd;

constexpr long long kSeedCoins = 1000000;

enum class LoadKind { Login, Withdrawal, FlagCheck, Deposit, GameEnd, Count };

struct KindCounts {
    long long llSent = 0;
    long long llAnswered = 0;    // a reply arrived (success or failure)
    long long llSucceeded = 0;   // the reply's result is 0 (coin moves: moved)
    long long llUnanswered = 0;  // no reply within the deadline
};

struct LoadTotals {
    KindCounts kinds[(int)LoadKind::Count];
    long long llReconnects = 0;  // the service closed a connection of the load
    long long llSendFailures = 0;
    std::vector<double> vLatencyMs;  // of every answered request

    long long Sent() const;
    long long Answered() const;
    long long Unanswered() const;
    // The coin requests sent (withdrawals, deposits, game ends).
    long long CoinSent() const;
};

// The records of the coin moves, from the balances and the log database.
struct CoinAccount {
    long long llSent = 0;       // coin requests sent
    long long llMoved = 0;      // moves the balances show
    long long llAnswered0 = 0;  // moves answered as done
    long long llRefused = 0;    // sent - moved: refused, failed or never run
    long long llWritten = 0;    // coin-change rows of the load's users
    long long llQueueFull = 0;  // records refused with the log queue full (the service logs each)
    // Moves cut off after they may have committed: not run again, no record,
    // one \"outcome is unknown; reconcile\" line each in the service's log.
    long long llOutcomeUnknown = 0;
};

// p-th percentile (0..100) of the samples; 0 without samples.
double Percentile(std::vector<double> v, double dPercent);

class LoadMix {
public:
    // iConnections connections to 127.0.0.1:port; users from iFirstUser on
    // (10 per connection). game: the stack of the coin tables; log: the
    // stack of the log database.
    LoadMix(uint16_t port, const SqlTarget& game, const SqlTarget& log, int iConnections,
            int iFirstUser = 47000);
    ~LoadMix();
    LoadMix(const LoadMix&) = delete;
    LoadMix& operator=(const LoadMix&) = delete;

    // Seeds the users (accounts, tokens, balances, bank passwords) and
    // removes their earlier rows.
    bool Seed() const;

    // bStopOnClose: a connection that the service closes ends its thread
    // instead of connecting again (for the stop of the service).
    void Start(bool bStopOnClose = false);
    void Stop();
    // No new request is sent from now on; returns once no send is under
    // way, so that every request counted as sent is in the kernel. Replies
    // still awaited are read as before.
    void Hold();
    bool Running() const { return !m_vThreads.empty(); }

    // Counts so far (the threads may still run). With bClear the latency
    // samples are taken out, so that phases can be measured one by one.
    LoadTotals Totals(bool bClearLatencies = false);
    // Answered requests so far, all kinds: a cheap progress signal.
    long long AnsweredSoFar() const { return m_llAnswered.load(); }

    // Balances and rows once every record has been written: waits (at most
    // timeout) until the rows are at least the moves.
    CoinAccount Account(const LoadTotals& totals,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // The coin-change rows of the load's users in the log database.
    long long WrittenRows() const;
    // Moves the balances show.
    long long MovedByBalances() const;
    // "moved/rows" of withdrawals, deposits and game ends, for the report.
    std::string ByKind() const;

    // iCount game ends (one coin each) of the game-end user of connection
    // iConnection, framed one after another: a peer's burst, counted by
    // Account's balances and rows like the load's own.
    std::vector<uint8_t> GameEnds(int iConnection, int iCount) const;

    // Sends the reply deadline of every request (default 8 s).
    std::chrono::milliseconds ReplyDeadline() const { return m_replyDeadline; }

private:
    struct Conn {
        int iIndex = 0;
        LoadTotals totals;  // under m_mtCounts
    };
    void Run(Conn& conn);
    std::string UserList(int iOffset) const;

    uint16_t m_port;
    const SqlTarget& m_game;
    const SqlTarget& m_log;
    int m_iConnections;
    int m_iFirstUser;
    std::chrono::milliseconds m_replyDeadline{8000};
    std::chrono::milliseconds m_pause{50};
    bool m_bStopOnClose = false;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bHold{false};
    std::atomic<int> m_iSending{0};  // connections inside a send
    std::atomic<long long> m_llAnswered{0};
    mutable std::mutex m_mtCounts;
    std::vector<Conn> m_vConns;
    std::vector<std::thread> m_vThreads;
};

}  // namespace qs_test
