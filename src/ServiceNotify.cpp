#include "ServiceNotify.h"

#include <systemd/sd-daemon.h>

#include <cstring>

#include "Common/log.h"

void NotifyServiceManager(const char* lpszState) {
    // The socket stays in the environment: the state is sent more than once
    // (ready, then stopping).
    const int rc = sd_notify(0, lpszState);
    if (rc < 0) {
        __log(_WARN, "main", "the service manager was not told \"%s\" (%s)", lpszState,
              strerror(-rc));
    }
}
