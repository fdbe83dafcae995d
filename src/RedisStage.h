// The Redis stage of the service's start-up: reads section "Redis" (and
// crypto/token_label), creates the Redis store and sets it up.
//
// Threading: main thread, once, during start-up.
#pragma once

#include <cstdint>

class CIniFile;
class QueueRedisServer;

// Creates the store into lpStore and starts it from cfg. Returns 0 when the
// store is set up (Redis need not be reachable yet: the store reconnects by
// itself), 1 when the settings or the store's parameters are refused (for
// example "redis_server" missing, or a Redis password that cannot be
// deciphered); lpStore is then left as it is or holds an unstarted store.
int64_t StartRedisStage(CIniFile& cfg, QueueRedisServer*& lpStore);
