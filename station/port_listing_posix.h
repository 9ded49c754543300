// What the POSIX port listing offers its tests beyond port_listing.h.
#pragma once

#include <string>
#include <vector>

#include "port_listing.h"

// The serial ports of a device tree under devRoot (normally /dev) described
// by a sysfs tree under sysRoot (normally /sys).
std::vector<SerialPortInfo> ListPortsUnder(const std::string &devRoot, const std::string &sysRoot);
