// Redis keys shared with the platform's other servers, and the record behind
// a game server's online list.
#pragma once

#include <cstdint>
#include <list>
#include <tuple>

// Every key is formatted into a zero-filled buffer of this many bytes.
constexpr int REDIS_KEY_SIZE = 255;

// Login token of a user (user id); SETEX / GET, expires after
// LOGIN_TOKEN_EXPIRE seconds, set again by every login.
#define REDIS_KEY_LOGIN_TOKEN "LoginToken:%d"
constexpr int LOGIN_TOKEN_EXPIRE = 21600;
// A token is 32 upper-case hex digits and a NUL.
constexpr int LOGIN_TOKEN_SIZE = 33;

// One-shot consumption flag (user id, operation type, flag id); "0" marks a
// flag that may still be consumed. GET, then DEL whatever the value.
#define REDIS_KEY_CONSUME_FLAG "redis:websocket:message:%d:%d:%s"
// Width of the flag id field of the request (read up to its first NUL).
constexpr int CONSUME_FLAG_ID_WIDTH = 50;

// JSON object of a game server (server id) listing its users in "lUserID".
#define REDIS_KEY_SERVER_ONLINE "Game:OnLine:ServerID:%d"
// Online marker of a user (user id); only deleted here.
#define REDIS_KEY_USER_ONLINE "OnLine:UserID:%d"
// Verification code of a bank-password change (user id).
#define REDIS_KEY_VERIFY_CODE "zeraza:lobby:mobile:pay:pwd:verify:code:%d"

// The value of REDIS_KEY_SERVER_ONLINE, mapped by rapidjson::deserialize.
struct game_online_server_info_t {
    std::list<int32_t> lUserID;

    enum { element_size = 1 };
    static std::tuple<const char*> Names() { return std::make_tuple("lUserID"); }
    std::tuple<std::list<int32_t>&> Metas() { return std::tie(lUserID); }
};
