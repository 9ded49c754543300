// Core registers through the debug registers DCRSR, DCRDR and DHCSR.
#pragma once

#include <cstdint>

#include "VarnLink.h"

constexpr uint8_t kRegSelectPc = 0x0F;
constexpr uint8_t kRegSelectMsp = 0x11;
constexpr uint8_t kRegSelectEnd = 0xFF;  // ends a RegSelectList

// selectList is a RegSelectList; one value per selector, in list order.
bool ReadReg(PortHandle port, const uint8_t *selectList, uint32_t *values);
bool WriteReg(PortHandle port, const uint8_t *selectList, const uint32_t *values);
