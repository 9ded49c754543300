// A burn through the shipped library whose line dies under it: VarnSim hangs
// its pseudo-terminal up after answering the first image block, as an
// unplugged USB adapter does. The burn must end at once, not after the
// time-outs of every later step and 502 result polls.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "VarnLink.h"
#include "test_support.h"
#include "varnsim_launcher.h"

namespace {

// Reset pause 1.5 s, pause before the download 2 s, the block and the rest
// of the sequence a few hundred milliseconds; a burn that waited out one
// more time-out would take a second longer, one that ran its polls minutes.
constexpr double kBoundSeconds = 5.0;
// Message 12 of a burn is its first image block.
constexpr char kDeadAfter[] = "12";

// Milliseconds of the day from a line's "HH:MM:SS:mmm" stamp; -1 if none.
long StampMs(const std::string &line)
{
    int h = 0, m = 0, s = 0, ms = 0;
    if (std::sscanf(line.c_str(), "%2d:%2d:%2d:%3d", &h, &m, &s, &ms) != 4)
        return -1;
    return ((h * 60L + m) * 60 + s) * 1000 + ms;
}

TEST(GonePortPty, BurnEndsWithinThePollAfterTheLineDies)
{
    const std::string image = MakeTempFile(testing::TempDir() + "gone_pty_");
    ASSERT_TRUE(
        WriteWholeFile(image, ImageBytes(3 * 4096, 0x20048000, 0x20040101, [](size_t i) { return uint8_t(i * 5); })));
    VarnSimProcess sim{-1, {}};
    ASSERT_TRUE(StartVarnSim({"--dead-after", kDeadAfter, "--lifetime", "60"}, 1, &sim));
    PortHandle port = -1;
    ASSERT_EQ(0, OpenUart(sim.ports[0].c_str(), &port));

    StdoutCapture capture;
    CaptureBegin(&capture);
    const auto start = std::chrono::steady_clock::now();
    const int32_t code = BurnImg_Handle(port, image.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string out = CaptureEnd(&capture);
    CloseUart(port);
    StopVarnSim(&sim);
    RemoveTree(image);

    EXPECT_EQ(VARN_BURN_NO_PASS, code) << out;
    EXPECT_LT(seconds, kBoundSeconds) << out;
    std::printf("[ measured ] burn on a line dead after message %s: %.3f s\n", kDeadAfter, seconds);
    const std::vector<std::string> lines = SplitLines(out);
    long goneMs = -1;
    int goneLines = 0;
    for (const std::string &line : lines) {
        if (Contains(line, "    uart gone: device lost \n")) {
            goneLines++;
            goneMs = StampMs(line);
        }
    }
    EXPECT_EQ(1, goneLines) << out;
    // Once the port is known gone, nothing waits any more.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(Contains(lines.back(), "    BurnImg fail \n")) << out;
    EXPECT_LE(StampMs(lines.back()) - goneMs, 5) << out;
    EXPECT_FALSE(Contains(out, "    R: ")) << out;
}

}  // namespace
