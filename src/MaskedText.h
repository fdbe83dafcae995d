// Masked forms of personal data for log lines that operators read: they show
// enough to tell two records apart and no more.
//
// Pure functions; may be called from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "WireText.h"

// The text of a wire field (read within its width) with every character but
// the last uKeep replaced by '*'; a text of uKeep characters or fewer is
// masked whole, so a short value is never shown in the clear.
template <size_t N>
std::string MaskedWireText(const char (&szField)[N], size_t uKeep = 4) {
    std::string strText(WireText(szField).view());
    const size_t uLen = strText.size();
    const size_t uMasked = uLen > uKeep ? uLen - uKeep : uLen;
    for (size_t i = 0; i < uMasked; ++i) strText[i] = '*';
    return strText;
}
