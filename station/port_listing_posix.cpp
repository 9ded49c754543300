// POSIX side of the port list and the open-failure diagnosis: /dev and
// /sys for the list, /proc for who holds a port.
#include "port_listing_posix.h"
#include "device_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The link's own target, one step and unresolved; empty when path is no link or cannot be read.
std::string ReadLinkText(const std::string &path)
{
    char target[PATH_MAX];
    ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return "";
    // readlink writes no terminating NUL, so the length has to come from its result.
    return std::string(target, size_t(length));
}

std::string BaseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// realpath follows every link and fails on a path that does not exist, so an empty result also
// serves callers as "not there".
std::string RealPath(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// Reads a small sysfs or proc attribute, at most 255 characters of it. A missing file and an empty
// one both give "", which callers take as "no such attribute".
std::string FirstLineOf(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return "";
    char line[256] = {};
    if (std::fgets(line, sizeof line, file) == nullptr)
        line[0] = '\0';
    std::fclose(file);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::vector<std::string> DirEntries(const std::string &path)
{
    std::vector<std::string> names;
    DIR *dir = opendir(path.c_str());
    // A directory that cannot be read looks like an empty one. HoldersOf depends on this for
    // processes of other users.
    if (dir == nullptr)
        return names;
    while (dirent *entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(dir);
    // readdir promises no order; sorting keeps the listing the same from run to run. The order is
    // by bytes, so ttyUSB10 comes before ttyUSB2.
    std::sort(names.begin(), names.end());
    return names;
}

// The USB device a tty hangs under: the nearest parent with idVendor.
void AddUsbDetails(const std::string &deviceDir, SerialPortInfo *port)
{
    std::string dir = deviceDir;
    // Climbs one directory at a time. For a USB adapter the tty's directory lies below the
    // interface's, and idVendor sits further up, at the device itself. The limit of six levels
    // ends the search for ports that are not on USB.
    for (int up = 0; up < 6 && dir.size() > 1; ++up) {
        std::string vendor = FirstLineOf(dir + "/idVendor");
        if (!vendor.empty()) {
            port->usbId = vendor + ":" + FirstLineOf(dir + "/idProduct");
            port->serialNumber = FirstLineOf(dir + "/serial");
            std::string maker = FirstLineOf(dir + "/manufacturer");
            std::string product = FirstLineOf(dir + "/product");
            port->description = maker.empty() ? product : maker + " " + product;
            return;
        }
        dir = dir.substr(0, dir.rfind('/'));
    }
}

// The driver of the port's hardware; the serial core's own "port" and
// "ctrl" devices stand between it and the tty on newer kernels.
std::string DriverOf(const std::string &deviceDir)
{
    std::string dir = deviceDir;
    for (int up = 0; up < 4 && dir.size() > 1; ++up) {
        // In sysfs "driver" is a link whose last part is the driver's name. A level without the
        // link gives an empty name, and the search goes on upwards.
        std::string driver = BaseName(ReadLinkText(dir + "/driver"));
        if (!driver.empty() && driver != "port" && driver != "ctrl")
            return driver;
        dir = dir.substr(0, dir.rfind('/'));
    }
    return "";
}

// The by-id and by-path links of devRoot that resolve to device.
std::vector<std::string> StableNamesOf(const std::string &devRoot, const std::string &device)
{
    std::vector<std::string> names;
    // Empty when the device is missing. A dangling link resolves to empty too, so without the
    // check on target below the two would count as a match.
    std::string target = RealPath(device);
    // by-id goes first, so the first name found is a by-path one only when no by-id link matches.
    for (const char *kind : {"by-id", "by-path"}) {
        std::string dir = devRoot + "/serial/" + kind;
        for (const std::string &name : DirEntries(dir))
            if (!target.empty() && RealPath(dir + "/" + name) == target)
                names.push_back(dir + "/" + name);
    }
    return names;
}

std::string GroupName(gid_t group)
{
    struct group *entry = getgrgid(group);
    // A group without an entry in the group database is shown by its number.
    return entry != nullptr ? entry->gr_name : std::to_string(group);
}

// The person at the station: the one who ran sudo, or who logged in.
std::string RealUser()
{
    // Asked first, because under sudo the process's own user is root and the advice would name the
    // wrong account.
    const char *sudoUser = std::getenv("SUDO_USER");
    if (sudoUser != nullptr && *sudoUser != '\0')
        return sudoUser;
    const char *login = getlogin();
    if (login != nullptr && *login != '\0')
        return login;
    // getlogin can fail without a login terminal; the account of the real user id is the next best
    // answer.
    struct passwd *entry = getpwuid(getuid());
    return entry != nullptr ? entry->pw_name : "USER";
}

// A device of root's whose group may neither read nor write it, or whose
// group is root's own: joining the group is no answer.
std::string NoPermissionText(const std::string &path, const struct stat &info)
{
    std::string group = GroupName(info.st_gid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
    // 0060 is the group's read and write bits. A device root:root 0660 or root:dialout 0600 ends
    // here, while root:dialout 0660 goes on to the advice to join the group.
    if (info.st_uid == 0 && (info.st_gid == 0 || (info.st_mode & 0060) == 0))
        return "no permission: " + path + " is root's only (group " + group + ", mode " + mode +
               "); a udev rule can give it a group, see docs/hardware.md";
    std::string user = RealUser();
    return "no permission: " + path + " belongs to group " + group + "; add " + user + " to it (usermod -aG " + group +
           " " + user + ") and log in again";
}

// Other processes with an open descriptor on the device, as "pid (name)".
std::vector<std::string> HoldersOf(dev_t device)
{
    std::vector<std::string> holders;
    std::string self = std::to_string(getpid());
    for (const std::string &pid : DirEntries("/proc")) {
        // /proc also holds entries such as "meminfo"; only names made wholly of digits are
        // processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        std::string fdDir = "/proc/" + pid + "/fd";
        // Without the right to read another user's fd directory this loop sees no entries, so that
        // holder goes unnoticed. BusyText words its message for an empty list accordingly.
        for (const std::string &fd : DirEntries(fdDir)) {
            struct stat info;
            // stat follows the descriptor's link to what is open. Comparing device numbers instead
            // of paths finds the holder whichever name it opened the port by; the character device
            // test matters because block devices are numbered separately.
            if (stat((fdDir + "/" + fd).c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device) {
                holders.push_back(pid + " (" + FirstLineOf("/proc/" + pid + "/comm") + ")");
                // One matching descriptor is enough; going on would list the same process again
                // for each further one.
                break;
            }
        }
    }
    return holders;
}

std::string BusyText(const std::string &path, dev_t device)
{
    std::vector<std::string> holders = HoldersOf(device);
    if (holders.empty())
        return "busy: " + path + " is in use by another program (not visible to this user)";
    std::string list;
    for (const std::string &holder : holders)
        list += (list.empty() ? "" : ", ") + holder;
    return "busy: " + path + " is held by process " + list;
}

}  // namespace

std::vector<SerialPortInfo> ListPortsUnder(const std::string &devRoot, const std::string &sysRoot)
{
    std::vector<SerialPortInfo> ports;
    std::string classDir = sysRoot + "/class/tty";
    for (const std::string &name : DirEntries(classDir)) {
        // The "device" link leads to the hardware's directory, from which both the driver and the
        // USB search climb.
        std::string deviceDir = RealPath(classDir + "/" + name + "/device");
        if (deviceDir.empty())
            continue;  // a virtual terminal or a pseudo-terminal
        if (name.compare(0, 4, "ttyS") == 0 && FirstLineOf(classDir + "/" + name + "/type") == "0")
            continue;  // a legacy 8250 port the kernel lists with no UART behind it
        SerialPortInfo port;
        // Built from the sysfs name without checking that the node exists under devRoot; if it
        // does not, the port is still listed, with no stable names.
        port.device = devRoot + "/" + name;
        port.driver = DriverOf(deviceDir);
        AddUsbDetails(deviceDir, &port);
        port.stableNames = StableNamesOf(devRoot, port.device);
        ports.push_back(port);
    }
    return ports;
}

std::vector<SerialPortInfo> StationListPorts()
{
    return ListPortsUnder("/dev", "/sys");
}

// Opens the device the way the library does, without changing its settings,
// to learn why the library could not.
std::string StationDescribeOpenFailure(const std::string &portName)
{
    std::string path = DevicePathOf(portName);
    struct stat link;
    // lstat looks at the name itself and the stat below at what it leads to. Failing here means
    // the name is gone; failing only there means a link is left whose target has vanished.
    if (lstat(path.c_str(), &link) != 0)
        return "missing: " + path + " does not exist (adapter unplugged, or another name?)";
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return "missing: " + path + " links to " + ReadLinkText(path) + ", which is gone (adapter unplugged?)";
    if (!S_ISCHR(info.st_mode))
        return "not a serial port: " + path + " is no character device";
    // O_NONBLOCK keeps the open from waiting for a carrier signal, O_NOCTTY keeps the port from
    // becoming this process's controlling terminal, and O_CLOEXEC keeps the descriptor out of
    // programs started meanwhile.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // errno is tested before any other call can change it.
    if (fd < 0 && (errno == EACCES || errno == EPERM))
        return NoPermissionText(path, info);
    // The open itself reports EBUSY when, for example, another program has claimed the terminal
    // for exclusive use.
    if (fd < 0 && errno == EBUSY)
        return BusyText(path, info.st_rdev);
    if (fd < 0 && (errno == ENXIO || errno == ENODEV || errno == ENOENT))
        return "missing: " + path + " has no device behind it (adapter unplugged?)";
    if (fd < 0)
        return "open failed: " + path + ": " + std::strerror(errno);
    bool terminal = isatty(fd) == 1;
    // The lock is advisory, so a port locked by another program still opens, and only this attempt
    // shows it. LOCK_NB makes it fail at once instead of waiting, and closing the descriptor gives
    // up a lock that was gained.
    bool locked = terminal && flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    if (!terminal)
        return "not a serial port: " + path + " is no terminal device";
    if (locked)
        return BusyText(path, info.st_rdev);
    return "open failed: " + path + " opens now; it was busy for a moment or the name was refused";
}

std::string StationStableNameOf(const std::string &portName)
{
    std::vector<std::string> names = StableNamesOf("/dev", DevicePathOf(portName));
    // A by-id name follows the adapter from socket to socket, while a by-path name follows the
    // socket, hence the preference.
    for (const std::string &name : names)
        if (name.find("/by-id/") != std::string::npos)
            return name;
    return names.empty() ? "" : names[0];
}

std::string StationDeviceIdentity(const std::string &portName)
{
    // Two missing ports both give an empty string, so equal results mean one device only when they
    // are not empty.
    return RealPath(DevicePathOf(portName));
}
