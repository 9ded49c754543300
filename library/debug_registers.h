// Addresses of the core's debug and system control registers, as the
// architecture names them. The link maps them to the bridge's form
// (0xE... becomes 0xF...) on the way out.
#pragma once

#include <cstdint>

constexpr uint32_t kAircr = 0xE000ED0C;
constexpr uint32_t kDfsr = 0xE000ED30;
constexpr uint32_t kDhcsr = 0xE000EDF0;
constexpr uint32_t kDcrsr = 0xE000EDF4;
constexpr uint32_t kDcrdr = 0xE000EDF8;
constexpr uint32_t kDemcr = 0xE000EDFC;
constexpr uint32_t kDscsr = 0xE000EE08;
constexpr uint32_t kDwtCtrl = 0xE0001000;
