// The service's version, as the start-up line and the build-information
// metric give it: the project's version of the build.
#pragma once

#include "QsVersion.h"

inline constexpr char kServiceVersion[] = QS_PROJECT_VERSION;
