/*
 * Fills a buffer from a device file and lets getrandom supply the bytes still lacking, with one
 * counter, iGot, carried across both loops.
 */
#include "AesLib/Random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

bool FillRandom(const char* lpszDevice, unsigned char* lpBuffer, int iLength) {
    if (lpBuffer == nullptr || iLength < 0)
        return false;
    int iGot = 0;
    int fd = lpszDevice ? open(lpszDevice, O_RDONLY | O_CLOEXEC) : -1;
    if (fd >= 0) {
        while (iGot < iLength) {
            ssize_t n = read(fd, lpBuffer + iGot, iLength - iGot);
            if (n < 0 && errno == EINTR)
                continue;
            // End of file or a real error ends the device attempt without failing the call; the
            // bytes read so far are kept.
            if (n <= 0)
                break;
            iGot += static_cast<int>(n);
        }
        close(fd);
    }
    while (iGot < iLength) {
        ssize_t n = getrandom(lpBuffer + iGot, iLength - iGot, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        iGot += static_cast<int>(n);
    }
    return true;
}
