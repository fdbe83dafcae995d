// A file that queue-cli is told to read, checked first so that the error
// names the path and the system's reason (the settings reader only says
// whether it loaded something).
//
// Pure function, any thread.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// True when lpszPath can be opened and read and is not empty; otherwise
// false with "<what> <path>: <reason> (errno N)" in strError.
inline bool ReadableFile(const char* lpszPath, const char* lpszWhat, std::string& strError) {
    const int fd = open(lpszPath, O_RDONLY | O_CLOEXEC);
    int iErr = fd < 0 ? errno : 0;
    ssize_t n = 0;
    if (fd >= 0) {
        char c;
        while ((n = read(fd, &c, 1)) < 0 && errno == EINTR) {
        }
        if (n < 0)
            iErr = errno;
        close(fd);
    }
    if (iErr != 0) {
        strError = std::string(lpszWhat) + " " + lpszPath + ": " + strerror(iErr) + " (errno " +
                   std::to_string(iErr) + ")";
        return false;
    }
    if (n == 0) {
        strError = std::string(lpszWhat) + " " + lpszPath + " is empty";
        return false;
    }
    return true;
}
