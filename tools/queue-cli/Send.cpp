// queue-cli send: sends one request of the catalogue, its fields given as
// JSON, to a running service over TCP or WebSocket, optionally with an
// AES-encoded body, and prints each reply as one line of JSON decoded by the
// catalogue. Every wait (connect, handshake, each reply) is bounded by
// --timeout. Exit status: 0 when the replies asked for came, 1 when the
// service closed the connection, a wait timed out or the connection failed,
// 2 for a usage error or a request that cannot be built.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AesLib/aes.h"
#include "CliFiles.h"
#include "CliTarget.h"
#include "Command.h"
#include "Common/IniFile.h"
#include "Common/log.h"
#include "Link.h"
#include "MsgJson.h"

namespace {

const char kUsage[] =
    "send [--target HOST:PORT] (NAME | TYPE) [--json OBJECT] [--raw] [--ws] "
    "[--encode aes --config PATH] [--replies N] [--timeout SEC]  send one request, print each "
    "reply as JSON (default 1 reply, 5 s per wait; --raw sends a type code the catalogue does "
    "not know as a bare header)";

// Largest frame payload the service takes in one pass.
constexpr size_t kWsFramePayloadMax = 4095;

// Returns the exit status for a wrong command line, so that a caller can report and leave in one
// statement.
int Usage(const std::string& strMessage) {
    fprintf(stderr, "queue-cli send: %s\nusage: queue-cli %s\n", strMessage.c_str(), kUsage);
    return 2;
}

// The counterpart of Usage for trouble once connecting has begun: status 1, without the usage
// text.
int Fail(const std::string& strMessage) {
    fprintf(stderr, "queue-cli send: %s\n", strMessage.c_str());
    return 1;
}

// EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL,
// hence the extra byte. The NUL is not in its return value, so the resize cuts it off: 16 bytes
// need a buffer of 25 and give 24 characters.
std::string Base64(const unsigned char* lpData, int iLen) {
    std::string strOut(static_cast<size_t>(4 * ((iLen + 2) / 3)) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(strOut.data()), lpData, iLen);
    strOut.resize(static_cast<size_t>(n));
    return strOut;
}

// The Sec-WebSocket-Accept value for a key (RFC 6455, section 4.2.2).
std::string AcceptFor(const std::string& strKey) {
    // The key goes in as its Base64 text, exactly as sent in the header, not as the 16 raw bytes;
    // the GUID is the fixed one of the RFC.
    const std::string strText = strKey + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int uLen = 0;
    if (EVP_Digest(strText.data(), strText.size(), digest, &uLen, EVP_sha1(), nullptr) != 1)
        return {};
    // A SHA-1 digest has 20 bytes, which gives 28 characters.
    return Base64(digest, static_cast<int>(uLen));
}

// The client's opening handshake; the request is written only after the
// service answered it (bytes behind the upgrade request are dropped there).
bool WebSocketHandshake(Link& link, const std::string& strHost, int iPort, int iTimeoutMs,
                        std::string& strRest, std::string& strError) {
    unsigned char nonce[16];
    if (RAND_bytes(nonce, sizeof(nonce)) != 1) {
        strError = "no random bytes for the WebSocket key";
        return false;
    }
    const std::string strKey = Base64(nonce, sizeof(nonce));
    const std::string strRequest = "GET / HTTP/1.1\r\nHost: " + strHost + ":" +
                                   std::to_string(iPort) +
                                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: " +
                                   strKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    // One deadline covers sending the upgrade and every read of the answer, so an answer that
    // trickles in cannot extend the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
    if (!link.SendAll(strRequest.data(), strRequest.size(), deadline)) {
        strError = "the WebSocket upgrade request could not be sent";
        return false;
    }
    std::string strIn;
    size_t ulEnd;
    while ((ulEnd = strIn.find("\r\n\r\n")) == std::string::npos) {
        Link::Read eRead = link.Receive(strIn, deadline);
        if (eRead == Link::Read::TimedOut) {
            strError = "no WebSocket handshake reply within the time-out";
            return false;
        }
        if (eRead != Link::Read::Data) {
            strError = "the service closed the connection during the WebSocket handshake";
            return false;
        }
        // Bounds what is buffered while the blank line that ends the header has not been found.
        if (strIn.size() > 8192) {
            strError = "the WebSocket handshake reply has no end";
            return false;
        }
    }
    // Keeps the line break of the last header line, because the Accept search below includes
    // "\r\n" and must also match when that header comes last.
    const std::string strHead = strIn.substr(0, ulEnd + 2);
    // A read may run past the blank line into the first frames. They are handed back for
    // TakeFrames; dropping them would lose the start of the first reply.
    strRest = strIn.substr(ulEnd + 4);
    if (strHead.compare(0, 12, "HTTP/1.1 101") != 0) {
        strError =
            "the service refused the WebSocket upgrade: " + strHead.substr(0, strHead.find("\r\n"));
        return false;
    }
    const std::string strAccept = "Sec-WebSocket-Accept: " + AcceptFor(strKey) + "\r\n";
    if (strHead.find(strAccept) == std::string::npos) {
        strError = "the WebSocket handshake reply has a wrong Sec-WebSocket-Accept";
        return false;
    }
    return true;
}

// msg in masked binary frames, none longer than the service takes at once.
bool WebSocketFrames(const std::vector<unsigned char>& vMsg, std::string& strOut) {
    // Each piece is a complete frame with FIN set, not a fragment of one WebSocket message. A
    // 4096-byte message becomes frames of 4095 and 1 bytes, and the length in the message header
    // tells where the whole ends.
    for (size_t ulPos = 0; ulPos < vMsg.size(); ulPos += kWsFramePayloadMax) {
        const size_t ulLen = std::min(kWsFramePayloadMax, vMsg.size() - ulPos);
        // RFC 6455 requires a client to mask its frames, with a fresh random mask for each one.
        unsigned char mask[4];
        if (RAND_bytes(mask, sizeof(mask)) != 1)
            return false;
        strOut += static_cast<char>(0x82);  // FIN, binary
        // The top bit of the second byte says that a mask follows. Up to 125 the length fits
        // beside it; above that the marker 126 announces two big-endian bytes, so 905 is sent as
        // 0x03 0x89. The eight-byte form is not needed, as kWsFramePayloadMax fits in two bytes.
        if (ulLen <= 125) {
            strOut += static_cast<char>(0x80 | ulLen);
        } else {
            strOut += static_cast<char>(0x80 | 126);
            strOut += static_cast<char>(ulLen >> 8);
            strOut += static_cast<char>(ulLen & 0xFF);
        }
        strOut.append(reinterpret_cast<const char*>(mask), sizeof(mask));
        for (size_t i = 0; i < ulLen; ++i)
            strOut += static_cast<char>(vMsg[ulPos + i] ^ mask[i % 4]);
    }
    return true;
}

// Moves the payloads of the complete frames at the start of strFrames to
// strStream; a Close frame sets bClose and ends the unwrapping. False for a
// frame longer than any reply could be.
bool TakeFrames(std::string& strFrames, std::string& strStream, bool& bClose) {
    size_t ulPos = 0;
    for (;;) {
        // What is left from ulPos on may be only part of a frame. Every break below leaves that
        // part unconsumed, and it is looked at again from its first byte once more data has come.
        const size_t ulLeft = strFrames.size() - ulPos;
        if (ulLeft < 2)
            break;
        const unsigned char* lp = reinterpret_cast<const unsigned char*>(strFrames.data()) + ulPos;
        const int iOpcode = lp[0] & 0x0F;
        const bool bMasked = (lp[1] & 0x80) != 0;
        uint64_t ulLen = lp[1] & 0x7F;
        size_t ulHead = 2;
        // A length of 126 or 127 is a marker for a longer field. For example, 0x82 0x7E 0x01 0x00
        // is a binary frame of 256 bytes whose payload or mask starts at offset 4.
        if (ulLen == 126) {
            if (ulLeft < 4)
                break;
            ulLen = (static_cast<uint64_t>(lp[2]) << 8) | lp[3];
            ulHead = 4;
        } else if (ulLen == 127) {
            if (ulLeft < 10)
                break;
            ulLen = 0;
            for (int i = 0; i < 8; ++i) ulLen = (ulLen << 8) | lp[2 + i];
            ulHead = 10;
        }
        // Checked before waiting for the payload, so an absurd length is refused at once instead
        // of being buffered for. It also keeps the sum of ulHead and ulLen below from overflowing.
        // Exactly 1048576 bytes still pass.
        if (ulLen > 1u << 20) {
            bClose = true;
            return false;
        }
        const size_t ulMaskAt = ulHead;
        if (bMasked)
            ulHead += 4;
        if (ulLeft < ulHead + ulLen)
            break;
        // Returns without erasing, so frames already copied to strStream are still in strFrames,
        // and a further call would append them twice. RunSend makes none: once bClose is set it
        // prints what is complete and ends.
        if (iOpcode == 8) {
            bClose = true;
            return true;
        }
        // Data frames (text, binary, continuation) carry the message stream;
        // ping and pong carry nothing of it.
        if (iOpcode <= 2) {
            // Payloads are simply strung together, so a message may span several frames and a
            // frame may hold several messages. The mask index starts anew with each frame.
            for (size_t i = 0; i < ulLen; ++i) {
                unsigned char c = lp[ulHead + i];
                if (bMasked)
                    c ^= lp[ulMaskAt + i % 4];
                strStream += static_cast<char>(c);
            }
        }
        ulPos += ulHead + ulLen;
    }
    // Erased once for all consumed frames, since lp points into strFrames during the loop; an
    // incomplete frame at the end stays.
    strFrames.erase(0, ulPos);
    return true;
}

// Enciphers the body of msg in place with the configured key, as the
// service's peers do, and marks the header.
bool EncodeAes(std::vector<unsigned char>& vMsg, std::string& strError) {
    // vMsg must hold at least a whole header, because the subtraction is unsigned.
    const size_t ulBody = vMsg.size() - HEADER_SIZE;
    if (ulBody == 0) {
        // With no body there is nothing to encipher: only the mark changes, and the length stays
        // right.
        vMsg[offsetof(tagMsgHeader, encode)] = ENCODE_AES;
        return true;
    }
    if (vMsg.size() + 16 > static_cast<size_t>(BUFFER_SIZE)) {
        strError =
            "the message is too long to be sent encoded (its cipher text is 16 bytes longer)";
        return false;
    }
    std::vector<unsigned char> vOut(vMsg.size() + 16);
    int iOut = 0;
    // No key is passed here, so LoadKey must have succeeded before. iOut receives the cipher
    // text's size, which sets the final size of the message.
    if (aes_enc_r(vMsg.data() + HEADER_SIZE, static_cast<int>(ulBody), nullptr, 0,
                  vOut.data() + HEADER_SIZE, &iOut) != 0) {
        strError = "enciphering failed";
        return false;
    }
    // The header stays in clear, so that the receiver can read the length and the encoding before
    // it deciphers anything.
    std::memcpy(vOut.data(), vMsg.data(), HEADER_SIZE);
    vOut.resize(static_cast<size_t>(HEADER_SIZE + iOut));
    vOut[offsetof(tagMsgHeader, encode)] = ENCODE_AES;
    // The length must be written again because the cipher text is longer than the plain body; it
    // counts the header too, so a total of 300 bytes becomes 0x01 0x2C.
    vOut[offsetof(tagMsgHeader, length)] = static_cast<unsigned char>(vOut.size() >> 8);
    vOut[offsetof(tagMsgHeader, length) + 1] = static_cast<unsigned char>(vOut.size() & 0xFF);
    vMsg = std::move(vOut);
    return true;
}

// Loads the key of the configuration; the key itself is never shown.
bool LoadKey(const char* lpszConfig, std::string& strError) {
    CIniFile cfg;
    if (!ReadableFile(lpszConfig, "the configuration file", strError))
        return false;
    if (cfg.InitFile(lpszConfig) != 1) {
        strError = std::string("cannot read the configuration file ") + lpszConfig;
        return false;
    }
    // aes_load_key explains a refused key in one _ERROR line; show it.
    g_log.SetConsole(stderr);
    g_log.SetLevel(_ERROR);
    const bool bOk = aes_load_key(cfg);
    g_log.SetLevel(-1);
    if (!bOk) {
        strError = "no usable crypto/aes_key in the configuration file";
        return false;
    }
    return true;
}

struct SendOptions {
    const char* lpszTarget = nullptr;
    const char* lpszWhat = nullptr;  // the request: a structure name or a type code
    const char* lpszJson = "{}";
    const char* lpszConfig = nullptr;  // where the key of --encode aes is
    bool bWebSocket = false;
    bool bAes = false;
    bool bRaw = false;
    int iReplies = 1;
    double dTimeout = 5;  // seconds of each wait
    CliAddress target;    // from --target, QS_TARGET or the default

