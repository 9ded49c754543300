// The rules a port's name follows, shared with VarnLine.
#include "port_name_rules.h"

#include <cstdio>
#include <cstring>

// A name with a directory in it is a path already; the rest are devices
// under /dev. On Windows a four-character name (COM1) is opened as it is,
// longer ones (COM10) need the device namespace, unless they name it
// already (\\.\COM10).
bool SerialDevicePath(const char *portName, char *path, size_t pathSize)
{
    if (portName == nullptr || path == nullptr || pathSize == 0)
        return false;
#if defined(_WIN32)
    const bool asItIs = std::strlen(portName) == 4 || std::strncmp(portName, "\\\\.\\", 4) == 0;
    int written =
        asItIs ? std::snprintf(path, pathSize, "%s", portName) : std::snprintf(path, pathSize, "\\\\.\\%s", portName);
#else
    int written = std::strchr(portName, '/') != nullptr ? std::snprintf(path, pathSize, "%s", portName)
                                                        : std::snprintf(path, pathSize, "/dev/%s", portName);
#endif
    return written >= 0 && static_cast<size_t>(written) < pathSize;
}

bool IsFileNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}
