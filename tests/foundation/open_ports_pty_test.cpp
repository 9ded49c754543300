// Many ports open at once through OpenUart, on real pseudo-terminals.
#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "VarnLink.h"
#include "foundation_support.h"
#include "serial_line.h"

namespace {

// Open ports are limited by the OS alone: seventy, each with its own bytes.
TEST(OpenPortsPty, SeventyPortsOpenAtOnce)
{
    constexpr int kPorts = 70;
    WorkDir dir;
    WorkDirEnter(&dir);
    std::vector<int> masters;
    std::vector<PortHandle> ports;
    for (int i = 0; i < kPorts; i++) {
        int master = -1, slave = -1;
        char name[128];
        ASSERT_EQ(0, openpty(&master, &slave, name, nullptr, nullptr)) << i;
        // The port is opened by name below, so this descriptor would only use up the process's
        // limit; the open master keeps the pseudo-terminal alive.
        close(slave);
        masters.push_back(master);
        PortHandle port = -1;
        ASSERT_EQ(0, OpenUart(name, &port)) << "port " << i + 1 << " " << name;
        ports.push_back(port);
    }
    // All seventy texts are written before the first read, so every port has data pending at once
    // and a mix-up between handles would show as the wrong number in the text.
    for (int i = 0; i < kPorts; i++) {
        const std::string text = "port" + std::to_string(i);
        ASSERT_EQ(static_cast<ssize_t>(text.size()), write(masters[i], text.data(), text.size()));
    }
    for (int i = 0; i < kPorts; i++) {
        const std::string text = "port" + std::to_string(i);
        std::string got;
        // Bytes may arrive in pieces, so reads are appended until the text is complete. Each pass
        // counts as 5 ms, whether it slept or not, which ends the wait after at most 400 passes.
        for (int waited = 0; got.size() < text.size() && waited < 2000; waited += 5) {
            uint8_t buffer[16];
            uint32_t n = SerialRead(ports[i], buffer, sizeof buffer);
            got.append(reinterpret_cast<char *>(buffer), n);
            if (n == 0)
                usleep(5000);
        }
        EXPECT_EQ(text, got) << i;
    }
    for (PortHandle port : ports)
        EXPECT_EQ(0, CloseUart(port));
    for (int master : masters)
        close(master);
    WorkDirLeave(&dir);
}

}  // namespace
