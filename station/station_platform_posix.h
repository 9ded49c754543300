// What the POSIX platform layer offers its tests beyond station_platform.h.
#pragma once

#include <string>
#include <vector>

#include "station_platform.h"

// The serial ports of a device tree under devRoot (normally /dev) described
// by a sysfs tree under sysRoot (normally /sys).
std::vector<SerialPortInfo> ListPortsUnder(const std::string &devRoot, const std::string &sysRoot);
