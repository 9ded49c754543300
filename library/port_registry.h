// The PortTable: the ports opened through OpenUart, under their names.
#pragma once

#include <cstddef>

#include "VarnLink.h"

constexpr int kPortSlotCount = 10;
constexpr size_t kPortNameSize = 40;

// Marks every slot free.
void PortTableReset();
// Copies the registered name of port into name; false when not registered.
bool PortNameOf(PortHandle port, char (&name)[kPortNameSize]);
// True when port is registered and BreakFunc asked it to stop.
bool PortStopRequested(PortHandle port);