    int TimeoutMs() const { return static_cast<int>(dTimeout * 1000); }
};

// A request that cannot be built: the reason, and the status 2.
int Unbuildable(const std::string& strMessage) {
    fprintf(stderr, "queue-cli send: %s\n", strMessage.c_str());
    return 2;
}

bool TakesValue(const std::string& strArg) {
    return strArg == "--target" || strArg == "--json" || strArg == "--encode" ||
           strArg == "--config" || strArg == "--replies" || strArg == "--timeout";
}

// Takes v as the value of the option strArg. 0, or the status of a usage
// error.
int TakeValue(const std::string& strArg, const char* v, SendOptions& opt) {
    if (strArg == "--target") {
        opt.lpszTarget = v;
    } else if (strArg == "--json") {
        opt.lpszJson = v;
    } else if (strArg == "--encode") {
        if (strcmp(v, "aes") != 0)
            return Usage("--encode takes only aes");
        opt.bAes = true;
    } else if (strArg == "--config") {
        opt.lpszConfig = v;
    } else if (strArg == "--replies") {
        char* lpEnd = nullptr;
        const long lReplies = strtol(v, &lpEnd, 10);
        if (*lpEnd != '\0' || lReplies < 0 || lReplies > 100000)
            return Usage("--replies wants a count from 0");
        opt.iReplies = static_cast<int>(lReplies);
    } else {
        char* lpEnd = nullptr;
        opt.dTimeout = strtod(v, &lpEnd);
        if (*lpEnd != '\0' || !(opt.dTimeout > 0) || opt.dTimeout > 3600)
            return Usage("--timeout wants seconds above 0 (at most 3600)");
    }
    return 0;
}

// Reads the command line. 0 when a request is named, the target resolves
// and the options go together; otherwise the status of the usage error.
int ParseOptions(int argc, char** argv, SendOptions& opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (strArg == "--ws") {
            opt.bWebSocket = true;
        } else if (strArg == "--raw") {
            opt.bRaw = true;
        } else if (TakesValue(strArg)) {
            if (i + 1 >= argc)
                return Usage(strArg + " without its value");
            if (const int iStatus = TakeValue(strArg, argv[++i], opt); iStatus != 0)
                return iStatus;
        } else if (strArg.size() > 1 && strArg[0] == '-' && strArg[1] == '-') {
            return Usage("unknown option " + strArg);
        } else if (opt.lpszWhat == nullptr) {
            opt.lpszWhat = argv[i];
        } else {
            return Usage("one request only");
        }
    }
    if (opt.lpszWhat == nullptr)
        return Usage("name the request (a structure name or a type code)");
    std::string strError;
    if (!ResolveCliAddress(opt.lpszTarget, "--target", "QS_TARGET", kDefaultTarget, opt.target,
                           strError)) {
        return Usage(strError);
    }
    if (opt.bAes != (opt.lpszConfig != nullptr))
        return Usage("--encode aes goes with --config PATH (the key is taken from there)");
    return 0;
}

