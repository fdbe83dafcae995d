// PackedValue: a field of a wire structure as a value, for gtest's
// comparisons. The message structures are #pragma pack(4), so a 64-bit field
// may sit at an address that is not a multiple of 8; EXPECT_EQ and its kin
// take their arguments by const reference, and binding a reference to such a
// field is undefined behaviour (the sanitizer build stops the test there).
// The by-value parameter is a plain load of the field, which the compiler
// makes knowing the structure's packing.
#pragma once

template <class T>
T PackedValue(T value) {
    return value;
}
