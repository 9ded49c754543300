// Win32 side of the port list and the open-failure diagnosis:
// QueryDosDevice for the list, CreateFile for the reason.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "device_path.h"
#include "port_listing.h"

namespace {

constexpr int kMaxComNumber = 256;

bool IsDigits(const char *text)
{
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

}  // namespace

// Every COM name the system's device name space lists, and every COM1 to
// COM256 it resolves (not every system lists all it knows), in number order.
std::vector<SerialPortInfo> StationListPorts()
{
    std::vector<std::string> candidates;
    std::vector<char> names(1 << 20);
    DWORD length = QueryDosDeviceA(nullptr, names.data(), DWORD(names.size()));
    for (const char *name = names.data(); length > 0 && *name != '\0'; name += std::strlen(name) + 1)
        if (_strnicmp(name, "COM", 3) == 0 && IsDigits(name + 3))
            candidates.push_back("COM" + std::to_string(std::atoi(name + 3)));
    for (int number = 1; number <= kMaxComNumber; ++number)
        candidates.push_back("COM" + std::to_string(number));
    std::vector<SerialPortInfo> ports;
    for (const std::string &name : candidates) {
        char target[1024] = {};
        bool known = std::any_of(ports.begin(), ports.end(), [&](const SerialPortInfo &p) { return p.device == name; });
        if (known || QueryDosDeviceA(name.c_str(), target, sizeof target) == 0)
            continue;
        SerialPortInfo port;
        port.device = name;
        port.description = target;
        ports.push_back(port);
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo &a, const SerialPortInfo &b) {
        return std::atoi(a.device.c_str() + 3) < std::atoi(b.device.c_str() + 3);
    });
    return ports;
}

std::string StationDescribeOpenFailure(const std::string &portName)
{
    std::string path = DevicePathOf(portName);
    HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return "missing: " + portName + " is not known to the system (adapter unplugged, or another name?)";
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            return "busy: " + portName + " is in use by another program";
        return "open failed: " + portName + ": system error " + std::to_string(error);
    }
    bool serial = GetFileType(port) == FILE_TYPE_CHAR;
    CloseHandle(port);
    if (!serial)
        return "not a serial port: " + path + " is no serial device";
    return "open failed: " + portName + " opens now; it was busy for a moment or the name was refused";
}

// Windows names a port by its COM number only.
std::string StationStableNameOf(const std::string &)
{
    return "";
}

// COM3, com3 and \\\\.\\COM3 are one device.
std::string StationDeviceIdentity(const std::string &portName)
{
    std::string name = portName.compare(0, 4, "\\\\.\\") == 0 ? portName.substr(4) : portName;
    for (char &c : name)
        c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    return name;
}