// The request's bytes from the catalogue and the JSON, the body enciphered
// with --encode aes. 0, or 2 when it cannot be built.
int BuildRequest(const SendOptions& opt, std::vector<unsigned char>& vMsg) {
    uint16_t usType = 0;
    std::string strError;
    const MsgCatalogueEntry* lpEntry = MsgJsonFindRequest(opt.lpszWhat, usType, strError);
    if (lpEntry == nullptr && !strError.empty())
        return Unbuildable(strError);
    // A type the catalogue does not know is most likely a typing error; the
    // service would close the connection on it.
    if (lpEntry == nullptr && !opt.bRaw) {
        char szType[8];
        snprintf(szType, sizeof(szType), "0x%04x", usType);
        return Unbuildable(std::string("type ") + szType +
                           " is not in the catalogue as a request (queue-cli types lists them); "
                           "--raw sends it anyway as a bare header");
    }
    if (!MsgJsonBuild(lpEntry, usType, opt.lpszJson, vMsg, strError))
        return Unbuildable(strError);
    if (opt.bAes && (!LoadKey(opt.lpszConfig, strError) || !EncodeAes(vMsg, strError)))
        return Unbuildable(strError);
    return 0;
}

// Connects, upgrades the connection with --ws and writes the request. 0, or
// 1 when any of it failed. strFrames gets what came behind the handshake
// reply.
int SendRequest(Link& link, const SendOptions& opt, const std::vector<unsigned char>& vMsg,
                std::string& strFrames) {
    std::string strError;
    if (!link.Connect(opt.target.strHost, opt.target.iPort, opt.TimeoutMs(), strError))
        return Fail(strError);
    if (opt.bWebSocket && !WebSocketHandshake(link, opt.target.strHost, opt.target.iPort,
                                              opt.TimeoutMs(), strFrames, strError)) {
        return Fail(strError);
    }
    std::string strOut;
    if (opt.bWebSocket) {
        if (!WebSocketFrames(vMsg, strOut))
            return Fail("no random bytes for the frame mask");
    } else {
        strOut.assign(vMsg.begin(), vMsg.end());
    }
    if (!link.SendAll(strOut.data(), strOut.size(),
                      Clock::now() + std::chrono::milliseconds(opt.TimeoutMs())))
        return Fail("the request could not be sent");
    return 0;
}

