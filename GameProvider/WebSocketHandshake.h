// The WebSocket opening handshake (RFC 6455, section 4) on the service's
// binary port: recognising an upgrade request in a connection's first data,
// collecting it (it may come in several reads), reading its headers and
// building the "101 Switching Protocols" reply.
//
// Threading: stateless functions; the server calls them from its worker thread
// with the worker's own header table and the connection's carry-over buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// HTTP header names compare without regard to ASCII case (RFC 7230, 3.2).
struct HeaderNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

// Header name to value, in name order; a repeated name keeps its first value.
typedef std::map<std::string, std::string, HeaderNameLess> HEADER_MAP;

// The longest upgrade request accepted, the empty line included: it is
// collected in the connection's carry-over buffer.
constexpr long WS_MAX_UPGRADE_REQUEST = 4096;
// Room for the handshake reply.
constexpr uint16_t WS_HANDSHAKE_REPLY_SIZE = 1024;

enum HTTP_START {
    HTTP_START_NONE = 0,  // not an upgrade request (a binary message starts with 5)
    HTTP_START_PARTIAL,   // all bytes so far are the start of "GET "
    HTTP_START_REQUEST,   // begins with "GET ", the request line of an upgrade
};

// Tells whether ulLength bytes begin the request line of an upgrade request,
// which is always a GET.
int ScanHttpRequestStart(const char* lpData, size_t ulLength);

// Finds the end of the request in lpData: the empty line (CR alone) that ends
// the headers. Returns the request length including that line's LF, 0 when
// the bytes end before it, -1 when the first line does not end with CR.
long FindHttpRequestEnd(const char* lpData, size_t ulLength);

// Fills mapHeader from the request's header lines ("Name: value", each ending
// with CR LF; lines without CR or without ": " are skipped) up to the empty
// line or the end of the bytes. The table is always cleared first. Returns 0,
// or -1 when the first line does not end with CR.
int FetchHttpInfo(const char* lpRequest, size_t ulLength, HEADER_MAP& mapHeader);

// The Sec-WebSocket-Accept value for szKey: Base64 of the SHA-1 digest of the
// key followed by the protocol's GUID (28 characters). Empty on failure.
std::string MakeWebSocketAccept(const std::string& szKey);

// Appends the handshake reply for the request in mapHeader to the zero-
// terminated text in request (wSize bytes of room). Returns the new text
// length, or -1 (request unchanged) when it does not fit.
int ParseStr(const HEADER_MAP& mapHeader, char* request, uint16_t wSize);

enum WS_UPGRADE_RESULT {
    WS_UPGRADE_NOT_HTTP = 0,  // first data that is no upgrade request: a binary peer
    WS_UPGRADE_PENDING,       // part of a request, kept in the carry-over
    WS_UPGRADE_DONE,          // the whole request has arrived
    WS_UPGRADE_TOO_LONG,      // no end within WS_MAX_UPGRADE_REQUEST bytes
    WS_UPGRADE_BAD_REQUEST,   // not a request line ending with CR
};

// Collects the upgrade request of a connection that has not been upgraded
// yet: lLength new bytes are added to the lCarryLength bytes held at lpCarry
// (room WS_MAX_UPGRADE_REQUEST). While nothing is held, bytes that do not
// begin an upgrade request are left alone (NOT_HTTP). On DONE the request is
// the first lRequestLength bytes at lpCarry (the carry-over length is already
// back to 0) and the bytes from lpData + lTrailingOffset on follow it: they
// are frames. On TOO_LONG and BAD_REQUEST the carry-over is emptied and the
// caller closes the connection. Returns a WS_UPGRADE_RESULT.
int CollectUpgradeRequest(char* lpCarry, int64_t& lCarryLength, const char* lpData, long lLength,
                          long& lRequestLength, long& lTrailingOffset);
