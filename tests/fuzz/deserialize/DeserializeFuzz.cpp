// Drives the JSON mapper over arbitrary bytes: the online-list record the
// service maps, and a record with every field kind and nesting. The buffer is
// exactly the input (no NUL after it), so reads or writes past it are caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "RedisDefine.h"
#include "src/Deserializer.h"

namespace {

struct FuzzInner {
    int iValue = 0;
    std::vector<std::string> vecNames;
    static auto Names() { return std::make_tuple("iValue", "vecNames"); }
    auto Metas() { return std::tie(iValue, vecNames); }
};

struct FuzzRecord {
    char c = 0;
    unsigned short us = 0;
    unsigned int ui = 0;
    long l = 0;
    unsigned long ul = 0;
    bool b = false;
    double d = 0;
    std::string str;
    FuzzInner inner;
    std::list<FuzzInner> lInner;
    std::vector<std::vector<int>> vecGrid;
    static auto Names() {
        return std::make_tuple("c", "us", "ui", "l", "ul", "b", "d", "str", "inner", "lInner",
                               "vecGrid");
    }
    auto Metas() { return std::tie(c, us, ui, l, ul, b, d, str, inner, lInner, vecGrid); }
};

template <typename T>
void Run(const uint8_t* data, size_t size) {
    // A heap copy of exactly size bytes.
    char* lpBuf = static_cast<char*>(malloc(size == 0 ? 1 : size));
    if (lpBuf == nullptr)
        return;
    if (size > 0)
        memcpy(lpBuf, data, size);
    T record;
    std::string strErr;
    if (!rapidjson::deserialize(record, size == 0 ? nullptr : lpBuf, size, strErr) &&
        strErr.empty()) {
        abort();  // every failure says why
    }
    free(lpBuf);
}

}  // namespace

// Under the sanitizers any undefined behaviour stops the run (a finding),
// except the one known in RapidJSON's own header (see ubsan.supp).
extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1:suppressions=" QS_UBSAN_SUPPRESSIONS;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Run<game_online_server_info_t>(data, size);
    Run<FuzzRecord>(data, size);
    return 0;
}
