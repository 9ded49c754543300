// VarnCmd's exit codes; an All job's port thread ends its steps in the same ones.
#pragma once

#include <cstdint>

constexpr int32_t kExitSuccess = 0;
// The command line was wrong or asked for help (the usage text follows), or
// the port did not open.
constexpr int32_t kExitUsageOrOpen = -1;
constexpr int32_t kExitBurnFailed = -2;
constexpr int32_t kExitUidFailed = -3;
constexpr int32_t kExitMemoryFailed = -4;
constexpr int32_t kExitFlashEraseFailed = -5;
// The library could not be loaded.
constexpr int32_t kExitNoLibrary = -1;
