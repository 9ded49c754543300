// The simulated platform: device paths of port names, and a simulated line
// on the virtual clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "platform_sim.h"
#include "serial_line.h"
#include "simulated_library.h"

namespace {

using PlatformSim = SimulatedLibrary;

TEST_F(PlatformSim, DevicePathOfAName)
{
    const char *cases[][2] = {
        {"COM3", "/dev/COM3"},        {"COM12", "/dev/COM12"}, {"S0", "/dev/S0"},
        {"/dev/pts/4", "/dev/pts/4"}, {"./link", "./link"},
    };
    for (auto &c : cases) {
        char path[kDevicePathSize];
        ASSERT_TRUE(SerialDevicePath(c[0], path, sizeof path));
        EXPECT_STREQ(c[1], path);
    }
}

// The simulated line: bytes reach the host only once due on this thread's
// clock, writes take no virtual time, purges drop only what has arrived.
TEST_F(PlatformSim, SimulatedLineDeliversOnTheVirtualClock)
{
    SimScript script;
    SimAddDevice("/sim/line", SimScriptPeer(&script));
    PortHandle port = SerialOpen("/sim/line");
    ASSERT_NE(-1, port);
    EXPECT_EQ(-1, SerialOpen("/sim/line"));
    uint64_t start = SimNowUs();
    SerialWrite(port, reinterpret_cast<const uint8_t *>("ping"), 4);
    EXPECT_EQ(start, SimNowUs());
    EXPECT_EQ(start, script.lastReceiveUs);
    EXPECT_EQ(1, script.receiveCalls);

    SimScriptSend(&script, start + 1000, "early", 5);
    SimScriptSend(&script, start + 5000, "late", 4);
    EXPECT_EQ(0u, SerialWaiting(port));
    PlatformSleepMs(1);
    EXPECT_EQ(start + 1000, SimNowUs());
    EXPECT_EQ(5u, SerialWaiting(port));
    SerialPurgeReceive(port);
    EXPECT_EQ(0u, SerialWaiting(port));
    SimAdvanceUs(4000);
    uint8_t got[8] = {};
    EXPECT_EQ(4u, SerialRead(port, got, sizeof got));
    EXPECT_EQ(0, std::memcmp("late", got, 4));

    // Another thread has a clock of its own.
    uint64_t otherStart = 1;
    std::thread([&otherStart] { otherStart = SimNowUs(); }).join();
    EXPECT_EQ(0u, otherStart);

    // A removed device leaves a dead handle behind, nothing worse.
    SimRemoveDevice("/sim/line");
    EXPECT_EQ(0u, SerialWaiting(port));
    EXPECT_EQ(0u, SerialRead(port, got, sizeof got));
    SerialWrite(port, got, 1);
    SerialClose(port);
}

}  // namespace
