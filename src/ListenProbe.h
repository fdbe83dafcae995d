// Why an address cannot be listened on: a library that failed to listen
// (the metrics endpoint's web server) reports no errno of its own, so the
// start-up line takes it from a bind and listen of the same address.
//
// Main thread, at start-up only.
#pragma once

#include <string>

// 0 when a TCP socket can bind and listen on strHostPort ("HOST:PORT",
// IPv4) now (it is closed at once); the errno of the failing step
// otherwise (EADDRINUSE for a taken port, EADDRNOTAVAIL for an address of
// no interface), EINVAL for a text that is not HOST:PORT.
int ListenProbeErrno(const std::string& strHostPort);
