// The rules a port's name follows: its device path, and which of its
// characters may stand in a file name. One place for the library and for
// VarnLine, which compiles this file too.
#pragma once

#include <cstddef>

// Device path for a port name. False when it does not fit in pathSize.
bool SerialDevicePath(const char *portName, char *path, size_t pathSize);

// Letters, digits, '.', '-' and '_'; a port name's other characters become
// '_' in a file name.
bool IsFileNameChar(char c);
