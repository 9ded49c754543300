// VarnCmd's first step: each standard stream it was started without is
// opened on the null device, so that no later open can land on it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frontend_platform.h"

namespace {

bool IsNullDevice(int fd)
{
    struct stat open = {};
    struct stat null = {};
    return fstat(fd, &open) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(open.st_mode) &&
           open.st_rdev == null.st_rdev;
}

// In a child with the given descriptors closed; its exit status is the
// first descriptor 0-2 that is wrong afterwards, or 0.
int KeepOpenInChildWithout(const std::vector<int> &closed)
{
    const pid_t child = fork();
    if (child == 0) {
        for (int fd : closed)
            close(fd);
        RuntimeKeepStandardStreamsOpen();
        for (int fd = 0; fd <= 2; fd++) {
            bool wasClosed = false;
            for (int c : closed)
                wasClosed = wasClosed || c == fd;
            if (fcntl(fd, F_GETFD) < 0 || (wasClosed && !IsNullDevice(fd)))
                _exit(10 + fd);
        }
        // A file opened now gets a number above the standard streams.
        const int next = open("/dev/null", O_RDONLY);
        _exit(next > 2 ? 0 : 20);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandardStreams, MissingOnesAreOpenedOnTheNullDevice)
{
    const std::vector<std::vector<int>> cases = {{}, {1}, {0}, {2}, {0, 2}, {0, 1, 2}};
    for (const std::vector<int> &closed : cases) {
        std::string label;
        for (int fd : closed)
            label += std::to_string(fd) + " ";
        EXPECT_EQ(KeepOpenInChildWithout(closed), 0) << "closed: " << label;
    }
}

}  // namespace
