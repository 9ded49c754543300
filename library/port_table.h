// The PortTable: the ports opened through OpenUart, under their names, with
// their stop requests. It logs nothing: the log sink asks it for names.
#pragma once

#include <cstddef>

#include "VarnLink.h"

constexpr int kPortSlotCount = 10;
// A name of up to 200 bytes, terminating NUL apart: /dev/serial/by-id/...
// names run to 90 and more.
constexpr size_t kPortNameSize = 201;

// Marks every slot free.
void PortTableReset();
// Takes the first free slot for port; a full table leaves it unregistered.
void PortRegister(PortHandle port, const char *name);
void PortUnregister(PortHandle port);
// Copies the registered name of port into name; false when not registered.
bool PortNameOf(PortHandle port, char (&name)[kPortNameSize]);
// True when port is registered and BreakFunc asked it to stop.
bool PortStopRequested(PortHandle port);
// Marks a registered port as asked to stop; others are left alone.
void PortRequestStop(PortHandle port);
