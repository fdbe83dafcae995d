// Feeds arbitrary byte blocks to the message cutter through the real
// EPOLLMessager and EPOLLBuffer, with a provider that checks every message it
// is handed. Input: a sequence of [2-byte block size][block bytes]; the size
// is taken modulo 4096 plus 1, like one read of the engine.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "AesLib/aes.h"
#include "GameProvider/EPOLLBuffer.h"
#include "GameProvider/EPOLLMessager.h"
#include "GameProvider/GameProvider.h"

namespace {

class CheckingProvider : public GameProvider {
public:
    int64_t Start() override { return 0; }
    IPlayerNode* OnCreatePlayer() override { return new PlayerNode; }
    void OnNetMessage(IPlayerNode*, uint16_t type, char* buffer, int64_t length) override {
        // A message is never shorter than its header nor longer than 4096, and
        // its length field says exactly how many bytes it has.
        if (length < HEADER_SIZE || length > BUFFER_SIZE)
            abort();
        uint16_t usLength;
        memcpy(&usLength, buffer + 2, 2);
        if (usLength != length || buffer[0] != IDENTIFY_VER)
            abort();
        uint16_t usType = static_cast<uint16_t>((static_cast<uint8_t>(buffer[6]) << 8) |
                                                static_cast<uint8_t>(buffer[7]));
        if (usType != type)
            abort();
        // Touch every byte so that the sanitizer sees a read past the end.
        volatile uint8_t sum = 0;
        for (int64_t i = 0; i < length; ++i) sum = sum + static_cast<uint8_t>(buffer[i]);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool bKey = aes_set_key("fuzz-key-0123456", 0);
    (void)bKey;
    CheckingProvider provider;
    EPOLLMessager messager(&provider, 4);
    EPOLLBuffer* lpBuffer = dynamic_cast<EPOLLBuffer*>(messager.OnCreateContext());
    lpBuffer->Initialize();

    size_t pos = 0;
    while (pos + 2 <= size) {
        size_t block = ((static_cast<size_t>(data[pos]) << 8) | data[pos + 1]) % 4096 + 1;
        pos += 2;
        if (block > size - pos)
            block = size - pos;
        if (block == 0)
            break;
        // A buffer of exactly the block's size, as a read would fill it.
        char* lpBlock = static_cast<char*>(malloc(block));
        memcpy(lpBlock, data + pos, block);
        messager.OnReadCompleted(lpBuffer, lpBlock, static_cast<int64_t>(block));
        free(lpBlock);
        pos += block;
        if (lpBuffer->m_lMsgCarryLen < 0 || lpBuffer->m_lMsgCarryLen >= BUFFER_SIZE)
            abort();
    }
    lpBuffer->Release();
    return 0;
}