// Prints, as one line of JSON each, the complete messages at the start of
// strStream until iReplies have come, cut as the service's message layer
// cuts them: by the header's length. 0, or 1 for bytes that no message of
// the service begins with.
int PrintReplies(std::string& strStream, int iReplies, int& iReceived) {
    while (iReceived < iReplies && strStream.size() >= static_cast<size_t>(HEADER_SIZE)) {
        if (static_cast<uint8_t>(strStream[0]) != IDENTIFY_VER)
            return Fail("the service sent a message that does not start with 5");
        const size_t ulLen =
            (static_cast<uint8_t>(strStream[2]) << 8) | static_cast<uint8_t>(strStream[3]);
        if (ulLen < static_cast<size_t>(HEADER_SIZE) || ulLen > static_cast<size_t>(BUFFER_SIZE))
            return Fail("the service sent a message of length " + std::to_string(ulLen));
        if (strStream.size() < ulLen)
            break;
        printf("%s\n",
               MsgJsonFormat(std::span<const unsigned char>(
                                 reinterpret_cast<const unsigned char*>(strStream.data()), ulLen))
                   .c_str());
        fflush(stdout);
        strStream.erase(0, ulLen);
        ++iReceived;
    }
    return 0;
}

std::string RepliesSoFar(int iReceived, int iReplies) {
    return std::to_string(iReceived) + " of " + std::to_string(iReplies) + " replies";
}

