// Host files and directories on POSIX: the log directory and image files.
// The shipped POSIX library and the test platform share it, since the tests'
// log files and images are real files too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"

bool PlatformCurrentDir(char *out, size_t size)
{
    return out != nullptr && size > 0 && getcwd(out, size) != nullptr;
}

void PlatformMakeDir(const char *path)
{
    mkdir(path, 0777);
}

bool PlatformOpenRegularFile(const char *path, PlatformFile *file, uint64_t *size)
{
    if (path == nullptr || file == nullptr || size == nullptr)
        return false;
    // Non-blocking, so that a FIFO with no writer does not hold the open.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info = {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return false;
    }
    file->handle = fd;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool PlatformReadFile(PlatformFile file, uint8_t *buffer, uint32_t count)
{
    while (count > 0) {
        const ssize_t got = read(static_cast<int>(file.handle), buffer, count);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer += got;
        count -= static_cast<uint32_t>(got);
    }
    return true;
}

void PlatformCloseFile(PlatformFile file)
{
    close(static_cast<int>(file.handle));
}
