// A port name's device path, by the library's own rule.
#pragma once

#include <string>

std::string DevicePathOf(const std::string &portName);
