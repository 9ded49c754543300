// One whole burn and one UID read in real time, through the shipped library,
// against the VarnSim program on a pseudo-terminal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "VarnLink.h"
#include "test_support.h"
#include "varnsim_launcher.h"

namespace {

// Bit 0 of the entry is set, but the core's PC reads back with it clear: 0x200507D5 goes in and
// the log shows 0x200507d4.
constexpr uint32_t kEntry = 0x200507D5;
constexpr uint32_t kMsp = 0x200236F8;

TEST(BurnPtyTest, WholeBurnAndUidReadAgainstVarnSim)
{
    // The process id keeps test processes running at the same time off each other's image.
    const std::string image = testing::TempDir() + "burn_pty_" + std::to_string(getpid()) + ".bin";
    // 4196 bytes make one full 4096-byte block and a short one of 100.
    EXPECT_TRUE(
        WriteWholeFile(image, ImageBytes(4096 + 100, kMsp, kEntry, [](size_t i) { return uint8_t(i * 13 + 1); })));
    VarnSimProcess sim;
    ASSERT_TRUE(StartVarnSim({"--running-polls", "1", "--expected-image", image, "--uid",
                              "00112233445566778899aabbccddeeff", "--lifetime", "60"},
                             1, &sim));
    ASSERT_EQ(sim.ports.size(), 1u);

    PortHandle port = -1;
    ASSERT_EQ(OpenUart(sim.ports[0].c_str(), &port), 0);

    StdoutCapture capture;

    // Nothing between here and CaptureEnd may return early, or stdout would stay captured; the
    // codes are kept and checked after the cleanup.
    CaptureBegin(&capture);
    const int32_t burn = BurnImg_Handle(port, image.c_str());
    uint8_t uid[16] = {};
    const int32_t uidCode = GetUid_Handle(port, uid);
    const std::string out = CaptureEnd(&capture);
    CloseUart(port);
    StopVarnSim(&sim);
    std::remove(image.c_str());

    EXPECT_EQ(burn, 0) << out;
    // This is the read before the registers are set, so its MSP value is left open; the next line
    // is the read after.
    EXPECT_TRUE(Contains(out, "    [R] PC: 0x000007d4  MSP: 0x"));
    EXPECT_TRUE(Contains(out, "    [R] PC: 0x200507d4  MSP: 0x200236f8\n"));
    // With one running poll, the first reply has "OK" but no PASS, so the burn polls again and the
    // second reply ends it.
    EXPECT_TRUE(Contains(out, "    R: algo_result:RUNNING\r\nOK\r\n\n"));
    EXPECT_TRUE(Contains(out, "    R: algo_result:PASS\r\nOK\r\n\n"));
    EXPECT_TRUE(Contains(out, "    BurnImg success \n"));
    EXPECT_FALSE(Contains(out, "xxxxx")) << out;
    EXPECT_FALSE(Contains(out, " (ReadMem")) << out;
    EXPECT_FALSE(Contains(out, " (WriteMem")) << out;

    EXPECT_EQ(uidCode, 0) << out;
    const uint8_t expected[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(std::memcmp(uid, expected, 16), 0);
    EXPECT_TRUE(Contains(out, "    GetUid success \n"));
}

}  // namespace
