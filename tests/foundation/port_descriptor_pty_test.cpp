// The POSIX layer's port descriptor: never one of the standard streams, and
// closed across exec. Checked in a child started without those streams.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "VarnLink.h"

namespace {

enum ChildResult {
    kHandleAboveStreams = 0,
    kOpenFailed = 1,
    kHandleIsAStream = 2,
    kInheritedByExec = 3
};

// In a child with the given descriptors closed: opens the port and reports
// through its exit status.
int OpenInChildWithout(const std::vector<int> &closed, const std::string &device)
{
    const pid_t child = fork();
    if (child == 0) {
        for (int fd : closed)
            close(fd);
        PortHandle handle = -1;
        if (OpenUart(device.c_str(), &handle) != 0)
            _exit(kOpenFailed);
        if (handle <= STDERR_FILENO)
            _exit(kHandleIsAStream);
        if ((fcntl(handle, F_GETFD) & FD_CLOEXEC) == 0)
            _exit(kInheritedByExec);
        CloseUart(handle);
        _exit(kHandleAboveStreams);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PortDescriptor, NeverAStandardStreamAndClosedOnExec)
{
    int master = -1;
    int slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);
    const std::vector<std::vector<int>> cases = {{}, {STDOUT_FILENO}, {STDIN_FILENO}, {0, 1, 2}};
    for (const std::vector<int> &closed : cases) {
        std::string label;
        for (int fd : closed)
            label += std::to_string(fd) + " ";
        EXPECT_EQ(OpenInChildWithout(closed, name), kHandleAboveStreams) << "closed: " << label;
    }
    close(master);
}

}  // namespace
