// Field lists with one fault each, chosen by MSG_CASE_<name>: every faulty
// list must stop the build with its own diagnostic, and the right list
// (MSG_CASE_RIGHT) must build. Compiled by the tests of CMakeLists.txt only.
#include <cstddef>

#include "MsgFields.h"

// Where 4-byte packing matters: llCoin lies at 12, not 16.
#pragma pack(push, 4)
struct Probe {
    MsgHeader header;
    int iUserID;
    long long llCoin;
    signed char cFlag;
};
#pragma pack(pop)

// The same members laid out without the packing.
struct UnpackedProbe {
    MsgHeader header;
    int iUserID;
    long long llCoin;
    signed char cFlag;
};

#if defined(MSG_CASE_RIGHT)
MSG_FIELDS(Probe, 24, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8), MSG_FIELD(llCoin, 12),
           MSG_FIELD(cFlag, 20));
#elif defined(MSG_CASE_WRONG_OFFSET)
MSG_FIELDS(Probe, 24, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8), MSG_FIELD(llCoin, 16),
           MSG_FIELD(cFlag, 20));
#elif defined(MSG_CASE_UNPACKED)
MSG_FIELDS(UnpackedProbe, 24, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8), MSG_FIELD(llCoin, 12),
           MSG_FIELD(cFlag, 20));
#elif defined(MSG_CASE_WRONG_SIZE)
MSG_FIELDS(Probe, 28, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8), MSG_FIELD(llCoin, 12),
           MSG_FIELD(cFlag, 20));
#elif defined(MSG_CASE_FIELD_LEFT_OUT)
MSG_FIELDS(Probe, 24, MSG_FIELD(header, 0), MSG_FIELD(llCoin, 12), MSG_FIELD(cFlag, 20));
#elif defined(MSG_CASE_OUT_OF_ORDER)
MSG_FIELDS(Probe, 24, MSG_FIELD(header, 0), MSG_FIELD(llCoin, 12), MSG_FIELD(iUserID, 8),
           MSG_FIELD(cFlag, 20));
#elif defined(MSG_CASE_LISTED_TWICE)
MSG_FIELDS(Probe, 24, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8), MSG_FIELD(iUserID, 8),
           MSG_FIELD(llCoin, 12), MSG_FIELD(cFlag, 20));
#elif defined(MSG_CASE_LAST_LEFT_OUT)
MSG_FIELDS(Probe, 24, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8), MSG_FIELD(llCoin, 12));
#else
#error "no MSG_CASE_ chosen"
#endif
