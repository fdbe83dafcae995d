// The stages of the service's start-up that set up its subsystems, as free
// functions so that they can be run on their own: the log worker and the
// Redis store are each created first (before the service listens, so that
// every handler finds them) and started in their own stage later.
//
// Threading: main thread, during start-up.
#pragma once

#include <cstdint>
#include <memory>

class CIniFile;
class CMutex;
struct CoinLogFigures;
class DeferredWrites;
class QueueLogThread;
class QueueRedisServer;

// The coin-change log worker, not started: its queue takes records at once
// (they wait until the worker runs). Reads "qp_coin_interface_db"/
// "msgque_size" (default 200) and "reopen_interval" (default 5 s). Null,
// after one _ERROR line, when there is no memory for the queue.
std::unique_ptr<QueueLogThread> CreateLogWorker(CIniFile& cfg);

// Opens the worker's spool ("qp_coin_interface_db"/"spool_dir", default
// "spool" beside the program; "off" keeps records in memory only) with
// "spool_fsync" (always, or milliseconds; default 1000) and "spool_max_mb"
// (default 1024). False (logged) when the directory cannot be used or
// another process holds it: the service then does not start.
bool AttachLogSpool(QueueLogThread& worker, CIniFile& cfg);
// "spool_fsync" of "qp_coin_interface_db" into iMs (-1: always); false after
// one line when the value cannot be used. Start checks it before anything
// is opened.
bool ReadSpoolFsync(CIniFile& cfg, int& iMs);

// The store of requests without a reply deferred while their database is
// down, in the worker's spool directory; null without a spool or when it
// cannot be opened (logged: such requests are then dropped as before).
std::unique_ptr<DeferredWrites> OpenDeferredWrites(QueueLogThread& worker);

// The worker's queue and spool figures, as the metrics show them. Any
// thread; reads the worker's and the spool's atomics and the queue's lock.
void ReadCoinLogFigures(QueueLogThread& worker, CoinLogFigures& figures);

// The log-worker stage: opens the log database and starts the worker under
// mutMapThread. The worker starts also when the database is not reachable
// yet; when even its thread cannot be created ("Create Failed!") it still
// takes records, and the shutdown logs each of them in full.
void StartLogWorker(QueueLogThread& worker, CMutex& mutMapThread);

// The Redis store, not set up: its operations answer "Redis unavailable"
// until StartRedisStage has run. Takes "crypto"/"token_label".
std::unique_ptr<QueueRedisServer> CreateRedisStore(CIniFile& cfg);

// The Redis stage: reads section "Redis" and sets the store up. 0 when set
// up (Redis need not be reachable yet: the store reconnects by itself), 1
// when the settings or the store's parameters are refused (for example
// "redis_server" missing, or a password that cannot be deciphered). With
// "sentinels" set the primary comes from the sentinels ("master_name",
// "sentinel_password" or "sentinel_passwordEnc") and "redis_server" is not
// used; a malformed list or master name is refused.
int64_t StartRedisStage(CIniFile& cfg, QueueRedisServer& store);
