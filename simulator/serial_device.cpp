#include "serial_device.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string DeviceError(const std::string &path, const char *what)
{
    return path + ": " + what + ": " + std::strerror(errno);
}

// An flock and TIOCEXCL: the lock also keeps out a second VarnSim run by
// root, whom TIOCEXCL does not stop.
bool HoldExclusively(int fd, const std::string &path, std::string *error)
{
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *error = errno == EWOULDBLOCK ? path + " is in use by another program" : DeviceError(path, "flock");
        return false;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        *error = DeviceError(path, "TIOCEXCL");
        return false;
    }
    return true;
}

// Raw 8N1 at 1 Mbaud; VMIN 0 and VTIME 0 so that a read returns at once.
bool SetRawLine(int fd, const std::string &path, std::string *error)
{
    termios line;
    if (tcgetattr(fd, &line) != 0) {
        *error = DeviceError(path, "tcgetattr");
        return false;
    }
    cfmakeraw(&line);
    line.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    line.c_cflag |= CLOCAL | CREAD;
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    if (cfsetispeed(&line, B1000000) != 0 || cfsetospeed(&line, B1000000) != 0 || tcsetattr(fd, TCSANOW, &line) != 0) {
        *error = DeviceError(path, "cannot set 1000000 baud 8N1");
        return false;
    }
    // tcsetattr succeeds when any part was taken; some drivers clamp the rate.
    termios taken;
    if (tcgetattr(fd, &taken) != 0 || cfgetospeed(&taken) != B1000000 || (taken.c_cflag & CSIZE) != CS8) {
        *error = path + ": the driver did not take 1000000 baud 8N1";
        return false;
    }
    tcflush(fd, TCIOFLUSH);
    return true;
}

}  // namespace

bool DeviceOpen(PtyLine *line, const std::string &path, std::string *error)
{
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == EBUSY ? path + " is in use by another program" : DeviceError(path, "open");
        return false;
    }
    if (!isatty(fd)) {
        *error = path + " is not a serial device";
        close(fd);
        return false;
    }
    if (!HoldExclusively(fd, path, error) || !SetRawLine(fd, path, error)) {
        close(fd);
        return false;
    }
    line->master = fd;
    line->slave = -1;
    line->slavePath = path;
    return true;
}
