// The service's state for a service manager: systemd's Type=notify protocol
// through sd_notify (libsystemd). Without a manager (no NOTIFY_SOCKET in the
// environment) every call does nothing, so the service runs as it does from
// a shell.
#pragma once

// Sends one state line such as "READY=1" or "STOPPING=1". Main thread.
void NotifyServiceManager(const char* lpszState);