// Reads until the replies asked for have come (the WebSocket payloads, or
// the TCP bytes), each wait bounded by the time-out. 0 when they all came,
// else 1.
int ReceiveReplies(Link& link, const SendOptions& opt, std::string& strFrames) {
    std::string strStream;
    int iReceived = 0;
    bool bClosed = false;
    while (iReceived < opt.iReplies) {
        if (opt.bWebSocket && !TakeFrames(strFrames, strStream, bClosed))
            return Fail("the service sent a frame longer than any message");
        if (const int iStatus = PrintReplies(strStream, opt.iReplies, iReceived); iStatus != 0)
            return iStatus;
        if (iReceived >= opt.iReplies)
            break;
        if (bClosed)
            return Fail("the service closed the connection (a Close frame) after " +
                        RepliesSoFar(iReceived, opt.iReplies));
        std::string& strInto = opt.bWebSocket ? strFrames : strStream;
        const Link::Read eRead =
            link.Receive(strInto, Clock::now() + std::chrono::milliseconds(opt.TimeoutMs()));
        if (eRead == Link::Read::Closed) {
            return Fail("the service closed the connection after " +
                        RepliesSoFar(iReceived, opt.iReplies));
        }
        if (eRead == Link::Read::TimedOut) {
            char szWait[32];
            snprintf(szWait, sizeof(szWait), "%g", opt.dTimeout);
            return Fail(std::string("no reply within ") + szWait + " s (" +
                        RepliesSoFar(iReceived, opt.iReplies) + " came)");
        }
        if (eRead == Link::Read::Error)
            return Fail(std::string("receive failed: ") + strerror(errno));
    }
    return 0;
}

int RunSend(int argc, char** argv) {
    SendOptions opt;
    if (const int iStatus = ParseOptions(argc, argv, opt); iStatus != 0)
        return iStatus;
    std::vector<unsigned char> vMsg;
    if (const int iStatus = BuildRequest(opt, vMsg); iStatus != 0)
        return iStatus;
    Link link;
    std::string strFrames;  // WebSocket bytes not yet unwrapped
    if (const int iStatus = SendRequest(link, opt, vMsg, strFrames); iStatus != 0)
        return iStatus;
    return ReceiveReplies(link, opt, strFrames);
}

}  // namespace

QUEUE_CLI_COMMAND(send, "send", kUsage, RunSend);
