// The station's copy of the library's pace against the library itself, on
// the virtual clock against the chip model: the polls before it gives up,
// the settle pause before the first block, the block size; and the
// station's reading of the library's own log of such a burn.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_reply.h"
#include "phases.h"
#include "sim_target.h"
#include "test_support.h"

namespace {

// The burn's console output, stamped lines as the workers pass them on.
std::string Burn(const ChipConfig &config, const std::string &image, std::vector<WireEvent> *wire)
{
    SimTarget target;
    OpenSimTarget(config, &target);
    StdoutCapture capture;
    CaptureBegin(&capture);
    BurnImg_Handle(target.port, image.c_str());
    std::string out = CaptureEnd(&capture);
    *wire = ChipRecord(target.chip);
    CloseSimTarget(&target);
    return out;
}

TEST(StationLibraryPace, PollsBeforeTheLibraryGivesUp)
{
    ChipConfig config;
    config.pollAlwaysFail = true;
    std::vector<WireEvent> wire;
    std::string out = Burn(config, "/nonexistent/image.bin", &wire);
    BoardProgress progress;
    ImageReply reply;
    for (std::string line : SplitLines(out)) {
        line.pop_back();
        TakeReplyLine(&reply, line);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        ApplyLibraryLine(&progress, line, 0);
    }
    EXPECT_EQ(progress.polls, kMaxPolls);
    EXPECT_EQ(VerdictOf(reply), ImageVerdict::ReportedFailure);
}

TEST(StationLibraryPace, SettlePauseAndBlockSize)
{
    const std::string image = testing::TempDir() + "station_pace_" + std::to_string(getpid()) + ".bin";
    ASSERT_TRUE(WriteWholeFile(
        image, ImageBytes(kBlockBytes + 16, 0x20048000, 0x20040101, [](size_t i) { return uint8_t(i); })));
    ChipConfig config;
    config.runningPolls = 0;
    std::vector<WireEvent> wire;
    Burn(config, image, &wire);
    std::remove(image.c_str());
    std::vector<std::string> described = DescribeWire(wire);
    int catchOff = FindEvent(wire, "W f000edfc 01000000");
    ASSERT_GT(catchOff, 0);
    EXPECT_EQ(described[size_t(catchOff) + 1], "W 20040000 n=" + std::to_string(kBlockBytes));
    EXPECT_EQ(described[size_t(catchOff) + 2], "W 20041000 n=16");
    // The catch-off write's acknowledgement takes one 10 ms receive try.
    EXPECT_NEAR(GapMs(wire[size_t(catchOff)], wire[size_t(catchOff) + 1]) - 10.0, double(kSettlePauseMs),
                double(kBlockBytes * kBitsPerByte) * 1000.0 / double(kBaud));
}

}  // namespace
