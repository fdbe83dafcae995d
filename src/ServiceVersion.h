// The service's version, as the start-up line and the build-information
// metric give it.
#pragma once

inline constexpr char kServiceVersion[] = "4.0.1.1";
