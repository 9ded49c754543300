#include "device_path.h"

#include <vector>

#include "port_name_rules.h"

std::string DevicePathOf(const std::string &portName)
{
    // Room for the longest prefix a rule puts in front.
    std::vector<char> path(portName.size() + 8);
    return SerialDevicePath(portName.c_str(), path.data(), path.size()) ? std::string(path.data()) : portName;
}
