// The machine's serial ports, and why one does not open. One
// implementation is linked in: port_listing_posix.cpp or
// port_listing_win32.cpp.
#pragma once

#include <string>
#include <vector>

struct SerialPortInfo {
    std::string device;                    // e.g. /dev/ttyUSB0, COM3
    std::vector<std::string> stableNames;  // by-id and by-path names
    std::string usbId;                     // vendor:product, e.g. 0403:6001
    std::string serialNumber;
    std::string driver;
    std::string description;
};

std::vector<SerialPortInfo> StationListPorts();
// Why portName cannot be opened, in words the operator can act on.
std::string StationDescribeOpenFailure(const std::string &portName);
// The port's by-id name where the system has one, else empty.
std::string StationStableNameOf(const std::string &portName);
// What the port's name comes to on this system (a symbolic link's target,
// say), so that two names for one device are seen as one; empty when the
// port does not exist.
std::string StationDeviceIdentity(const std::string &portName);
